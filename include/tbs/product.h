// Product information, the product's and the host's directories, the internal-error and
// access-failure logs of the host.
//
// Contract of this layer:
// - Directory functions write into the caller's TBS_PATH_SIZE-byte buffer and return it. A result
//   that does not fit is never returned cut: the buffer is emptied, the overflow is logged as an
//   internal error and null is returned.
// - The product directory is that of ks_product_dir, the host-data directory that of
//   ks_hostdata_dir (which ends the process with status 2 when there is none).
// - The notices are formatted once per process under tbs_product_crit and kept.
// - The logs hold off raised signals from their opening to their end; they report their own
//   failures through the message system and tell the caller nothing.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "ks/imsg.h"
#include "ks/kvthread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TBS_PATH_SIZE 1024
#define TBS_NOTICE_SIZE 512

extern kvthread_mutex_t tbs_product_crit;

// ---- Product information ----
const char *tbs_product_name(void);
const char *tbs_product_version(void);
const char *tbs_product_copyright_info(void);
const char *tbs_product_supplemental_info(void);
int tbs_product_view_interop(void);
void tbs_product_set_view_interop(void);
int tbs_product_use_native(void);

// ---- Directories (buffer of TBS_PATH_SIZE bytes, optional name appended after "/") ----
char *tbs_product_dir(char *buffer, const char *name);
char *tbs_product_config_dir(char *buffer, const char *name);
char *tbs_product_ui_config_dir(char *buffer, const char *name);
char *tbs_product_library_dir(char *buffer, const char *name);
char *tbs_product_mgrs_dir(char *buffer, const char *name);
char *tbs_product_ui_uid_dir(char *buffer, const char *name);
char *tbs_product_etc_dir(char *buffer, const char *name);
char *tbs_product_utils_dir(char *buffer, const char *name);
char *tbs_product_server_dir(char *buffer, const char *name);
char *tbs_product_server_dir_quoted(char *buffer, const char *name);
char *tbs_product_tool_dir(char *buffer, const char *name);
char *tbs_product_tool_dir_quoted(char *buffer, const char *name);
char *tbs_product_script_dir(char *buffer, const char *name);
char *tbs_product_common_dir(char *buffer, const char *name);
char *tbs_product_host_config_dir(char *buffer, const char *name);
char *tbs_product_cache_dir(char *buffer, const char *name);
char *tbs_product_log_dir(char *buffer, const char *name);
char *tbs_product_rgy_dir(char *buffer, const char *name);
char *tbs_product_host_priv_dir(char *buffer, const char *name);
// Null when the monitoring product is not installed.
char *tbs_pmx_product_dir(char *buffer, const char *name);
// The internal-error log: tbs_product_log_dir(buffer, "error_log").
char *tbs_product_logfile_pn(char *buffer);

// ---- Components and listings ----
// Component bits of tbs_product_comp_test.
#define TBS_COMP_BASE 0x1
#define TBS_COMP_LYFS 0x40
#define TBS_COMP_ALWAYS1 0x800
#define TBS_COMP_ALWAYS2 0x1000

int tbs_product_has_server_exe(const char *name);
int tbs_product_has_tool_exe(const char *name);
// The requested component bits that are installed.
unsigned long tbs_product_comp_test(unsigned long mask);
void tbs_product_list_hotfixes(void);
void tbs_product_list_monitor(void);

// ---- Logs ----
// Reports an internal error: prints that it was logged, then writes the source position and the
// caller's message into the host's "error_log". With log_out not null the log stays open and its
// stream is stored there (the caller adds lines and ends it with imsg_end_log).
void tbs_log_int_error(const char *component, const void *table, int index, const char *file,
                       int line, FILE **log_out, ...);
void tbs_log_int_errorv(const char *component, const void *table, int index, const char *file,
                        int line, FILE **log_out, va_list args);
// Appends one error message to the host's "access_log".
void tbs_log_access_failure(const char *component, const void *table, int index, ...);

#ifdef __cplusplus
}
#endif
