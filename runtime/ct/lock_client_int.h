// The task's side of the lock manager (shared mode s): its lock items (one per record type,
// set and key field), the lock state of its files, the building of lock and free requests,
// the handling of the replies, and the thin lmc_ calls through which the engine reaches the
// lock manager.
//
// Contract: in the exclusive modes no locks exist: the file queries answer "no lock" and the
// lock calls do nothing. The per-file state follows the items: a lock state of n > 0 is a
// read lock by n items, -1 a write lock, -2 an intent lock; the exclusive count counts the
// exclusive locks on the file and never wraps.
#pragma once

#include <cstdint>

#include "lock_mgr_int.h"

// Lock state of one file of the task.
enum { LM_FILE_WRITE = -1, LM_FILE_INTENT = -2 };
struct lm_file_lock {
    int32_t state;      // 0 none; n > 0 read by n items; LM_FILE_WRITE; LM_FILE_INTENT
    uint32_t excl;      // exclusive locks on the file
    int32_t keep;       // kept locks on the file
};

// Lock item of a record type, set or key field.
struct lm_item {
    int16_t *files;     // task file indexes it covers, each once, in file order
    int32_t count;
    char mode;          // f r w x i
    char prev;          // mode before the running call
    int32_t keep;       // keep flag
};

// The task holds some lock (read, write, intent or exclusive) on the file.
bool lmc_holds_any(int file);
// The task holds an exclusive lock on the file.
bool lmc_holds_excl(int file);
// The task holds a write or intent lock on the file.
bool lmc_holds_write(int file);

// Process-wide: the lock reply buffer with its recorded size, and the result of the last
// record-lock-bit call.
extern lm_lock_reply *lock_reply_p;
extern int32_t lock_reply_size;
extern int rlb_status;

// One item's mode change (the previous mode saved) merged into the task's lock request.
int process_lock(lm_item *item, char mode);
// Empties the lock and free requests.
void lm_clear_requests();
// Adds an entry for a file to the lock request, as the merge rules say; the raw form adds
// (or sets) the entry whatever the file's state.
void lm_request_file(int file, char mode);
void lm_request_raw(int file, char mode);
// Adds a file to the free request (once).
void lm_free_file(int file);
// Sends the lock request (retrying busy replies, recovering dead users, taking checkpoints,
// all within the task's lock wait time-out): 0 with the reply in lock_reply_p, or the failure.
int send_lock();
// Sends the free request: 0 or the failure.
int send_free();
// Brings the cache up to date with a granted reply (before the task's per-file state
// follows it): 0 or -901 (123).
int lm_take_reply();
// Frees one item's files.
int free_files(lm_item *item);
// Items back to their state outside a transaction (kept ones read, others free, exclusive
// ones staying).
void reset_locks();
// Frees every read, write and intent lock of the task (exclusive locks stay).
int lm_freeall();
// Pauses for seconds and microseconds.
void nemba_sleep(int seconds, int microseconds);
// The item of a record type, set or key field (within the current database): null and the
// status set when it does not exist.
lm_item *lm_record_item(int record, int msgno);
lm_item *lm_set_item(int set, int msgno);
lm_item *lm_key_item(int64_t field, int msg_not_key);

// --- the lmc_ calls ---
int lmc_login(const char *path, const char *userid, int *slot);
int lmc_logout(int slot);
int lmc_dbopen(int slot, lm_open_request *request, int request_size, lm_open_reply *reply,
               int reply_size);
int lmc_dbclose(int slot, lm_packet *request);
int lmc_lock(int slot, lm_packet *request, int request_size, lm_lock_reply *reply,
             int reply_size);
int lmc_free(int slot, lm_packet *request, int request_size);
int lmc_settime(int slot, int seconds);
int lmc_recovery_failed(int slot);
