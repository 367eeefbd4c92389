# Helper programs of the foundation tests; included by tests/CMakeLists.txt for ks_tests.

# Storage scenarios that need a fresh process (the heap layout is fixed once per process).
add_executable(stg_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/stg_probe.cpp)
target_link_libraries(stg_probe PRIVATE ks)
tarn_target_warnings(stg_probe)
add_dependencies(ks_tests stg_probe)
target_compile_definitions(ks_tests PRIVATE STG_PROBE_PATH="$<TARGET_FILE:stg_probe>")

# Message-system scenarios that need a fresh process (switches are read once per process).
add_executable(imsg_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/imsg_probe.cpp)
target_link_libraries(imsg_probe PRIVATE ks)
tarn_target_warnings(imsg_probe)
add_dependencies(ks_tests imsg_probe)
target_compile_definitions(ks_tests PRIVATE IMSG_PROBE_PATH="$<TARGET_FILE:imsg_probe>")

# Process and fault management scenarios: each runs in a fresh process (signals, exits).
add_executable(pfm_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/pfm_probe.cpp)
target_link_libraries(pfm_probe PRIVATE ks)
tarn_target_warnings(pfm_probe)
add_dependencies(ks_tests pfm_probe)
target_compile_definitions(ks_tests PRIVATE PFM_PROBE_PATH="$<TARGET_FILE:pfm_probe>")

# A short fuzz run over the expander and the compressor, where the compiler has libFuzzer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The compressor's source is built into the fuzzer itself so that it is instrumented.
  add_executable(compress_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/compress_fuzz.cpp
                               ${CMAKE_SOURCE_DIR}/lib/ks/compress.cpp)
  target_compile_options(compress_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(compress_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(compress_fuzz PRIVATE ks)
  tarn_target_warnings(compress_fuzz)
  add_test(NAME CompressFuzz.ShortRun
           COMMAND compress_fuzz -runs=100000 -max_len=2048 -seed=1 -close_fd_mask=3)
  set_tests_properties(CompressFuzz.ShortRun PROPERTIES TIMEOUT 300)
endif()

# System-utility scenarios run as real child processes (descriptors, output, exit statuses).
add_executable(sysutl_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/sysutl_probe.cpp)
target_link_libraries(sysutl_probe PRIVATE ks)
tarn_target_warnings(sysutl_probe)
add_dependencies(ks_tests sysutl_probe)
target_compile_definitions(ks_tests PRIVATE SYSUTL_PROBE_PATH="$<TARGET_FILE:sysutl_probe>")

# Event-loop, log-file and daemon-logging scenarios, each in a fresh process (the loop runs on
# the attached main thread; the log and daemon state is process-wide); hash tables without
# memory.
foreach(probe rt_probe log_probe hash_probe)
  add_executable(${probe} ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/${probe}.cpp)
  target_link_libraries(${probe} PRIVATE ks)
  tarn_target_warnings(${probe})
  add_dependencies(ks_tests ${probe})
endforeach()
target_compile_definitions(ks_tests PRIVATE RT_PROBE_PATH="$<TARGET_FILE:rt_probe>"
                                            LOG_PROBE_PATH="$<TARGET_FILE:log_probe>"
                                            HASH_PROBE_PATH="$<TARGET_FILE:hash_probe>")

# Start-up, product-directory, flag and terminal-style scenarios, each in a fresh process (every
# value is computed once per process); the terminal tests run it on a pseudo-terminal.
add_executable(system_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/system_probe.cpp)
target_link_libraries(system_probe PRIVATE ks)
tarn_target_warnings(system_probe)
add_dependencies(ks_tests system_probe)
target_compile_definitions(ks_tests PRIVATE SYSTEM_PROBE_PATH="$<TARGET_FILE:system_probe>")

# The temporary-file directory a fresh process chooses from its environment.
add_executable(path_tmp_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/path_tmp_probe.cpp)
target_link_libraries(path_tmp_probe PRIVATE ks)
tarn_target_warnings(path_tmp_probe)
add_dependencies(ks_tests path_tmp_probe)
target_compile_definitions(ks_tests PRIVATE PATH_TMP_PROBE_PATH="$<TARGET_FILE:path_tmp_probe>")

# A PAM module for the password-check tests, named in the service files they write.
add_library(pam_test_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/pam_test_module.cpp)
set_target_properties(pam_test_module PROPERTIES PREFIX "")
target_link_libraries(pam_test_module PRIVATE pam)
tarn_target_warnings(pam_test_module)
add_dependencies(ks_tests pam_test_module)
target_compile_definitions(ks_tests PRIVATE PAM_TEST_MODULE_PATH="$<TARGET_FILE:pam_test_module>")

# Prompt scenarios, each in a fresh process on a pseudo-terminal, a pipe or through the
# prompting tool; the tool's stand-in is linked into a product tree that each test makes.
add_executable(prompt_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/prompt_probe.cpp)
target_link_libraries(prompt_probe PRIVATE ks)
add_executable(kvprompt_standin ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/kvprompt_standin.cpp)
foreach(program prompt_probe kvprompt_standin)
  tarn_target_warnings(${program})
  add_dependencies(ks_tests ${program})
endforeach()
target_compile_definitions(ks_tests PRIVATE PROMPT_PROBE_PATH="$<TARGET_FILE:prompt_probe>"
                                            KVPROMPT_STANDIN_PATH="$<TARGET_FILE:kvprompt_standin>")

# The fuzz target over the UTF-8 decoder and the expander (tests/ks/fuzz/), with two drivers:
# - ks_text_fuzz_replay (every compiler): seeds and seeded mutations of them, run by ctest;
# - ks_text_fuzz (clang, libFuzzer): the two units are built into it so that they are
#   instrumented; ctest gives it a short run, longer runs by hand:
#     build/tests/ks_text_fuzz -max_total_time=60
add_executable(ks_text_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/ks/fuzz/text_fuzz.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/ks/fuzz/text_fuzz_replay.cpp)
target_link_libraries(ks_text_fuzz_replay PRIVATE ks)
tarn_target_warnings(ks_text_fuzz_replay)
add_test(NAME TextFuzz.Replay COMMAND ks_text_fuzz_replay 100000)
set_tests_properties(TextFuzz.Replay PROPERTIES TIMEOUT 300)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(ks_text_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ks/fuzz/text_fuzz.cpp
                              ${CMAKE_SOURCE_DIR}/lib/ks/strutl_utf.cpp
                              ${CMAKE_SOURCE_DIR}/lib/ks/strutl_expand.cpp)
  target_compile_options(ks_text_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(ks_text_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(ks_text_fuzz PRIVATE ks)
  tarn_target_warnings(ks_text_fuzz)
  add_test(NAME TextFuzz.ShortRun
           COMMAND ks_text_fuzz -runs=200000 -max_len=4096 -seed=1 -close_fd_mask=3)
  set_tests_properties(TextFuzz.ShortRun PROPERTIES TIMEOUT 300)
endif()
