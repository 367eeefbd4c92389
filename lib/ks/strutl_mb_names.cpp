// Names: flag words read from lists of flag names, the check that a name holds only acceptable
// characters, and the 32-bit string hash.
#include <ctype.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "strutl_mb_int.h"

// Matches a list of names against a flag table, tests a name character by character, and folds a
// string into a hash. The list reader cuts names out of a private copy whose offsets equal those
// in the caller's text, so *bad can point at the rejected name there. A result of 0 can mean empty
// text or an unknown name, and *bad tells these apart. The name check asks the general rule first,
// then lets the caller's sets tighten or relax it.
uint64_t strutl_flags_from_str(const char *text, int exact, const char *separator,
                               const strutl_flag_name_t *table, int count, const char **bad)
{
    *bad = nullptr;
    if (text == nullptr || text[0] == '\0')
        return 0;
    if (separator == nullptr || separator[0] == '\0')
        separator = " ";
    char buf[1023];
    strutl_cpy_buf(buf, text, sizeof buf);
    size_t seplen = strlen(separator);
    uint64_t flags = 0;
    size_t at = 0;
    for (;;) {
        size_t next = 0;
        bool more = strutl_find_str(buf, at, separator, &next) != 0;
        char saved = buf[next];
        buf[next] = '\0';
        bool matched = false;
        for (int k = 0; k < count; k++) {
            if (exact ? strcmp(buf + at, table[k].name) == 0
                      : strutl_stricoll(buf + at, table[k].name) == 0) {
                flags |= table[k].value;
                matched = true;
                break;
            }
        }
        buf[next] = saved;
        if (!matched) {
            *bad = text + at;
            return 0;
        }
        // A separator at the very end is accepted, so A,B, reads as A,B; testing more first keeps
        // the read within the text.
        if (!more || buf[next + seplen] == '\0')
            return flags;
        at = next + seplen;
    }
}

namespace {

// The general rule: control, white-space, unprintable and 7-bit punctuation characters are
// refused.
bool refused_by_rule(const char *p, size_t len, size_t max, bool *invalid)
{
    *invalid = false;
    if (max <= 1) {
        unsigned char c = (unsigned char)*p;
        return iscntrl(c) || isspace(c) || !isprint(c) || (ispunct(c) && c < 0x80);
    }
    wchar_t wc = 0;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t r = mbrtowc(&wc, p, len, &st);
    // Stepping counts a broken sequence as one byte, and decoding that byte alone fails here.
    if (r != len) {
        *invalid = true;
        return true;
    }
    wint_t c = (wint_t)wc;
    return iswcntrl(c) || iswspace(c) || !iswprint(c) ||
           (iswpunct(c) && len == 1 && (unsigned char)*p < 0x80);
}

}  // namespace

int strutl_is_ok_name(const char *name, const char *bad_first, const char *allowed)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    size_t max = strutl_mb_max();
    for (size_t i = 0; name[i] != '\0';) {
        size_t len = strutl_mb_step(name + i, max);
        bool invalid = false;
        bool refused = refused_by_rule(name + i, len, max, &invalid);
        // An undecodable character is final; allowed cannot admit it.
        if (invalid)
            return 0;
        // bad_first wins over allowed, but only at the start: with 9 in that set, 9a fails and a9
        // passes.
        if (i == 0 && strutl_mb_in_set(name, len, bad_first, max, nullptr))
            return 0;
        if (refused && !strutl_mb_in_set(name + i, len, allowed, max, nullptr))
            return 0;
        i += len;
    }
    return 1;
}

uint32_t strutl_str_to_hash32(uint64_t seed, const char *s)
{
    uint32_t h = (uint32_t)seed;
    // Each step rotates left by 5 and adds the byte: seed 0 and ab give 97, then 97 * 32 + 98 =
    // 3202. Unsigned bytes make the result independent of whether char is signed.
    for (const unsigned char *p = (const unsigned char *)s; *p != '\0'; p++)
        h = ((h << 5) | (h >> 27)) + *p;
    return h;
}
