// The lock client in transactions: the intent locks taken up to write locks before the
// commit point, the locks brought back at the end of a commit (kept ones read, the others
// freed), and the abort's freeing of every lock but the exclusive ones.
#include "lock_client_int.h"
#include "lock_trans_int.h"

#include "ct/dt.h"
#include "dio_int.h"
#include "error_int.h"
#include "key_int.h"
#include "task_int.h"

namespace {

// The test for the lock table pointer lets the callers index lm_files without a check of their
// own.
bool shared()
{
    return db_global.open_mode == DT_MODE_SHARED && db_global.lm_files != nullptr;
}

// A null table is skipped by the loop condition, and items in a mode other than 'i' stay as they
// are.
void items_upgrade(lm_item *items, int rows)
{
    for (int i = 0; items != nullptr && i < rows; i++)
        if (items[i].mode == 'i')
            items[i].mode = 'w';
}

void items_unkeep(lm_item *items, int rows)
{
    for (int i = 0; items != nullptr && i < rows; i++)
        items[i].keep = 0;
}

}  // namespace

int lm_commit_upgrade()
{
    if (!shared())
        return db_status = 0;
    lm_clear_requests();
    for (int f = 0; f < db_global.lm_file_count; f++)
        if (db_global.lm_files[f].state == LM_FILE_INTENT)
            lm_request_raw(f, 'w');
    // With no file in intent state nothing is sent, and the item tables are left untouched.
    if (db_global.lm_req->count == 0)
        return db_status = 0;
    lm_lock_reply *reply = lock_reply_p;
    reply->status = 0;
    reply->count = 0;
    if (send_lock() != 0)
        return db_status;
    // A refusal returns before any local state is changed, so the files are still in intent state
    // and the commit can be tried again.
    if (reply->status == LM_DENIED || reply->status == LM_TIMED_OUT)
        return dberr_code(DT_NOT_GRANTED, 0, "");
    if (reply->status != LM_GRANTED)
        return dberr_code(DT_E_SYSTEM, 124, "lock reply %d", reply->status);
    if (lm_take_reply() != 0)
        return db_status;
    // The tables follow only after the reply is taken in; done earlier, a failed send would leave
    // write locks recorded that were not granted.
    for (int f = 0; f < db_global.lm_file_count; f++)
        if (db_global.lm_files[f].state == LM_FILE_INTENT)
            db_global.lm_files[f].state = LM_FILE_WRITE;
    items_upgrade(db_global.lm_records, db_global.lm_record_count);
    items_upgrade(db_global.lm_sets, db_global.lm_set_count);
    items_upgrade(db_global.lm_keys, db_global.lm_key_count);
    return db_status = 0;
}

int lm_commit_end()
{
    if (!shared())
        return db_status = 0;
    lm_clear_requests();
    for (int f = 0; f < db_global.lm_file_count && f < db_global.file_count; f++) {
        lm_file_lock *fl = &db_global.lm_files[f];
        // No request and no free is made for an exclusive file; only the local state falls back to
        // the keep count.
        if (fl->excl > 0) {
            fl->state = fl->keep;
        } else if (fl->state == LM_FILE_WRITE || fl->state == LM_FILE_INTENT) {
            // With keep 2 a write-locked file gets state 2 and a request for 'r'; with keep 0 it
            // gets state 0 and is freed.
            fl->state = fl->keep;
            if (fl->keep > 0)
                lm_request_raw(f, 'r');
            else
                lm_free_file(f);
        } else if (fl->state > 0) {
            // A read-locked file needs no message while a kept lock remains: state 3 with keep 1
            // just becomes 1.
            fl->state = fl->keep;
            if (fl->keep == 0)
                lm_free_file(f);
        }
        fl->keep = 0;
    }
    // The frees are sent even when the lock request failed, and the tables are reset in either
    // case; the request's failure is the one reported first.
    int status = send_lock();
    int freed = send_free();
    reset_locks();
    key_reset(db_global.file_count);
    return db_status = status != 0 ? status : freed;
}

void lm_abort()
{
    if (!shared())
        return;
    for (int f = 0; f < db_global.lm_file_count; f++)
        db_global.lm_files[f].keep = 0;
    items_unkeep(db_global.lm_records, db_global.lm_record_count);
    items_unkeep(db_global.lm_sets, db_global.lm_set_count);
    items_unkeep(db_global.lm_keys, db_global.lm_key_count);
}

int lmc_freeall()
{
    if (!shared())
        return db_status = 0;
    return lm_freeall();
}
