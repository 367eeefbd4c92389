// Copying and replacing text by whole characters: a bounded copy up to a stop character,
// path-name separator translation and character-to-string replacement.
#include <string.h>

#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "strutl_mb_int.h"

// Reads text one locale character at a time and writes to a caller's buffer, with three different
// answers to lack of room. The bounded copy keeps what fits and reports the cut and the place to
// resume. The separator translation gives up with 1 when its first copy into dst fails. The
// replacement goes on counting and returns the full length.
int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stop,
                    const char **end)
{
    if (size == 0) {
        if (end != nullptr)
            *end = src;
        return 1;
    }
    size_t max = strutl_mb_max();
    size_t i = 0, o = 0;
    int cut = 0;
    while (src[i] != '\0') {
        if (strutl_mb_byte_in(src[i], stop))
            break;
        size_t len = strutl_mb_step(src + i, max);
        size_t k = 0;
        for (; k < len; k++) {
            if (o + 1 >= size)
                break;
            dst[o++] = src[i + k];
        }
        // The room can run out inside a character; i then moves past just the bytes stored, so
        // *end points at the rest. Size 4 with abcde stores abc and leaves *end at de.
        if (k < len) {
            i += k;
            cut = 1;
            break;
        }
        i += len;
    }
    dst[o] = '\0';
    if (end != nullptr)
        *end = src + i;
    return cut;
}

int strutl_xlate_pname_sep(char *src, const char *seps, int sep, char *dst, size_t size,
                           int *changed)
{
    size_t max = strutl_mb_max();
    // The first character that actually changes (one already equal to sep does not).
    size_t i = 0;
    bool found = false;
    while (src[i] != '\0') {
        size_t len = strutl_mb_step(src + i, max);
        if (strutl_mb_in_set(src + i, len, seps, max, nullptr) &&
            !(len == 1 && src[i] == (char)sep)) {
            found = true;
            break;
        }
        i += len;
    }
    // dst is not written in this case, so a caller that finds *changed 0 must go on using src.
    if (!found) {
        *changed = 0;
        return 0;
    }
    char *text = src;
    if (dst != src) {
        if (strutl_cpy_buf(dst, src, size))
            return 1;
        text = dst;
    }
    // In place from the first change on: the write position never passes the read position.
    size_t w = i;
    while (text[i] != '\0') {
        size_t len = strutl_mb_step(text + i, max);
        if (strutl_mb_in_set(text + i, len, seps, max, nullptr)) {
            text[w++] = (char)sep;
        } else {
            // The two ranges can overlap after a multibyte separator has shrunk to one byte, hence
            // memmove.
            memmove(text + w, text + i, len);
            w += len;
        }
        i += len;
    }
    text[w] = '\0';
    *changed = 1;
    return 0;
}

size_t strutl_xlate_chars_to_strings(char *dst, size_t size, const char *src, const char *set,
                                     const char *const *replacements)
{
    size_t max = strutl_mb_max();
    size_t total = 0;
    // total keeps growing after the buffer is full, so size 0 can be used to measure.
    auto put = [&](const char *p, size_t n) {
        if (size > 0 && total < size - 1) {
            size_t room = size - 1 - total;
            memcpy(dst + total, p, n < room ? n : room);
        }
        total += n;
    };
    for (size_t i = 0; src[i] != '\0';) {
        size_t len = strutl_mb_step(src + i, max);
        size_t at = 0;
        if (strutl_mb_in_set(src + i, len, set, max, &at)) {
            // The index is a byte offset in set, so after a leading two-byte set character the
            // next one uses index 2.
            const char *r = replacements[at];
            put(r, strlen(r));
        } else {
            put(src + i, len);
        }
        i += len;
    }
    // With + replaced by plus and size 5, a+b stores aplu and returns 6.
    if (size > 0)
        dst[total < size ? total : size - 1] = '\0';
    return total;
}
