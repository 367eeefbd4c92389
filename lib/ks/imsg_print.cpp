// Printing one message: the prefix for its type, composition in the shared output buffer and
// hand-over to the output procedure for the type.
#include <stdlib.h>
#include <string.h>

// Turns a message number or a literal format into text and hands it to the output procedure set
// for its type. The variadic entry points lead into imsg_print_sharedv, which settles the
// component, gets a printf-style prefix from imsg_prefix_format and has compose fill one
// process-wide buffer. That buffer and the output settings are used under the message lock. An
// installed procedure normally gets a private copy of the text, with the lock released around the
// call.
#define PFM_SOURCE_FILE "lib/ks/imsg_print"
#include "imsg_int.h"
#include "ks/ks_tls.h"
#include "ks/pfm.h"
#include "ks/strutl.h"

namespace {

char *out_buf_p = NULL;  // the shared output buffer, under ks_product_crit
size_t out_buf_sz = 0;
const size_t kOutBufInitial = 16384;

// Formats the prefix and then the message into the output buffer; returns the prefix and
// message lengths (either may be negative on a formatter error).
void compose(int type, const char *prefix_format, const char *time_text, const char *component,
             const void *table, int index, va_list args, int *plen, int *mlen)
{
    // The trace format takes the time first, hence its separate call. A format without a
    // component, such as "%s: ", leaves the last argument unused.
    const char *app = imsg_app_name_locked();
    if (type == IMSG_TRACE)
        *plen = imsg_fmt_fields(out_buf_p, out_buf_sz, prefix_format, time_text, app, component);
    else
        *plen = imsg_fmt_fields(out_buf_p, out_buf_sz, prefix_format, app, component);
    *mlen = 0;
    if (*plen < 0)
        return;
    // A 20-byte prefix in 16384 bytes leaves 16364 for the message. If the prefix alone fills the
    // buffer, the message is formatted into a single byte just to learn its length, so that the
    // caller can size a larger buffer and compose again.
    if ((size_t)*plen < out_buf_sz) {
        *mlen = imsg_vsnprintf_taggable(IMSG_MODE_TAGGABLE, out_buf_p + *plen,
                                        out_buf_sz - (size_t)*plen, table, index, args);
    } else {
        char measure[1];
        *mlen = imsg_vsnprintf_taggable(IMSG_MODE_TAGGABLE, measure, sizeof measure, table, index,
                                        args);
    }
}

}  // namespace

const char *imsg_prefix_format(int type, int with_component)
{
    ks_tls_block_t *tls = ks_tls_get();
    // The result lies in the thread's own block and holds until the same thread asks for another
    // prefix, which printing a message also does.
    char *pf = tls->imsg_prefix;
    const size_t sz = sizeof tls->imsg_prefix;
    pf[0] = '\0';
    imsg_lock();
    if (imsg_suppress_prefix_flag) {
        imsg_unlock();
        return pf;
    }
    if (type < 0 || type >= IMSG_NUM_TYPES) {
        imsg_unlock();
        // Comes back into imsg_prefix_format on this thread and refills pf, which is why a fixed
        // string is returned here instead.
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 0, type, "lib/ks/imsg_print", __LINE__);
        return prefix_strs[3];
    }
    // Builds a format, not the final text: an error with a component gives "%s/%s: " followed by
    // prefix_strs[2], and compose fills in the names. Types without a case below keep the empty
    // prefix.
    const char *name_part = with_component ? "%s/%s: " : "%s: ";
    switch (type) {
    case IMSG_INFO:
        if (imsg_output_ok_flag)
            strutl_concat(pf, sz, 2, name_part, prefix_strs[0]);
        break;
    case IMSG_INFO_PROC:
        if (imsg_output_ok_flag)
            strutl_concat(pf, sz, 1, name_part);
        break;
    case IMSG_WARNING:
        strutl_concat(pf, sz, 2, name_part, prefix_strs[1]);
        break;
    case IMSG_ERROR:
        strutl_concat(pf, sz, 2, name_part, prefix_strs[2]);
        break;
    case IMSG_TRACE:
        strutl_concat(pf, sz, 1, with_component ? ">>> %s (%s/%s): " : ">>> %s (%s): ");
        break;
    default:
        break;
    }
    imsg_unlock();
    return pf;
}

void imsg_print_sharedv(int type, const char *component, const void *table, int index,
                        va_list args)
{
    pfm_test_raise(NULL);
    imsg_ensure_init();
    const char *comp;
    // With index -1, table is itself the format string, as in imsg_list_print, so it has no
    // component to offer and the component argument is ignored.
    if (index == -1) {
        comp = "";
    } else if (table == NULL) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 19, "print_sharedv", 0L, index);
        return;
    } else {
        comp = component != NULL ? component : ((const imsg_msg_table_t *)table)->component;
        if (comp == NULL)
            comp = "";
    }

    imsg_lock();
    int with_component = (imsg_output_subsys_flag || imsg_log_open()) && comp[0] != '\0';
    // imsg_prefix_format takes the lock again while it is held here, so the lock must allow
    // nesting by one thread.
    const char *prefix_format = imsg_prefix_format(type, with_component);

    if (imsg_daemon_active() && !imsg_daemon_suspended() && time(NULL) >= imsg_open_daemon_file_time)
        imsg_open_daemon(imsg_daemon_log_name);
    imsg_drain_pipes();

    char time_text[32] = "";
    if (type == IMSG_TRACE)
        imsg_time_of_day(time_text, sizeof time_text);

    PFM_ASSERT(prefix_format != NULL);
    if (out_buf_p == NULL) {
        out_buf_p = (char *)malloc(kOutBufInitial);
        PFM_ASSERT(out_buf_p != NULL);
        out_buf_sz = kOutBufInitial;
    }
    out_buf_p[0] = '\0';

    int plen, mlen;
    va_list first;
    va_copy(first, args);
    compose(type, prefix_format, time_text, comp, table, index, first, &plen, &mlen);
    va_end(first);
    // Relies on the formatter reporting the full length even when the text is cut. In 16384 bytes,
    // 20 + 16363 + 1 just fits, while 20 + 20000 + 1 grows the buffer to 20021. Each pass walks
    // its own copy of args, since a va_list cannot be walked twice.
    if (plen >= 0 && mlen >= 0 && (size_t)plen + (size_t)mlen + 1 > out_buf_sz) {
        size_t need = (size_t)plen + (size_t)mlen + 1;
        char *bigger = (char *)realloc(out_buf_p, need);
        PFM_ASSERT(bigger != NULL);
        out_buf_p = bigger;
        out_buf_sz = need;
        va_list again;
        va_copy(again, args);
        compose(type, prefix_format, time_text, comp, table, index, again, &plen, &mlen);
        va_end(again);
    }
    if (plen >= 0 && mlen < 0) {
        // A bad message address is reported through this same buffer: what is output is the
        // prefix alone.
        const char *app = imsg_app_name_locked();
        if (type == IMSG_TRACE)
            imsg_fmt_fields(out_buf_p, out_buf_sz, prefix_format, time_text, app, comp);
        else
            imsg_fmt_fields(out_buf_p, out_buf_sz, prefix_format, app, comp);
    }
    if (plen < 0)
        imsg_trace_stderr("prefix consumed entire buffer. (sz: %d).\n", (int)out_buf_sz);
    else if (mlen < 0)
        imsg_trace_stderr("There was some kind of error in imsg_print_sharedv_util. (sz: %d).\n",
                          (int)out_buf_sz);

    // These two types, when left at the default output, follow the setting for plain information,
    // so a procedure installed there gets their text too. The last branch keeps the index into
    // imsg_out_fns in range.
    if ((type == IMSG_INFO_PROC && imsg_out_fns[IMSG_INFO_PROC] == imsg_append_proc_default))
        type = IMSG_INFO;
    else if (type == IMSG_INFO_PROC_CONT &&
             imsg_out_fns[IMSG_INFO_PROC_CONT] == imsg_append_proc_default)
        type = IMSG_INFO_CONT;
    else if (type < 0 || type >= IMSG_NUM_TYPES)
        type = IMSG_ERROR;
    imsg_cur_imsg_type = type;

    imsg_out_proc_t proc = imsg_out_fns[type];
    int log_open = imsg_log_open();
    // The adapters of imsg_redirect_output make the duplicate themselves.
    int adapter = proc == imsg_old_redirect_output_out_proc || proc == imsg_old_redirect_output_err_proc;
    // While a log is open the default procedure gets the text and an installed one is passed over.
    if (log_open || proc == NULL || proc == imsg_append_proc_default ||
        (!adapter && imsg_should_dup_output()))
        imsg_append_proc_default(imsg_redirect_info_p, out_buf_p);
    if (!log_open && proc != NULL && proc != imsg_append_proc_default) {
        if (proc == imsg_append_proc_suppress) {
            proc(imsg_redirect_info_p, out_buf_p);
        } else {
            // The procedure runs without the lock, so it gets a text of its own: the shared
            // buffer belongs to whichever thread prints next.
            char *text = strdup(out_buf_p);
            void *info = imsg_redirect_info_p;
            imsg_unlock();
            if (text != NULL)
                proc(info, text);
            free(text);
            imsg_lock();
        }
    }
    imsg_unlock();
}

void imsg_print(int type, const void *table, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, NULL, table, index, ap);
    va_end(ap);
}

void imsg_print_shared(int type, const char *component, const void *table, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, component, table, index, ap);
    va_end(ap);
}

void imsg_list_print(imsg_list_t *list, int type)
{
    // The list text travels as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    imsg_print(type, "%s", -1, list->list_buf != NULL ? list->list_buf : "");
}

void imsg_list_fprint(imsg_list_t *list, FILE *stream)
{
    imsg_fputs(list->list_buf != NULL ? list->list_buf : "", stream);
    fflush(stream);
}
