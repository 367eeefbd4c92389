# Helper programs of the foundation tests; included by tests/CMakeLists.txt for ks_tests.

# Storage scenarios that need a fresh process (the heap layout is fixed once per process).
add_executable(stg_probe ${CMAKE_CURRENT_SOURCE_DIR}/ks/programs/stg_probe.cpp)
target_link_libraries(stg_probe PRIVATE ks)
tarn_target_warnings(stg_probe)
add_dependencies(ks_tests stg_probe)
target_compile_definitions(ks_tests PRIVATE STG_PROBE_PATH="$<TARGET_FILE:stg_probe>")
