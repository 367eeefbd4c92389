# The view database tests open databases made from the dictionary in the product tree.
add_dependencies(skfdb_tests skfdb_dictionary)
# Child program of the transaction tests: a signal inside a write transaction.
add_executable(skfdb_signal_probe ${CMAKE_CURRENT_SOURCE_DIR}/skfdb/programs/signal_probe.cpp)
target_link_libraries(skfdb_signal_probe PRIVATE skfdb)
tarn_target_warnings(skfdb_signal_probe)
add_dependencies(skfdb_tests skfdb_signal_probe)
