// Update-stamp queries: the stamp of the current record, of a set's current owner and
// current member, and the set's own stamp in its current owner's owner pointer.
#include "ct/record.h"

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "record_int.h"

namespace {

// Reads a record's update stamp; a deleted record gives 6 and leaves *stamp unchanged.
int read_stamp(db_address dba, uint32_t *stamp, int bad_type_msg)
{
    char *slot = nullptr;
    // The caller's message number goes along with the read, so a record of the wrong type is
    // reported as 201, 203 or 205 depending on which query asked.
    if (r_read_live(dba, &slot, bad_type_msg) != 0)
        return db_status;
    *stamp = r_update_stamp(&db_global.records[r_rec_index(slot)], slot);
    db_status = 0;
    return 0;
}

}  // namespace

// The zero test comes before read_stamp because 0 stands for no current record and is not an
// address to read.
int dt_utscr(uint32_t *stamp, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 200, "");
    return read_stamp(db_global.curr_rec, stamp, 201);
}

// nset_check turns the caller's set number into si, the index into the per-set arrays of
// db_global, so it has to succeed before curr_owner is looked at.
int dt_utsco(int set, uint32_t *stamp, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    if (db_global.curr_owner[si] == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 202, "");
    return read_stamp(db_global.curr_owner[si], stamp, 203);
}

int dt_utscm(int set, uint32_t *stamp, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    if (db_global.curr_member[si] == 0)
        return dberr_code(DT_E_NO_CURRENT_MEMBER, 204, "");
    return read_stamp(db_global.curr_member[si], stamp, 205);
}

// Unlike the other queries this one does not use read_stamp: the value comes from the owner
// pointer stored inside the owner's slot. A set without DT_SET_STAMPED gives 0 with status 0, so a
// 0 here is not an error.
int dt_utscs(int set, uint32_t *stamp, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    dt_set_row *s = nullptr;
    if (nset_check(set, &si, &s) != 0)
        return db_status;
    if (db_global.curr_owner[si] == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 199, "");
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_owner[si], &slot, 0) != 0)
        return db_status;
    // The read succeeds for a deleted slot too, so deletion is tested here, before r_gset takes an
    // owner pointer out of it. *stamp is then left as it was.
    if (r_deleted(slot)) {
        db_status = DT_DELETED;
        return db_status;
    }
    r_owner_ptr op;
    if (r_gset(si, slot, &op) != 0)
        return db_status;
    *stamp = (s->flags & DT_SET_STAMPED) ? op.stamp : 0;
    db_status = 0;
    return 0;
}
