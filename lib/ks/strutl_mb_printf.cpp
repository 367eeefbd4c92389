// Finding printf conversion directives in a format text: the directive's extent, the kind of
// argument it takes and whether its width or precision comes from an argument.
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

// Scans one directive from left to right, past flag, width, precision and length to the conversion
// letter, which settles the argument kind. The outputs start out as a failure, with kind null and
// no stars, and the kind is stored only on success, when *end lies just past the directive. On a
// malformed directive *end stays at its percent sign. For n=%-5.*ld the directive starts at 2 and
// *end is 9, with kind long and *star_precision 1.
int strutl_find_printf_directive(const char *text, size_t start, size_t size, char *dst,
                                 size_t *end, int *type, int *star_width, int *star_precision)
{
    *type = strutl_printf_kind_null;
    *star_width = 0;
    *star_precision = 0;
    size_t pct = 0;
    if (!strutl_find_char(text, start, '%', &pct)) {
        *end = pct;
        return 0;
    }
    *end = pct;
    size_t i = pct + 1;
    if (text[i] == '\0')
        return 0;
    switch (text[i]) {
    case ' ':
    case '#':
    case '\'':
    case '+':
    case '-':
    case '0':
        i++;
        break;
    default:
        break;
    }
    // Width.
    if (text[i] == '*') {
        *star_width = 1;
        i++;
    } else {
        while (text[i] != '\0' && strutl_test_char(text + i, 1, STRUTL_CHAR_DIGIT, nullptr))
            i++;
    }
    // A star may already have been recorded for the width, so it is withdrawn before failure is
    // reported.
    if (text[i] == '\0') {
        *star_width = 0;
        return 0;
    }
    // Precision.
    if (text[i] == '.') {
        i++;
        if (text[i] == '*') {
            *star_precision = 1;
            i++;
        } else {
            if (!(text[i] != '\0' && strutl_test_char(text + i, 1, STRUTL_CHAR_DIGIT, nullptr))) {
                *star_width = 0;
                return 0;
            }
            while (text[i] != '\0' && strutl_test_char(text + i, 1, STRUTL_CHAR_DIGIT, nullptr))
                i++;
        }
    }
    // Length.
    int kind = strutl_printf_kind_null;
    // ll must be tried before l, or its second l would be read as the conversion.
    if (text[i] == 'l' && text[i + 1] == 'l') {
        kind = strutl_printf_kind_longlong;
        i += 2;
    } else if (text[i] == 'l') {
        kind = strutl_printf_kind_long;
        i++;
    } else if (text[i] == 'h') {
        // A short argument is promoted to int when passed, so h leaves the kind alone.
        i++;
    }
    // Conversion.
    switch (text[i]) {
    case '%':
        // %% takes no argument but counts as a directive, so the caller can step over both signs.
        kind = strutl_printf_kind_percent;
        break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        kind = strutl_printf_kind_double;
        break;
    case 'd':
    case 'i':
        // A length already read wins: %d gives int, %ld gives long.
        if (kind == strutl_printf_kind_null)
            kind = strutl_printf_kind_int;
        break;
    case 'c':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        kind = kind == strutl_printf_kind_long       ? strutl_printf_kind_ulong
               : kind == strutl_printf_kind_longlong ? strutl_printf_kind_ulonglong
                                                     : strutl_printf_kind_uint;
        break;
    case 'p':
        kind = strutl_printf_kind_pointer;
        break;
    case 's':
        kind = strutl_printf_kind_string;
        break;
    default:
        *star_width = 0;
        *star_precision = 0;
        return 0;
    }
    i++;
    if (size > 0) {
        size_t n = i - pct;
        // A short dst cuts the copy, while *end still covers the whole directive.
        if (n > size - 1)
            n = size - 1;
        for (size_t k = 0; k < n; k++)
            dst[k] = text[pct + k];
        dst[n] = '\0';
    }
    *end = i;
    *type = kind;
    return 1;
}
