// Readable names of parameterised cases (see case_name.h).
#include "case_name.h"

namespace tarn_test {

std::string test_name_of(const std::string &text)
{
    std::string name;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name.empty() ? "_" : name;
}

}  // namespace tarn_test
