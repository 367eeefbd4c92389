// Removal of the style marks (bold, standout and underline on and off) from message texts,
// for output that is not a terminal with styles.
#include "ks/imsg_term.h"

namespace {

// Whether p starts one of the six four-byte marks: byte 1, byte 1, '1' or '0', then 'B',
// 'I' or 'U'.
int is_style_mark(const char *p)
{
    return p[0] == '\001' && p[1] == '\001' && (p[2] == '1' || p[2] == '0') &&
           (p[3] == 'B' || p[3] == 'I' || p[3] == 'U');
}

}  // namespace

void imsg_strip_style_chars(char *destination, const char *source)
{
    while (*source != '\0') {
        if (is_style_mark(source)) {
            source += 4;
            continue;
        }
        *destination++ = *source++;
    }
    *destination = '\0';
}
