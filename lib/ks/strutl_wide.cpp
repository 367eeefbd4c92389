// The locale's multibyte strings and the system's wide strings: the first character of a
// string, character counts, and whole-string conversions into storage-area blocks.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define PFM_SOURCE_FILE "lib/ks/strutl"
#include "ks/ks_tls.h"
#include "ks/pfm.h"
#include "ks/strutl_mb.h"
#include "ks/strutl_unicode.h"
#include "strutl_int.h"

namespace {

#define MSG_NO_MEMORY 2
#define MSG_NULL_STRING 3
#define MSG_INVALID_CHAR 4
#define MSG_TO_WIDE 5
#define MSG_FROM_WIDE 6

// Handed out when the thread's area cannot give the character buffer.
char no_char_buf[1] = "";

// The calling thread's character buffer, taken from its area on first use; null when the
// memory cannot be had.
char *char_buf(void)
{
    ks_tls_block_t *tls = ks_tls_get();
    if (tls->strutl_mb_char_buf == NULL)
        tls->strutl_mb_char_buf = (char *)stg_alloc(tls->area, STRUTL_MB_CHAR_BUF_SIZE);
    return tls->strutl_mb_char_buf;
}

// A block for a conversion's result; null after the message when the area cannot give it.
void *result_block(stg_area_t *area, size_t size)
{
    void *block = stg_alloc(area, size);
    if (block == NULL)
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_NO_MEMORY);
    return block;
}

// Whether a conversion has its input; false after the message.
bool has_input(const void *input)
{
    if (input == NULL)
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_NULL_STRING);
    return input != NULL;
}

}  // namespace

size_t strutl_wide_strlen(const wchar_t *ws)
{
    PFM_ASSERT(ws != NULL);
    size_t n = 0;
    while (ws[n] != 0)
        n++;
    return n;
}

char *strutl_mb_char_from_str(const char *s, const char **s_tail)
{
    PFM_ASSERT(s_tail != NULL);
    char *buf = char_buf();
    if (buf == NULL) {
        no_char_buf[0] = '\0';
        return no_char_buf;
    }
    buf[0] = '\0';
    if (s == NULL || s[0] == '\0')
        return buf;
    size_t avail = strnlen(s, STRUTL_MB_CHAR_BUF_SIZE - 1);
    size_t n = (size_t)strutl_mblen(s, avail);
    memcpy(buf, s, n);
    buf[n] = '\0';
    *s_tail = s + n;
    return buf;
}

wchar_t strutl_wide_char_from_str(const char *s, const char **tail)
{
    const char *c = strutl_mb_char_from_str(s, tail);
    if (c[0] == '\0')
        return 0;
    wchar_t wc = 0;
    if (mbtowc(&wc, c, strlen(c)) < 0) {
        mbtowc(NULL, NULL, 0);  // back to the initial shift state
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_INVALID_CHAR, c);
        return 0;
    }
    return wc;
}

size_t strutl_mb_strlen(const char *s)
{
    PFM_ASSERT(s != NULL);
    size_t max = (size_t)MB_CUR_MAX;
    if (max <= 1)
        return strlen(s);
    size_t n = 0;
    while (*s != '\0') {
        s += strutl_mblen(s, strnlen(s, max));
        n++;
    }
    return n;
}

char *strutl_cvt_wide_str_to_str(const wchar_t *ws, stg_area_t *area)
{
    PFM_ASSERT(area != STG_AREA_NULL);
    if (!has_input(ws))
        return NULL;
    size_t n = wcstombs(NULL, ws, 0);
    bool convertible = n != (size_t)-1;
    char *out = (char *)result_block(area, convertible ? n + 1 : 1);
    if (out == NULL)
        return NULL;
    out[0] = '\0';
    if (!convertible || wcstombs(out, ws, n + 1) == (size_t)-1) {
        out[0] = '\0';
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_FROM_WIDE);
    }
    return out;
}

wchar_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area)
{
    PFM_ASSERT(area != STG_AREA_NULL);
    if (!has_input(s))
        return NULL;
    size_t count = strutl_mb_strlen(s) + 1;
    wchar_t *out = (wchar_t *)result_block(area, count * sizeof(wchar_t));
    if (out == NULL)
        return NULL;
    if (mbstowcs(out, s, count) == (size_t)-1) {
        out[0] = 0;
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, MSG_TO_WIDE, s);
        return out;
    }
    out[count - 1] = 0;
    return out;
}

void strutl_cvt_sjis_to_euc(unsigned char first, unsigned char second, unsigned char *out_first,
                            unsigned char *out_second)
{
    int f = first, s = second;
    int row = f < 0xA0 ? 2 * (f - 0x70) - 1 : 2 * (f - 0xB0) - 1;
    int cell;
    if (s > 0x9E) {
        row++;
        cell = s - 0x7E;
    } else if (s >= 0x7F) {
        cell = s - 0x20;
    } else {
        cell = s - 0x1F;
    }
    if (out_first != NULL)
        *out_first = (unsigned char)(row | 0x80);
    if (out_second != NULL)
        *out_second = (unsigned char)(cell | 0x80);
}
