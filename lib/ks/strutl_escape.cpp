// Backslash escape sequences: the bytes that a C-style string literal (quoted or bare) stands
// for. Adjacent quoted pieces join; nothing here prints.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "ks/strutl_text.h"

namespace {

// Walks a literal once from left to right, sending a backslash to the escape decoder, a quote to
// the joining rule and the rest to a plain copy, and builds the result in one heap block. Read
// position and output length advance separately, because an escape takes more input than it
// yields. The decoder moves the position itself and must be entered with it below the end. A
// failure leaves the caller's result pointer unwritten.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte of the escape at text[i] (just after the backslash), with i moved past it; false
// for an escape that stands for nothing.
bool escape_byte(const char *text, size_t end, size_t *i, char *byte)
{
    char c = text[*i];
    switch (c) {
    case '"': case '\'': case '?': case '\\': *byte = c; break;
    case '0': *byte = '\0'; break;
    case 'a': *byte = '\a'; break;
    case 'b': *byte = '\b'; break;
    case 'f': *byte = '\f'; break;
    case 'n': *byte = '\n'; break;
    case 'r': *byte = '\r'; break;
    case 't': *byte = '\t'; break;
    case 'v': *byte = '\v'; break;
    case 'x': {
        int value = 0, digits = 0;
        // At most two hex digits are taken, so \x414 gives the byte 0x41 and leaves the 4 as plain
        // text.
        while (digits < 2 && *i + 1 + digits < end && hex_value(text[*i + 1 + digits]) >= 0) {
            value = value * 16 + hex_value(text[*i + 1 + digits]);
            digits++;
        }
        if (digits == 0)
            return false;
        *byte = (char)value;
        *i += 1 + digits;
        return true;
    }
    default: {
        if (!isdigit((unsigned char)c))
            return false;
        char octal[4] = {0, 0, 0, 0};
        size_t digits = 0;
        // Copying up to three digits into a zeroed array stops the parse after them: \101 gives
        // 65, while \777 gives 511 and is refused.
        while (digits < 3 && *i + digits < end && isdigit((unsigned char)text[*i + digits])) {
            octal[digits] = text[*i + digits];
            digits++;
        }
        int64_t value = 0;
        if (strutl_strtol(octal, 8, &value) != 0 || value > 255)
            return false;
        *byte = (char)value;
        *i += digits;
        return true;
    }
    }
    *i += 1;
    return true;
}

}  // namespace

int strutl_cstr_to_str(const char *text, int quoted, char **result)
{
    if (text == NULL)
        return 1;
    size_t length = strlen(text);
    size_t begin = 0, end = length;
    if (quoted) {
        // The length test keeps a lone quote from serving as both the opening and the closing one.
        if (length < 2 || text[0] != '"' || text[length - 1] != '"')
            return 1;
        begin = 1;
        end = length - 1;
    }
    // No input byte yields more than one output byte, so the text's length plus the NUL is enough.
    char *out = (char *)stg_malloc(length + 1);
    if (out == NULL)
        return 1;
    bool multibyte = MB_CUR_MAX > 1;
    size_t n = 0;
    size_t i = begin;
    bool ok = true;
    while (ok && i < end) {
        char c = text[i];
        if (c == '\\') {
            i++;
            ok = i < end && escape_byte(text, end, &i, &out[n]);
            n++;
        } else if (c == '"') {
            // Two quotes join adjacent literals; one alone is an error.
            ok = i + 1 < end && text[i + 1] == '"';
            i += 2;
        } else {
            // Whole characters are copied so that a trailing byte equal to a quote or backslash is
            // not taken for one.
            size_t len = multibyte ? (size_t)strutl_mblen(text + i, length - i) : 1;
            if (len == 0 || i + len > end) {
                ok = false;
                break;
            }
            memcpy(out + n, text + i, len);
            n += len;
            i += len;
        }
    }
    if (!ok) {
        stg_free(out);
        return 1;
    }
    out[n] = '\0';
    *result = out;
    return 0;
}
