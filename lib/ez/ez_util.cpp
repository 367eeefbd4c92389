// Small system utilities of the ez layer: environment, error lines on standard error, host
// name, descriptor limit, and strings of 16-bit and pointer-sized units.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ez/ez_xdr.h"

// Passes the environment, error, host name and descriptor calls straight to the C library,
// arguments and results unchanged. The length, copy and bounded copy for 16-bit and pointer-sized
// units instantiate one shared template each, and end at a zero unit, not at a zero byte.
char *ez_getenv(const char *name) { return getenv(name); }

void ez_errorMsg(const char *text1, const char *text2)
{
    fprintf(stderr, "%s: %s\n", text1, text2);
}

void ez_perror(const char *text) { perror(text); }

void alt_ez_perror(const char *text) { perror(text); }

int ez_gethostname(char *buf, size_t size) { return gethostname(buf, size); }

int ez_getdtablesize(void) { return getdtablesize(); }

namespace {

template <typename Unit>
size_t unit_len(const Unit *s)
{
    size_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

template <typename Unit>
Unit *unit_cpy(Unit *dst, const Unit *src)
{
    size_t i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

// Unlike strncpy, the rest of dst is left as it was after the terminator. When the first n units
// of src hold no zero, none is written: n = 2 on {a, b, c, 0} stores only a and b. A zero or
// negative n stores nothing.
template <typename Unit>
Unit *unit_ncpy(Unit *dst, const Unit *src, long n)
{
    for (long i = 0; i < n; i++) {
        dst[i] = src[i];
        if (src[i] == 0)
            break;
    }
    return dst;
}

}  // namespace

size_t ez_strlen16(const ez_char16_t *s) { return unit_len(s); }
ez_char16_t *ez_strcpy16(ez_char16_t *dst, const ez_char16_t *src) { return unit_cpy(dst, src); }
ez_char16_t *ez_strncpy16(ez_char16_t *dst, const ez_char16_t *src, long n)
{
    return unit_ncpy(dst, src, n);
}
size_t ez_strlen32(const ez_char32_t *s) { return unit_len(s); }
ez_char32_t *ez_strcpy32(ez_char32_t *dst, const ez_char32_t *src) { return unit_cpy(dst, src); }
ez_char32_t *ez_strncpy32(ez_char32_t *dst, const ez_char32_t *src, long n)
{
    return unit_ncpy(dst, src, n);
}
