// The foundation library's per-thread block (ks_tls_block_t) and its get function.
//
// Contract:
// - ks_tls_get() returns the calling thread's block: zero-filled at the thread's first call, the same
//   block on every later call, alive until the thread ends. It never returns null (a failure ends the
//   process through pfm_panic).
// - The first word is the handle of the block's own storage area; units take the memory of their
//   slots from it on first use, and it is deleted with the block when the thread ends.
// - Each unit owns its group of slots below (marked with the unit's name) and keeps in it only what
//   its own functions use. Values a unit hands back from its slots stay valid until the next call of
//   the same kind in the same thread.
// - At thread end the destructors of ks_tls_dtors run in table order with the block, before the
//   block's area is deleted.
#pragma once

#include <atomic>

#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"

typedef struct ks_tls_block {
    stg_area_t *area;  // the block's own storage area (first word)

    // credutl (credential services): lookup records and process identifiers.
    credutl_tls_t credutl;

    // date
    date_tls_t date;

    // strutl, strutl_mb (bounded strings, tokenizer, multibyte text): null until first use, then
    // memory from the block's area.
    char *strutl_num_buf;           // STRUTL_NUM_BUF_SIZE bytes, strutl_u32tostr
    char *strutl_flag_buf;          // STRUTL_FLAG_BUF_SIZE bytes, strutl_flags_to_str
    const char *strutl_tok_cursor;  // tokenizer position, null when no text is pending
    char *strutl_mb_char_buf;       // 17 bytes, strutl_mb_char_from_str

    // imsg (message catalogs, output, logs)
    char *imsg_cat_str;                    // heap copy of the last catalog text, or null
    char imsg_scratch[1024];               // scratch buffer of imsg_strerror
    char imsg_err_text[IMSG_MAX_ERR_LEN];  // error text of imsg_strerror
    char imsg_prefix[128];                 // message prefix
    char imsg_line[153600];                // pipe line of the daemon log
    char *imsg_app_name;                   // heap copy of the application name, or null

    // sysutl (users and groups): name caches and display buffers.
    sysutl_user_tls_t sysutl_user;

    // clp (command-line parsing): command text, token buffer and command stack.
    clp_tls_t clp;
} ks_tls_block_t;

ks_tls_block_t *ks_tls_get(void);
// 1 once any thread got its block.
int ks_initialized(void);

// Run by the system when a thread with a block ends: the destructors of ks_tls_dtors, then the
// block's area is deleted.
void ks_tls_thread_destructor(void *block);

extern kvthread_key_t ks_tls_key;
extern int ks_tls_key_created;
extern std::atomic<int> ks_tls_stg_initialized;

// The units' per-thread destructors, in table order, ending with a null entry.
extern void (*const ks_tls_dtors[])(void *block);
