# Extra settings of the base object services tests; included by tests/CMakeLists.txt for
# tbs_tests.

# The ACL checks run against the foundation tests' private user database (user_sandbox.h).
target_include_directories(tbs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ks)
