// Freeing locks: one item's files (a read lock given up, an exclusive lock given up or taken
// back to read, the cached pages written first), the one-item frees, freeing every lock of
// the task, and the items' state outside a transaction.
#include "lock_client_int.h"

#include "ct/lock.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "key_int.h"
#include "task_int.h"

namespace {

bool key_file(int file)
{
    return db_global.files[file].type == 'k';
}

// Common path of the three one-item frees. The two message numbers differ by kind of item, and
// both refusals leave the item and the file states untouched.
int free_item(lm_item *item, int msg_in_trans, int msg_unlocked)
{
    if (dio_in_transaction())
        return dberr_code(DT_E_FREE_IN_TRANSACTION, msg_in_trans, "");
    if (item->mode == 'f')
        return dberr_code(DT_E_UNLOCKED_ACCESS, msg_unlocked, "");
    int status = free_files(item);
    // The mode becomes 'f' even when the free failed, because the file counts have already been
    // lowered. A second free is then refused above instead of lowering them twice.
    item->mode = 'f';
    return db_status = status;
}

bool shared()
{
    return db_global.open_mode == DT_MODE_SHARED;
}

}  // namespace

// The item's mode must still be the one being given up, since it picks the read or the exclusive
// branch for each file. Changing it is left to the caller.
int free_files(lm_item *item)
{
    lm_clear_requests();
    int status = 0;
    bool flush = false;
    for (int k = 0; k < item->count; k++) {
        int file = item->files[k];
        lm_file_lock *fl = &db_global.lm_files[file];
        if (item->mode == 'r' && fl->state > 0) {
            fl->state--;
            // The state counts reading items: with two readers the first free takes it from 2 to 1
            // and the file stays locked, and the second reaches 0 and queues the free. An
            // exclusive lock still counted on the file holds the free back.
            if (fl->state == 0 && fl->excl == 0) {
                lm_free_file(file);
                if (key_file(file))
                    key_reset(file);
            }
        } else if (fl->excl == 0) {
            // Never wraps: a free without its lock is the caller's tables gone wrong.
            status = dberr_code(DT_E_LOCKS_INCONSISTENT, 767, "unbalanced free of %s",
                                db_global.files[file].name);
        } else if (--fl->excl == 0) {
            if (fl->state <= 0) {
                lm_free_file(file);
                flush = true;
                if (key_file(file))
                    key_reset(file);
            } else {
                // Other items still read the file, for example state 2 when the exclusive count
                // drops from 1 to 0, so the lock is lowered instead of freed.
                lm_request_raw(file, 'r');   // back to read
            }
        }
        if (item->keep) {
            if (--fl->keep < 0) {
                fl->keep = 0;
                status = dberr_code(DT_E_LOCKS_INCONSISTENT, 134, "");
            }
        }
    }
    // Cleared only after the loop, which tests the flag for every file.
    item->keep = 0;
    // What was written under the exclusive lock reaches the files before others may read.
    if (flush && dio_flush() != 0 && status == 0)
        status = db_status;
    int sent = send_lock();
    // The reply buffer is shared by the whole process, so its status is looked at only when this
    // call's request had entries.
    if (sent == 0 && db_global.lm_req->count > 0 && lock_reply_p->status != LM_GRANTED)
        sent = dberr_code(DT_E_SYSTEM, 125, "lock reply %d", lock_reply_p->status);
    if (status == 0)
        status = sent;
    // Sent even when an earlier step failed. The first failure is the one returned.
    int freed = send_free();
    if (status == 0)
        status = freed;
    return db_status = status;
}

void reset_locks()
{
    auto reset = [](lm_item *items, int rows) {
        for (int i = 0; items != nullptr && i < rows; i++) {
            if (items[i].keep) {
                items[i].mode = 'r';
                items[i].keep = 0;
            } else if (items[i].mode != 'x') {
                items[i].mode = 'f';
            }
        }
    };
    reset(db_global.lm_records, db_global.lm_record_count);
    reset(db_global.lm_sets, db_global.lm_set_count);
    reset(db_global.lm_keys, db_global.lm_key_count);
}

int lm_freeall()
{
    lm_clear_requests();
    for (int file = 0; file < db_global.lm_file_count && file < db_global.file_count; file++) {
        lm_file_lock *fl = &db_global.lm_files[file];
        if (fl->state == 0)
            continue;
        fl->state = 0;
        // A file with an exclusive lock loses its read, write or intent state here but stays out
        // of the free request.
        if (fl->excl == 0)
            lm_free_file(file);
    }
    int status = send_free();
    key_reset(db_global.file_count);
    reset_locks();
    return db_status = status;
}

int dt_recfree(int record, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    // In the exclusive modes this succeeds before the record type is looked up, so a wrong one is
    // not reported here.
    if (!shared())
        return db_status = 0;
    lm_item *item = lm_record_item(record, 111);
    return item == nullptr ? db_status : free_item(item, 130, 131);
}

int dt_setfree(int set, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (!shared())
        return db_status = 0;
    lm_item *item = lm_set_item(set, 110);
    return item == nullptr ? db_status : free_item(item, 132, 133);
}

int dt_keyfree(int64_t field, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (!shared())
        return db_status = 0;
    lm_item *item = lm_key_item(field, 127);
    return item == nullptr ? db_status : free_item(item, 128, 129);
}

int dt_freeall(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    // Tested before the mode, so a task with nothing open gets an error and not the quiet success
    // of the exclusive modes.
    if (db_global.open_mode == DT_MODE_CLOSED || db_global.db_count == 0)
        return dberr_code(DT_E_NOT_OPEN, 135, "");
    if (!shared())
        return db_status = 0;
    if (dio_in_transaction())
        return dberr_code(DT_E_FREE_IN_TRANSACTION, 136, "");
    return lm_freeall();
}
