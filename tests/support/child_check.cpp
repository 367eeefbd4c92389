// Failed checks in child processes (see child_check.h).
#include "child_check.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

#include "test_env.h"

namespace tarn_test {

namespace {

// The source path from its "tests/" on, which is how the tree names it.
const char *short_path(const char *file)
{
    // The match starts at the slash, so one is added to drop it: "/src/tests/unit/a.cpp" gives
    // "tests/unit/a.cpp". A path without "/tests/" is kept whole.
    const char *at = strstr(file, "/tests/");
    return at != nullptr ? at + 1 : file;
}

}  // namespace

void child_check_failed(const char *file, int line, const char *expression,
                        const std::string *left, const std::string *right)
{
    std::string text = std::string(short_path(file)) + ":" + std::to_string(line) +
                       ": child check failed: " + expression + "\n";
    // CHILD_CHECK passes null for both, having no operand values to show.
    if (left != nullptr && right != nullptr)
        text += "  left:  " + *left + "\n  right: " + *right + "\n";
    if (in_test_process())
        throw std::runtime_error(text);
    // _exit does not flush stdio, so output the child buffered earlier would be lost without this;
    // flushing it first also keeps it ahead of the message.
    fflush(nullptr);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    // Skips the exit handlers and static destructors inherited from the test process.
    _exit(kChildCheckFailed);
}

namespace {

// A C string for messages: quoted, or NULL.
std::string quoted(const char *text)
{
    // Printed strings get quotes, so the text "NULL" stays distinct from a null pointer.
    return text == nullptr ? "NULL" : ::testing::PrintToString(std::string(text));
}

}  // namespace

void check_detail::compare_c_strings(const char *a, const char *b, const char *file, int line,
                                     const char *expression)
{
    // strcmp must not get a null: two nulls are equal, null and "" differ.
    bool equal = a == nullptr || b == nullptr ? a == b : strcmp(a, b) == 0;
    if (!equal) {
        std::string left = quoted(a), right = quoted(b);
        child_check_failed(file, line, expression, &left, &right);
    }
}

void check_detail::compare_statuses(long a, long b, const char *file, int line,
                                    const char *expression)
{
    // The numbers decide; names are looked up only for the message.
    if (a != b) {
        std::string left = status_name(a), right = status_name(b);
        child_check_failed(file, line, expression, &left, &right);
    }
}

}  // namespace tarn_test
