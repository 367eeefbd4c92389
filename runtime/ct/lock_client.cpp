// Locking: the mode change of one lock item and its merge into the task's lock request,
// dt_lock and its one-item forms, sending the request (with its busy, dead-user and
// checkpoint replies, within the task's lock wait), bringing the cache up to date with the
// reply, the per-file lock state, the status queries, the lock wait time-out and the pause.
#include "lock_client_int.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/select.h>

#include "check_int.h"
#include "ct/lock.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "lock_trans_int.h"
#include "memory_int.h"
#include "taf_int.h"
#include "task_int.h"

// Turns lock calls into one request to the lock manager and applies the answer to the task.
// dt_lock and its one-item forms end in lock_items, which changes each item's mode through
// process_lock, gathers the files in db_global.lm_req, sends them with send_lock, and has
// lm_take_reply settle the cache before account updates the per-file state. Outside shared mode
// these calls request nothing and the status queries report 'f'. lm_clear_requests has to come
// before a new request is gathered; files to release travel separately, through lm_free_file and
// send_free.
int rlb_status = 0;

namespace {

// Set when a file found no room in the request. send_lock then refuses the whole request, since a
// partial one would leave files unlocked that the items rely on.
bool request_overflow = false;

bool shared()
{
    return db_global.open_mode == DT_MODE_SHARED;
}

// Null outside shared mode, without an lm_files table and for a file out of range, so the
// lmc_holds_ queries answer false in those cases.
const lm_file_lock *file_lock(int file)
{
    if (!shared() || db_global.lm_files == nullptr || file < 0 || file >= db_global.lm_file_count)
        return nullptr;
    return &db_global.lm_files[file];
}

// The monotonic clock keeps a change of the system's time from shortening or prolonging a lock
// wait.
int64_t monotonic_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

bool static_file(int file)
{
    return (db_global.files[file].flags & DT_FILE_STATIC) != 0;
}

// One item of a dt_lock call: the item and the mode it had before the call.
struct changed_item {
    lm_item *item;
    char requested;
    // What a failed call puts back, and what account needs to recognise a read lock that became
    // exclusive.
    char before;
};

// The item a dt_lock number names in the current database.
lm_item *item_of(int number)
{
    const dt_db_row *db = db_global.curr_db_row;
    // The bases are tested from the highest down, so each test needs only a lower bound. Numbers
    // count within the current database; adding first_field or first_set gives the task-wide
    // index.
    if (number >= DT_KEYLOCK_BASE) {
        int n = number - DT_KEYLOCK_BASE;
        if (n >= db->field_count) {
            dberr_code(DT_E_BAD_FIELD, 109, "");
            return nullptr;
        }
        return &db_global.lm_keys[db->first_field + n];
    }
    if (number >= DT_SET_BASE) {
        int n = number - DT_SET_BASE;
        if (n >= db->set_count) {
            dberr_code(DT_E_BAD_SET, 110, "");
            return nullptr;
        }
        return &db_global.lm_sets[db->first_set + n];
    }
    if (number < DT_RECORD_BASE) {
        dberr_code(DT_E_BAD_NUMBER, 113, "");
        return nullptr;
    }
    lm_item *item = lm_record_item(number, 111);
    // lm_records and records run in parallel, so the item's offset in the one is its row in the
    // other.
    if (item != nullptr && static_file(db_global.records[item - db_global.lm_records].file)) {
        dberr_code(DT_E_STATIC_WRITE, 112, "");
        return nullptr;
    }
    return item;
}

// Per-file state after a granted call, by the item's new mode.
void account(const lm_item *item, char before)
{
    // A state of zero or more counts the items that read the file; LM_FILE_WRITE and
    // LM_FILE_INTENT are marks that replace the count. Exclusive items are counted apart, in excl.
    for (int k = 0; k < item->count; k++) {
        lm_file_lock *fl = &db_global.lm_files[item->files[k]];
        switch (item->mode) {
        case 'r':
            if (fl->state >= 0)
                fl->state++;
            break;
        case 'w':
            fl->state = LM_FILE_WRITE;
            break;
        case 'i':
            // A file already marked for writing keeps that stronger mark.
            if (fl->state >= 0)
                fl->state = LM_FILE_INTENT;
            break;
        case 'x':
            fl->excl++;
            // The item's read share moves over to excl: a file with state 2 and excl 0 ends with 1
            // and 1.
            if (before == 'r' && fl->state > 0)
                fl->state--;
            break;
        default:
            break;
        }
    }
}

int lock_items(int count, const dt_lock_item *items)
{
    if (items == nullptr && count > 0)
        return dberr_code(DT_E_NULL_POINTER, 763, "");
    // A zero-sized allocation may give null, which would read as lack of memory, so a call without
    // items still asks for one element.
    changed_item *changed = static_cast<changed_item *>(
        d_calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(changed_item)));
    if (changed == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 764, "");
    lm_clear_requests();
    int status = 0, n = 0;
    for (int i = 0; i < count && status == 0; i++) {
        lm_item *item = item_of(items[i].item);
        if (item == nullptr) {
            status = db_status;
            break;
        }
        // Taken before process_lock overwrites it. Only accepted items are recorded, as a refused
        // one keeps its mode.
        char before = item->mode;
        status = process_lock(item, items[i].mode);
        if (status == 0)
            changed[n++] = {item, items[i].mode, before};
    }
    lm_lock_reply *reply = lock_reply_p;
    // When the files are already covered nothing is sent, and this cleared reply is what the
    // checks below judge.
    reply->status = 0;
    reply->count = 0;
    if (status == 0 && db_global.lm_req->count > 0)
        status = send_lock();
    if (status == 0) {
        if (reply->status == LM_DENIED || reply->status == LM_TIMED_OUT)
            status = dberr_code(DT_NOT_GRANTED, 0, "");
        else if (reply->status != LM_GRANTED)
            status = dberr_code(DT_E_SYSTEM, 125, "lock reply %d", reply->status);
        else
            status = lm_take_reply();
    }
    if (status == 0) {
        // Must follow lm_take_reply, which asks whether the task held each file before this call.
        // Accounted for earlier, newly locked files would look held already and miss the check of
        // their cached blocks.
        for (int i = 0; i < n; i++) {
            bool seen = false;
            // An item named twice is accounted for once, from its first earlier mode to its final
            // one: 'r' and then 'w' on a free item counts as the write alone.
            for (int k = 0; k < i; k++)
                seen = seen || changed[k].item == changed[i].item;
            if (!seen && changed[i].requested != 'k')
                account(changed[i].item, changed[i].before);
        }
        if (reply->count > 0) {
            status = tjf_start();
            if (status == DT_E_JOURNAL)
                lmc_checkpoint();
        }
    }
    // Undone backwards, so an item named twice ends at the mode it had before the call: 'f' to 'r'
    // to 'w' goes back through 'r' to 'f'.
    if (status != 0)
        for (int i = n - 1; i >= 0; i--)
            changed[i].item->mode = changed[i].before;
    std::free(changed);
    return db_status = status;
}

// The key field of a field number: its index, or -1 with the status set (msgno: not a key).
int key_field(int64_t field, int msg_not_key)
{
    int fld = 0;
    dt_field_row *row = nullptr;
    if (nfld_check(field, nullptr, &fld, nullptr, &row) != 0)
        return -1;
    if (row->key == 'n') {
        dberr_code(DT_E_NOT_A_KEY, msg_not_key, "");
        return -1;
    }
    return fld;
}

int one_item(int number, const char *mode)
{
    if (mode == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 765, "");
    // Only the first character of mode counts; process_lock refuses one it does not know.
    dt_lock_item item = {number, mode[0]};
    return lock_items(1, &item);
}

}  // namespace

bool lmc_holds_any(int file)
{
    const lm_file_lock *fl = file_lock(file);
    // Both are needed: a file held only by exclusive items has state 0.
    return fl != nullptr && (fl->state != 0 || fl->excl > 0);
}

bool lmc_holds_excl(int file)
{
    const lm_file_lock *fl = file_lock(file);
    return fl != nullptr && fl->excl > 0;
}

bool lmc_holds_write(int file)
{
    const lm_file_lock *fl = file_lock(file);
    // An exclusive hold alone does not count here; lmc_holds_excl answers for that.
    return fl != nullptr && (fl->state == LM_FILE_WRITE || fl->state == LM_FILE_INTENT);
}

lm_item *lm_record_item(int record, int msgno)
{
    const dt_db_row *db = db_global.curr_db_row;
    int n = record - DT_RECORD_BASE;
    // A number below the base gives a negative n and is refused like one past the end.
    if (n < 0 || n >= db->record_count) {
        dberr_code(DT_E_BAD_RECORD, msgno, "");
        return nullptr;
    }
    return &db_global.lm_records[db->first_record + n];
}

lm_item *lm_set_item(int set, int msgno)
{
    const dt_db_row *db = db_global.curr_db_row;
    int n = set - DT_SET_BASE;
    if (n < 0 || n >= db->set_count) {
        dberr_code(DT_E_BAD_SET, msgno, "");
        return nullptr;
    }
    return &db_global.lm_sets[db->first_set + n];
}

lm_item *lm_key_item(int64_t field, int msg_not_key)
{
    int fld = key_field(field, msg_not_key);
    return fld < 0 ? nullptr : &db_global.lm_keys[fld];
}

void lm_clear_requests()
{
    db_global.lm_req->count = 0;
    db_global.lm_free->count = 0;
    request_overflow = false;
}

void lm_request_raw(int file, char mode)
{
    lm_packet *req = db_global.lm_req;
    lm_lock_entry *e = lm_lock_entries(req);
    // The manager knows files by ids of its own; lm_ids translates from the task's file index, and
    // lm_take_reply searches it the other way.
    int16_t id = db_global.lm_ids[file];
    for (int i = 0; i < req->count; i++) {
        if (e[i].file == id) {
            // Unlike lm_request_file, this replaces the mode outright, even by a weaker one, and
            // pays no heed to what the task already holds.
            e[i].type = mode;
            return;
        }
    }
    if (req->count >= req->capacity) {
        request_overflow = true;
        return;
    }
    e[req->count++] = {id, static_cast<int16_t>(mode)};
}

void lm_free_file(int file)
{
    lm_packet *fr = db_global.lm_free;
    int16_t *e = lm_free_entries(fr);
    int16_t id = db_global.lm_ids[file];
    for (int i = 0; i < fr->count; i++)
        if (e[i] == id)
            return;
    if (fr->count >= fr->capacity) {
        fr->count = fr->capacity + 1;   // refused by send_free
        return;
    }
    e[fr->count++] = id;
}

void lm_request_file(int file, char mode)
{
    lm_packet *req = db_global.lm_req;
    lm_lock_entry *e = lm_lock_entries(req);
    int16_t id = db_global.lm_ids[file];
    for (int i = 0; i < req->count; i++) {
        if (e[i].file != id)
            continue;
        // Merging only strengthens an entry: 'r' gives way to whatever comes, 'i' to 'w', and all
        // of them to 'x'. A file asked for with 'w' and then 'r' stays at 'w'.
        if (e[i].type == 'r')
            e[i].type = mode;
        else if (e[i].type == 'i' && mode == 'w')
            e[i].type = 'w';
        if (mode == 'x')
            e[i].type = 'x';
        return;
    }
    const lm_file_lock *fl = &db_global.lm_files[file];
    // An exclusive hold covers the other modes, so nothing has to be asked for.
    if (fl->excl > 0)
        return;
    // Only what goes beyond the present hold is sent. With state 2 another 'r' needs no request
    // while 'w' does; on a file marked for writing only 'x' does.
    bool add = fl->state == 0 || (fl->state > 0 && (mode == 'w' || mode == 'i' || mode == 'x')) ||
               (fl->state == LM_FILE_WRITE && mode == 'x') ||
               (fl->state == LM_FILE_INTENT && (mode == 'w' || mode == 'x'));
    if (!add)
        return;
    if (req->count >= req->capacity) {
        request_overflow = true;
        return;
    }
    e[req->count++] = {id, static_cast<int16_t>(mode)};
}

// Checks whether the item may go from its present mode to the one asked for, then merges its files
// into the request. Nothing is sent here. 'i', 'k' and 'w' need an open transaction, 'r' and 'x'
// do not, and a refusal leaves item->mode as it was.
int process_lock(lm_item *item, char mode)
{
    char cur = item->mode, next;
    bool in_trans = dio_in_transaction();
    item->prev = cur;
    switch (mode) {
    case 'i':
        if (!in_trans)
            return dberr_code(DT_E_UPDATE_OUTSIDE, 120, "");
        if (cur != 'f' && cur != 'r')
            return dberr_code(DT_E_ALREADY_LOCKED, 121, "");
        next = 'i';
        break;
    case 'k':
        if (!in_trans)
            return dberr_code(DT_E_UPDATE_OUTSIDE, 114, "");
        if (cur == 'f')
            return dberr_code(DT_E_UNLOCKED_ACCESS, 115, "");
        // 'k' changes no mode and requests no file. The keep mark is set once per item, so a
        // repeated 'k' does not raise the files' keep counts again; exclusive items are passed
        // over.
        if (cur != 'x' && !item->keep) {
            item->keep = 1;
            for (int k = 0; k < item->count; k++)
                db_global.lm_files[item->files[k]].keep++;
        }
        return db_status = 0;
    case 'r':
        if (cur != 'f')
            return dberr_code(DT_E_ALREADY_LOCKED, 116, "");
        next = 'r';
        break;
    case 'w':
        if (!in_trans)
            return dberr_code(DT_E_UPDATE_OUTSIDE, 117, "");
        // An item with intent 'i' may go on to 'w', which is the only mode that accepts it.
        if (cur != 'f' && cur != 'i' && cur != 'r')
            return dberr_code(DT_E_ALREADY_LOCKED, 118, "");
        next = 'w';
        break;
    case 'x':
        if (cur != 'f' && cur != 'r')
            return dberr_code(DT_E_ALREADY_LOCKED, 119, "");
        next = 'x';
        break;
    default:
        return dberr_code(DT_E_BAD_LOCK_VALUE, 122, "");
    }
    // Changed before the manager has agreed, so the caller has to put the old mode back if the
    // request fails, as lock_items does.
    item->mode = next;
    for (int k = 0; k < item->count; k++)
        lm_request_file(item->files[k], next);
    return db_status = 0;
}

int send_lock()
{
    lm_packet *req = db_global.lm_req;
    if (req == nullptr || req->count == 0)
        return db_status = 0;
    if (request_overflow)
        return dberr_code(DT_E_SYSTEM, 126, "");
    // A lock wait of zero or less still allows one second.
    int wait = db_global.lock_wait > 0 ? db_global.lock_wait : 1;
    int64_t until = monotonic_now() + wait;
    lm_lock_reply *reply = lock_reply_p;
    for (;;) {
        // Cleared on each round, so that the last try's answer cannot be taken for the new one.
        reply->status = 0;
        reply->count = 0;
        int code = lmc_lock(db_global.lm_user, req, db_global.lm_req_size, reply, lock_reply_size);
        if (code != 0)
            return dberr_code(code, 508, "");
        switch (reply->status) {
        case LM_RECOVER: {
            char name[TAF_NAME_CAP];
            lm_copy(name, sizeof name, lm_reply_name(reply));
            recover_dead_user(name);
            // The waiting task does the recovery itself, tells the manager it is done, and then
            // sends the same request again.
            code = lmc_recovered(db_global.lm_user);
            if (code != 0)
                return dberr_code(code, 509, "");
            break;
        }
        case LM_BUSY:
            nemba_sleep(db_global.lock_sleep, 0);
            break;
        case LM_CHECKPOINT: {
            int s = tjf_chkpoint();
            if (s != 0) {
                // The manager is told of the failure, but the caller gets the checkpoint's own
                // status even when that report fails too.
                code = lmc_recovery_failed(db_global.lm_user);
                if (code != 0)
                    dberr_code(code, 510, "");
                return db_status = s;
            }
            code = lmc_recovered(db_global.lm_user);
            if (code != 0)
                return dberr_code(code, 511, "");
            break;
        }
        default:
            // Whatever needs no retry ends the loop, a denial included; a return of 0 means only
            // that there is an answer, which the caller reads in reply->status.
            return db_status = 0;
        }
        // Every retry stays within the task's lock wait.
        if (monotonic_now() >= until) {
            // Running out of time is put into the reply instead of returned as an error, so
            // lock_items reports it as not granted, just like a denial.
            reply->status = LM_TIMED_OUT;
            reply->count = 0;
            return db_status = 0;
        }
    }
}

int send_free()
{
    lm_packet *fr = db_global.lm_free;
    if (fr == nullptr || fr->count == 0)
        return db_status = 0;
    // A count above the capacity is lm_free_file's sign that a file found no room. It is cleared
    // so that the next release starts afresh.
    if (fr->count > fr->capacity) {
        fr->count = 0;
        return dberr_code(DT_E_SYSTEM, 137, "");
    }
    int code = lmc_free(db_global.lm_user, fr, db_global.lm_free_size);
    if (code != 0)
        return dberr_code(code, 512, "");
    return db_status = 0;
}

int lm_take_reply()
{
    lm_lock_reply *reply = lock_reply_p;
    lm_reply_entry *e = lm_reply_entries(reply);
    dio_clrfile_cond_prep();
    for (int i = 0; i < reply->count; i++) {
        int file = -1;
        // The search ends at the first match, as file is then no longer negative; an id the task
        // does not know fails the whole reply.
        for (int f = 0; f < db_global.file_count && file < 0; f++)
            if (db_global.lm_ids[f] == e[i].file)
                file = f;
        if (file < 0)
            return dberr_code(DT_E_SYSTEM, 123, "lock-manager file %d", e[i].file);
        // A file the task already holds is only upgraded with the new counter. One it did not hold
        // may have been changed by others meanwhile, so its stamp decides about the cached blocks.
        if (lmc_holds_any(file))
            dio_upgrade_fdtm(file, reply->counter);
        else if (dio_clrfile_cond(file, e[i].stamp, reply->counter) != 0)
            return db_status;
    }
    return db_status = 0;
}

void nemba_sleep(int seconds, int microseconds)
{
    // select wants the microseconds below one million: 1 second and 2500000 microseconds become 3
    // seconds and 500000.
    while (microseconds >= 1000000) {
        seconds++;
        microseconds -= 1000000;
    }
    struct timeval tv = {seconds, microseconds};
    // A signal breaks select off with EINTR and the wait is resumed; on Linux tv then holds the
    // time left, so the pause does not start over.
    while (::select(0, nullptr, nullptr, nullptr, &tv) != 0 && errno == EINTR) {
    }
}

int dt_lock(int count, const dt_lock_item *items, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    // Outside shared mode the call succeeds before the items are looked at.
    if (!shared())
        return db_status = 0;
    return lock_items(count, items);
}

int dt_reclock(int record, const char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (!shared())
        return db_status = 0;
    return one_item(record, mode);
}

int dt_setlock(int set, const char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (!shared())
        return db_status = 0;
    return one_item(set, mode);
}

int dt_keylock(int64_t field, const char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (!shared())
        return db_status = 0;
    // key_field gives a task-wide index, while item_of expects one within the database and adds
    // first_field back. With first_field 40, index 43 is passed on as DT_KEYLOCK_BASE + 3.
    int fld = key_field(field, 107);
    if (fld < 0)
        return db_status;
    // Key items are numbered within their own database.
    return one_item(DT_KEYLOCK_BASE + fld - db_global.curr_db_row->first_field, mode);
}

int dt_timeout(int seconds, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED || db_global.db_count == 0)
        return dberr_code(DT_E_NOT_OPEN, 90, "");
    if (!shared())
        return db_status = 0;
    int code = lmc_settime(db_global.lm_user, seconds);
    if (code != 0)
        return dberr_code(code, 499, "");
    // Kept only once the manager has accepted it, so a refused value leaves send_lock's own
    // deadline unchanged.
    db_global.lock_wait = seconds;
    return db_status = 0;
}

int dt_reclstat(int record, char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (mode == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 766, "");
    int r = 0;
    dt_record_row *row = nullptr;
    if (nrec_check(record, &r, &row) != 0)
        return db_status;
    // The lock items are read only in shared mode; 's' stands for a static file, whose records
    // item_of refuses to lock.
    if (!shared())
        *mode = 'f';
    else if (static_file(row->file))
        *mode = 's';
    else
        *mode = db_global.lm_records[r].mode;
    return db_status = 0;
}

int dt_setlstat(int set, char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (mode == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 766, "");
    int s = 0;
    if (nset_check(set, &s, nullptr) != 0)
        return db_status;
    *mode = shared() ? db_global.lm_sets[s].mode : 'f';
    return db_status = 0;
}

int dt_keylstat(int64_t field, char *mode, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (mode == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 766, "");
    int fld = key_field(field, 108);
    if (fld < 0)
        return db_status;
    // For a key the static test looks at the file that holds the key, not at the record's file.
    if (!shared())
        *mode = 'f';
    else if (static_file(db_global.fields[fld].key_file))
        *mode = 's';
    else
        *mode = db_global.lm_keys[fld].mode;
    return db_status = 0;
}
