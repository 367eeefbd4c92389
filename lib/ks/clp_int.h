// Internals shared by the files of the command-line unit: its message table and indexes, the
// fatal report of a program error, and the calling thread's slots.
#pragma once

#include "ks/clp.h"
#include "ks/imsg.h"

extern "C" const imsg_msg_table_t _clp_ks_msg_table;

// Indexes of _clp_ks_msg_table.
#define CLP_MSG_NESTED_GROUP 0
#define CLP_MSG_END_WITHOUT_START 1
#define CLP_MSG_SAME_VALUE 2
#define CLP_MSG_ALIAS_WITHOUT_MASTER 3
#define CLP_MSG_UNTERMINATED_QUOTE 4
#define CLP_MSG_DUPLICATE 5
#define CLP_MSG_EXCLUSIVE 6
#define CLP_MSG_BAD_MAGIC 7
#define CLP_MSG_NULL_HANDLE 8
#define CLP_MSG_BAD_FLAGS 9
#define CLP_MSG_BAD_STATE 10
#define CLP_MSG_BAD_ARGV 11
#define CLP_MSG_BAD_ARGV_ARRAY 12
#define CLP_MSG_NO_AREA 13
#define CLP_MSG_UNRECOGNIZED 14
#define CLP_MSG_OBSOLETE_FLAG 15
#define CLP_MSG_OBSOLETE_SYNTAX 16
#define CLP_MSG_TOKEN_OVERFLOW 17

// Prints the message (an error of the calling program) and aborts the process.
[[noreturn]] void clp_fatal(int index, ...);

// The obsolete mode read from KELMANE_OBSO_SYN.
int check_obs_ev(void);

// Whether name is the start or the end marker of a group.
bool clp_is_start_marker(const char *name);
bool clp_is_end_marker(const char *name);

// Aborts unless hdl is a valid handle with its table, state and arguments.
void clp_check_hdl(const clp_hdl_t *hdl);

// The calling thread's slots; each null when the thread's area cannot give its memory.
clp_tls_t *clp_tls(void);
char *clp_tls_command(void);
char *clp_tls_token_buf(void);
