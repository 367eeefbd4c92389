# The sample view generator: a program that makes a small, fixed view database for the README's
# commands and the end-to-end tests of the dumper and the loader. It is built beside the tests, not
# installed.
add_executable(tarn_sample_view tarn_sample_view_main.cpp)
target_link_libraries(tarn_sample_view PRIVATE skfdb)
tarn_target_warnings(tarn_sample_view)
set_target_properties(tarn_sample_view PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(tarn_sample_view skfdb_dictionary)

# The loader of a view directory's dump into a fresh database there: the README's round trip
# and the end-to-end tests of the loader. Built beside the tests, not installed.
add_executable(tarn_load_view tarn_load_view_main.cpp)
target_link_libraries(tarn_load_view PRIVATE skfdb)
tarn_target_warnings(tarn_load_view)
set_target_properties(tarn_load_view PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(tarn_load_view skfdb_dictionary)

# The view database tests run the generator, the dumper and the loader; the test target is made later in
# the configuration, so the dependency is added once the whole tree is read.
function(tarn_sample_view_test_deps)
  if(TARGET skfdb_tests)
    add_dependencies(skfdb_tests tarn_sample_view tarn_dumper_1 tarn_load_view)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarn_sample_view_test_deps)
