# Engine tests read the engine's internal headers.
target_include_directories(ct_tests PRIVATE ${CMAKE_SOURCE_DIR}/runtime/ct)
