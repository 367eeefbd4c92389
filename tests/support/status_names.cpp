// Status names for test messages (see status_names.h).
#include "status_names.h"

#include <ctype.h>

#include "tbs/status.h"

namespace tarn_test {

namespace {

// The included entries are aggregate initializers, so their order must match these members:
// number, then name.
struct StatusName {
    long status;
    const char *name;
};

// Every TBS_ST_ name of the status header, written by the build.
const StatusName kStatusNames[] = {
#include "status_names.inc"
};

}  // namespace

// Searches from the start; if two names share a number, the first is given.
std::string status_name(long status)
{
    for (const StatusName &s : kStatusNames)
        if (s.status == status)
            return std::string(s.name) + " (" + std::to_string(status) + ")";
    return std::to_string(status);
}

std::string statuses_named(const std::string &text)
{
    static const std::string tag = "status ";
    std::string named;
    size_t from = 0;
    for (size_t at; (at = text.find(tag, from)) != std::string::npos;) {
        size_t digits = at + tag.size(), end = digits;
        // The cast matters: isdigit is undefined for negative char values.
        while (end < text.size() && isdigit((unsigned char)text[end]))
            end++;
        // Copies everything up to the digits, the tag included.
        named.append(text, from, digits - from);
        const char *name = nullptr;
        // At most nine digits, so the value fits a 32-bit long and stol cannot throw; longer
        // numbers are copied unchanged.
        if (end > digits && end - digits < 10) {
            long status = std::stol(text.substr(digits, end - digits));
            for (const StatusName &s : kStatusNames)
                if (status != 0 && s.status == status)
                    name = s.name;
        }
        if (name != nullptr)
            named += name;
        else
            named.append(text, digits, end - digits);
        // Resumes after the digits: in "status 1008 open" the tag is at 0, the digits at 7 and end
        // is 11.
        from = end;
    }
    // from may equal the text's length, which gives an empty tail.
    return named + text.substr(from);
}

::testing::AssertionResult status_is(const char *actual_text, const char *expected_text,
                                     long actual, long expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual_text << " is " << status_name(actual)
                                         << ", expected " << expected_text << ": "
                                         << status_name(expected);
}

}  // namespace tarn_test
