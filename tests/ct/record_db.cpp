// Test databases for the record tests: open and close without the engine's open sequence
// (settings, database row, dictionary, cache), and records laid out in new slots.
#include "record_db.h"

#include <cstring>

#include "country_int.h"
#include "dict_int.h"
#include "dio_int.h"
#include "env_int.h"
#include "key_int.h"
#include "record_int.h"
#include "task_int.h"
#include "ct/record.h"

namespace rectest {

namespace {

// Runs the setup calls in a fixed order, each only if the ones before it returned 0, so the first
// nonzero status is what the caller gets. Both open_db and open_again come through here, and the
// task must already exist.
int open_tables(test_db *db)
{
    if (db_enter(DT_DB_TASK, &db->task) != 0)
        return db_status;
    db_global.lockmgr_used = 0;
    db_global.mode_letter = 'x';
    int s = initenv();
    if (s == 0)
        s = ctb_init();
    if (s == 0)
        s = initdbt(db->name.c_str());
    if (s == 0)
        s = inittab();
    if (s == 0)
        s = renfiles();
    if (s == 0) {
        db_global.open_mode = DT_MODE_EXCLUSIVE;
        s = dio_init();
    }
    if (s == 0)
        s = key_open();
    return s;
}

}  // namespace

// The directory must not be empty, because its last character is examined. A dictionary that can't
// be written gives -1 before a task is opened, so a fresh test_db keeps its null task and close_db
// then does nothing.
int open_db(test_db *db, const dt_schema *schema, const std::string &dir, const char *name,
            bool init)
{
    db->dir = dir.back() == '/' ? dir : dir + "/";
    db->name = name;
    char err[256] = "";
    std::string path = db->dir + name + ".dbd";
    if (dt_dict_write_schema(path.c_str(), schema, err, sizeof err) != 0)
        return -1;
    int s = dt_opentask(&db->task);
    if (s == 0)
        s = dt_dbwdir(db->dir.c_str(), &db->task);
    if (s == 0)
        s = open_tables(db);
    if (s == 0 && init)
        s = dt_initialize(&db->task, 0);
    return s;
}

int open_again(test_db *db)
{
    return open_tables(db);
}

void close_only(test_db *db)
{
    if (db->task == nullptr || db_enter(DT_DB_TASK, &db->task) != 0)
        return;
    // A count of zero marks a database that is already closed, so a test may call close_only and
    // later let close_db run it again.
    if (db_global.db_count == 0)
        return;
    // Flushing has to come before clearing, or changed pages still in the cache would not reach
    // the files that open_again reads.
    dio_flush();
    dio_clear();
    for (int i = 0; i <= db_global.file_count; ++i)
        dio_close(i);
    if (db_global.country_loaded)
        ctbl_free();
    dio_iclose(-1);
    key_close(-1);
    termfree(-1);
    dio_free();
    db_global.curr_db = -1;
    db_global.default_db = -1;
    db_global.db_count = 0;
    db_global.open_mode = DT_MODE_CLOSED;
    db_global.max_page_size = 0;
    db_global.curr_rec = 0;
    db_global.curr_rec_stamp = 0;
}

void close_db(test_db *db)
{
    close_only(db);
    if (db->task != nullptr)
        dt_closetask(&db->task);
}

db_address make_record(int rec, const std::vector<unsigned char> &data)
{
    const dt_db_row *dbr = db_global.curr_db_row;
    const dt_record_row *row = &db_global.records[dbr->first_record + rec];
    int32_t slotno = 0;
    if (dio_pzalloc(row->file, &slotno) != 0)
        return 0;
    // The address holds the file's position within the database above bit 24 and the slot number
    // below it: file 1, slot 1 gives 0x01000001.
    db_address dba = (static_cast<db_address>(row->file - dbr->first_file) << 24) |
                     static_cast<db_address>(slotno);
    char *slot = nullptr;
    if (dio_read(dba, &slot, 1) != 0)
        return 0;
    // The slot may be a reused one, so the old record's bytes are wiped; this also leaves set
    // pointers and optional-key bits at zero.
    memset(slot, 0, static_cast<size_t>(row->slot_len));
    int16_t type = static_cast<int16_t>(rec);
    memcpy(slot + R_TYPE, &type, sizeof type);
    memcpy(slot + R_ADDR, &dba, sizeof dba);
    // Creation and update stamps start out equal. A type without stamps leaves curr_rec_stamp as
    // it was.
    if (row->flags & DT_REC_STAMPED) {
        int32_t stamp = 0;
        dio_pzsetts(row->file, &stamp);
        memcpy(slot + R_CSTAMP, &stamp, sizeof stamp);
        memcpy(slot + R_USTAMP, &stamp, sizeof stamp);
        db_global.curr_rec_stamp = static_cast<uint32_t>(stamp);
    }
    size_t n = static_cast<size_t>(row->slot_len - row->data_offset);
    // Surplus input is cut off and short input leaves zeros: 4 bytes given for a 10-byte data part
    // leave the last 6 zero.
    memcpy(slot + row->data_offset, data.data(), data.size() < n ? data.size() : n);
    // The keys of the new record that are not optional, as record creation stores them.
    for (int i = row->first_field; i < row->first_field + row->field_count; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n' || f->flags / DT_FLD_OPTKEY_UNIT != 0)
            continue;
        std::vector<char> value(static_cast<size_t>(f->length));
        // A compound key has no stored bytes to copy and is built from its parts in the data,
        // while a plain field's offset already counts from the slot start.
        if (f->type == 'k')
            key_bldcom(i, slot + row->data_offset, value.data(), 1);
        else
            memcpy(value.data(), slot + f->offset, value.size());
        if (key_insert(i, value.data(), dba) != 0) {
            dio_release(dba, 1);
            return 0;
        }
    }
    if (dio_write(dba, nullptr, 1) != 0)
        return 0;
    // Currency moves only after the write succeeds, so a failed call leaves curr_rec on the
    // earlier record.
    db_global.curr_rec = dba;
    return dba;
}

int data_len(int rec)
{
    const dt_record_row *row = &db_global.records[db_global.curr_db_row->first_record + rec];
    return row->slot_len - row->data_offset;
}

int field_at(int rec, int f)
{
    const dt_record_row *row = &db_global.records[db_global.curr_db_row->first_record + rec];
    // Stored offsets include the slot's header: with data starting at 20, a field at 24 is at 4
    // here.
    return db_global.fields[row->first_field + f].offset - row->data_offset;
}

}  // namespace rectest
