// Disconnect: the set's current member leaves the chain of the set's current owner; it
// becomes the current record and its successor the current member.
#include "ct/set.h"

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "set_int.h"

namespace {

// Checks come first, then the neighbours, the owner and the member are written back in that order,
// and the current positions move last. With the chain A, B, C and B current, C.prev becomes A,
// A.next becomes C, the count drops from 3 to 2, B becomes the current record and C the current
// member.
int discon(int si, set_holds *holds)
{
    const dt_set_row *set = &db_global.sets[si];
    db_address odba = db_global.curr_owner[si];
    if (odba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 3, "");
    db_address mdba = db_global.curr_member[si];
    if (mdba == 0)
        return dberr_code(DT_E_NO_CURRENT_MEMBER, 4, "");
    char *mslot = nullptr;
    if (set_hold(holds, mdba, &mslot) != 0)
        return db_status;
    if (r_deleted(mslot))
        return db_status = DT_DELETED;
    r_member_ptr mp;
    if (r_gmem(si, mslot, &mp) != 0)
        return db_status;
    // A zero owner means the record is in no chain of this set, so its next and prev are not
    // followed.
    if (mp.owner == 0)
        return db_status = DT_E_NOT_CONNECTED;
    // The member must be in the current owner's chain; another owner's chain is never
    // rewritten through this owner's pointer.
    if (mp.owner != odba)
        return dberr_code(DT_E_NOT_CONNECTED, 820, "member of another owner");
    // The owner is held until its pointer is written back, because first, last, count and stamp
    // may all change below.
    char *oslot = nullptr;
    if (set_hold(holds, odba, &oslot) != 0)
        return db_status;
    if (r_deleted(oslot))
        return db_status = DT_DELETED;
    r_owner_ptr op;
    if (r_gset(si, oslot, &op) != 0)
        return db_status;

    // Both neighbours are read for update before either is written.
    char *nslot = nullptr, *pslot = nullptr;
    r_member_ptr np{}, pp{};
    if (mp.next != 0 && (set_hold(holds, mp.next, &nslot) != 0 || r_gmem(si, nslot, &np) != 0))
        return db_status;
    if (mp.prev != 0 && (set_hold(holds, mp.prev, &pslot) != 0 || r_gmem(si, pslot, &pp) != 0))
        return db_status;
    uint32_t next_stamp = 0;
    if (nslot != nullptr) {
        // The stamp is taken while the successor is still held, as set_write gives the slot up. It
        // is needed at the end, when the successor becomes the current member.
        next_stamp = r_update_stamp(&db_global.records[r_rec_index(nslot)], nslot);
        np.prev = mp.prev;
        if (r_pmem(si, nslot, &np) != 0 || set_write(holds, mp.next) != 0)
            return db_status;
    } else {
        // Without a successor the member was the last, so last moves back to its predecessor. For
        // a sole member both else branches run and leave first and last 0, an empty chain.
        op.last = mp.prev;
    }
    if (pslot != nullptr) {
        pp.next = mp.next;
        if (r_pmem(si, pslot, &pp) != 0 || set_write(holds, mp.prev) != 0)
            return db_status;
    } else {
        op.first = mp.next;
    }

    op.count--;
    if (set->flags & DT_SET_STAMPED) {
        // dba_file counts files within the database, and first_file turns that into the task's
        // file index: first_file 4 and file 1 give 5. The range test keeps the sum inside this
        // database's files.
        if (dba_file(odba) >= db_global.curr_db_row->file_count)
            return dberr_code(DT_E_SYSTEM, 5, "");
        int32_t stamp = 0;
        if (dio_pzsetts(db_global.curr_db_row->first_file + dba_file(odba), &stamp) != 0)
            return db_status;
        op.stamp = static_cast<uint32_t>(stamp);
    }
    if (r_pset(si, oslot, &op) != 0 || set_write(holds, odba) != 0)
        return db_status;

    db_address next = mp.next;
    uint32_t member_stamp = r_update_stamp(&db_global.records[r_rec_index(mslot)], mslot);
    // An all-zero member pointer marks the record as unconnected: set_connect refuses a record
    // whose owner is not 0, and dt_ismember tests the same field.
    r_member_ptr cleared{};
    if (r_pmem(si, mslot, &cleared) != 0 || set_write(holds, mdba) != 0)
        return db_status;

    // Reached only after every write succeeded, so a failure above leaves the current record and
    // current member where they were.
    db_global.curr_rec = mdba;
    db_global.curr_member[si] = next;
    if (db_global.records_stamped) {
        db_global.curr_rec_stamp = member_stamp;
        if (next != 0)
            db_global.member_stamps[si] = next_stamp;
    }
    if (db_global.sets_stamped && (set->flags & DT_SET_STAMPED))
        db_global.set_stamps[si] = op.stamp;
    // DT_END_OF_SET still means the member was disconnected; it tells the caller that no current
    // member is left.
    return db_status = next == 0 ? DT_END_OF_SET : 0;
}

}  // namespace

// The list starts zeroed, so its count is 0 before the first hold. After a success each hold has
// already been given up by set_write and the release finds nothing to do; after a failure it frees
// what remains.
int set_discon(int si)
{
    set_holds holds{};
    int status = discon(si, &holds);
    set_release_all(&holds);
    return db_status = status;
}

int dt_discon(int set, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    return set_discon(si);
}
