// Record deletion: dt_delete removes the current record once it owns no members and is
// connected in no set; dt_disdel first disconnects its members and the record itself from
// every set. Every currency item that named the record is cleared.
#include "ct/set.h"

#include "check_int.h"
#include "currency_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "set_int.h"

namespace {

// Every refusal comes before r_delrec, so a record that still has connections is left untouched.
// The address is held in a local because curr_forget clears curr_rec.
int delete_current()
{
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 77, "");
    char *slot = nullptr;
    if (dio_read(dba, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    const dt_db_row *db = db_global.curr_db_row;
    // r_type is numbered within the database: with record_count 5, types 0 to 4 pass. This must
    // hold before r_rec_index is used to index the task's record table.
    if (r_type(slot) >= db->record_count)
        return dberr_code(DT_E_BAD_RECORD, 79, "");
    int ri = r_rec_index(slot);
    // A field_count of -1 marks the system record type, whose record is made the starting current
    // record when the database opens.
    if (db_global.records[ri].field_count == -1)
        return dberr_code(DT_E_DELETE_SYSTEM, 80, "");
    // Running over all sets of the task is harmless, since ri is a task-wide index and sets of
    // other databases name other record types.
    for (int si = 0; si < db_global.set_count; ++si) {
        if (!set_is_owner_type(si, ri))
            continue;
        r_owner_ptr op;
        if (r_gset(si, slot, &op) != 0)
            return db_status;
        if (op.count != 0)
            return dberr_code(DT_E_OWNS_MEMBERS, 81, "");
    }
    for (int si = 0; si < db_global.set_count; ++si) {
        if (set_member_row(si, ri) == nullptr)
            continue;
        r_member_ptr mp;
        if (r_gmem(si, slot, &mp) != 0)
            return db_status;
        if (mp.owner != 0)
            return dberr_code(DT_E_IS_MEMBER, 82, "");
    }
    if (r_delrec(ri, dba) != 0)
        return db_status;
    // Currency is cleared only after the deletion succeeded; on failure the record stays current.
    curr_forget(dba);
    return db_status = 0;
}

// Currency of one set, saved across the disconnects of dt_disdel.
struct set_currency {
    db_address owner, member;
    uint32_t owner_stamp, member_stamp, set_stamp;
};

// Stamps that the task does not keep stay 0, as their tables may not exist.
set_currency save_set(int si)
{
    set_currency c{db_global.curr_owner[si], db_global.curr_member[si], 0, 0, 0};
    if (db_global.records_stamped) {
        c.owner_stamp = db_global.owner_stamps[si];
        c.member_stamp = db_global.member_stamps[si];
    }
    if (db_global.sets_stamped)
        c.set_stamp = db_global.set_stamps[si];
    return c;
}

// Puts a set's currency back; an item that named the record is cleared instead.
void restore_set(int si, const set_currency &c, db_address record)
{
    bool owner_gone = c.owner == record;
    // When the record was the owner, its members have been disconnected, so the saved member goes
    // too. When it was only the member, the owner stays current.
    bool member_gone = owner_gone || c.member == record;
    db_global.curr_owner[si] = owner_gone ? 0 : c.owner;
    db_global.curr_member[si] = member_gone ? 0 : c.member;
    if (db_global.records_stamped) {
        db_global.owner_stamps[si] = owner_gone ? 0 : c.owner_stamp;
        db_global.member_stamps[si] = member_gone ? 0 : c.member_stamp;
    }
    if (db_global.sets_stamped)
        db_global.set_stamps[si] = owner_gone ? 0 : c.set_stamp;
}

// Empties the set the record owns and takes the record out of the set it belongs to.
int disconnect_all(int si, db_address dba, int ri)
{
    if (set_is_owner_type(si, ri)) {
        db_global.curr_owner[si] = dba;
        db_global.curr_member[si] = 0;
        // The owner pointer is read anew on each pass because set_discon changes it. With three
        // members there are three disconnects, and the fourth read finds first 0 and ends the
        // loop.
        for (;;) {
            char *slot = nullptr;
            if (dio_read(dba, &slot, 0) != 0)
                return db_status;
            r_owner_ptr op;
            if (r_gset(si, slot, &op) != 0)
                return db_status;
            if (op.first == 0)
                break;
            db_global.curr_member[si] = op.first;
            // Only negative values count as failure; a positive status from set_discon does not
            // stop the work.
            if (set_discon(si) < 0)
                return db_status;
        }
        db_global.curr_rec = dba;
    }
    // Tested separately from the owner case, as one type may be both owner and member of a set.
    // The slot is read again because the disconnects above may have changed the record.
    if (set_member_row(si, ri) != nullptr) {
        char *slot = nullptr;
        if (dio_read(dba, &slot, 0) != 0)
            return db_status;
        r_member_ptr mp;
        if (r_gmem(si, slot, &mp) != 0)
            return db_status;
        if (mp.owner != 0) {
            // set_discon takes only the set index, so the owner and member it works on are set up
            // here first.
            db_global.curr_owner[si] = mp.owner;
            db_global.curr_member[si] = dba;
            if (set_discon(si) < 0)
                return db_status;
        }
    }
    return db_status = 0;
}

}  // namespace

int dt_delete(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    return delete_current();
}

// Disconnects the record set by set, then hands over to delete_current. Connections already
// removed are not put back if a later set fails.
int dt_disdel(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return db_status = DT_E_NO_CURRENT_RECORD;
    char *slot = nullptr;
    if (dio_read(dba, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    // These checks precede the first disconnect, so a record that may not be deleted keeps its
    // connections.
    const dt_db_row *db_row = db_global.curr_db_row;
    if (r_type(slot) >= db_row->record_count)
        return dberr_code(DT_E_BAD_RECORD, 79, "");
    int ri = r_rec_index(slot);
    if (db_global.records[ri].field_count == -1)
        return dberr_code(DT_E_DELETE_SYSTEM, 80, "");
    for (int si = db_row->first_set; si < db_row->first_set + db_row->set_count; ++si) {
        set_currency saved = save_set(si);
        int status = disconnect_all(si, dba, ri);
        // The record is made current again after each set, because delete_current finds it through
        // curr_rec. This and the restore run before the status test, so they also happen on
        // failure.
        db_global.curr_rec = dba;
        restore_set(si, saved, dba);
        if (status < 0)
            return db_status = status;
    }
    // Checks the connections once more, deletes the record and clears the currency items that
    // still name it.
    return delete_current();
}
