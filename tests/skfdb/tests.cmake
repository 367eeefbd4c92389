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
