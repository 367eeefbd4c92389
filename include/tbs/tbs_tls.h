// The base object services' per-thread record and its get function.
//
// Contract:
// - tbs_tls_get() returns the calling thread's record: zero-filled at the thread's first call, the
//   same record on every later call, alive until the thread ends. It never returns null (a failure
//   ends the process through pfm_panic).
// - The first word is the handle of the record's own storage area; units take their buffers from it
//   on first use and they are released with the area when the thread ends.
// - tbs_initialized() is 1 once any thread has created its record.
#pragma once

#include <atomic>

#include "ks/kvthread.h"
#include "ks/stg.h"

typedef struct tbs_tls_block {
    stg_area_t *area;       // the record's own storage area (first word)
    char *acl_id_kind_buf;  // 100 bytes: ACL identity-kind text, null until first use
    char *strerror_buf;     // 512 bytes: status text of tbs_strerror, null until first use
    void *reserved;         // stays zero
} tbs_tls_block_t;

// Size of the ACL identity-kind text buffer.
#define TBS_ACL_ID_KIND_BUF_SIZE 100

tbs_tls_block_t *tbs_tls_get(void);
int tbs_initialized(void);

// Creates the library's key (once per process; a key that cannot be created leaves it unset).
void tbs_tls_init_tls_key(void);
// Run by the system when a thread with a record ends: releases the record's area.
void tbs_tls_thread_destructor(void *block);

extern kvthread_key_t tbs_tls_key;
extern int tbs_tls_key_created;
extern std::atomic<int> tbs_tls_stg_initialized;
