// Characters and display width of message texts: counting characters, the columns of one
// character and of a whole text, and cutting a text at a character boundary. In a
// single-byte locale every byte is one character and one column.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "ks/imsg_term.h"
#include "ks/strutl_mb.h"

namespace {

int single_byte_locale(void) { return MB_CUR_MAX <= 1; }

}  // namespace

int imsg_charcount(const char *text)
{
    size_t left = strlen(text);
    if (single_byte_locale())
        return (int)left;
    int count = 0;
    while (left > 0) {
        size_t len = (size_t)strutl_mblen(text, left);
        text += len;
        left -= len;
        count++;
    }
    return count;
}

int imsg_disp_width(const char *text, size_t length)
{
    if (length == 0 || *text == '\0')
        return 0;
    if (single_byte_locale())
        return 1;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    wchar_t wc;
    size_t r = mbrtowc(&wc, text, length, &state);
    if (r == (size_t)-1 || r == (size_t)-2)
        return (int)length;
    int width = wcwidth(wc);
    // A character that is not printable takes no column.
    return width < 0 ? 0 : width;
}

int imsg_strwidth(const char *text)
{
    size_t left = strlen(text);
    if (single_byte_locale())
        return (int)left;
    int width = 0;
    while (left > 0) {
        size_t len = (size_t)strutl_mblen(text, left);
        width += imsg_disp_width(text, len);
        text += len;
        left -= len;
    }
    return width;
}

int imsg_truncate(char *text, size_t bytes)
{
    if (text == NULL)
        return 0;
    size_t total = strlen(text);
    if (total <= bytes)
        return 0;
    if (single_byte_locale()) {
        text[bytes] = '\0';
        return 1;
    }
    size_t pos = 0;
    while (pos < total) {
        size_t len = (size_t)strutl_mblen(text + pos, total - pos);
        if (pos + len > bytes)
            break;
        pos += len;
    }
    text[pos] = '\0';
    return 1;
}
