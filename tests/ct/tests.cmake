# Engine tests read the engine's internal headers.
target_include_directories(ct_tests PRIVATE ${CMAKE_SOURCE_DIR}/runtime/ct)
# The dictionary tool runs as a child process in the dictionary tests.
add_dependencies(ct_tests ct_mkdbd)
