// Formatting catalogued messages: the bounded formatter, the taggable path that captures and
// tags messages, the dynamic-length and typed formatters, and the error-number text.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "imsg_int.h"
#include "ks/ks_tls.h"
#include "ks/strutl.h"

namespace {

// One line of the capture log for a message formatted through the taggable path.
void capture_message(const imsg_msg_table_t *table, int index)
{
    // The file is opened and closed for each message, and a failed open just drops the line. The
    // text logged is the table's default, not the catalog's translation.
    FILE *f = fopen(i18n_log_name, "a+");
    if (f == NULL)
        return;
    fprintf(f, "%s : %s : %d : %s\n", table->catalog, table->component, table->numbers[index],
            table->texts[index]);
    fclose(f);
}

}  // namespace

// The arguments must fit the prefix format in number and type, since the compiler cannot check a
// format chosen at run time.
int imsg_fmt_fields(char *buf, size_t size, const char *prefix_format, ...)
{
    va_list ap;
    va_start(ap, prefix_format);
    // The prefix formats are this unit's own (imsg_prefix_format).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int r = strutl_vsnprintf(buf, size, prefix_format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return r;
}

// Resolves the format, then takes either the tagged or the plain path. With index -1, table is the
// format string itself; otherwise it is a message table. A bad table or index is reported and
// gives -1 with the buffer untouched.
int imsg_vsnprintf(char *buffer, size_t size, const void *table, int index, va_list args)
{
    imsg_ensure_init();
    const char *format;
    const imsg_msg_table_t *t = (const imsg_msg_table_t *)table;
    if (index == -1) {
        if (table == NULL) {
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 18, "vsprintf/NOMSG");
            return -1;
        }
        format = (const char *)table;
    } else {
        // Checked before cat_extractmsg, which indexes the table's arrays directly: a count of 44
        // admits 0 to 43.
        if (t == NULL || index < 0 || index >= t->count) {
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 19, "vsprintf", (long)(intptr_t)t, index);
            return -1;
        }
        format = cat_extractmsg(t, index);
    }
    // Size 0 is the caller's promise of room; it is still held to the documented maximum.
    size_t bound = size != 0 ? size : IMSG_SPRINTF_MAX;

    // The lock covers the reading of the switches and also the tagged formatter, whose work
    // buffers are shared by all threads.
    imsg_lock();
    if (imsg_i18n_logging_enabled && imsg_i18n_logging_started && index != -1)
        capture_message(t, index);
    if (imsg_ate_tagging_enabled && imsg_ate_tagging_started) {
        int r = imsg_ate_vsnprintf(buffer, bound, table, index, format, args);
        imsg_unlock();
        return r;
    }
    imsg_unlock();
    // A catalog text is used only when its conversions are those of the table's default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return strutl_vsnprintf(buffer, bound, format, args);
#pragma GCC diagnostic pop
}

// Size 0 selects the IMSG_SPRINTF_MAX bound, so the buffer must have room for the whole message up
// to that limit.
int imsg_vsprintf(char *buffer, const void *table, int index, va_list args)
{
    return imsg_vsnprintf(buffer, 0, table, index, args);
}

int imsg_sprintf(char *buffer, const void *table, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    int r = imsg_vsnprintf(buffer, 0, table, index, ap);
    va_end(ap);
    return r;
}

// Sets the "started" switches around a single call of imsg_vsnprintf. The lock is held throughout
// so that no other thread holding it sees the temporary values; imsg_vsnprintf takes it again, so
// it has to be one that the same thread can nest.
int imsg_vsnprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                            va_list args)
{
    imsg_ensure_init();
    imsg_lock();
    int r;
    if (mode == IMSG_MODE_TAGGABLE || mode == IMSG_MODE_TAGGED) {
        int enabled_here = 0;
        // IMSG_MODE_TAGGED forces tagging for this call alone, while IMSG_MODE_TAGGABLE tags only
        // if tagging is already enabled. enabled_here makes sure that a switch which was on
        // beforehand stays on.
        if (mode == IMSG_MODE_TAGGED && !imsg_ate_tagging_enabled) {
            imsg_ate_tagging_enabled = 1;
            enabled_here = 1;
        }
        // Remembered so that a call nested in another taggable call does not end the tagging of
        // the outer one.
        int was_started = imsg_ate_tagging_started;
        imsg_ate_tagging_started = 1;
        imsg_i18n_logging_started = 1;
        r = imsg_vsnprintf(buffer, size, table, index, args);
        imsg_i18n_logging_started = 0;
        if (!was_started)
            imsg_ate_tagging_started = 0;
        if (enabled_here)
            imsg_ate_tagging_enabled = 0;
    } else {
        imsg_i18n_logging_started = 1;
        r = imsg_vsnprintf(buffer, size, table, index, args);
        imsg_i18n_logging_started = 0;
    }
    imsg_unlock();
    return r;
}

int imsg_snprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                           ...)
{
    va_list ap;
    va_start(ap, index);
    int r = imsg_vsnprintf_taggable(mode, buffer, size, table, index, ap);
    va_end(ap);
    return r;
}

// Uses the taggable mode, so its output takes the tagged form whenever tagging is enabled, unlike
// that of a direct imsg_vsnprintf call outside a taggable one.
int imsg_snprintf(char *buffer, size_t size, const void *table, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    int r = imsg_vsnprintf_taggable(IMSG_MODE_TAGGABLE, buffer, size, table, index, ap);
    va_end(ap);
    return r;
}

// Formats into a malloc'd buffer and retries with the length the formatter asked for. With start
// 16, maximum 100 and a plain message of 40 characters, the first try returns 40, the second uses
// 41 bytes and succeeds. On success the caller owns *text and releases it with free.
int imsg_dynamic_len_snprintf(char **text, int start_size, int max_size, const void *table,
                              int index, ...)
{
    imsg_ensure_init();
    if (max_size < start_size || start_size <= 0) {
        imsg_trace_stderr("ERROR in imsg_dynamic_len_vsnprintf(): bad buffer sizes: start %d, "
                          "maximum %d\n",
                          start_size, max_size);
        return -1;
    }
    va_list ap;
    va_start(ap, index);
    imsg_lock();
    int was_tagging = imsg_ate_tagging_started;
    imsg_ate_tagging_started = 1;
    imsg_i18n_logging_started = 1;
    int size = start_size;
    int result;
    for (;;) {
        char *buf = (char *)malloc((size_t)size);
        if (buf == NULL) {
            imsg_trace_stderr("ERROR in imsg_dynamic_len_vsnprintf(): cannot allocate a string "
                              "of size %d\n",
                              size);
            result = -1;
            break;
        }
        // Each try consumes its argument list, so it works on a fresh copy and ap stays at the
        // first argument.
        va_list again;
        va_copy(again, ap);
        result = imsg_vsnprintf(buf, (size_t)size, table, index, again);
        va_end(again);
        // The result leaves out the NUL, so it must be strictly less than size for the text to be
        // whole.
        if (result >= 0 && result < size) {
            *text = buf;
            break;
        }
        free(buf);
        if (result < 0) {
            // A formatter error does not go away with a larger buffer.
            *text = NULL;
            result = -1;
            break;
        }
        // The NUL counts towards the maximum: max_size 41 admits 40 characters, and a result of 41
        // fails.
        if (result >= max_size) {
            imsg_trace_stderr("Error, max buffer size %d passed to imsg_dynamic_len_vsnprintf() "
                              "is not sufficient to hold the string.\n",
                              max_size);
            *text = NULL;
            result = -1;
            break;
        }
        size = result + 1;
    }
    imsg_i18n_logging_started = 0;
    imsg_ate_tagging_started = was_tagging;
    imsg_unlock();
    va_end(ap);
    return result;
}

// Puts the prefix for the message type in front of the message. The prefix is built in the
// thread's own line buffer, under the lock because the application name is shared state. The value
// returned on success counts the message alone, without the prefix.
int imsg_snprintf_type(char *buffer, size_t size, int type, const void *table, int index, ...)
{
    imsg_ensure_init();
    ks_tls_block_t *tls = ks_tls_get();
    char *line = tls->imsg_line;
    imsg_lock();
    const char *pf = imsg_prefix_format(type, 0);
    // Trace prefixes take the time of day as an extra first field, so the argument list differs
    // from that of the other types.
    if (type == IMSG_TRACE) {
        char ts[32];
        imsg_time_of_day(ts, sizeof ts);
        imsg_fmt_fields(line, sizeof tls->imsg_line, pf, ts, imsg_app_name_locked());
    } else {
        imsg_fmt_fields(line, sizeof tls->imsg_line, pf, imsg_app_name_locked());
    }
    imsg_unlock();
    // Measured from the stored text, because imsg_fmt_fields returns the full length even when the
    // prefix was cut.
    size_t plen = strlen(line);
    // Also keeps size - plen at 1 or more below; a 0 there would be taken by imsg_vsnprintf as the
    // IMSG_SPRINTF_MAX bound.
    if (plen >= size) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 103);
        return -1;
    }
    memcpy(buffer, line, plen + 1);
    va_list ap;
    va_start(ap, index);
    int r = imsg_vsnprintf(buffer + plen, size - plen, table, index, ap);
    va_end(ap);
    return r;
}

// Returns text in the thread's own buffer, which the next call on the same thread overwrites.
// Numbers without a system text, and those outside 1 to INT_MAX, come back as decimal digits, such
// as "0" or "-5".
const char *imsg_strerror(long error_number)
{
    imsg_ensure_init();
    ks_tls_block_t *tls = ks_tls_get();
    if (error_number > 0 && error_number <= INT_MAX) {
        const char *text = strerror_r((int)error_number, tls->imsg_scratch, sizeof tls->imsg_scratch);
        if (text != NULL && text[0] != '\0') {
            // strerror_r may return a pointer to a constant string in place of the scratch buffer,
            // so the text is copied from whatever it returned.
            strutl_cpy_buf(tls->imsg_err_text, text, sizeof tls->imsg_err_text);
            return tls->imsg_err_text;
        }
    }
    strutl_snprintf(tls->imsg_err_text, sizeof tls->imsg_err_text, "%ld", error_number);
    return tls->imsg_err_text;
}
