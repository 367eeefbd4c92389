# The sample view generator: a program that makes a small, fixed view database for the README's
# main command and the end-to-end test of the dumper. It is built beside the tests, not installed.
add_executable(tarn_sample_view tarn_sample_view_main.cpp)
target_link_libraries(tarn_sample_view PRIVATE skfdb)
tarn_target_warnings(tarn_sample_view)
set_target_properties(tarn_sample_view PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(tarn_sample_view skfdb_dictionary)

# The view database tests run the generator and the dumper; the test target is made later in
# the configuration, so the dependency is added once the whole tree is read.
function(tarn_sample_view_test_deps)
  if(TARGET skfdb_tests)
    add_dependencies(skfdb_tests tarn_sample_view tarn_dumper_1)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarn_sample_view_test_deps)
