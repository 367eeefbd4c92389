// Per-set currency: a set's current owner and current member read and set directly, moved
// between the current record and the sets, and cleared when their record is deleted.
#include "ct/currency.h"

#include "check_int.h"
#include "currency_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "set_int.h"

namespace {

// Reads a record (with the lock check, released at once): 0, 6 when it is deleted.
int read_live(db_address dba, char **slot)
{
    if (dio_read(dba, slot, 0) != 0)
        return db_status;
    if (r_deleted(*slot))
        return db_status = DT_DELETED;
    return 0;
}

// The stamp of the set in an owner record (0 when the set is not timestamped).
int owner_set_stamp(int si, db_address owner, uint32_t *stamp)
{
    *stamp = 0;
    // The task-wide switch goes on as soon as one set is stamped, so a set without a stamp can get
    // here. It keeps 0, and its owner is not read.
    if (!(db_global.sets[si].flags & DT_SET_STAMPED))
        return db_status = 0;
    char *slot = nullptr;
    if (read_live(owner, &slot) != 0)
        return db_status;
    r_owner_ptr op;
    if (r_gset(si, slot, &op) != 0)
        return db_status;
    *stamp = op.stamp;
    return 0;
}

// Reads a record at an address given by the caller, checking the address first.
int read_given(db_address dba, char **slot)
{
    // The address comes from outside the engine, so it is checked before dio_read uses it.
    if (check_dba(dba) != 0)
        return db_status;
    return read_live(dba, slot);
}

// Makes an owner record the set's current owner with no current member; owner_stamp is
// that record's update stamp, kept when record stamps are on.
int make_owner(int si, db_address owner, uint32_t owner_stamp)
{
    // The read that can fail comes before the first assignment, so an error leaves the set's old
    // currency whole.
    uint32_t set_stamp = 0;
    if (db_global.sets_stamped && owner_set_stamp(si, owner, &set_stamp) != 0)
        return db_status;
    db_global.curr_owner[si] = owner;
    // The old member belonged with the previous owner, so it cannot stay beside the new one.
    db_global.curr_member[si] = 0;
    // The stamp tables are allocated only while their switch is on, so each access needs this
    // test.
    if (db_global.records_stamped) {
        db_global.owner_stamps[si] = owner_stamp;
        db_global.member_stamps[si] = 0;
    }
    if (db_global.sets_stamped)
        db_global.set_stamps[si] = set_stamp;
    return db_status = 0;
}

// db_enter must come first, since nset_check looks the set up in the task and database it makes
// active. The index returned in si is task-wide and fits the per-set tables directly.
int enter_set(int set, int *si, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    return nset_check(set, si, nullptr);
}

}  // namespace

// Gathers owner, member and stamps into locals first and writes the currency tables only when
// every read has succeeded. A failure therefore leaves the set's previous owner and member in
// place.
int r_smem(const db_address *address, int si)
{
    db_address dba = *address;
    char *slot = nullptr;
    if (read_live(dba, &slot) != 0)
        return db_status;
    r_member_ptr mp;
    if (r_gmem(si, slot, &mp) != 0)
        return db_status;
    // A record can be of a member type and still be connected to no owner. There is then no owner
    // to make current, so the call fails.
    if (mp.owner == 0)
        return dberr_code(DT_E_NOT_CONNECTED, 346, "");
    // Taken before the owner is read, so that nothing depends on the member's slot after the next
    // read.
    uint32_t member_stamp = r_update_stamp(&db_global.records[r_rec_index(slot)], slot);
    uint32_t owner_stamp = 0, set_stamp = 0;
    if (db_global.records_stamped) {
        char *oslot = nullptr;
        if (read_live(mp.owner, &oslot) != 0)
            return db_status;
        owner_stamp = r_update_stamp(&db_global.records[r_rec_index(oslot)], oslot);
    }
    if (db_global.sets_stamped && owner_set_stamp(si, mp.owner, &set_stamp) != 0)
        return db_status;
    // Owner and member change together, so the pair always comes from one member pointer.
    db_global.curr_owner[si] = mp.owner;
    db_global.curr_member[si] = dba;
    if (db_global.records_stamped) {
        db_global.owner_stamps[si] = owner_stamp;
        db_global.member_stamps[si] = member_stamp;
    }
    if (db_global.sets_stamped)
        db_global.set_stamps[si] = set_stamp;
    return db_status = 0;
}

// Looks only at the current database's sets, because an address holds a file number counted within
// its database. Two databases whose system records both lie in their first file both give address
// 1, so clearing across databases would wipe currency of an unrelated record.
void curr_forget(db_address address)
{
    const dt_db_row *db = db_global.curr_db_row;
    // Set indexes are task-wide: with first_set 4 and set_count 3 the loop visits 4, 5 and 6.
    for (int si = db->first_set; si < db->first_set + db->set_count; ++si) {
        if (db_global.curr_owner[si] == address) {
            db_global.curr_owner[si] = 0;
            if (db_global.records_stamped)
                db_global.owner_stamps[si] = 0;
            if (db_global.sets_stamped)
                db_global.set_stamps[si] = 0;
        }
        if (db_global.curr_member[si] == address) {
            db_global.curr_member[si] = 0;
            if (db_global.records_stamped)
                db_global.member_stamps[si] = 0;
        }
    }
    if (db_global.curr_rec == address) {
        db_global.curr_rec = 0;
        // This stamp is a plain field and not a table, so it can be cleared without testing the
        // switch.
        db_global.curr_rec_stamp = 0;
    }
}

// With no current owner the caller gets address 0 and the error status, set directly without going
// through dberr_code.
int dt_csoget(int set, db_address *address, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    *address = db_global.curr_owner[si];
    return db_status = *address == 0 ? DT_E_NO_CURRENT_OWNER : 0;
}

int dt_csoset(int set, const db_address *address, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    if (address == nullptr) {
        db_global.curr_owner[si] = 0;
        db_global.curr_member[si] = 0;
        return db_status = 0;
    }
    // The record must exist, be undeleted and have the set's owner type before the currency is
    // touched, so a refused address leaves the set as it was.
    char *slot = nullptr;
    if (read_given(*address, &slot) != 0)
        return db_status;
    if (!set_is_owner_type(si, r_rec_index(slot)))
        return dberr_code(DT_E_NOT_OWNER_TYPE, 177, "");
    db_global.curr_owner[si] = *address;
    db_global.curr_member[si] = 0;
    return db_status = 0;
}

// A null address clears just the member and leaves the owner current. A real address goes through
// r_smem, which also replaces the owner with the one the record is connected to.
int dt_csmset(int set, const db_address *address, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    if (address == nullptr) {
        db_global.curr_member[si] = 0;
        return db_status = 0;
    }
    char *slot = nullptr;
    if (read_given(*address, &slot) != 0)
        return db_status;
    // Testing the type here gives this call its own message, 182, before r_smem looks for a member
    // pointer.
    if (set_member_row(si, r_rec_index(slot)) == nullptr)
        return dberr_code(DT_E_NOT_MEMBER_TYPE, 182, "");
    return r_smem(address, si);
}

int dt_setor(int set, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 302, "");
    char *slot = nullptr;
    if (read_live(dba, &slot) != 0)
        return db_status;
    if (!set_is_owner_type(si, r_rec_index(slot)))
        return dberr_code(DT_E_NOT_OWNER_TYPE, 303, "");
    // The stamp kept with the current record moves along with it; the stamp in the slot just read
    // is not used.
    return make_owner(si, dba, db_global.curr_rec_stamp);
}

// Copies the address and its stamp without reading the record, so a deleted owner is not noticed
// here. The set's own currency stays as it is.
int dt_setro(int set, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    if (db_global.curr_owner[si] == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 301, "");
    db_global.curr_rec = db_global.curr_owner[si];
    if (db_global.records_stamped)
        db_global.curr_rec_stamp = db_global.owner_stamps[si];
    return db_status = 0;
}

// The current record becomes the set's member, and r_smem makes its owner the current owner.
int dt_setmr(int set, dt_task *task, int db)
{
    int si = 0;
    if (enter_set(set, &si, task, db) != 0)
        return db_status;
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 307, "");
    char *slot = nullptr;
    if (read_live(dba, &slot) != 0)
        return db_status;
    if (set_member_row(si, r_rec_index(slot)) == nullptr)
        return dberr_code(DT_E_NOT_MEMBER_TYPE, 308, "");
    return r_smem(&dba, si);
}

int dt_setmo(int set_m, int set_o, dt_task *task, int db)
{
    int sm = 0, so = 0;
    // The first call has already entered the task and database, so the second set needs only its
    // number checked.
    if (enter_set(set_m, &sm, task, db) != 0 || nset_check(set_o, &so, nullptr) != 0)
        return db_status;
    db_address dba = db_global.curr_owner[so];
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 309, "");
    // The type of set_o's owner is known from the dictionary, so a mismatch is refused without
    // reading the record.
    if (set_member_row(sm, db_global.sets[so].owner) == nullptr)
        return dberr_code(DT_E_NOT_MEMBER_TYPE, 310, "");
    return r_smem(&dba, sm);
}

int dt_setoo(int set_t, int set_f, dt_task *task, int db)
{
    int st = 0, sf = 0;
    if (enter_set(set_t, &st, task, db) != 0 || nset_check(set_f, &sf, nullptr) != 0)
        return db_status;
    // Both owners are task-wide record type indexes, so comparing them directly is enough.
    if (db_global.sets[st].owner != db_global.sets[sf].owner)
        return dberr_code(DT_E_NOT_OWNER_TYPE, 304, "");
    db_address dba = db_global.curr_owner[sf];
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 305, "");
    return make_owner(st, dba, db_global.owner_stamps[sf]);
}
