// Database open: the full and the incremental open of a task's databases, in every mode,
// with the recovery check (or, with the lock manager, the recovery it asks for), and the
// check of a user id used twice in the process.
//
// A failed open leaves the task as it was before the call (a full open has closed the
// earlier databases first): the rows it added are removed, the kept counts come back, and a
// cache it made is released so that the caller may set other cache sizes and try again.
#include <cstring>

#include "country_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "env_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "key_int.h"
#include "lock_trans_int.h"
#include "open_close_int.h"
#include "overflow_int.h"
#include "taf_int.h"
#include "task_int.h"

namespace {

// What a failed open puts back.
struct kept_values {
    int32_t open_mode;
    int16_t files, records, fields, sets, members, sorts, keyparts;
    int16_t max_page, db_count;
    int32_t curr_db, default_db;
    db_address curr_rec;
};

kept_values keep()
{
    kept_values k;
    k.open_mode = db_global.open_mode;
    k.files = db_global.file_count;
    k.records = db_global.record_count;
    k.fields = db_global.field_count;
    k.sets = db_global.set_count;
    k.members = db_global.member_count;
    k.sorts = db_global.sort_count;
    k.keyparts = db_global.keypart_count;
    k.max_page = db_global.max_page_size;
    k.db_count = db_global.db_count;
    k.curr_db = db_global.curr_db;
    k.default_db = db_global.default_db;
    k.curr_rec = db_global.curr_rec;
    return k;
}

void put_back(const kept_values &k)
{
    db_global.open_mode = k.open_mode;
    db_global.max_page_size = k.max_page;
    db_global.db_count = k.db_count;
    if (k.db_count == 0) {
        db_global.curr_db = db_global.default_db = -1;
        db_global.curr_db_row = nullptr;
        db_global.curr_scan = nullptr;
        db_global.curr_rec = 0;
        return;
    }
    db_global.curr_db = k.curr_db;
    db_global.default_db = k.default_db;
    db_global.curr_db_row = &db_global.dbs[k.curr_db];
    db_global.curr_scan = &db_global.scans[k.curr_db];
    db_global.curr_rec = k.curr_rec;
}

// Step 10: undoes a failed open from step 5 on.
void undo_open(const kept_values &k, bool cache_before, bool setup_done)
{
    int status = db_status;
    // The lock manager keeps nothing of a failed open: its login or its files go first.
    lm_open_failed(k.files);
    taf_close();
    db_global.open_mode = DT_MODE_CLOSED;
    for (int file = k.files; file < db_global.file_count; file++)
        dio_close(file);
    if (setup_done)
        o_free(-1);
    else
        o_close();
    if (k.db_count == 0 || db_global.db_count == 0) {
        dio_iclose(-1);
        termfree(-1);
    } else {
        for (int db = db_global.db_count - 1; db >= k.db_count; db--) {
            dio_iclose(db);
            termfree(db);
            db_global.db_count--;
        }
    }
    put_back(k);
    if (k.db_count > 0 && setup_done)
        o_setup();  // the earlier databases' log and overflow records again
    if (!cache_before)
        dio_free();
    db_status = status;
}

int mode_of(const char *mode)
{
    char letter = mode == nullptr ? 'x' : mode[0];
    switch (letter) {
    case 's':
        db_global.lockmgr_used = 1;
        db_global.mode_letter = 's';
        return 0;
    case 'x':
        if (mode != nullptr)
            db_global.lockmgr_used = 1;
        db_global.mode_letter = 'x';
        return 0;
    case 'c':
    case 'n':
    case 'o':
    case 't':
        db_global.lockmgr_used = 0;
        db_global.mode_letter = 'x';
        return 0;
    default:
        return dberr_code(DT_E_BAD_LOCK_VALUE, 93, "mode '%c'", letter);
    }
}

}  // namespace

int dupid_check()
{
    for (int i = 0; i < task_count; i++) {
        dt_task_state *t = Db_task_table[i];
        if (t == Nembatask || !dt_task_has_open(t))
            continue;
        if (std::strcmp(t->user_id, db_global.user_id) == 0)
            return dberr_code(DT_E_USER_ID_IN_USE, 94, "%s", db_global.user_id);
    }
    return 0;
}

int dopen(const char *names, const char *mode, int incremental)
{
    if (dupid_check() != 0)
        return db_status;
    if (!incremental && db_global.db_count > 0 && dt_iclose(nullptr, -1) != 0)
        return db_status;
    if (!incremental) {
        if (mode_of(mode) != 0)
            return db_status;
    } else {
        o_close();
    }
    if (!incremental) {
        if (initenv() != 0 || tjf_init() != 0)
            return db_status;
        db_global.checkpoint_pending = 0;
        if (ctb_init() != 0)
            return db_status;
        // The user id may only now be known.
        if (dupid_check() != 0)
            return db_status;
    }
    kept_values k = keep();
    bool cache_before = dio_cache_exists();
    int first_new_file = db_global.file_count;
    bool setup_done = false;
    db_global.lm_open_login = db_global.lm_open_files = 0;
    int status = initdbt(names);
    if (status == 0)
        status = inittab();
    if (status == 0)
        status = renfiles();
    if (status == 0 && db_global.lockmgr_used)
        status = lm_open_tables();
    if (status == 0)
        db_global.open_mode = db_global.mode_letter == 's' ? DT_MODE_SHARED : DT_MODE_EXCLUSIVE;
    if (status == 0)
        status = dio_init();
    if (status == 0 && !incremental)
        status = taf_open();
    if (status == 0) {
        if (db_global.lockmgr_used)
            status = lm_open_register(first_new_file);
        else if (mode == nullptr || mode[0] != 'c')
            status = recovery_check();
    }
    if (status == 0) {
        status = o_setup();
        setup_done = true;
    }
    if (status == 0)
        status = key_open();
    if (status != 0) {
        db_status = status;
        undo_open(k, cache_before, setup_done);
        return db_status;
    }
    return db_status = 0;
}

int dt_open(const char *names, const char *mode, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (names == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 756, "no database names");
    return dopen(names, mode, 0);
}

int dt_iopen(const char *names, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED || db_global.db_count == 0)
        return dberr_code(DT_E_NOT_OPEN, 91, "");
    if (db_global.trans_id[0] != '\0')
        return dberr_code(DT_E_IN_TRANSACTION, 92, "");
    if (names == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 756, "no database names");
    return dopen(names, "", 1);
}
