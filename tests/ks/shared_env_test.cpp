/*
 * Checks that hostdata_dir() is non-empty and that KELMANEHOME equals product_dir().
 */
#include <gtest/gtest.h>
#include "test_env.h"
TEST(Env, Set){ EXPECT_FALSE(tarn_test::hostdata_dir().empty()); EXPECT_STREQ(getenv("KELMANEHOME"), tarn_test::product_dir().c_str()); }
