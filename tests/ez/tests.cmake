# Extra targets of the ez tests; included by tests/CMakeLists.txt for ez_tests.

# A fuzz target over the ez decoders, for compilers with libFuzzer (not part of ctest):
#   build-<name>/tests/ez_decode_fuzz -max_total_time=60
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(ez_decode_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ez/programs/ez_decode_fuzz.cpp)
  target_link_libraries(ez_decode_fuzz PRIVATE ez)
  target_compile_options(ez_decode_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(ez_decode_fuzz PRIVATE -fsanitize=fuzzer)
  tarn_target_warnings(ez_decode_fuzz)
endif()
