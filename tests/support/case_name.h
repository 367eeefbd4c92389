// Readable names of parameterised cases. A case type that prints as its name (an operator<< in
// its own namespace) shows that name in failure messages, and CaseName makes it the test's name:
//   std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }
//   INSTANTIATE_TEST_SUITE_P(Kinds, Suite, ::testing::ValuesIn(kCases), tarn_test::CaseName());
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tarn_test {

// text with every byte that may not stand in a test name (letters, digits, '_') made '_'.
std::string test_name_of(const std::string &text);

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        return test_name_of(::testing::PrintToString(info.param));
    }
};

}  // namespace tarn_test
