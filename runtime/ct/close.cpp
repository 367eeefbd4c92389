// Database close: one database of a task or all of them. An active transaction is rolled
// back, the task's changed pages are written, and everything the open made for the closed
// databases is released; closing the last one returns the task to its defaults but for its
// settings and rename list.
#include "ct/trans.h"
#include "country_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "key_int.h"
#include "lock_trans_int.h"
#include "open_close_int.h"
#include "overflow_int.h"
#include "set_int.h"
#include "taf_int.h"
#include "task_int.h"

namespace {

void keep_first(int *first, int status)
{
    if (status != 0 && *first == 0)
        *first = status;
}

// Step 9 after closing everything.
void reset_task()
{
    db_global.curr_db = db_global.default_db = -1;
    db_global.curr_db_row = nullptr;
    db_global.curr_scan = nullptr;
    db_global.db_count = 0;
    db_global.lock_sleep = 1;
    db_global.lockmgr_used = 1;
    db_global.lm_logged_in = 0;
    db_global.o_in_use = db_global.o_hdr_written = 0;
    db_global.o_hdr_size = db_global.o_end = 0;
    db_global.file_count = db_global.record_count = db_global.field_count = 0;
    db_global.set_count = db_global.member_count = db_global.sort_count = 0;
    db_global.keypart_count = 0;
    db_global.key_count = 0;
    db_global.open_mode = DT_MODE_CLOSED;
    db_global.max_page_size = 0;
    db_global.curr_rec = 0;
    db_global.curr_rec_stamp = 0;
    db_global.records_stamped = db_global.sets_stamped = 0;
}

// Step 9 after closing one database: the numbers of the current and default database.
void renumber_after(int db)
{
    db_global.db_count--;
    if (db < db_global.curr_db)
        db_global.curr_db--;
    else if (db == db_global.curr_db)
        db_global.curr_db = 0;
    if (db < db_global.default_db)
        db_global.default_db--;
    else if (db == db_global.default_db)
        db_global.default_db = 0;
    db_global.curr_db_row = &db_global.dbs[db_global.curr_db];
    db_global.curr_scan = &db_global.scans[db_global.curr_db];
    db_global.curr_rec = db_global.curr_db_row->saved_record;
}

}  // namespace

int dt_iclose(dt_task *task, int db)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED && db_global.db_count == 0)
        return db_status = 0;
    if (db != -1 && (db < 0 || db >= db_global.db_count))
        return dberr_code(DT_E_BAD_DATABASE, 497, "");
    int first = 0;
    if (db_global.trans_id[0] != '\0')
        keep_first(&first, dt_trabort(nullptr));
    else
        keep_first(&first, dio_flush());
    keep_first(&first, dio_clear());

    bool all = db == -1 || db_global.db_count == 1;
    int first_file = all ? 0 : db_global.dbs[db].first_file;
    int file_count = all ? db_global.file_count : db_global.dbs[db].file_count;
    for (int file = first_file; file < first_file + file_count; file++)
        keep_first(&first, dio_close(file));
    if (all) {
        keep_first(&first, o_close());
        if (db_global.country_loaded)
            ctbl_free();
        taf_close();
    }
    tjf_close();
    if (db_global.lockmgr_used)
        lm_close(first_file, file_count, all);
    // The current record goes back into its row before the rows move.
    if (!all && db_global.curr_db >= 0)
        db_global.dbs[db_global.curr_db].saved_record = db_global.curr_rec;
    o_free(all ? -1 : db);
    key_close(all ? -1 : db);
    dio_iclose(all ? -1 : db);
    termfree(all ? -1 : db);
    sk_free();
    if (all) {
        dio_free();
        reset_task();
    } else {
        renumber_after(db);
    }
    if (Nembatask != Orgtask)
        *Nembatask = db_global;
    return db_status = first;
}

int dt_close(dt_task *task)
{
    return dt_iclose(task, -1);
}
