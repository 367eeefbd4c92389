# The view database tests open databases made from the dictionary in the product tree.
add_dependencies(skfdb_tests skfdb_dictionary)
# Child program of the transaction tests: a signal inside a write transaction.
add_executable(skfdb_signal_probe ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/programs/signal_probe.cpp)
target_link_libraries(skfdb_signal_probe PRIVATE skfdb)
tarn_target_warnings(skfdb_signal_probe)
add_dependencies(skfdb_tests skfdb_signal_probe)
# Child program of the open tests: the files a commit syncs (the file syncs are wrapped).
add_executable(skfdb_zfs_probe ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/programs/zfs_probe.cpp)
target_link_libraries(skfdb_zfs_probe PRIVATE skfdb)
target_link_options(skfdb_zfs_probe PRIVATE -Wl,--wrap=fsync,--wrap=fdatasync)
tarn_target_warnings(skfdb_zfs_probe)
add_dependencies(skfdb_tests skfdb_zfs_probe)
# Child program of the schema-installation and dump-request tests: runs them under the product
# tree a test chooses; the dump request runs the build's tarn_dumper_1.
add_executable(skfdb_files_probe ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/programs/files_probe.cpp)
target_link_libraries(skfdb_files_probe PRIVATE skfdb)
tarn_target_warnings(skfdb_files_probe)
add_dependencies(skfdb_tests skfdb_files_probe tarn_dumper_1)
# Child program of the start-up and recovery tests: start-up and the recover, dump and load
# requests under the product tree a test chooses, with a crash at an engine call of its choice.
add_executable(skfdb_init_probe ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/programs/init_probe.cpp)
target_link_libraries(skfdb_init_probe PRIVATE skfdb)
tarn_target_warnings(skfdb_init_probe)
add_dependencies(skfdb_tests skfdb_init_probe tarn_dumper_1)
# The benchmarks' generator of synthetic views, built from its own sources, for the loader's round
# trip on thousands of inodes.
file(GLOB skfdb_view_gen_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/view_gen_*.cpp)
add_executable(skfdb_view_gen ${skfdb_view_gen_srcs})
target_include_directories(skfdb_view_gen PRIVATE ${CMAKE_SOURCE_DIR}/bench)
target_compile_definitions(skfdb_view_gen PRIVATE TARN_BENCH_SERVER_DIR="${TARN_SERVER_DIR}")
target_link_libraries(skfdb_view_gen PRIVATE skfdb)
tarn_target_warnings(skfdb_view_gen)
add_dependencies(skfdb_view_gen skfdb_dictionary)
add_dependencies(skfdb_tests skfdb_view_gen)
# The fuzz target over the loader's reader of dump lines, with two drivers (as the RPC runtime's):
# - skfdb_load_fuzz_replay (every compiler): the target over seeds and seeded mutations of them,
#   a short ctest run;
# - skfdb_load_fuzz (clang, libFuzzer): the reader and the writer's formatters are built into it so
#   that they are instrumented; a short seeded run in ctest, longer by hand:
#     build/tests/skfdb_load_fuzz -dict=tests/skfdb/fuzz/load_fuzz.dict -max_total_time=60
set(skfdb_load_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/fuzz)
set(skfdb_load_fuzz_seed ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/data/sample_view.dump)
add_executable(skfdb_load_fuzz_replay ${skfdb_load_fuzz_dir}/load_fuzz.cpp
                                      ${skfdb_load_fuzz_dir}/load_fuzz_replay.cpp)
target_include_directories(skfdb_load_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/skfdb)
target_compile_definitions(skfdb_load_fuzz_replay PRIVATE TARN_LOAD_FUZZ_SEED="${skfdb_load_fuzz_seed}")
target_link_libraries(skfdb_load_fuzz_replay PRIVATE skfdb)
tarn_target_warnings(skfdb_load_fuzz_replay)
add_test(NAME LoadFuzz.Replay COMMAND skfdb_load_fuzz_replay)
set_tests_properties(LoadFuzz.Replay PROPERTIES TIMEOUT 300)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(skfdb_dir ${CMAKE_SOURCE_DIR}/lib/wadi/tarn_agent/lib/skfdb)
  add_executable(skfdb_load_fuzz ${skfdb_load_fuzz_dir}/load_fuzz.cpp ${skfdb_dir}/skfdb_load_line.cpp
                                 ${skfdb_dir}/skfdb_dump_lines.cpp)
  target_include_directories(skfdb_load_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/include
                                                     ${CMAKE_CURRENT_SOURCE_DIR}/skfdb)
  target_compile_options(skfdb_load_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(skfdb_load_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(skfdb_load_fuzz PRIVATE tbs ks)
  tarn_target_warnings(skfdb_load_fuzz)
  add_test(NAME LoadFuzz.ShortRun
           COMMAND skfdb_load_fuzz -runs=20000 -max_len=16384 -seed=1 -close_fd_mask=3
                   -dict=${skfdb_load_fuzz_dir}/load_fuzz.dict -seed_inputs=${skfdb_load_fuzz_seed})
  set_tests_properties(LoadFuzz.ShortRun PROPERTIES TIMEOUT 300)
endif()
# The tests of the dump's node indexes call the writer's internal header.
target_include_directories(skfdb_tests PRIVATE ${CMAKE_SOURCE_DIR}/lib/wadi/tarn_agent/lib/skfdb)
