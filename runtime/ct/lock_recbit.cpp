// The record lock bit of the current record (bit 0x4000 of its slot's type word): testing,
// setting and clearing it, in the shared mode under a short R lock on its file when the task
// holds no write, intent or exclusive lock there.
#include "lock_client_int.h"

#include "ct/lock.h"
#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "task_int.h"

namespace {

bool shared()
{
    return db_global.open_mode == DT_MODE_SHARED;
}

// The task file of the current record: 0, or the status (no record: msg_none; file part out
// of range: msg_file).
int current_file(int msg_none, int msg_file, int *file)
{
    db_address a = db_global.curr_rec;
    if (a == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, msg_none, "");
    const dt_db_row *db = db_global.curr_db_row;
    int part = static_cast<int>(a >> 24);
    if (part >= db->file_count)
        return dberr_code(DT_E_SYSTEM, msg_file, "address %u", a);
    *file = db->first_file + part;
    return 0;
}

// Takes the short R lock on the file: 0, DT_NOT_GRANTED, or the failure.
int take_r(int file)
{
    lm_clear_requests();
    lm_request_raw(file, 'R');
    if (send_lock() != 0)
        return db_status;
    if (lock_reply_p->status != LM_GRANTED)
        return dberr_code(DT_NOT_GRANTED, 0, "");
    return lm_take_reply();
}

// Gives the R lock up: the file goes back to read when the task reads it, else it is freed.
int give_r(int file)
{
    lm_clear_requests();
    if (db_global.lm_files[file].state != 0) {
        lm_request_raw(file, 'r');
        return send_lock();
    }
    lm_free_file(file);
    return send_free();
}

bool writes(int file)
{
    return lmc_holds_write(file) || lmc_holds_excl(file);
}

int bit_of_current(int *bit)
{
    char word[2];
    if (dio_rrlb(db_global.curr_rec, word) != 0)
        return db_status;
    *bit = dt_get16(word) & DIO_LOCK_BIT;
    return 0;
}

}  // namespace

int dt_rlbtst(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 143, "");
    int bit = 0;
    if (bit_of_current(&bit) != 0)
        return db_status;
    rlb_status = bit ? DT_LOCKBIT_SET : DT_LOCKBIT_CLEAR;
    return db_status = rlb_status;
}

int dt_rlbset(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int file = 0;
    if (current_file(138, 139, &file) != 0)
        return db_status;
    bool took = shared() && !writes(file);
    if (took && take_r(file) != 0)
        return db_status;
    int bit = 0;
    int result = bit_of_current(&bit);
    if (result == 0)
        result = bit ? DT_LOCKBIT_SET : dio_wrlb(db_global.curr_rec, DIO_LOCK_BIT);
    if (took) {
        int given = give_r(file);
        if (result == 0 || result == DT_LOCKBIT_SET)
            result = given != 0 ? given : result;
    }
    rlb_status = result;
    return db_status = result;
}

int dt_rlbclr(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int file = 0;
    if (current_file(140, 141, &file) != 0)
        return db_status;
    bool took = false;
    if (shared()) {
        if (dio_in_transaction() && !writes(file))
            return dberr_code(DT_E_UNLOCKED_ACCESS, 142, "");
        took = !dio_in_transaction() && !writes(file);
    }
    if (took && take_r(file) != 0)
        return db_status;
    int result = dio_wrlb(db_global.curr_rec, 0);
    rlb_status = DT_LOCKBIT_CLEAR;
    if (took) {
        int given = give_r(file);
        if (result == 0)
            result = given;
    }
    return db_status = result;
}
