// The view database layer's hold on the one view database of a process: the engine task, the
// open state, the transactions with their per-thread state, the state file with its letter and
// the idle sync, and the error reporter of failed engine calls.
//
// Contract of this layer:
// - A process works on the view database of its current working directory (the view directory):
//   the engine files lie in "db", the state file is "tarn_db.state", the configuration-record
//   file ".s/tarn_db.crs_file".
// - Every engine call of the layer runs on view_db_task (database -1) inside a transaction that
//   holds skiff_ostra_mutex, a recursive mutex that also holds off raised signals; open, close
//   and the state-file routines take the same mutex, so they work inside a transaction of the
//   same thread and never during another thread's one.
// - Statuses are tbs_status_t: 0 success, 1008 an internal failure (already printed), 1022 the
//   view needs recovery, 1023 it needs reformatting; every failure is printed once, where it
//   happens.
// - A failed engine call is told to the user through skf_ostra_err, which always gives 1008.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "ct/dt.h"
#include "ks/kvthread.h"
#include "ks/rt.h"
#include "ks/stg.h"
#include "tbs/status.h"

// ---- Names in the view directory ----
#define SKF_DB_DIR "db"
#define SKF_DB_NAME "tarn_db"
#define SKF_DB_SCHEMA_FILE "tarn_db_schema_version"
#define SKF_DB_SCHEMA_VERSION 1
#define SKF_DB_STORAGE_DIR ".s"
#define SKF_DB_CR_FILE "tarn_db.crs_file"
#define SKF_DB_STATE_FILE "tarn_db.state"

// ---- Cache size ----
#define SKF_DB_DEFAULT_PAGES 512
#define SKF_DB_MIN_PAGES 64
#define SKF_DB_MAX_PAGES 32766
#define SKF_DB_OVERFLOW_INDEX_PAGES 4
#define SKF_DB_CACHE_SIZE_ENV "KVNE_VIEW_CACHE_SIZE_EV"
#define SKF_DB_ZFS_ENV "KELMANE_ZFS_OPTIMIZATION"

// ---- Transactions ----
#define DB_TRANS_NULL 0
#define DB_TRANS_WRITE 1
#define DB_TRANS_READ 2

// The layer's per-thread block: 16 bytes, zero-filled at creation.
typedef struct skiff_ostra_tls {
    stg_area_t *area;              // the block's own storage area (set by the thread library)
    int32_t tls_db_trans_state;    // the calling thread's transaction state
    int32_t pad;
} skiff_ostra_tls_t;

// The process-wide recursive mutex of the layer (kind 1: holds off raises while held).
extern kvthread_mutex_t skiff_ostra_mutex;

// Scope guard: unlocks the mutex it was handed (when not null) on leaving the scope, also by an
// exception. The caller locks the mutex before handing it over.
class Skiff_Subsys_Lock {
public:
    explicit Skiff_Subsys_Lock(kvthread_mutex_t *mutex) : mutex_(mutex) {}
    ~Skiff_Subsys_Lock()
    {
        if (mutex_ != nullptr)
            kvthread_mutex_unlock(mutex_);
    }
    Skiff_Subsys_Lock(const Skiff_Subsys_Lock &) = delete;
    Skiff_Subsys_Lock &operator=(const Skiff_Subsys_Lock &) = delete;

private:
    kvthread_mutex_t *mutex_;
};

extern int32_t skf_ostra_db_trans_state;   // process-wide transaction state
extern int db_state_modified_flag;         // set by every write-transaction start

tbs_status_t skf_db_trans_start(int write_flag);
// With check_flag 0 the state letter is neither looked at nor changed (the dump loader).
tbs_status_t skf_db_trans_start_int(int write_flag, int check_flag);
// 0, or 1008 when the engine refused the commit (the transaction is then rolled back).
tbs_status_t skf_db_trans_end(int write_flag);
// 0, or 1008 when the engine refused the rollback or the flush that follows it (both reported).
tbs_status_t skf_db_trans_abort(int write_flag);
void skf_db_trans_read_check(void);
void skf_db_trans_write_check(void);
skiff_ostra_tls_t *skiff_ostra_tls_get(void);
void skiff_ostra_tls_thread_destructor(void *block);

// ---- Open, close and error reporting ----
extern dt_task view_db_task;               // the engine task of every engine call
extern int skf_db_open;                    // the database is open
extern tbs_status_t skf_db_open_fail_st;   // result of the last skf_db_open_db
extern int db_cr_file_fd;                  // the configuration-record file, -1 when closed

// The page count after KVNE_VIEW_CACHE_SIZE_EV: its decimal value clamped to 64..32766 when it
// is set and reads as a number, else default_pages.
int skf_db_cache_pages(int default_pages);
// 0; 1023 wrong schema version; the status of a failed schema-file read; 1008. A failed engine
// open releases the task; a failed configuration-record file leaves the database open.
tbs_status_t skf_db_open_db(int quiet_flag, int pages);
tbs_status_t skf_db_close_db(void);
tbs_status_t skf_db_init_db(void);
tbs_status_t skf_db_read_schema(int *version);
tbs_status_t skf_db_mkdb_dir(void);
tbs_status_t skf_db_get_mtime(long *seconds);
tbs_boolean_t skiff_ostra_initialized(void);
// Prints the failure of an engine call (operation tag, object tag, engine status); always 1008.
tbs_status_t skf_ostra_err(const char *operation, const char *object, int status);

// ---- State file and idle sync ----
#define SKF_DB_IDLE_SECONDS 10

extern char db_state[3];                   // the letter (NUL for none), newline, NUL
extern FILE *db_state_file;                // the open state file, or null
extern rt_handle_t db_state_callback_pending;  // the scheduled idle sync, or the null handle

tbs_status_t skf_db_state_file_open(void);
// Writes the letter (0: none, which empties the file) at offset 0 and syncs it; on failure the
// letter in memory stays the old one.
tbs_status_t skf_db_state_change(int letter);
tbs_status_t skf_db_state_vexa(void);
tbs_status_t skf_db_state_file_close(void);
void skf_db_state_idle_callback(void *argument);
