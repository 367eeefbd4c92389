# Extra settings of the base object services tests; included by tests/CMakeLists.txt for
# tbs_tests.

# The ACL checks run against the foundation tests' private user database (user_sandbox.h).
target_include_directories(tbs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ks)

# The fuzz target over the ACL text readers and the ACL decoders (fragments, handles, stored
# forms), with two drivers:
# - acl_fuzz_replay (every compiler): the target over generated seeds and seeded mutations of
#   them, a short ctest run;
# - acl_fuzz (clang, libFuzzer): the library's sources are built into it so that they are
#   instrumented; a short seeded run in ctest, longer by hand:
#     build/tests/acl_fuzz -max_total_time=60
add_executable(acl_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/tbs/fuzz/acl_fuzz.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/tbs/fuzz/acl_fuzz_replay.cpp)
target_include_directories(acl_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/lib/tbs ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(acl_fuzz_replay PRIVATE tbs)
tarn_target_warnings(acl_fuzz_replay)
add_test(NAME AclFuzz.Replay COMMAND acl_fuzz_replay)
set_tests_properties(AclFuzz.Replay PROPERTIES TIMEOUT 300)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB tbs_lib_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/tbs/*.cpp)
  add_executable(acl_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/tbs/fuzz/acl_fuzz.cpp ${tbs_lib_srcs})
  target_include_directories(acl_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/lib/tbs
                                              /usr/include/tirpc)
  target_compile_options(acl_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(acl_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(acl_fuzz PRIVATE ks ez lyfs tirpc)
  tarn_target_warnings(acl_fuzz)
  add_test(NAME AclFuzz.ShortRun
           COMMAND acl_fuzz -runs=100000 -max_len=4096 -seed=1 -close_fd_mask=3)
  set_tests_properties(AclFuzz.ShortRun PROPERTIES TIMEOUT 300)
endif()
