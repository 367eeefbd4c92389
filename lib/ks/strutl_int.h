// Internals shared by the strutl source files: the unit's message table and the per-thread
// result slots.
#pragma once

#include "ks/imsg.h"

extern "C" const imsg_msg_table_t _strutl_ks_msg_table;

// The calling thread's number-text (33 bytes) and flag-text (1,024 bytes) buffers, taken from
// the thread's own storage area on first use; null when that memory cannot be had.
char *strutl_tls_num_buf(void);
char *strutl_tls_flag_buf(void);
