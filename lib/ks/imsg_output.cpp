// Output procedures and writing: the default destination (standard output for information,
// standard error for the rest, or the open log file), the replaceable procedure table, the
// adapters of imsg_redirect_output, and imsg_fputs with style marks and daemon-log escaping.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "imsg_int.h"
#include "ks/date.h"
#include "ks/stg.h"
#include "ks/strutl_mb.h"

// Routes message text through a table of one procedure per message type to the standard streams,
// an open log file or a caller's procedure. imsg_redirect_output records the caller's pairs and
// puts adapters in the table; these go through call_recorded, which picks the default procedure,
// the caller's, or both. Default output ends in imsg_fputs, which handles style marks and
// daemon-log escaping. The table, the recorded pairs and the current style are shared state under
// the message-system lock.
imsg_out_proc_t imsg_out_fns[IMSG_NUM_TYPES] = {
    imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
    imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
    imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
    imsg_append_proc_default, imsg_append_proc_suppress,
};
void *imsg_redirect_info_p = NULL;

namespace {

struct redirect_dest {
    imsg_out_proc_t procedure;
    void *information;
};

// {output, error} as set by imsg_redirect_output.
redirect_dest imsg_old_redirect_output_dests[2] = {
    {imsg_append_proc_default, NULL},
    {imsg_append_proc_default, NULL},
};

const int kBold = 1, kStandout = 2, kUnderline = 4;
// Kept between calls: a style left on at the end of one text still applies at the start of the
// next.
int current_style = 0;  // under ks_product_crit

// The style a four-byte mark at p sets, or -1 when p does not start a mark.
int style_after_mark(const char *p, int style)
{
    // The tests stop at the first mismatch, so nothing is read past the NUL of a short text. From
    // style 0, \001\0011B gives 1, a following \001\0011U gives 5, and \001\0010B then leaves 4.
    if (p[0] != '\001' || p[1] != '\001' || (p[2] != '0' && p[2] != '1'))
        return -1;
    int bit;
    switch (p[3]) {
    case 'B': bit = kBold; break;
    case 'I': bit = kStandout; break;
    case 'U': bit = kUnderline; break;
    default: return -1;
    }
    return p[2] == '1' ? (style | bit) : (style & ~bit);
}

void write_style_change(int style)
{
    // Exits come before enters because ending one attribute may clear others on a terminal; those
    // still wanted are set again. Going from 5 to 4 writes exit attributes, exit stand-out, then
    // enter underline.
    if (!(style & kBold))
        imsg_term_put(imsg_exit_attributes);
    if (!(style & kStandout))
        imsg_term_put(imsg_exit_stand_out);
    if (!(style & kUnderline))
        imsg_term_put(imsg_exit_underline);
    if (style & kBold)
        imsg_term_put(imsg_enter_bold);
    if (style & kStandout)
        imsg_term_put(imsg_enter_stand_out);
    if (style & kUnderline)
        imsg_term_put(imsg_enter_underline);
}

void print_daemon_time(FILE *dest)
{
    struct timeval tv;
    date_get_timeval(&tv);
    char *text = date_fmt_token_general(tv.tv_sec, 3, 2, (long)tv.tv_usec, 0, 0);
    if (text == NULL) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 18,
                   "imsg_print_time: date_fmt_token_general failed");
        return;
    }
    fprintf(dest, "%s ", text);
    stg_free(text);
}

// Calls the recorded procedure of an adapter (see imsg_redirect_output).
void call_recorded(int type, const redirect_dest &d, const char *text)
{
    imsg_lock();
    imsg_cur_imsg_type = type;
    int log_open = imsg_log_open();
    // An open log takes the text in place of the recorded procedure; with no log, both run if
    // imsg_should_dup_output() says so.
    if (log_open || d.procedure == NULL || d.procedure == imsg_append_proc_default ||
        imsg_should_dup_output())
        imsg_append_proc_default(NULL, text);
    if (!log_open && d.procedure != NULL && d.procedure != imsg_append_proc_default) {
        if (d.procedure == imsg_append_proc_suppress) {
            d.procedure(d.information, text);
        } else {
            imsg_out_proc_t proc = d.procedure;
            void *info = d.information;
            // The lock taken above is not kept while the caller's code runs.
            imsg_unlock();
            proc(info, text);
            imsg_lock();
        }
    }
    imsg_unlock();
}

}  // namespace

int imsg_fputs(const char *text, FILE *stream)
{
    imsg_ensure_init();
    imsg_lock();
    imsg_curr_stream = stream;
    int tty = isatty(fileno(stream));
    // During suspension real_stdout is stdout, so the last test turns escaping off.
    int escape = imsg_daemon_active() && stream == real_stdout && stream != stdout;
    int multibyte = MB_CUR_MAX > 1;
    size_t left = strlen(text);
    const char *p = text;
    while (*p != '\0') {
        int style = style_after_mark(p, current_style);
        if (style >= 0) {
            // On anything but a terminal the mark is dropped from the output but still tracked.
            if (style != current_style && tty)
                write_style_change(style);
            current_style = style;
            p += 4;
            left -= 4;
            continue;
        }
        // Stepping by whole characters keeps a byte equal to '|' inside a multibyte one from being
        // escaped. An invalid sequence goes out one byte at a time, which keeps the loop moving.
        int len = multibyte ? strutl_mblen(p, left) : 1;
        if (len <= 0)
            len = 1;
        int r;
        // Keeps a message on one log line, with inner newlines told apart from real bars:
        // "a\nb|c\n" becomes "a|b||c" and the final newline.
        if (len == 1 && escape && *p == '\n' && p[1] != '\0')
            r = fputc('|', stream);
        else if (len == 1 && escape && *p == '|')
            r = fputs("||", stream);
        else
            r = fwrite(p, 1, (size_t)len, stream) == (size_t)len ? 0 : EOF;
        if (r == EOF) {
            imsg_unlock();
            return -1;
        }
        p += len;
        left -= (size_t)len;
    }
    fflush(stream);
    imsg_unlock();
    return 0;
}

void imsg_append_proc_default(void *information, const char *text)
{
    (void)information;
    imsg_lock();
    FILE *dest;
    if (imsg_log_open())
        dest = log_info.stream;
    else if (imsg_cur_imsg_type >= 0 && imsg_cur_imsg_type <= IMSG_INFO_PROC_CONT)
        dest = real_stdout;
    else
        dest = real_stderr;
    // Only even types up to IMSG_LOG_ONLY get a date; a log file gets it only if started without a
    // header, which sets dated.
    if (imsg_daemon_active() && !imsg_daemon_suspended() &&
        (!imsg_log_open() || log_info.dated) && imsg_cur_imsg_type % 2 == 0 &&
        imsg_cur_imsg_type <= IMSG_LOG_ONLY)
        print_daemon_time(dest);
    imsg_fputs(text, dest);
    imsg_unlock();
}

// Its address also serves as a value: the redirect code compares against it to recognise discarded
// output.
void imsg_append_proc_suppress(void *information, const char *text)
{
    (void)information;
    (void)text;
}

void imsg_set_redirect_procs(const imsg_out_proc_t *procedures, int count, void *information)
{
    imsg_lock();
    // Types from count up keep their procedures: count 2 replaces entries 0 and 1 only. The
    // information pointer is replaced for the whole table.
    for (int i = 0; i < count && i < IMSG_NUM_TYPES; i++)
        imsg_out_fns[i] = procedures[i];
    imsg_redirect_info_p = information;
    imsg_unlock();
}

void *imsg_get_redirect_procs(int count, imsg_out_proc_t *procedures, void **information)
{
    imsg_lock();
    for (int i = 0; i < count && i < IMSG_NUM_TYPES; i++)
        procedures[i] = imsg_out_fns[i];
    void *info = imsg_redirect_info_p;
    imsg_unlock();
    if (information != NULL)
        *information = info;
    return info;
}

void imsg_redirect_output(imsg_out_proc_t out_proc, void *out_info, imsg_out_proc_t err_proc,
                          void *err_info)
{
    imsg_ensure_init();
    imsg_lock();
    imsg_old_redirect_output_dests[0] = {out_proc, out_info};
    imsg_old_redirect_output_dests[1] = {err_proc, err_info};
    // The two built-in procedures go into the table directly; anything else goes through an
    // adapter, where NULL means default output.
    imsg_out_proc_t out = (out_proc == imsg_append_proc_default ||
                           out_proc == imsg_append_proc_suppress)
                              ? out_proc
                              : imsg_old_redirect_output_out_proc;
    imsg_out_proc_t err = (err_proc == imsg_append_proc_default ||
                           err_proc == imsg_append_proc_suppress)
                              ? err_proc
                              : imsg_old_redirect_output_err_proc;
    // Types 2, 3 and 10 keep whatever procedure they had.
    imsg_out_fns[0] = imsg_out_fns[1] = out;
    for (int i = 4; i <= 9; i++)
        imsg_out_fns[i] = err;
    imsg_unlock();
}

void imsg_get_redirect_info(imsg_out_proc_t *out_proc, void **out_info,
                            imsg_out_proc_t *err_proc, void **err_info)
{
    imsg_ensure_init();
    imsg_lock();
    // Gives the caller's recorded pairs, not the adapters in the table; a NULL argument skips that
    // value.
    if (out_proc != NULL)
        *out_proc = imsg_old_redirect_output_dests[0].procedure;
    if (out_info != NULL)
        *out_info = imsg_old_redirect_output_dests[0].information;
    if (err_proc != NULL)
        *err_proc = imsg_old_redirect_output_dests[1].procedure;
    if (err_info != NULL)
        *err_info = imsg_old_redirect_output_dests[1].information;
    imsg_unlock();
}

void imsg_use_window(const imsg_window_t *window)
{
    imsg_redirect_output(window->procedure, window->information, window->procedure,
                         window->information);
}

int imsg_in_gui(void)
{
    imsg_lock();
    // Only entry 0 is looked at, and any procedure but the default counts,
    // imsg_append_proc_suppress too.
    int gui = imsg_out_fns[0] != imsg_append_proc_default;
    imsg_unlock();
    return gui;
}

void imsg_old_redirect_output_out_proc(void *information, const char *text)
{
    (void)information;
    imsg_lock();
    redirect_dest d = imsg_old_redirect_output_dests[0];
    imsg_unlock();
    call_recorded(IMSG_INFO, d, text);
}

void imsg_old_redirect_output_err_proc(void *information, const char *text)
{
    (void)information;
    imsg_lock();
    redirect_dest d = imsg_old_redirect_output_dests[1];
    imsg_unlock();
    // Types 4 to 9 can share this adapter, and each is then handled as IMSG_ERROR.
    call_recorded(IMSG_ERROR, d, text);
}
