# Engine tests read the engine's internal headers.
target_include_directories(ct_tests PRIVATE ${CMAKE_SOURCE_DIR}/runtime/ct)
# The dictionary tool runs as a child process in the dictionary tests.
add_dependencies(ct_tests ct_mkdbd)
# Fuzzing the dictionary loader (clang only, off by default):
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCT_FUZZ=ON -DTARN_SANITIZE=ON
#   cmake --build build-fuzz --target ct_dict_fuzz && build-fuzz/tests/ct_dict_fuzz -max_total_time=60
option(CT_FUZZ "Build the libFuzzer target over the dictionary loader" OFF)
if(CT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(ct PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(ct_dict_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ct/fuzz/dict_fuzz.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/ct/dict_support.cpp)
  target_include_directories(ct_dict_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/runtime/ct
                                                  ${CMAKE_CURRENT_SOURCE_DIR}/ct)
  target_compile_options(ct_dict_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(ct_dict_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(ct_dict_fuzz PRIVATE ct)
  tarn_target_warnings(ct_dict_fuzz)
endif()
# Child programs of the engine tests, built with the workloads they share with the tests.
function(ct_child_program name source)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/ct/programs/${source}
                         ${CMAKE_CURRENT_SOURCE_DIR}/ct/crash_workload.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ct
                                             ${CMAKE_SOURCE_DIR}/runtime/ct)
  target_link_libraries(${name} PRIVATE ct)
  tarn_target_warnings(${name})
  add_dependencies(ct_tests ${name})
endfunction()
# The crash tests' child kills itself at a chosen write or sync of the engine (through the
# engine's I/O seam).
ct_child_program(ct_crash_child crash_child.cpp)
# The lock manager tests' child shares the lock workload's database in the shared mode
# (stress runs, locks held while it is killed).
ct_child_program(ct_lock_child lock_child.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ct/lock_workload.cpp)
