// Checks for code that runs in a child process (a body of run_in_child, the statement of a death
// test, a helper a test forks): a failed check prints where it failed, the expression and, for
// the comparing checks, both values; then the child ends with kChildCheckFailed. Run in the
// test process itself, a failed check fails the running test (by an exception GoogleTest
// reports) instead of ending the test program.
//
//   CHILD_CHECK(cond)            CHILD_CHECK_EQ(a, b)   CHILD_CHECK_NE(a, b)
//   CHILD_CHECK_LT(a, b)         CHILD_CHECK_LE(a, b)   CHILD_CHECK_GT(a, b)
//   CHILD_CHECK_GE(a, b)         CHILD_CHECK_STREQ(a, b) (C strings; null is a value)
//   CHILD_CHECK_STATUS(a, b)     (status codes, printed by name)
//
// Each operand is evaluated once. Two integers compare by value whatever their signedness.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "status_names.h"

namespace tarn_test {

// The exit status of a child whose check failed.
inline constexpr int kChildCheckFailed = 99;

[[noreturn]] void child_check_failed(const char *file, int line, const char *expression,
                                     const std::string *left, const std::string *right);

namespace check_detail {

template <typename T>
inline constexpr bool plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <typename A, typename B>
inline constexpr bool integers = plain_integer<std::decay_t<A>> && plain_integer<std::decay_t<B>>;

struct Eq {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const
    {
        if constexpr (integers<A, B>)
            return std::cmp_equal(a, b);
        else
            return a == b;
    }
};
struct Lt {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const
    {
        if constexpr (integers<A, B>)
            return std::cmp_less(a, b);
        else
            return a < b;
    }
};
struct Ne {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const { return !Eq()(a, b); }
};
struct Le {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const { return !Lt()(b, a); }
};
struct Gt {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const { return Lt()(b, a); }
};
struct Ge {
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const { return !Lt()(a, b); }
};

// One call per check, so that the temporaries of both operands live until it is done.
template <typename Test, typename A, typename B>
void compare(const A &a, const B &b, const char *file, int line, const char *expression)
{
    if (!Test()(a, b)) {
        std::string left = ::testing::PrintToString(a), right = ::testing::PrintToString(b);
        child_check_failed(file, line, expression, &left, &right);
    }
}

void compare_c_strings(const char *a, const char *b, const char *file, int line,
                       const char *expression);
void compare_statuses(long a, long b, const char *file, int line, const char *expression);

}  // namespace check_detail

}  // namespace tarn_test

#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::tarn_test::child_check_failed(__FILE__, __LINE__, #cond, nullptr, nullptr);          \
    } while (0)

#define TARN_CHILD_CHECK_CMP_(test, op, a, b)                                                      \
    ::tarn_test::check_detail::compare<::tarn_test::check_detail::test>((a), (b), __FILE__,       \
                                                                        __LINE__, #a " " #op " " #b)

#define CHILD_CHECK_EQ(a, b) TARN_CHILD_CHECK_CMP_(Eq, ==, a, b)
#define CHILD_CHECK_NE(a, b) TARN_CHILD_CHECK_CMP_(Ne, !=, a, b)
#define CHILD_CHECK_LT(a, b) TARN_CHILD_CHECK_CMP_(Lt, <, a, b)
#define CHILD_CHECK_LE(a, b) TARN_CHILD_CHECK_CMP_(Le, <=, a, b)
#define CHILD_CHECK_GT(a, b) TARN_CHILD_CHECK_CMP_(Gt, >, a, b)
#define CHILD_CHECK_GE(a, b) TARN_CHILD_CHECK_CMP_(Ge, >=, a, b)

#define CHILD_CHECK_STREQ(a, b)                                                                    \
    ::tarn_test::check_detail::compare_c_strings((a), (b), __FILE__, __LINE__, #a " equals " #b)

#define CHILD_CHECK_STATUS(a, b)                                                                   \
    ::tarn_test::check_detail::compare_statuses((a), (b), __FILE__, __LINE__, #a " is " #b)
