// Internals of the message system shared by its source files: the process-wide switches and
// state (all guarded by ks_product_crit unless they are atomics), the first-use initialisation,
// and the hooks of the log-file, daemon-logging and terminal-style units.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "ks/clp.h"  // the command history line of imsg_set_app_name
#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "ks/ks_product.h"

// ---- Locking and initialisation ----
void imsg_lock(void);
void imsg_unlock(void);
// Runs imsg_initialize once (first-use rule); a call made while the initialisation itself runs
// returns at once.
void imsg_ensure_init(void);

// ---- Switches (under ks_product_crit) ----
extern int imsg_output_subsys_flag;     // component names in prefixes
extern int imsg_output_ok_flag;         // prefixes on information messages
extern int imsg_suppress_prefix_flag;   // every prefix empty
extern int imsg_io_interleave_flag;     // prompts flush the output streams first
extern int imsg_ate_tagging_enabled;
extern int imsg_ate_tagging_started;
extern int imsg_i18n_logging_started;
extern int imsg_i18n_logging_enabled;
extern char i18n_log_name[1024];

// The prefix words "Ok: ", "Warning: ", "Error: ", "System message: " as fetched once.
extern char *prefix_strs[4];

// Streams for information (types 0-3) and for everything else.
extern FILE *real_stdout;
extern FILE *real_stderr;
extern int imsg_cur_imsg_type;

// Output procedures by message type, and the information handed to non-default ones.
extern imsg_out_proc_t imsg_out_fns[IMSG_NUM_TYPES];
extern void *imsg_redirect_info_p;

// The application name; app_name_current is null while the default is in force.
extern char *app_name_current;
extern const char app_name_default[];
const char *imsg_app_name_locked(void);

// Verbosity (IMSG_NO_TRACE_LEVEL until the environment has been read).
extern std::atomic<long> imsg_desired_verbosity;

// Writes a line to the process's standard error when "ks/imsg" is traced at level 1.
void imsg_trace_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The time of day "%H:%M:%S.mmm" into buf (at least 32 bytes).
void imsg_time_of_day(char *buf, size_t size);

// ---- Catalog texts ----
// Whether text's printf conversions are, in order, exactly those of reference (a text with a
// conversion this system never uses, or a positional one, never matches).
int imsg_conversions_match(const char *text, const char *reference);

// Fills in the lengths of the tag strings of the tagged form.
void imsg_ate_fill_tag_lengths(void);
// The tagged form of a message (see imsg_format.cpp); returns the bytes written.
int imsg_ate_vsnprintf(char *buffer, size_t size, const void *table, int index,
                       const char *format, va_list args);

// ---- Log files and daemon logging (their own unit) ----
typedef struct imsg_log_info {
    int32_t open_count;  // 0 when no log file is open, 1 when one is
    int32_t terminal;    // 1 when the log stream is a terminal
    FILE *stream;        // the log stream, null when closed
    int32_t dated;       // 1 when the log was started without a header
} imsg_log_info_t;
extern imsg_log_info_t log_info;
extern char *imsg_daemon_log_name;      // set while daemon logging is active
extern FILE *suspended_real_stdout;     // both set while daemon logging is suspended
extern FILE *suspended_real_stderr;
extern time_t imsg_open_daemon_file_time;

static inline int imsg_log_open(void) { return log_info.open_count > 0; }
static inline int imsg_daemon_active(void) { return imsg_daemon_log_name != NULL; }
static inline int imsg_daemon_suspended(void)
{
    return suspended_real_stdout != NULL && suspended_real_stderr != NULL;
}

// ---- Terminal styles (their own unit) ----
extern const char *imsg_exit_attributes;   // "sgr0"
extern const char *imsg_enter_bold;        // "bold"
extern const char *imsg_exit_stand_out;    // "rmso"
extern const char *imsg_enter_stand_out;   // "smso"
extern const char *imsg_exit_underline;    // "rmul"
extern const char *imsg_enter_underline;   // "smul"
extern FILE *imsg_curr_stream;
void imsg_init_term(void);
// Writes one capability string to imsg_curr_stream.
void imsg_term_put(const char *capability);

// Formats a prefix format (built by imsg_prefix_format from fixed pieces and the prefix
// words) with its text fields into buf, bounded by size; returns the full length.
int imsg_fmt_fields(char *buf, size_t size, const char *prefix_format, ...);
