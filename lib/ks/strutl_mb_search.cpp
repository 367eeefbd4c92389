// Searches and walks over text that step one whole character at a time, so that a byte inside
// a multibyte character is never taken for a separator, a delimiter or a wanted character.
#include <string.h>

#include "ks/strutl_mb.h"
#include "strutl_mb_int.h"

// Scans null-terminated text by moving from one character start to the next with strutl_mb_step,
// so comparisons are made only where a character begins. Results are byte offsets from text, not
// character counts, and start must itself lie on a character boundary at or before the terminator.
// On a miss most finders leave pos where the walk stopped, but strutl_right_char leaves it alone
// and strutl_find_last_char sets it to 0. No state is kept between calls.
int strutl_mblen(const char *s, size_t n)
{
    mbstate_t st;
    // A zeroed state makes each call decode from the initial shift state, independent of earlier
    // calls.
    memset(&st, 0, sizeof st);
    size_t r = n == 0 ? (size_t)-2 : mbrlen(s, n, &st);
    // An invalid or cut-off sequence counts as one byte, so a walk over nonempty text still
    // advances; 0 is left for no bytes or the terminator.
    if (r == (size_t)-1 || r == (size_t)-2)
        return n > 0 && s[0] != '\0' ? 1 : 0;
    return (int)r;
}

int strutl_find_char(const char *text, size_t start, int c, size_t *pos)
{
    size_t max = strutl_mb_max();
    size_t i = start;
    while (text[i] != '\0') {
        if (text[i] == (char)c) {
            *pos = i;
            return 1;
        }
        i += strutl_mb_step(text + i, max);
    }
    *pos = i;
    return 0;
}

// index may be null and is written only on a hit.
int strutl_find_char_from(const char *text, size_t start, const char *set, size_t *pos,
                          size_t *index)
{
    size_t max = strutl_mb_max();
    size_t i = start;
    while (text[i] != '\0') {
        size_t len = strutl_mb_step(text + i, max);
        size_t at = 0;
        if (strutl_mb_in_set(text + i, len, set, max, &at)) {
            *pos = i;
            if (index != nullptr)
                *index = at;
            return 1;
        }
        i += len;
    }
    *pos = i;
    return 0;
}

char *strutl_strrpbrk(const char *text, const char *set)
{
    size_t max = strutl_mb_max();
    const char *found = nullptr;
    // The walk goes forward and keeps the latest hit, because character boundaries cannot be found
    // reliably by stepping backwards.
    for (size_t i = 0; text[i] != '\0';) {
        size_t len = strutl_mb_step(text + i, max);
        if (strutl_mb_in_set(text + i, len, set, max, nullptr))
            found = text + i;
        i += len;
    }
    return (char *)found;
}

// n limits where a character may start: in "a/b/c" with n = 3 the result for '/' is 1, as the one
// at 3 is out of range.
int strutl_right_char(const char *text, size_t n, int c, size_t *pos)
{
    size_t max = strutl_mb_max();
    bool found = false;
    size_t at = 0;
    for (size_t i = 0; i < n && text[i] != '\0';) {
        if (text[i] == (char)c) {
            found = true;
            at = i;
        }
        i += strutl_mb_step(text + i, max);
    }
    if (found)
        *pos = at;
    return found ? 1 : 0;
}

// end is an inclusive offset, and a negative end means up to the terminator: "abc" from 0 with end
// 1 gives 1.
int strutl_find_last_char(const char *text, size_t start, long end, size_t *pos)
{
    *pos = 0;
    if (end >= 0 && (size_t)end < start)
        return 0;
    size_t max = strutl_mb_max();
    bool found = false;
    for (size_t i = start; text[i] != '\0';) {
        if (end >= 0 && i > (size_t)end)
            break;
        found = true;
        *pos = i;
        i += strutl_mb_step(text + i, max);
    }
    return found ? 1 : 0;
}

int strutl_match_last_char(const char *text, int c)
{
    size_t pos = 0;
    if (!strutl_find_last_char(text, 0, -1, &pos))
        return 0;
    // Compares the first byte of the last character, so a trail byte equal to c does not match.
    return text[pos] == (char)c ? 1 : 0;
}

int strutl_find_str_range(const char *text, size_t start, size_t limit, const char *find,
                          size_t *pos)
{
    size_t max = strutl_mb_max();
    size_t flen = strlen(find);
    size_t i = start;
    // limit is an offset from text, not from start, and bounds only where a match begins; the
    // match itself may run past it.
    while (text[i] != '\0' && (limit == 0 || i < limit)) {
        if (strncmp(text + i, find, flen) == 0) {
            *pos = i;
            return 1;
        }
        i += strutl_mb_step(text + i, max);
    }
    *pos = i;
    return 0;
}

int strutl_find_str(const char *text, size_t start, const char *find, size_t *pos)
{
    return strutl_find_str_range(text, start, 0, find, pos);
}

int strutl_find_end_delim(const char *text, size_t start, int open, int close, size_t *pos)
{
    size_t max = strutl_mb_max();
    long level = 0;
    size_t i = start;
    while (text[i] != '\0') {
        // Testing close first means that if open and close are the same character, its first
        // occurrence ends the search. Otherwise, in "a(b)c)" from 0, the level rises at 1, falls
        // at 3, and 5 is returned.
        if (text[i] == (char)close) {
            if (level == 0) {
                *pos = i;
                return 1;
            }
            level--;
        } else if (text[i] == (char)open) {
            level++;
        }
        i += strutl_mb_step(text + i, max);
    }
    *pos = i;
    return 0;
}

// Returns 0 for equal strings, and pos is the common prefix in bytes: "abc" and "abd" give 1 with
// pos 2.
int strutl_match_prefix(const char *a, const char *b, size_t *pos)
{
    size_t max = strutl_mb_max();
    size_t i = 0;
    while (a[i] != '\0' && b[i] != '\0') {
        size_t la = strutl_mb_step(a + i, max);
        size_t lb = strutl_mb_step(b + i, max);
        if (la != lb || memcmp(a + i, b + i, la) != 0)
            break;
        i += la;
    }
    *pos = i;
    return a[i] == '\0' && b[i] == '\0' ? 0 : 1;
}
