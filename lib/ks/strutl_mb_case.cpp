// Case conversion of single characters and strings in the current locale, whole multibyte
// characters at a time, and case-insensitive collation.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "ks/stg.h"
#include "ks/strutl_mb.h"

// Converts text one locale character at a time: the single-character converter returns the byte
// count it wrote, the string converter adds those counts up against the size, and the collation
// lowers both texts through it before comparing. A converted character may be shorter or longer
// than its source, so input and output positions advance separately. A character that cannot be
// converted is copied as it is.
int strutl_cvt_case_char(const char *s, size_t n, int upper, char *out)
{
    if (n == 0)
        return 0;
    if (n == 1) {
        unsigned char c = (unsigned char)s[0];
        out[0] = (char)(upper ? toupper(c) : tolower(c));
        return 1;
    }
    if (MB_CUR_MAX > 1) {
        wchar_t wc;
        mbstate_t st;
        memset(&st, 0, sizeof st);
        size_t r = mbrtowc(&wc, s, n, &st);
        // Only a sequence that decodes as exactly n bytes is converted.
        if (r == n) {
            wint_t cw = upper ? towupper((wint_t)wc) : towlower((wint_t)wc);
            char tmp[MB_LEN_MAX];
            mbstate_t st2;
            memset(&st2, 0, sizeof st2);
            size_t w = wcrtomb(tmp, (wchar_t)cw, &st2);
            if (w != (size_t)-1 && w <= (size_t)MB_CUR_MAX) {
                memcpy(out, tmp, w);
                return (int)w;
            }
        }
    }
    memcpy(out, s, n);
    return (int)n;
}

int strutl_cvt_case_string(const char *s, int upper, size_t size, char *out)
{
    if (size == 0)
        return 0;
    size_t max = (size_t)MB_CUR_MAX;
    size_t o = 0;
    const char *p = s;
    while (*p != '\0') {
        size_t len = 1;
        if (max > 1) {
            int l = strutl_mblen(p, max);
            len = l > 0 ? (size_t)l : 1;
        }
        char tmp[MB_LEN_MAX];
        int w = strutl_cvt_case_char(p, len, upper, tmp);
        // Room for the NUL is counted before the character is stored, so a cut never splits one:
        // abcd upper-cased with size 4 gives ABC and returns 0.
        if (o + (size_t)w + 1 > size) {
            out[o] = '\0';
            return 0;
        }
        memcpy(out + o, tmp, (size_t)w);
        o += (size_t)w;
        p += len;
    }
    out[o] = '\0';
    return 1;
}

int strutl_stricoll(const char *a, const char *b)
{
    size_t na = strlen(a) + 1, nb = strlen(b) + 1;
    char *la = (char *)stg_malloc(na);
    char *lb = (char *)stg_malloc(nb);
    int r;
    // Either both texts are lowered or the originals are compared, as a lowered text may outgrow a
    // buffer sized from its source.
    if (la != nullptr && lb != nullptr && strutl_cvt_case_string(a, 0, na, la) &&
        strutl_cvt_case_string(b, 0, nb, lb))
        r = strcoll(la, lb);
    else
        r = strcoll(a, b);
    stg_free(la);
    stg_free(lb);
    return r;
}
