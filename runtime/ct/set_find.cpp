// Walking a set: the first, last and next member of the current owner's chain, the
// membership test of the current record and the member count of the current owner.
#include "ct/set.h"

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "set_int.h"

namespace {

// The current owner's owner pointer, read with the lock check and released at once.
int owner_pointer(int si, int msg_none, int msg_type, r_owner_ptr *op)
{
    db_address odba = db_global.curr_owner[si];
    if (odba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, msg_none, "");
    char *slot = nullptr;
    if (dio_read(odba, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    if (!set_is_owner_type(si, r_rec_index(slot)))
        return dberr_code(DT_E_SYSTEM, msg_type, "");
    return r_gset(si, slot, op);
}

// A member that a chain leads to must belong to the owner and, when it follows another, point
// back to it: anything else is a damaged chain, which would otherwise lead a walk into another
// owner's members or round in a circle. prev 0: the first member.
int check_link(int si, db_address member, db_address owner, db_address prev)
{
    if (member == 0)
        return 0;
    // Read without the lock check: the walk itself takes no lock it did not need before.
    char *slot = nullptr;
    if (r_read_nolock(member, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return dberr_code(DT_E_SYSTEM, 388, "set chain leads to the deleted slot 0x%x", member);
    r_member_ptr mp;
    if (r_gmem(si, slot, &mp) != 0)
        return db_status;
    if (mp.owner != owner || mp.prev != prev)
        return dberr_code(DT_E_SYSTEM, 388,
                          "set chain leads from 0x%x to 0x%x, whose owner is 0x%x "
                          "and previous 0x%x",
                          prev != 0 ? prev : owner, member, mp.owner, mp.prev);
    return 0;
}

// Makes a member the current record and current member (0), or, for none, leaves the set
// without a current member (1).
int go_to(int si, db_address member, const r_owner_ptr *op, bool owner_walk)
{
    if (member == 0) {
        db_global.curr_member[si] = 0;
        return db_status = DT_END_OF_SET;
    }
    if (db_global.records_stamped) {
        char *slot = nullptr;
        if (dio_read(member, &slot, 0) != 0)
            return db_status;
        if (r_deleted(slot))
            return db_status = DT_DELETED;
        uint32_t stamp = r_update_stamp(&db_global.records[r_rec_index(slot)], slot);
        db_global.curr_rec_stamp = stamp;
        db_global.member_stamps[si] = stamp;
    }
    if (owner_walk && db_global.sets_stamped)
        db_global.set_stamps[si] =
            (db_global.sets[si].flags & DT_SET_STAMPED) ? op->stamp : 0;
    db_global.curr_rec = member;
    db_global.curr_member[si] = member;
    return db_status = 0;
}

int find_end(int set, bool last, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    r_owner_ptr op;
    if (owner_pointer(si, last ? 490 : 492, last ? 491 : 493, &op) != 0)
        return db_status;
    db_address end = last ? op.last : op.first;
    if (!last && check_link(si, end, db_global.curr_owner[si], 0) != 0)
        return db_status;
    return go_to(si, end, &op, true);
}

// The most members the set can have: the slots handed out in the files of its member types.
int member_capacity(int si, int64_t *most)
{
    const dt_set_row *set = &db_global.sets[si];
    *most = 0;
    auto file_of = [set](int i) {
        return db_global.records[db_global.members[set->first_member + i].record].file;
    };
    for (int i = 0; i < set->member_count; ++i) {
        int file = file_of(i);
        bool counted = false;
        for (int j = 0; j < i && !counted; ++j)
            counted = file_of(j) == file;
        if (counted)
            continue;
        int32_t next = 0;
        if (dio_pznext(file, &next) != 0)
            return db_status;
        *most += next - 1;
    }
    return 0;
}

}  // namespace

int dt_findfm(int set, dt_task *task, int db)
{
    return find_end(set, false, task, db);
}

int dt_findlm(int set, dt_task *task, int db)
{
    return find_end(set, true, task, db);
}

int dt_findnm(int set, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    if (db_global.curr_owner[si] == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 489, "");
    db_address cm = db_global.curr_member[si];
    if (cm == 0) {
        r_owner_ptr op;
        if (owner_pointer(si, 489, 493, &op) != 0)
            return db_status;
        if (check_link(si, op.first, db_global.curr_owner[si], 0) != 0)
            return db_status;
        return go_to(si, op.first, &op, true);
    }
    char *slot = nullptr;
    if (dio_read(cm, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    r_member_ptr mp;
    if (r_gmem(si, slot, &mp) != 0)
        return db_status;
    if (check_link(si, mp.next, mp.owner, cm) != 0)
        return db_status;
    return go_to(si, mp.next, nullptr, false);
}

int dt_ismember(int set, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 452, "");
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_rec, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    r_member_ptr mp;
    if (r_gmem(si, slot, &mp) != 0)
        return db_status;
    return db_status = mp.owner != 0 ? 0 : DT_END_OF_SET;
}

int dt_members(int set, int64_t *count, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    db_address odba = db_global.curr_owner[si];
    if (odba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 389, "");
    char *slot = nullptr;
    if (r_read_nolock(odba, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot))
        return db_status = DT_DELETED;
    if (!set_is_owner_type(si, r_rec_index(slot)))
        return dberr_code(DT_E_SYSTEM, 390, "");
    r_owner_ptr op;
    if (r_gset(si, slot, &op) != 0)
        return db_status;
    // A count the member files cannot hold comes from a damaged owner pointer: callers size
    // their walks and buffers by it.
    int64_t most = 0;
    if (member_capacity(si, &most) != 0)
        return db_status;
    if (op.count < 0 || op.count > most)
        return dberr_code(DT_E_SYSTEM, 388, "owner at 0x%x counts %d members, the files hold %lld",
                          odba, op.count, static_cast<long long>(most));
    *count = op.count;
    return db_status = 0;
}
