// Status names for test messages (see status_names.h).
#include "status_names.h"

#include "tbs/status.h"

namespace tarn_test {

namespace {

struct StatusName {
    long status;
    const char *name;
};

// Every TBS_ST_ name of the status header, written by the build.
const StatusName kStatusNames[] = {
#include "status_names.inc"
};

}  // namespace

std::string status_name(long status)
{
    for (const StatusName &s : kStatusNames)
        if (s.status == status)
            return std::string(s.name) + " (" + std::to_string(status) + ")";
    return std::to_string(status);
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
