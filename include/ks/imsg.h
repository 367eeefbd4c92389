// The message system: message tables and catalogs, formatting, printing with prefixes,
// output procedures and trace decisions.
//
// Contract of this layer:
// - Every unit keeps its user-visible texts in one static message table (imsg_msg_table_t,
//   named after the unit and library, e.g. _imsg_ks_msg_table). Code addresses a message by
//   table and 0-based index; the text comes from the installed catalog of the user's locale
//   (catopen/catgets) or, when there is none or it lacks the message, from the table's default.
//   A catalog text is used only when its printf conversions are the same, in order, as those
//   of the default text; otherwise the default is used.
// - Index -1 means that no catalog is involved: the table argument is then the format text
//   itself and no component is associated with it.
// - Text from outside the program (a path, a peer's reply) is never a format: pass it as the
//   argument of "%s" with index -1.
// - Every formatting into a fixed buffer is bounded by that buffer's size; imsg_sprintf and
//   imsg_vsprintf are bounded by IMSG_SPRINTF_MAX.
// - All entry points initialise the message system on first use. Printing is serialised by
//   the process-wide recursive mutex ks_product_crit; a non-default output procedure is called
//   without it held.
// - Trace callers guard each trace with imsg_get_desired_verbosity() > 0 and then
//   imsg_should_trace(component, level); the first test takes no lock.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// One message table per unit. Catalog numbers rise strictly with the index.
typedef struct imsg_msg_table {
    const char *catalog;         // catalog name given to catopen, "ks_lib" for this library
    const char *component;       // unit name shown in prefixes and used as trace subsystem
    int16_t set;                 // catalog set number
    int16_t count;               // number of messages
    const char *const *texts;    // default texts (printf formats), by index
    const int16_t *numbers;      // catalog message numbers, by index
} imsg_msg_table_t;

// Message types.
#define IMSG_INFO 0            // information (standard output)
#define IMSG_INFO_CONT 1       // continuation of information
#define IMSG_INFO_PROC 2       // information for its own output procedure
#define IMSG_INFO_PROC_CONT 3  // continuation of type 2
#define IMSG_WARNING 4         // warning (standard error)
#define IMSG_WARNING_CONT 5
#define IMSG_ERROR 6           // error (standard error)
#define IMSG_ERROR_CONT 7
#define IMSG_TRACE 8           // trace, time-stamped (standard error)
#define IMSG_TRACE_CONT 9
#define IMSG_LOG_ONLY 10       // only to the log file when one is open
#define IMSG_NUM_TYPES 11

// Style marks embedded in message texts: byte 1, byte 1, '1' on or '0' off, then
// 'B' bold, 'I' standout or 'U' underline.
#define IMSG_BOLD_ON "\001\0011B"
#define IMSG_BOLD_OFF "\001\0010B"
#define IMSG_STANDOUT_ON "\001\0011I"
#define IMSG_STANDOUT_OFF "\001\0010I"
#define IMSG_UNDERLINE_ON "\001\0011U"
#define IMSG_UNDERLINE_OFF "\001\0010U"

#define IMSG_MAX_ERR_LEN 256         // size of the per-thread error-text buffer
#define IMSG_SPRINTF_MAX 16384       // bound of imsg_sprintf / imsg_vsprintf output
#define IMSG_NO_TRACE_LEVEL 0x7fff   // verbosity before the environment has been read

// Formatting modes of the taggable path and of message lists.
#define IMSG_MODE_PLAIN 1
#define IMSG_MODE_TAGGABLE 2  // tagged when tagging is enabled
#define IMSG_MODE_TAGGED 3    // always tagged

// An output procedure: called with the redirect information and the composed text.
typedef void (*imsg_out_proc_t)(void *information, const char *text);

typedef struct imsg_window {
    imsg_out_proc_t procedure;
    void *information;
} imsg_window_t;

// Accumulator of formatted messages; owns both buffers.
typedef struct imsg_list {
    uint64_t one_msg_buf_size;  // 16,384 at creation
    char *one_msg_buf;
    uint64_t grow_size;         // 512
    uint64_t list_buf_size;     // 512 at creation
    uint64_t list_len;          // accumulated bytes without the terminator
    char *list_buf;             // always terminated
    int32_t mode;               // IMSG_MODE_*
} imsg_list_t;

typedef void (*imsg_clock_proc_t)(void *user_data);

// The message table of this unit (catalog "ks_lib", set 10, component "ks/imsg").
extern const imsg_msg_table_t _imsg_ks_msg_table;
// The library-wide table of the "ks" component (catalog "ks_lib", set 9).
extern const imsg_msg_table_t _ks_ks_msg_table;

// ---- Catalogs and formatting ----
const char *cat_extractmsg(const imsg_msg_table_t *table, int index);
void imsg_initialize(void);
// size 0 means unbounded. Returns the full length or -1 on a bad table or index.
int imsg_vsnprintf(char *buffer, size_t size, const void *table, int index, va_list args);
int imsg_vsprintf(char *buffer, const void *table, int index, va_list args);
int imsg_sprintf(char *buffer, const void *table, int index, ...);
int imsg_vsnprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                            va_list args);
int imsg_snprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                           ...);
int imsg_snprintf(char *buffer, size_t size, const void *table, int index, ...);
// On success *text is a heap text the caller frees with free().
int imsg_dynamic_len_snprintf(char **text, int start_size, int max_size, const void *table,
                              int index, ...);
int imsg_snprintf_type(char *buffer, size_t size, int type, const void *table, int index, ...);
int imsg_ate_tagging_is_enabled(void);
void imsg_ate_enable_tagging(void);
void imsg_ate_disable_tagging(void);
const char *imsg_strerror(long error_number);

// ---- Message lists ----
void imsg_list_create(imsg_list_t *list);
void imsg_list_create_taggable(int mode, imsg_list_t *list);
void imsg_list_add_msg(imsg_list_t *list, const void *table, int index, ...);
void imsg_list_add_str(imsg_list_t *list, const char *text);
void imsg_list_reset(imsg_list_t *list);
void imsg_list_destroy(imsg_list_t *list);
const char *imsg_list_get_buf(imsg_list_t *list, const char **text);
void imsg_list_print(imsg_list_t *list, int type);
void imsg_list_fprint(imsg_list_t *list, FILE *stream);

// ---- Printing ----
void imsg_print(int type, const void *table, int index, ...);
void imsg_print_shared(int type, const char *component, const void *table, int index, ...);
void imsg_print_sharedv(int type, const char *component, const void *table, int index,
                        va_list args);
const char *imsg_prefix_format(int type, int with_component);
int imsg_fputs(const char *text, FILE *stream);

// ---- Output procedures ----
void imsg_append_proc_default(void *information, const char *text);
void imsg_append_proc_suppress(void *information, const char *text);
void imsg_set_redirect_procs(const imsg_out_proc_t *procedures, int count, void *information);
// Copies the first min(count, 11) entries out; returns (and stores when not null) the
// redirect information.
void *imsg_get_redirect_procs(int count, imsg_out_proc_t *procedures, void **information);
void imsg_redirect_output(imsg_out_proc_t out_proc, void *out_info, imsg_out_proc_t err_proc,
                          void *err_info);
void imsg_get_redirect_info(imsg_out_proc_t *out_proc, void **out_info,
                            imsg_out_proc_t *err_proc, void **err_info);
void imsg_use_window(const imsg_window_t *window);
int imsg_in_gui(void);
void imsg_old_redirect_output_out_proc(void *information, const char *text);
void imsg_old_redirect_output_err_proc(void *information, const char *text);

// ---- Switches and names ----
int imsg_output_subsys(int on);
int imsg_suppress_prefix(int on);
void imsg_set_app_name(const char *name);
// The current name as the calling thread's own heap copy (valid until its next call).
const char *imsg_get_app_name(void);
int imsg_am_daemon(void);
void imsg_set_clock_callback(imsg_clock_proc_t procedure, void *user_data);
void imsg_clock(void);

// ---- Tracing ----
void imsg_set_trace_verbosity(long level);
long imsg_get_desired_verbosity(void);
void imsg_set_trace_subsys(const char *list);
int imsg_should_trace(const char *subsystem, long level);
int imsg_get_verbosity_ev(void);
int imsg_should_dup_output(void);

// ---- Per-thread cleanup (called by the per-thread block's destructor) ----
void imsg_cat_str_tls_destructor(void *block);
void imsg_app_name_tls_destructor(void *block);

#ifdef __cplusplus
}
#endif
