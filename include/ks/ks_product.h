// The product unit of the foundation library: the start-up call every program makes first, the
// directories of the installed product and of its per-host data, the monitoring product's
// directory, the cached environment flags with their setters, a few fixed answers, and the
// process-wide recursive lock that guards the product caches and the whole message system.
//
// Contract of this layer:
// - ks_system_init is a program's first call, made by its main thread before any other thread
//   exists. Every call initialises the thread library and takes the umask snapshot again; the
//   first call also starts process and fault management, switches a "C" locale to the
//   environment's, sets the open-file limit, and attaches the calling thread to the library.
// - ks_product_crit is a kvthread mutex of kind 1 (holding it defers raises). It is static and
//   needs no initialisation call. Every cached value of this unit is computed once under it and
//   then kept, unchanged, for the life of the process.
// - Directory results are written into the caller's buffer of KS_PRODUCT_PATH_SIZE bytes, always
//   terminated and cut to fit; the functions return that buffer.
// - The environment is read and changed only through the guarded environment functions. The
//   flag setters change the environment (for child processes) but never what the getters return
//   once those have read it.
// - A missing host-data directory ends the process with status 2 after saying so.
#pragma once

#include <stddef.h>

#include "ks/kvthread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size of every directory buffer of this unit.
#define KS_PRODUCT_PATH_SIZE 1024

extern kvthread_mutex_t ks_product_crit;

// ---- Start-up ----
// Set by the first ks_system_init.
extern int ks_system_initialized;
// TRUE on the process's first call, FALSE afterwards.
int ks_system_init(void);

// ---- Directories ----
// The product install directory (KELMANEHOME, else QUARROWHOME, else "/opt/wendrel/kelmane"),
// with "/" and name appended when name is not null.
char *ks_product_dir(char *buffer, const char *name);
// ks_product_dir(buffer, "bin") with "/" and name appended when name is not null.
char *ks_product_tool_dir(char *buffer, const char *name);
// The same result as ks_product_tool_dir.
char *ks_product_tool_dir_quoted(char *buffer, const char *name);
// The host-data directory (the first existing of "/var/adm/wendrel/kelmane" and
// "/var/adm/quarrow", else the existing directory KVNE_HOSTDATA_DIR names), with "/" name and
// "/" name2 appended for each that is not null. With none the process ends with status 2.
char *ks_hostdata_dir(char *buffer, const char *name, const char *name2);
// The same, but null (buffer untouched) when there is no host-data directory: for what is
// optional, such as a log, the process goes on.
char *ks_hostdata_dir_if_any(char *buffer, const char *name, const char *name2);
// ks_hostdata_dir(buffer, "config", name).
char *ks_host_config_dir(char *buffer, const char *name);
// The monitoring product's directory with "/" name appended when name is not null; null when
// there is none.
char *ks_pmx_product_dir(char *buffer, const char *name);

// ---- Environment flags (TRUE or FALSE, read once) ----
int ks_no_bold(void);       // QUARROW_NO_BOLD
int ks_web_kvprompt(void);  // QUARROW_WEB_KVPROMPT
int ks_vdx_dynamic(void);   // QUARROW_VDX_DYNAMIC
int ks_web_gui(void);       // QUARROW_WEB_GUI
int ks_force_gui(void);     // QUARROW_FORCE_GUI
// Set the variable to "1" (flag nonzero) or to the empty string; TRUE when changing the
// environment failed, FALSE otherwise.
int ks_set_web_kvprompt(int flag);
int ks_set_vdx_dynamic(int flag);
int ks_set_web_gui(int flag);
int ks_set_force_gui(int flag);

// ---- Fixed answers ----
int ks_connected(void);  // TRUE
void ks_set_connected(void);
void ks_disable_long_path(void);

// Stand-ins for a memory-checking tool's client calls: nothing runs under such a tool here.
int vexa_is_running(void);  // 0
void vexa_mark_as_initialized(const void *address, size_t length);
void vexa_mark_as_uninitialized(void);
[[noreturn]] void vexa_exit(int status);  // the system exit

#ifdef __cplusplus
}
#endif
