// Task state of the engine: the record that holds everything one caller's work needs, the
// active task in db_global, the task table, the defaults and the switch between tasks.
//
// Contract: every engine routine works on the active task through db_global only. A task's
// own record is up to date only while the task is not active; task_switch copies the active
// state back before another task is switched in. The built-in task (Orgtask) is db_global
// itself and is never saved. Nothing here is locked: callers serialise all engine calls.
#pragma once

#include <cstdint>

#include "ct/dt.h"
#include "dict_int.h"
#include "list_int.h"

// Capacities (including the NUL) of the task's texts.
enum {
    DT_TEXT_CAP = 1025,       // user id, working directory, file names, directories
    DT_PATHLIST_CAP = 2050,   // dictionary and file path lists
    DT_TRANS_ID_CAP = 21,     // transaction id (at most 20 characters)
};

// Open-file table entry, indexed by descriptor number.
struct dt_ofile_entry {
    int32_t file;   // task file index, -1 = empty
    int16_t used;   // recently used flag of the clock
};

// Page-zero entry, one per file of the combined file table.
struct dt_pgzero_entry {
    int32_t dchain;   // delete chain head
    int32_t next;     // next slot (data) or node (key); 0 = not read yet
    int32_t stamp;    // stamp counter
    int32_t changed;  // 1 when the entry must be written
};

// Country table entry, indexed by the unsigned byte value of a character.
struct dt_country_entry {
    uint8_t out;    // mapped output character (stored, not used by comparison)
    uint8_t sort1;  // first sort character; 0 = sorts as itself
    uint8_t sort2;  // second sort character (ligature) or 0
    uint8_t sub;    // sub-sort value
};

// Open modes recorded in the task.
enum { DT_MODE_CLOSED = 0, DT_MODE_SHARED = 1, DT_MODE_EXCLUSIVE = 2 };

// Lock tables of the lock client (lock_client_int.h, lock_mgr_int.h).
struct lm_item;
struct lm_file_lock;
struct lm_packet;

struct dt_task_state {
    // --- lock-table mapping (lock table file unit) ---
    int32_t lockmap_fd;           // -1 when not mapped
    void *lockmap_addr;
    long lockmap_size;
    int64_t lm_version;           // the table's version at login

    int32_t open_mode;            // DT_MODE_*
    char user_id[DT_TEXT_CAP];    // DBUSERID
    char dict_path[DT_PATHLIST_CAP];  // DBDPATH
    char file_path[DT_PATHLIST_CAP];  // DBFPATH
    char work_dir[DT_TEXT_CAP];   // DBWDIR, ends in '/' when not empty
    char lockmgr_name[DT_TEXT_CAP];   // LOCKMGR
    char taf_name[DT_TEXT_CAP];   // activity file
    char tcf_name[DT_TEXT_CAP];   // journal catalogue
    char tjf_name[DT_TEXT_CAP];   // journal

    // --- transaction and recovery state (transaction, activity file and journal units) ---
    int32_t taf_fd;               // -1 when closed
    int32_t tjf_fd;               // -1 when closed
    int32_t tcf_fd;               // -1 when closed
    int32_t checkpoint_pending;
    // --- journal state (journal unit, journal_int.h) ---
    uint32_t tjf_tid;             // current journal transaction id, 0 when none is open
    int32_t tjf_active;           // the running transaction is journalled
    char *tjf_buf;                // append buffer: entries not yet written to the journal
    int32_t tjf_buf_end;          // bytes pending in it
    int32_t tjf_buf_size;
    int32_t tjf_block;            // file-system block size of the journal, 0 until known
    int32_t tjf_limit;            // checkpoint limit in bytes
    int16_t tjf_pairs[20][2];     // {file, catalogue slot} of the files the commit names
    int16_t tjf_pair_count;

    // --- key position state (key unit, key_int.h) ---
    int16_t key_count;
    struct key_pos *key_positions;    // one per task-wide key number
    char *key_slot;                   // copy of the key-file slot last visited
    char *key_moving;                 // entry moving up in a split
    int32_t key_buf_len;              // bytes of key_slot and key_moving
    int32_t key_last;                 // field index + 1 of the latest key operation, 0 none

    int32_t options;              // DT_OPT_* of ct/dt.h

    // --- overflow file state (overflow unit, overflow_int.h) ---
    int32_t o_in_use;             // changed pages have gone to the log in this transaction
    int32_t o_hdr_written;        // the log's header is written since the databases opened
    int32_t o_hdr_size;           // 6 + 1027 x n
    int32_t o_end;                // current end of the log
    struct o_filerec *o_recs;     // one per file of the task
    int16_t o_rec_count;
    // --- activity file state (activity file unit, taf_int.h) ---
    uint32_t taf_time;            // as last read or set
    int16_t taf_magic;            // as last read or set

    ll_list renames;              // pending renames (dt_rename entries)
    int16_t max_page_size;        // largest page size of the open databases
    db_address curr_rec;          // current record
    db_address *curr_owner;       // per set
    db_address *curr_member;      // per set
    int16_t overflow_file;        // index of the overflow file's row in the file table

    // Combined dictionary tables; the file table has one row more than file_count (overflow).
    dt_file_row *files;
    int16_t file_count;
    dt_pgzero_entry *pgzero;
    int16_t pgzero_count;
    dt_record_row *records;
    int16_t record_count;
    dt_set_row *sets;
    int16_t set_count;
    dt_member_row *members;
    int16_t member_count;
    dt_sort_row *sorts;
    int16_t sort_count;
    dt_field_row *fields;
    int16_t field_count;
    dt_keypart_row *keyparts;
    int16_t keypart_count;

    ll_list set_keys;             // set-key list (set unit)
    dt_errfn errfn;               // null = print
    dt_country_entry *country;    // null when absent
    int32_t country_loaded;
    char ctb_dir[DT_TEXT_CAP];    // CTBPATH

    uint32_t curr_rec_stamp;      // update stamp of the current record
    uint32_t *owner_stamps;       // per set, with record stamps
    uint32_t *member_stamps;      // per set, with record stamps
    uint32_t *set_stamps;         // per set, with set stamps
    int32_t records_stamped;      // some record type is timestamped
    int32_t sets_stamped;         // some set is timestamped

    int32_t curr_db;              // -1 when none
    dt_db_row *curr_db_row;
    int32_t default_db;           // -1 when none
    int16_t db_count;
    int16_t new_db_first;         // first database added by the running open
    dt_scan_pos *scans;           // one per database
    dt_scan_pos *curr_scan;
    dt_db_row *dbs;               // database table

    char trans_id[DT_TRANS_ID_CAP];   // empty when no transaction is active
    char overflow_dir[DT_TEXT_CAP];   // DBLOG, later the overflow file name

    int32_t lock_sleep;           // seconds between lock retries
    int32_t lock_wait;            // seconds to wait for a lock
    int32_t lockmgr_used;         // 1 in modes s and x
    // --- lock tables (lock client unit) ---
    int16_t *lm_ids;              // lock-manager file number per file (lock manager used)
    int16_t lm_id_count;
    lm_file_lock *lm_files;       // per file: lock state, exclusive and keep counts (mode s)
    int16_t lm_file_count;
    lm_item *lm_records;          // lock items per record type, set and field (mode s)
    int16_t lm_record_count;
    lm_item *lm_sets;
    int16_t lm_set_count;
    lm_item *lm_keys;             // key items (fields that are no key have an empty item)
    int16_t lm_key_count;
    lm_packet *lm_req;            // the task's lock request and free request (mode s)
    lm_packet *lm_free;
    int32_t lm_req_size, lm_free_size;   // their sizes in bytes
    int32_t lm_user;              // lock-manager user number
    int32_t lm_logged_in;
    int32_t lm_open_login;        // the running open made the login
    int32_t lm_open_files;        // files the running open registered

    dt_ofile_entry *ofiles;       // open-file table
    int32_t ofile_limit;          // open files allowed
    int32_t ofile_open;           // open files now
    int32_t ofile_hand;           // clock hand
    int32_t ofile_last;           // last index of the open-file table
    // --- page cache (cache unit): change stamp per file, as the lock manager last told it ---
    uint32_t *file_stamps;        // file_stamp_count entries, 0 at open
    int16_t file_stamp_count;

    int32_t taf_retry_ms;         // activity file retry delay
    int32_t taf_tries;
    char mode_letter;             // 's' shared, 'x' every other mode
};

// Process-wide state.
extern dt_task_state db_global;       // the active task
extern dt_task_state *Nembatask;      // handle of the task whose state is in db_global
extern dt_task_state *Orgtask;        // the built-in task (db_global itself)
extern dt_task_state **Db_task_table; // tasks made by dt_opentask, in creation order
extern int32_t task_count;
extern int32_t db_glob_init;          // 0 until the first API call set up the built-in task

// Sets a record to the defaults.
void taskinit(dt_task_state *task);
// Makes the named task active (task != null): 0, or -49 (message 272) for a null handle.
int task_switch(dt_task *task);
// Entry of every API call: sets up the process, switches the task and resolves the
// database number (DT_DB_TASK, DT_DB_DEFAULT or 0..count-1). Returns db_status.
int db_enter_call(int db, dt_task *task);
// db_enter_call, with the common case of a call on the active task's current default database
// (nothing to set up, switch or resolve) decided inline.
inline int db_enter(int db, dt_task *task)
{
    if (db == DT_DB_DEFAULT && task != nullptr && *task != nullptr && *task == Nembatask &&
        db_glob_init != 0 && db_global.default_db == db_global.curr_db &&
        db_global.curr_db >= 0 && db_global.curr_db < db_global.db_count) {
        db_status = 0;
        return 0;
    }
    return db_enter_call(db, task);
}
// True when the task's live state shows an open database (the active task is judged by
// db_global, any other by its own record).
bool dt_task_has_open(const dt_task_state *task);
