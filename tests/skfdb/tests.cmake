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
