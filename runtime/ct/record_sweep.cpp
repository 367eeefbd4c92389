// The sweep of a data file for the records of several types in one pass (dt_recsweep): the
// slots looked at as the sequential scan by type looks at them, each page once between two
// records handed out, so that the read-ahead of runs reads the file in order.
#include "ct/sweep.h"

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "record_int.h"

namespace {

// At most this many types in one sweep.
const int kSweepTypes = 64;

}  // namespace

int dt_recsweep(const int *records, int count, dt_sweep_visitor visit, void *context,
                dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (count < 1 || count > kSweepTypes || records == nullptr || visit == nullptr)
        return dberr_code(DT_E_BAD_RECORD, 323, "");
    const dt_db_row *dbr = db_global.curr_db_row;
    // The type position of each record number, all in one file.
    int positions[kSweepTypes];
    int file_index = -1;
    for (int i = 0; i < count; i++) {
        int rec_index = 0;
        dt_record_row *rec = nullptr;
        if (nrec_check(records[i], &rec_index, &rec) != 0)
            return db_status;
        if (file_index >= 0 && rec->file != file_index)
            return dberr_code(DT_E_BAD_RECORD, 323, "");
        file_index = rec->file;
        positions[i] = rec_index - dbr->first_record;
    }
    int32_t next = 0;
    if (dio_pznext(file_index, &next) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[file_index];
    int file = file_index - dbr->first_file;
    for (int32_t s = 1; s < next;) {
        char *slot = nullptr;
        if (r_read_nolock(dba_make(file, s), &slot, 0) != 0)
            return db_status;
        // The slots that follow in the same page are looked at in the page found for the first,
        // up to the next record handed out: the visitor may move the cache.
        int32_t in_page = row->slots > 0 ? row->slots - (s - 1) % row->slots : 1;
        for (; in_page > 0 && s < next; --in_page, ++s, slot += row->slot_len) {
            int pos = r_type(slot);
            if (pos < 0 || r_own_address(slot) == 0)
                continue;
            int number = 0;
            for (int i = 0; i < count && number == 0; i++)
                if (positions[i] == pos)
                    number = records[i];
            if (number == 0)
                continue;
            const dt_record_row *rec = &db_global.records[dbr->first_record + pos];
            db_address dba = dba_make(file, s);
            r_scan_found(rec, pos, dba, slot);
            ++s;
            int rc = visit(context, number, dba);
            if (rc != 0)
                return rc;
            break;
        }
    }
    db_status = 0;
    return 0;
}
