// Removing a database's rows from the task: its dictionary rows, per-set currency and
// stamps, its row of the database table and its scan position, with every index that a
// later database's rows hold lowered by the rows cut in front of it.
#include <cstring>

#include "dict_int.h"
#include "error_int.h"
#include "lock_tables_int.h"
#include "memory_int.h"
#include "task_int.h"

namespace {

// Returns 0 for an empty range or a table that was never made, so a database without, say, sort
// rows does not reach free_table, which reports a null table as an error. The count becomes an
// inclusive range: first 4 and count 3 cut rows 4 to 6 of the rows passed in.
int cut(void **table, int first, int count, int rows, size_t row_size)
{
    if (count <= 0 || *table == nullptr) {
        return 0;
    }
    return free_table(table, first, first + count - 1, rows, static_cast<int>(row_size));
}

// Puts the task back to having no database: the tables are freed, their counts set to 0 and the
// pointers into the database and scan tables cleared. The counts have to go with the tables,
// because loops over the rows are bounded by the counts alone.
void free_all()
{
    d_free(&db_global.files);
    d_free(&db_global.records);
    d_free(&db_global.fields);
    d_free(&db_global.sets);
    d_free(&db_global.members);
    d_free(&db_global.sorts);
    d_free(&db_global.keyparts);
    d_free(&db_global.curr_owner);
    d_free(&db_global.curr_member);
    d_free(&db_global.owner_stamps);
    d_free(&db_global.member_stamps);
    d_free(&db_global.set_stamps);
    d_free(&db_global.dbs);
    d_free(&db_global.scans);
    db_global.file_count = db_global.record_count = db_global.field_count = 0;
    db_global.set_count = db_global.member_count = db_global.sort_count = 0;
    db_global.keypart_count = 0;
    db_global.db_count = 0;
    db_global.overflow_file = 0;
    db_global.curr_db_row = nullptr;
    db_global.curr_scan = nullptr;
    // The open-file table itself stays allocated; its entries are only marked empty with -1, the
    // same mark that termfree uses for the files of a single database.
    if (db_global.ofiles != nullptr) {
        for (int i = 0; i <= db_global.ofile_last; i++) {
            db_global.ofiles[i].file = -1;
        }
    }
}

// Lowers the indexes that the rows of the databases after r hold.
void renumber_later(const dt_db_row *r)
{
    // Runs after the cut and after the counts were lowered. The first later row has by then moved
    // to the index where the cut rows began, so each loop starts at the removed database's own
    // first index. If records 4 to 6 were cut out of 10, the loop covers the new rows 4 to 6,
    // which were rows 7 to 9.
    for (int i = r->first_record; i < db_global.record_count; i++) {
        dt_record_row *rec = &db_global.records[i];
        rec->file = static_cast<int16_t>(rec->file - r->file_count);
        rec->first_field = static_cast<int16_t>(rec->first_field - r->field_count);
    }
    for (int i = r->first_field; i < db_global.field_count; i++) {
        dt_field_row *fld = &db_global.fields[i];
        fld->record = static_cast<int16_t>(fld->record - r->record_count);
        // Key number and key file mean something only on a key field. On a field marked 'n' they
        // are left as they are.
        if (fld->key != 'n') {
            fld->key_number = static_cast<int16_t>(fld->key_number - r->key_count);
            fld->key_file = static_cast<int16_t>(fld->key_file - r->file_count);
            // A compound key keeps the index of its first key-part row in offset, so it moves with
            // the key-part table. For other types offset is a byte position in the slot, which a
            // change of table rows must not touch.
            if (fld->type == 'k') {
                fld->offset = static_cast<int16_t>(fld->offset - r->keypart_count);
            }
        }
    }
    for (int i = r->first_set; i < db_global.set_count; i++) {
        dt_set_row *set = &db_global.sets[i];
        set->owner = static_cast<int16_t>(set->owner - r->record_count);
        set->first_member = static_cast<int16_t>(set->first_member - r->member_count);
    }
    for (int i = r->first_member; i < db_global.member_count; i++) {
        dt_member_row *mem = &db_global.members[i];
        mem->record = static_cast<int16_t>(mem->record - r->record_count);
        mem->first_sort = static_cast<int16_t>(mem->first_sort - r->sort_count);
    }
    // Sort rows point at both a field and a set, and each index is lowered by the count of its own
    // table.
    for (int i = r->first_sort; i < db_global.sort_count; i++) {
        dt_sort_row *sort = &db_global.sorts[i];
        sort->field = static_cast<int16_t>(sort->field - r->field_count);
        sort->set = static_cast<int16_t>(sort->set - r->set_count);
    }
    for (int i = r->first_keypart; i < db_global.keypart_count; i++) {
        dt_keypart_row *kp = &db_global.keyparts[i];
        kp->key_field = static_cast<int16_t>(kp->key_field - r->field_count);
        kp->part_field = static_cast<int16_t>(kp->part_field - r->field_count);
    }
}

}  // namespace

// Cuts one database, or everything when db is -1. The order matters: rows are cut with the old
// counts, then the counts are lowered, then the remaining indexes are corrected, and the
// database's own row goes last. The database count is left for the caller to lower.
int termfree(int db)
{
    if (db == -1) {
        free_all();
        return lm_cut_tables(nullptr);
    }
    if (db < 0 || db >= db_global.db_count || db_global.dbs == nullptr) {
        return dberr_code(DT_E_BAD_DATABASE, 707, "");
    }
    // A copy, not a reference: the database table is replaced by a new block further down, while
    // the first indexes and counts of the removed row are needed until the last call.
    const dt_db_row r = db_global.dbs[db];
    // The set table and the five per-set arrays run parallel, one element per set, so they are all
    // cut with this one row count.
    const int sets = db_global.set_count;
    // The file table is cut as having one row more than file_count, so the row behind the last
    // counted file is kept and moves down with the others. With 5 files and files 2 to 4 cut, 6
    // rows go in and the old rows 0, 1 and 5 remain.
    int status = cut(reinterpret_cast<void **>(&db_global.files), r.first_file, r.file_count,
                     db_global.file_count + 1, sizeof(dt_file_row));
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.records), r.first_record,
                     r.record_count, db_global.record_count, sizeof(dt_record_row));
    }
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.fields), r.first_field, r.field_count,
                     db_global.field_count, sizeof(dt_field_row));
    }
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.sets), r.first_set, r.set_count, sets,
                     sizeof(dt_set_row));
    }
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.members), r.first_member,
                     r.member_count, db_global.member_count, sizeof(dt_member_row));
    }
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.sorts), r.first_sort, r.sort_count,
                     db_global.sort_count, sizeof(dt_sort_row));
    }
    if (status == 0) {
        status = cut(reinterpret_cast<void **>(&db_global.keyparts), r.first_keypart,
                     r.keypart_count, db_global.keypart_count, sizeof(dt_keypart_row));
    }
    // Currency and stamps are indexed by set number, so the same range is cut from each array. If
    // one were left out, the later sets would read the values of other sets.
    void **per_set[] = {
        reinterpret_cast<void **>(&db_global.curr_owner),
        reinterpret_cast<void **>(&db_global.curr_member),
        reinterpret_cast<void **>(&db_global.owner_stamps),
        reinterpret_cast<void **>(&db_global.member_stamps),
        reinterpret_cast<void **>(&db_global.set_stamps),
    };
    // Element sizes in the order of per_set; the two lists must be changed together.
    const size_t per_set_size[] = {sizeof(db_address), sizeof(db_address), sizeof(uint32_t),
                                   sizeof(uint32_t), sizeof(uint32_t)};
    for (size_t i = 0; i < sizeof per_set / sizeof per_set[0] && status == 0; i++) {
        status = cut(per_set[i], r.first_set, r.set_count, sets, per_set_size[i]);
    }
    if (status != 0) {
        return status;
    }

    // The counts are lowered before renumber_later runs, since they bound its loops. With the old
    // counts it would run past the end of the shortened tables.
    db_global.file_count = static_cast<int16_t>(db_global.file_count - r.file_count);
    db_global.record_count = static_cast<int16_t>(db_global.record_count - r.record_count);
    db_global.field_count = static_cast<int16_t>(db_global.field_count - r.field_count);
    db_global.set_count = static_cast<int16_t>(db_global.set_count - r.set_count);
    db_global.member_count = static_cast<int16_t>(db_global.member_count - r.member_count);
    db_global.sort_count = static_cast<int16_t>(db_global.sort_count - r.sort_count);
    db_global.keypart_count = static_cast<int16_t>(db_global.keypart_count - r.keypart_count);
    renumber_later(&r);

    // The open-file table: entries of the cut files become empty, later files move down.
    int cut_end = r.first_file + r.file_count;
    if (db_global.ofiles != nullptr) {
        for (int i = 0; i <= db_global.ofile_last; i++) {
            dt_ofile_entry *e = &db_global.ofiles[i];
            // The entries still hold the old file numbers, so they are compared with the old
            // range. With first file 2 and 3 files, cut_end is 5: entries for files 2 to 4 become
            // empty and an entry for file 6 becomes 3. An empty entry holds -1 and matches neither
            // branch.
            if (e->file >= r.first_file && e->file < cut_end) {
                e->file = -1;
                e->used = 0;
                db_global.ofile_open--;
            } else if (e->file >= cut_end) {
                e->file -= r.file_count;
            }
        }
    }
    // Follows the same rule as the open-file entries: a number at or above the cut range moves
    // down by the files removed, a lower one stays.
    if (db_global.overflow_file >= cut_end) {
        db_global.overflow_file = static_cast<int16_t>(db_global.overflow_file - r.file_count);
    }

    // Later databases' first rows and key bases; then the database's own rows go.
    for (int i = db + 1; i < db_global.db_count; i++) {
        dt_db_row *later = &db_global.dbs[i];
        later->first_file = static_cast<int16_t>(later->first_file - r.file_count);
        later->first_record = static_cast<int16_t>(later->first_record - r.record_count);
        later->first_field = static_cast<int16_t>(later->first_field - r.field_count);
        later->first_set = static_cast<int16_t>(later->first_set - r.set_count);
        later->first_member = static_cast<int16_t>(later->first_member - r.member_count);
        later->first_sort = static_cast<int16_t>(later->first_sort - r.sort_count);
        later->first_keypart = static_cast<int16_t>(later->first_keypart - r.keypart_count);
        // The key base drops by the same key_count that renumber_later took from the key numbers
        // of the later fields, so the two keep agreeing.
        later->key_base = static_cast<int16_t>(later->key_base - r.key_count);
    }
    // The later rows were corrected in place first, at their old positions from db + 1 on; this
    // cut then moves them down by one. Both cuts use the database count that has not been lowered
    // yet, as the tables still have that many rows.
    status = free_table(reinterpret_cast<void **>(&db_global.dbs), db, db, db_global.db_count,
                        sizeof(dt_db_row));
    if (status == 0) {
        status = free_table(reinterpret_cast<void **>(&db_global.scans), db, db,
                            db_global.db_count, sizeof(dt_scan_pos));
    }
    // The rows moved: the caller lowers the database count and points the current row and
    // scan position at the database that becomes current.
    db_global.curr_db_row = nullptr;
    // Both pointers are cleared before the status is looked at, because free_table replaces the
    // blocks they point into. They must not be used until the caller has set them again.
    db_global.curr_scan = nullptr;
    if (status != 0) {
        return status;
    }
    // Gets the copied row, since the row in the table no longer exists and its index may now
    // belong to the next database.
    return lm_cut_tables(&r);
}
