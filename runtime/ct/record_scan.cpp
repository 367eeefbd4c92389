// Sequential scan by record type: the slots of the type's file in slot order, from slot 1
// (dt_recfrst) or from the slot after the database's scan position (dt_recnext), and the
// scan position set from the current record (dt_recset).
#include "ct/record.h"

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "record_int.h"

namespace {

// Examines slots from..next-1 of the record type's file for a live record of the type; the
// first one becomes the current record and the scan position. 2 when there is none.
int scan_from(int rec_index, int32_t from)
{
    const dt_db_row *db = db_global.curr_db_row;
    const dt_record_row *rec = &db_global.records[rec_index];
    int pos = rec_index - db->first_record;
    int file = rec->file - db->first_file;
    int32_t next = 0;
    if (dio_pznext(rec->file, &next) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[rec->file];
    for (int32_t s = from < 1 ? 1 : from; s < next;) {
        char *slot = nullptr;
        if (r_read_nolock(dba_make(file, s), &slot, 0) != 0)
            return db_status;
        // The slots that follow in the same page are looked at in the page found for the first.
        int32_t in_page = row->slots > 0 ? row->slots - (s - 1) % row->slots : 1;
        for (; in_page > 0 && s < next; --in_page, ++s, slot += row->slot_len) {
            // A slot that holds no address of its own was never written: no record lies there.
            if (r_type(slot) != pos || r_own_address(slot) == 0)
                continue;
            r_scan_found(rec, pos, dba_make(file, s), slot);
            return 0;
        }
    }
    db_status = DT_NOT_FOUND;
    return db_status;
}

}  // namespace

void r_scan_found(const dt_record_row *rec, int pos, db_address dba, const char *slot)
{
    db_global.curr_rec = dba;
    db_global.curr_scan->record = static_cast<int16_t>(pos);
    db_global.curr_scan->address = dba;
    if (db_global.records_stamped)
        db_global.curr_rec_stamp = r_update_stamp(rec, slot);
    db_status = 0;
}

int dt_recfrst(int record, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int rec_index = 0;
    if (nrec_check(record, &rec_index, nullptr) != 0)
        return db_status;
    return scan_from(rec_index, 1);
}

int dt_recnext(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    const dt_scan_pos *scan = db_global.curr_scan;
    if (scan == nullptr || scan->record < 0)
        return dberr_code(DT_E_NO_CURRENT_TYPE, 337, "");
    // A position without an address (set with no current record) starts at slot 1.
    int32_t from = scan->address == 0 ? 1 : dba_slot(scan->address) + 1;
    return scan_from(db_global.curr_db_row->first_record + scan->record, from);
}

int dt_recset(int record, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int rec_index = 0;
    dt_record_row *rec = nullptr;
    if (nrec_check(record, &rec_index, &rec) != 0)
        return db_status;
    const dt_db_row *dbr = db_global.curr_db_row;
    // The position's address must lie in the type's file; without a current record the
    // null address counts as file 0.
    if (rec->file - dbr->first_file != dba_file(db_global.curr_rec))
        return dberr_code(DT_E_BAD_RECORD, 323, "");
    db_global.curr_scan->record = static_cast<int16_t>(rec_index - dbr->first_record);
    db_global.curr_scan->address = db_global.curr_rec;
    db_status = 0;
    return 0;
}
