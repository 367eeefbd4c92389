// libFuzzer target over the UTF-8 decoder and the environment expander. Every input is
// decoded to UTF-16 at an output size its first byte chooses, and must give only scalar
// values and well-formed pairs that encode back to UTF-8 which decodes to the same units;
// and, as a text, is expanded once and repeatedly against a few variables (one refers to
// itself), which must never fail but for the pass limit, and which leaves a text without a
// "$" as it is but for its backslashes.
// Drivers in tests/ks/tests.cmake: ks_text_fuzz_replay everywhere, ks_text_fuzz (libFuzzer)
// with clang: ks_text_fuzz -max_total_time=60
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ks/stg.h"
#include "ks/strutl_text.h"
#include "ks/strutl_unicode.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

void fuzz_utf8(const uint8_t *data, size_t size)
{
    size_t room = size > 0 ? data[0] % 64 : 0;
    std::vector<int32_t> units(room + 1, -1);
    uint64_t consumed = 0;
    int result = strutl_utf8to16(units.data(), (const char *)data, size, room, &consumed);
    check(result == 0 || result == 1 || result == 3);
    check(consumed <= size && (result != 0 || consumed == size));
    size_t n = 0;
    while (n <= room && units[n] != 0)
        n++;
    check(n <= room);
    for (size_t i = 0; i < n; i++) {
        int32_t u = units[i];
        check(u > 0 && u <= 0xFFFF);
        if (u >= 0xD800 && u <= 0xDBFF) {
            check(i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
            i++;
        } else {
            check(u < 0xDC00 || u > 0xDFFF);
        }
    }
    // Each unit takes at most three bytes (a pair four for two).
    std::vector<char> bytes(3 * n + 1, '\x7f');
    check(strutl_utf16to8(bytes.data(), units.data(), n, 3 * n) == 0);
    size_t length = strlen(bytes.data());
    std::vector<int32_t> again(n + 1, -1);
    uint64_t used = 0;
    check(strutl_utf8to16(again.data(), bytes.data(), length, n, &used) == 0);
    check(used == length);
    check(memcmp(again.data(), units.data(), (n + 1) * sizeof(int32_t)) == 0);
}

// The text as one pass leaves it when it holds no "$": every backslash that has a character
// after it is dropped.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size())
            i++;
        out += text[i];
    }
    return out;
}

void fuzz_expand(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, strnlen((const char *)data, size));
    int expanded = -1;
    char *once = strutl_expand_evs_status(text.c_str(), &expanded);
    check(once != nullptr && (expanded == 0 || expanded == 1));
    if (text.find('$') == std::string::npos)
        check(expanded == 0 && unescaped(text) == once);
    stg_free(once);
    errno = 0;
    char *all = strutl_expand_evs_iterate(text.c_str(), 3);
    check(all != nullptr || errno == EINVAL);
    stg_free(all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setenv("FZ_A", "$FZ_B/a", 1);
        setenv("FZ_B", "b\\$FZ_A", 1);
        setenv("FZ_SELF", "<${FZ_SELF}>", 1);
        setenv("FZ_LONG", std::string(3000, 'L').c_str(), 1);
        ready = true;
    }
    fuzz_utf8(data, size);
    fuzz_expand(data, size);
    return 0;
}
