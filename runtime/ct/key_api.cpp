// The key calls of the engine: find, step, last, store and remove optional keys, read back
// the key value at the latest position, and put the key positions on the current record.
#include "ct/key.h"

#include <cstring>

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "key_int.h"
#include "memory_int.h"
#include "record_int.h"

namespace {

// A value buffer of a key's length: a small one on the stack, else from the heap.
struct key_buf {
    char small[256];
    char *heap = nullptr;
    char *p = small;
    ~key_buf() { d_free(&heap); }
    bool get(int len, int msgno)
    {
        if (len > static_cast<int>(sizeof small)) {
            heap = static_cast<char *>(d_alloc(static_cast<size_t>(len)));
            if (heap == nullptr) {
                dberr_code(DT_E_NO_MEMORY, msgno, "");
                return false;
            }
            p = heap;
        }
        return true;
    }
};

// Checks a field number of the call's database and sets the key work area for it.
int key_field(int64_t field, int *fi)
{
    if (nfld_check(field, nullptr, fi, nullptr, nullptr) != 0)
        return db_status;
    return key_init(*fi);
}

// The current record's update stamp, when record stamps are enabled.
void refresh_stamp()
{
    if (!db_global.records_stamped || db_global.curr_rec == 0)
        return;
    int saved = db_status;
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_rec, &slot, 0) == 0 && !r_deleted(slot))
        db_global.curr_rec_stamp = r_update_stamp(&db_global.records[r_rec_index(slot)], slot);
    db_status = saved;
}

// The record found by a step becomes the current record.
int make_current(int status, db_address dba)
{
    if (status == 0) {
        db_global.curr_rec = dba;
        refresh_stamp();
    }
    db_status = status;
    return status;
}

// Releases the current record read for update; status becomes the call's status.
int release_current(int status)
{
    dio_release(db_global.curr_rec, 1);
    db_status = status;
    return status;
}

// Reads the current record for update and checks that the field is one of its type's
// optional keys. msg: no current record, other type, not optional.
int optional_slot(int fi, char **slot, int msg_none, int msg_type, int msg_opt)
{
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, msg_none, "");
    const dt_field_row *f = &db_global.fields[fi];
    if (dio_read(db_global.curr_rec, slot, 1) != 0)
        return db_status;
    if (r_deleted(*slot))
        return release_current(DT_DELETED);
    if (r_rec_index(*slot) != f->record) {
        dio_release(db_global.curr_rec, 1);
        return dberr_code(DT_E_FIELD_NOT_IN_TYPE, msg_type, "");
    }
    if (f->flags / DT_FLD_OPTKEY_UNIT == 0) {
        dio_release(db_global.curr_rec, 1);
        return dberr_code(DT_E_NOT_OPTIONAL_KEY, msg_opt, "");
    }
    return 0;
}

// The record's value of a key field: a compound key in the form asked for, else its bytes.
void record_value(int fi, const char *slot, char *out, int stored)
{
    const dt_field_row *f = &db_global.fields[fi];
    if (f->type == 'k')
        key_bldcom(fi, slot + db_global.records[f->record].data_offset, out, stored);
    else
        memcpy(out, slot + f->offset, static_cast<size_t>(f->length));
}

// Writes the slot back, keeping a failure of the key work as the status.
int write_back(int status)
{
    if (dio_write(db_global.curr_rec, nullptr, 1) != 0 && status == 0)
        status = db_status;
    db_status = status;
    return status;
}

// Gets a value buffer of the field's length for the held current record; on failure the
// record is released and the failure kept as the status.
bool held_buf(key_buf *buf, int len, int msgno)
{
    if (buf->get(len, msgno))
        return true;
    release_current(db_status);
    return false;
}

// A key call that moves the field's position (mode for move) and makes the record found
// there current.
int key_move(int64_t field, dt_task *task, int db, int (*move)(int, db_address *), int mode)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    if (key_field(field, &fi) != 0)
        return db_status;
    db_address dba = 0;
    int s = move(mode, &dba);
    return make_current(s, dba);
}

// key_find on the key of the work area, set for field_index.
int find_in_work_area(int field_index, const void *value, db_address *address)
{
    const dt_field_row *f = key_wa.cfld_ptr;
    const void *v = value;
    key_buf buf;
    if (f->type == 'k') {
        if (!buf.get(f->length, 450))
            return db_status;
        key_convert(field_index, value, buf.p);
        v = buf.p;
    }
    db_address dba = 0;
    int s = key_locpos(v, &dba);
    if (s == 0 && address != nullptr)
        *address = dba;
    return s;
}

}  // namespace

int key_find(int field_index, const void *value, db_address *address)
{
    if (key_init(field_index) != 0)
        return db_status;
    return find_in_work_area(field_index, value, address);
}

int dt_keyfind(int64_t field, const void *value, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    if (key_field(field, &fi) != 0)
        return db_status;
    if (value == nullptr) {
        key_boundary(KEY_CLEAR, nullptr);
        refresh_stamp();
        db_status = 0;
        return 0;
    }
    // key_field set the work area for the field.
    db_address dba = 0;
    int s = find_in_work_area(fi, value, &dba);
    return make_current(s, dba);
}

int dt_keynext(int64_t field, dt_task *task, int db)
{
    return key_move(field, task, db, key_scan, KEY_NEXT);
}

int dt_keyprev(int64_t field, dt_task *task, int db)
{
    return key_move(field, task, db, key_scan, KEY_PREV);
}

int dt_keylast(int64_t field, dt_task *task, int db)
{
    return key_move(field, task, db, key_boundary, KEY_LAST);
}

int dt_keystore(int64_t field, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    if (key_field(field, &fi) != 0)
        return db_status;
    char *slot = nullptr;
    if (optional_slot(fi, &slot, 405, 406, 407) != 0)
        return db_status;
    const dt_field_row *f = &db_global.fields[fi];
    if (r_tstopt(f, slot) == DT_DUPLICATE)
        return release_current(0);
    key_buf buf;
    if (!held_buf(&buf, f->length, 451))
        return db_status;
    if (f->key == 'u') {
        record_value(fi, slot, buf.p, 0);
        int s = key_find(fi, buf.p, nullptr);
        if (s != DT_NOT_FOUND)
            return release_current(s == 0 ? DT_DUPLICATE : s);
    }
    record_value(fi, slot, buf.p, 1);
    int s = key_insert(fi, buf.p, db_global.curr_rec);
    if (s == 0)
        s = r_setopt(f, slot);
    return write_back(s);
}

int dt_keydel(int64_t field, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    if (key_field(field, &fi) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 187, "");
    char *slot = nullptr;
    if (optional_slot(fi, &slot, 187, 448, 449) != 0)
        return db_status;
    const dt_field_row *f = &db_global.fields[fi];
    if (r_tstopt(f, slot) != DT_DUPLICATE)
        return release_current(DT_NOT_FOUND);
    key_buf buf;
    if (!held_buf(&buf, f->length, 453))
        return db_status;
    record_value(fi, slot, buf.p, 1);
    int s = key_delete(fi, buf.p, db_global.curr_rec);
    if (s == 0)
        s = r_clropt(f, slot);
    return write_back(s);
}

int dt_keyread(void *buffer, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    const key_pos *pos = key_last_position();
    if (pos == nullptr || db_global.key_slot == nullptr ||
        (pos->state != KEY_ON && pos->state != KEY_BETWEEN && pos->state != KEY_REMEMBERED)) {
        db_status = DT_NO_KEY_POS;
        return db_status;
    }
    int fi = db_global.key_last - 1;
    const dt_field_row *f = &db_global.fields[fi];
    size_t len = static_cast<size_t>(f->length > 0 ? f->length : 0);
    const char *value = db_global.key_slot + KEY_SLOT_DATA;
    memset(buffer, 0, len);
    if (f->type == 'k')
        key_convert(fi, value, buffer);
    else if (f->type == 'c' && f->dims[0] != 0 && f->dims[1] == 0)
        strncpy(static_cast<char *>(buffer), value, len);
    else
        memcpy(buffer, value, len);
    db_status = 0;
    return 0;
}

int dt_curkey(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 443, "");
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_rec, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return dberr_code(DT_E_BAD_ADDRESS, 444, "");
    if (r_type(slot) >= db_global.curr_db_row->record_count)
        return dberr_code(DT_E_BAD_RECORD, 445, "");
    int rec = r_rec_index(slot);
    for (int k = 0; k < db_global.key_count; ++k) {
        key_pos *pos = &db_global.key_positions[k];
        const dt_field_row *f = &db_global.fields[pos->field];
        if (f->record != rec)
            continue;
        if (f->flags / DT_FLD_OPTKEY_UNIT != 0 && r_tstopt(f, slot) != DT_DUPLICATE)
            continue;
        record_value(pos->field, slot, pos->value, 1);
        pos->dba = db_global.curr_rec;
        pos->state = KEY_REMEMBERED;
    }
    db_status = 0;
    return 0;
}
