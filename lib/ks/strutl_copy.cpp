// Bounded copying, joining and formatting into caller buffers of a fixed size, and editing
// strings in place. Bounded operations return TRUE when the result was cut.
#include "ks/strutl.h"

#include <stdio.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/strutl_mb.h"
#include "strutl_int.h"

int strutl_cpy_buf(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return TRUE;
    // Looks at no more than size bytes of src. With size 4, "abc" gives 3 and fits with its NUL,
    // while "abcd" gives 4 and is cut to "abc".
    size_t len = strnlen(src, size);
    if (len < size) {
        memcpy(dst, src, len + 1);
        return FALSE;
    }
    memcpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return TRUE;
}

// Copies by count without looking for a NUL, so src must have n readable bytes, or size - 1 when
// cut. n equal to size already counts as cut, since the NUL needs a byte.
int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size)
{
    if (size == 0)
        return TRUE;
    if (n < size) {
        memcpy(dst, src, n);
        dst[n] = '\0';
        return FALSE;
    }
    memcpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return TRUE;
}

char *strutl_ncpy(char *dst, const char *src, size_t n)
{
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

void strutl_cpy_and_advance(char **cursor, const char *src, size_t n)
{
    // strncpy semantics: copy up to n bytes, pad with NULs, add no NUL of its own.
    char *d = *cursor;
    size_t i = 0;
    for (; i < n && src[i] != '\0'; i++)
        d[i] = src[i];
    for (; i < n; i++)
        d[i] = '\0';
    *cursor = d + n;
}

// Fills a buffer from its end towards its start: s lands just before end, without a NUL, and the
// result is the end for the next call. A negative result means nothing was written and tells how
// many bytes were lacking: end 3 with "hello" gives -2.
long strutl_prepend(char *buf, long end, const char *s)
{
    size_t len = strlen(s);
    long start = end - (long)len;
    if (start < 0)
        return start;
    memcpy(buf + start, s, len);
    return start;
}

int strutl_concat(char *buf, size_t size, int count, ...)
{
    if (size == 0)
        return TRUE;
    if (count <= 0) {
        buf[0] = '\0';
        return FALSE;
    }
    va_list ap;
    va_start(ap, count);
    size_t pos = 0;
    int cut = FALSE;
    for (int i = 0; i < count; i++) {
        const char *s = va_arg(ap, const char *);
        if (s == NULL)
            continue;
        // Recognised by address and only as the first argument; a later argument must not overlap
        // buf, as the pieces are copied with memcpy.
        if (i == 0 && s == buf) {
            // Appending to what the buffer holds: step over it.
            pos = strnlen(buf, size);
            if (pos >= size) {
                pos = size - 1;
                cut = TRUE;
            }
            continue;
        }
        // pos never exceeds size - 1, so this cannot wrap and the final NUL always has its byte.
        // Measuring up to room + 1 is enough to see that s does not fit.
        size_t room = size - 1 - pos;
        size_t len = strnlen(s, room + 1);
        if (len > room) {
            memcpy(buf + pos, s, room);
            pos += room;
            cut = TRUE;
            break;
        }
        memcpy(buf + pos, s, len);
        pos += len;
    }
    va_end(ap);
    buf[pos] = '\0';
    return cut;
}

// Returns the length the whole text needs, not a cut flag: size or more means it was cut, and a
// negative value is a formatting error. Size 0 only measures.
int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
    int full = vsnprintf(size > 0 ? buf : NULL, size, format, args);
    if (full >= 0 && size > 0 && (size_t)full > size)
        buf[size - 1] = '\0';
    return full;
}

int strutl_snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int full = strutl_vsnprintf(buf, size, format, ap);
    va_end(ap);
    return full;
}

// Moves the tail with its NUL by delta, which may be negative. Nothing is checked here: the caller
// ensures that the buffer has room and that pos + delta is not below 0.
void strutl_slide_tail(char *s, size_t pos, long delta)
{
    size_t len = strlen(s + pos) + 1;
    memmove(s + (long)pos + delta, s + pos, len);
}

static int is_blank_or_tab(char c)
{
    return c == ' ' || c == '\t';
}

void strutl_strip_whitespace(char *s, int leading, int trailing)
{
    if (!leading && !trailing)
        return;
    size_t start = 0;
    while (is_blank_or_tab(s[start]))
        start++;
    // A string of only blanks becomes empty whichever of the two flags is set.
    if (s[start] == '\0') {
        s[0] = '\0';
        return;
    }
    if (leading && start > 0)
        memmove(s, s + start, strlen(s + start) + 1);
    if (trailing) {
        size_t len = strlen(s);
        while (len > 0 && is_blank_or_tab(s[len - 1]))
            len--;
        s[len] = '\0';
    }
}

int strutl_replace_substr(char *s, size_t pos, size_t size, size_t n, const char *text)
{
    size_t tlen = strlen(text);
    // Only growth can overflow. With size 8, replacing 2 bytes of "abcdef" by 3 needs 3 + 6 - 2 +
    // 1 = 8 and fits; by 4 needs 9 and fails with s unchanged.
    if (tlen > n && tlen + strlen(s) - n + 1 > size) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, 1);
        return 1;
    }
    // The tail moves first, as a longer text would overwrite its start.
    if (tlen != n)
        strutl_slide_tail(s, pos + n, (long)tlen - (long)n);
    memcpy(s + pos, text, tlen);
    return 0;
}

int strutl_find_replace_substr(char *s, size_t size, const char *find, const char *text)
{
    size_t pos = 0;
    if (!strutl_find_str(s, 0, find, &pos))
        return FALSE;
    // Replaces one match at most. FALSE means either no match or no room.
    return strutl_replace_substr(s, pos, size, strlen(find), text) == 0 ? TRUE : FALSE;
}
