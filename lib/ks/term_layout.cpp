// Text layout of the message system: tab expansion of one line within a column limit and an
// output buffer, and fitting a text into a column of given width (cut at either end, padded
// on either side).
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "ks/evutl.h"
#include "ks/imsg_term.h"
#include "ks/kvthread.h"
#include "ks/strutl_mb.h"

namespace {

const int kDefaultTabWidth = 8;

kvthread_mutex_t dft_tag_width_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
int dft_tab_width = 0;  // 0 until KELMANE_TAB_SIZE has been read

int default_tab_width(void)
{
    kvthread_mutex_lock(&dft_tag_width_mutex);
    if (dft_tab_width == 0) {
        char value[256];
        long width = 0;
        if (getenv_safe("KELMANE_TAB_SIZE", value, (int)sizeof value, NULL) != NULL)
            width = strtol(value, NULL, 10);
        // A width below 1 cannot lay out tabs; it counts as unset.
        dft_tab_width = width >= 1 && width <= INT_MAX ? (int)width : kDefaultTabWidth;
    }
    int width = dft_tab_width;
    kvthread_mutex_unlock(&dft_tag_width_mutex);
    return width;
}

// Length of the character at text with at most left bytes remaining (at least 1).
size_t char_len(const char *text, size_t left)
{
    if (MB_CUR_MAX <= 1)
        return 1;
    return (size_t)strutl_mblen(text, left);
}

}  // namespace

int imsg_detabify_general(int tab_width, int start_column, const char *text, int max_width,
                          size_t output_size, char *output, int *width, size_t *length)
{
    if (tab_width <= 0)
        tab_width = default_tab_width();
    size_t left = strlen(text);
    size_t bytes = 0;
    int columns = 0;
    int whole = 0;
    while (output_size > 0) {
        if (left == 0 || *text == '\n') {
            whole = 1;
            break;
        }
        size_t len;
        int add;
        if (*text == '\t') {
            int used = (columns + start_column) % tab_width;
            if (used < 0)
                used += tab_width;
            add = tab_width - used;
            len = (size_t)add;
        } else {
            len = char_len(text, left);
            add = imsg_disp_width(text, len);
        }
        if ((max_width != -1 && (long long)columns + add > max_width) ||
            len >= output_size - bytes)
            break;
        if (*text == '\t') {
            memset(output + bytes, ' ', len);
            text++;
            left--;
        } else {
            memcpy(output + bytes, text, len);
            text += len;
            left -= len;
        }
        bytes += len;
        columns += add;
    }
    if (output_size > 0) {
        if (whole && left > 0 && bytes + 1 < output_size)
            output[bytes++] = '\n';
        output[bytes] = '\0';
    }
    if (width != NULL)
        *width = columns;
    if (length != NULL)
        *length = bytes;
    return whole;
}

int imsg_detabify(const char *text, int max_width, size_t output_size, char *output, int *width,
                  size_t *length)
{
    return imsg_detabify_general(0, 0, text, max_width, output_size, output, width, length);
}

int imsg_make_width(const char *text, int min_width, int max_width, int keep_end,
                    int right_align, size_t output_size, char *output, int *width)
{
    size_t left = strlen(text);
    int text_width = imsg_strwidth(text);
    const char *start = text;
    size_t bytes = left;
    if (max_width != -1 && text_width > max_width) {
        if (keep_end) {
            // Drop whole characters from the front until the rest fits.
            while (bytes > 0 && text_width > max_width) {
                size_t len = char_len(start, bytes);
                text_width -= imsg_disp_width(start, len);
                start += len;
                bytes -= len;
            }
        } else {
            // Keep the longest leading run of whole characters that fits.
            size_t kept = 0;
            int kept_width = 0;
            while (kept < left) {
                size_t len = char_len(text + kept, left - kept);
                int w = imsg_disp_width(text + kept, len);
                if (kept_width + w > max_width)
                    break;
                kept += len;
                kept_width += w;
            }
            bytes = kept;
            text_width = kept_width;
        }
    }
    size_t blanks = min_width > text_width ? (size_t)(min_width - text_width) : 0;
    if (blanks + bytes >= output_size)
        return 0;
    char *out = output;
    if (right_align) {
        memset(out, ' ', blanks);
        out += blanks;
    }
    memcpy(out, start, bytes);
    out += bytes;
    if (!right_align) {
        memset(out, ' ', blanks);
        out += blanks;
    }
    *out = '\0';
    if (width != NULL)
        *width = text_width + (int)blanks;
    return 1;
}
