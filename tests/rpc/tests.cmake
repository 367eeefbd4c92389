# Extra targets of the RPC runtime tests; included by tests/CMakeLists.txt for rpc_tests.

# The fuzz target over the record reader and the message decoders, with two drivers:
# - rpc_fuzz_replay (every compiler): the target over generated seeds and seeded mutations of
#   them, a short ctest run;
# - rpc_fuzz (clang, libFuzzer): the runtime's sources are built into it so that they are
#   instrumented; a short seeded run in ctest, longer by hand:
#     build/tests/rpc_fuzz -max_total_time=60
add_executable(rpc_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/rpc/fuzz/rpc_fuzz.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/rpc/fuzz/rpc_fuzz_replay.cpp)
target_include_directories(rpc_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(rpc_fuzz_replay PRIVATE rpc)
tarn_target_warnings(rpc_fuzz_replay)
add_test(NAME RpcFuzz.Replay COMMAND rpc_fuzz_replay)
set_tests_properties(RpcFuzz.Replay PROPERTIES TIMEOUT 300)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB rpc_lib_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/rpc/*.cpp)
  add_executable(rpc_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/rpc/fuzz/rpc_fuzz.cpp ${rpc_lib_srcs})
  target_include_directories(rpc_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/lib/rpc
                                              /usr/include/tirpc)
  target_compile_options(rpc_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(rpc_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(rpc_fuzz PRIVATE ks tirpc)
  tarn_target_warnings(rpc_fuzz)
  add_test(NAME RpcFuzz.ShortRun
           COMMAND rpc_fuzz -runs=200000 -max_len=4096 -seed=1 -close_fd_mask=3)
  set_tests_properties(RpcFuzz.ShortRun PROPERTIES TIMEOUT 300)
endif()

# The tests against the real rpcbind of the host (port 111, one per machine), of the clients
# and of our server (with Debian's rpcinfo): a binary of their own, so that ctest runs them
# one at a time. The support piece starts a private
# rpcbind when none answers and skips the tests with the reason when none can run.
file(GLOB rpcbind_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rpc/rpcbind/*.cpp)
add_executable(rpc_rpcbind_tests ${rpcbind_test_srcs} ${CMAKE_CURRENT_SOURCE_DIR}/rpc/rpc_test_server.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/rpc/svc_test_support.cpp)
target_link_libraries(rpc_rpcbind_tests PRIVATE rpc test_support GTest::gtest)
target_include_directories(rpc_rpcbind_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rpc)
tarn_target_warnings(rpc_rpcbind_tests)
gtest_discover_tests(rpc_rpcbind_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 RESOURCE_LOCK tarn_rpcbind)
