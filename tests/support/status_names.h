// Status codes by name in test messages: status_name(1002) is "TBS_ST_NOT_FOUND (1002)", and
// EXPECT_STATUS / ASSERT_STATUS compare two statuses and print both that way. The names are
// read from include/tbs/status.h when the build is configured.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tbs/status.h"

namespace tarn_test {

// "NAME (number)" for a status with a name, the number alone otherwise.
std::string status_name(long status);

// text with each number that follows "status " and names a status other than 0 replaced by the
// name, for comparing what a program prints: "status 1008 open -1" becomes
// "status TBS_ST_VIEW_UNKNOWN_ERR open -1".
std::string statuses_named(const std::string &text);

// The predicate behind EXPECT_STATUS.
::testing::AssertionResult status_is(const char *actual_text, const char *expected_text,
                                     long actual, long expected);

}  // namespace tarn_test

#define EXPECT_STATUS(actual, expected) EXPECT_PRED_FORMAT2(::tarn_test::status_is, actual, expected)
#define ASSERT_STATUS(actual, expected) ASSERT_PRED_FORMAT2(::tarn_test::status_is, actual, expected)
