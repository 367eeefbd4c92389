// Character stepping shared by the multibyte text files: the length of the character at a
// position in the current locale, with invalid sequences counting as one byte.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Length of the non-NUL character at p when the locale's longest character is max bytes.
inline size_t strutl_mb_step(const char *p, size_t max)
{
    if (max <= 1)
        return 1;
    // Never hand the system more bytes than lie before the NUL.
    size_t avail = 0;
    while (avail < max && p[avail] != '\0')
        avail++;
    if (avail <= 1)
        return 1;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t r = mbrlen(p, avail, &st);
    if (r == (size_t)-1 || r == (size_t)-2 || r == 0)
        return 1;
    return r;
}

inline size_t strutl_mb_max(void)
{
    return (size_t)MB_CUR_MAX;
}

// Whether the character of len bytes at p is in set (a one-byte character against the set's
// one-byte characters, a longer one against set characters of its length, byte for byte);
// *index receives the matching character's offset in set.
inline bool strutl_mb_in_set(const char *p, size_t len, const char *set, size_t max,
                             size_t *index)
{
    if (set == nullptr)
        return false;
    for (size_t i = 0; set[i] != '\0';) {
        size_t l = strutl_mb_step(set + i, max);
        if (l == len && memcmp(set + i, p, len) == 0) {
            if (index != nullptr)
                *index = i;
            return true;
        }
        i += l;
    }
    return false;
}

// Whether byte b (not NUL) is one of the bytes of stop.
inline bool strutl_mb_byte_in(char b, const char *stop)
{
    return stop != nullptr && b != '\0' && strchr(stop, b) != nullptr;
}
