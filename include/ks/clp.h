// Command-line parsing: the arguments of a command checked against the caller's table of flag
// descriptors (abbreviations, aliases, repeatable and obsolete flags, groups of mutually
// exclusive flags), stepped through with a handle that can be saved and restored; command
// strings split into words and words joined into one string; the per-thread command name and
// stack of command names; and the command history log.
//
// Contract of this layer:
// - A descriptor table is the caller's array ended by an entry whose name is null. A name
//   "R[O]" matches R followed by any leading part of O (bytes, case-sensitive); a name without
//   "[" matches only itself. Two non-alias flags may not share a value. The two marker entries
//   bracket a group of mutually exclusive flags; groups do not nest.
// - Errors of the calling program (a bad table, a damaged or null handle) print their message
//   and abort the process. Errors of the user (a duplicate, an exclusive pair, an unknown or
//   obsolete flag, a bad quote) print their message (error type) and return 1.
// - A handle belongs to one thread at a time. It lives in a storage area: its own (created by
//   the call, released by clp_destroy_hdl) or the caller's.
// - The command text, token buffer and command stack are per thread (ks_tls_block_t). The
//   names pushed on the stack are the caller's and must stay valid until they are popped.
// - The history log is optional: it is written only while the marker file collect_history
//   exists in the host-data config directory; every failure (no host-data directory, no log
//   directory, a file that cannot be opened) only leaves the line out. The log is opened for
//   each line with O_APPEND, created with mode 0640, and never through a symbolic link.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Flag descriptors ----
typedef struct clp_flag_desc {
    const char *name;  // as written on the command line, e.g. "-rec[urse]"; null ends the table
    int32_t value;     // the number a match reports
    uint16_t flags;    // CLP_*_FLAG
} clp_flag_desc_t;

#define CLP_REPEAT_FLAG 1    // may be given more than once
#define CLP_ALIAS_FLAG 2     // another name of the non-alias flag with the same value
#define CLP_OBSOLETE_FLAG 4  // obsolete (see KELMANE_OBSO_SYN)

#define CLP_START_ME_NAME "Start Mutual Exclusion"
#define CLP_END_ME_NAME "End Mutual Exclusion"
#define CLP_START_MUTUAL_EXCLUSION {CLP_START_ME_NAME, -2, 0}
#define CLP_END_MUTUAL_EXCLUSION {CLP_END_ME_NAME, -3, 0}

// Obsolete modes (KELMANE_OBSO_SYN unset or "WARN": warn; "FAIL": fail; other values: silent).
#define CLP_OBS_SILENT 0
#define CLP_OBS_WARN 1
#define CLP_OBS_FAIL 2

// Results of the stepping operations.
#define CLP_OK 0
#define CLP_ERROR 1
#define CLP_DONE 2  // no more flags / arguments

#define CLP_MAGIC 0x17171717u
#define CLP_OWN_AREA_SIZE 1000

// ---- The parsing handle ----
typedef struct clp_hdl {
    uint64_t magic;                      // CLP_MAGIC while valid
    stg_area_t *own_area;                // the area the handle made and owns, or null
    int32_t argc;
    char **argv;
    int32_t index;                       // the next argument to examine
    char *cursor;                        // the next argument, or inside it between sub-arguments
    int32_t end_of_flags;                // set once "--" was met
    int32_t desc_count;                  // entries of the table, markers included
    const clp_flag_desc_t *descs;
    int32_t *state;                      // per entry: used flag, master index (see clp_setup_hdl)
    int32_t obsolete_mode;               // CLP_OBS_*
    const char *last_name;               // name of the entry that matched last, or null
} clp_hdl_t;

// ---- Per-thread slots (in ks_tls_block_t; each taken from the thread's area on first use) ----
#define CLP_COMMAND_SIZE 257
#define CLP_TOKEN_SIZE 8192
#define CLP_STACK_DEPTH 10
#define CLP_MAX_STACK_STRING 250  // the stack text stays below this many bytes
typedef struct clp_tls {
    char *command;         // CLP_COMMAND_SIZE bytes
    char *token_buf;       // CLP_TOKEN_SIZE bytes
    const char **stack;    // CLP_STACK_DEPTH names
    char *stack_text;      // CLP_MAX_STACK_STRING + 1 bytes
    int32_t stored;        // names on the stack
    int32_t depth;         // pushes less pops
    int32_t changes;       // changes of the stack
    int32_t built_at;      // changes when the stack text was last built (-1: never)
} clp_tls_t;

// ---- Handles ----
// A new handle over argc arguments (the ones to parse, not the program name). A null area makes
// the handle own a new area of CLP_OWN_AREA_SIZE bytes. Null when the table is refused or
// memory runs out (an area the call made is deleted again).
clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_desc_t *descs,
                                     stg_area_t *area);
// The same over the words of text (clp_parse_string); null also on a split error.
clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_desc_t *descs,
                                       stg_area_t *area);
// The common worker; owned tells that area belongs to the handle.
clp_hdl_t *clp_setup_hdl(int argc, char **argv, const clp_flag_desc_t *descs, stg_area_t *area,
                         int owned);
// Deletes the handle's own area (and so the handle) and sets *hdl to null.
void clp_destroy_hdl(clp_hdl_t **hdl);
// A copy of the position (used flags included) in the handle's own area; null for a handle
// over the caller's area or when memory runs out.
clp_hdl_t *clp_save_hdl(clp_hdl_t *hdl);
// Puts hdl back where it was when saved was made. 0.
int clp_restore_hdl(clp_hdl_t *hdl, const clp_hdl_t *saved);
// Replaces the table, keeping the position and forgetting the used flags. 0, or 1.
int clp_switch_flags(clp_hdl_t *hdl, const clp_flag_desc_t *descs, stg_area_t *area);
// 0 with the entries of the table (markers included) in *count, or 1 for a refused table.
int clp_verify_flags(const clp_flag_desc_t *descs, int *count);
// The non-alias master of alias entry i, -1 for a non-alias entry.
int find_master_of_alias(const clp_flag_desc_t *descs, int count, int i);

// ---- Parsing ----
// The next flag: 0 with its (master's) value, 1 on an error, 2 when no flag is next (the
// arguments are used up, "--" was met, or the argument is not a flag); *value -1 unless 0.
int clp_get_next_flag_value(clp_hdl_t *hdl, int quiet_unrecognized, int *value);
// The next argument: 0, or 2 with null when none is left.
int clp_get_next_arg(clp_hdl_t *hdl, char **argument);
// One argument back: 0, or 2 at the first.
int clp_unget_arg(clp_hdl_t *hdl);
// The next comma-separated part of the argument under the cursor (the comma is overwritten):
// 0, or 2 with null after the last part.
int clp_get_next_subarg(clp_hdl_t *hdl, char **subargument);
// The name of the flag that matched last, without "[" and "]" when strip is set: 0, or 2 when
// none matched yet.
int clp_get_last_flag_name(clp_hdl_t *hdl, int strip, int size, char *buffer);
int clp_get_argc(clp_hdl_t *hdl);
// The first argument (also stored in *name when name is not null).
char *clp_get_command_name(clp_hdl_t *hdl, char **name);
// TRUE when argument matches the descriptor name.
int clp_match(const char *argument, const char *name);
// Reads the obsolete mode afresh: 1 (after an error) in fail mode, else 0 (after a warning in
// warn mode).
int clp_check_obsolete(void);

// ---- Words and strings ----
// The words of a command string in area: 0 with the count and a null-terminated array (count 0
// and null for a text without words), or 1 on an error.
int clp_parse_string(const char *text, stg_area_t *area, int *argc, char ***argv);
// The arguments joined into one command string in area: 0, or 1 (then *text is null).
int clp_argv_to_string(int argc, char **argv, stg_area_t *area, int escape, char **text);

// ---- Command name and stack (per thread) ----
const char *clp_get_command(void);
void clp_push_cmd(const char *name);
int clp_pop_cmd(void);
// Null when nothing changed since *seen; else the names from the bottom up, each followed by
// ":" (cut to stay below CLP_MAX_STACK_STRING bytes), and *seen is brought up to date.
const char *clp_get_cmd_stack(int *seen);
void clp_get_starttime(struct timeval *start);

// ---- History ----
// Builds the thread's command text from name and the arguments and appends a history line
// (duration null: none). 0, or the close's result.
int clp_log_cl_args(const char *name, int argc, char **argv, const char *duration);
int clp_log_command(const char *name, clp_hdl_t *hdl, const char *duration);
// For the application names that keep a history: a line with the time since start.
void clp_exit_log_args(int argc, char **argv, const struct timeval *start);
void clp_exit_log_command(clp_hdl_t *hdl, const struct timeval *start);
// Data-collection lines; whether the marker exists is decided once per process.
void clp_collectdata_init(void);
void clp_collectdatas(const char *text1, const char *text2);
void clp_collectdatai(const char *text, int number);
void clp_collectdata(const char *text1, const char *text2);
void clp_collectdata_cleanup(void);

#ifdef __cplusplus
}
#endif
