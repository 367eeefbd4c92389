// Connect: the current record joins the chain of the set's current owner at the place the
// set order gives it (first, last, after the current member, or by its sort fields), and
// becomes the set's current member.
#include "ct/set.h"

#include "check_int.h"
#include "compare_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "set_int.h"

namespace {

// Compares the new member with another member over the smaller of their numbers of sort
// fields, in sort-row order, each with the typed comparison of the new member's field.
int sort_compare(int set, const char *new_slot, const char *other_slot)
{
    const dt_member_row *a = set_member_row(set, r_rec_index(new_slot));
    const dt_member_row *b = set_member_row(set, r_rec_index(other_slot));
    if (a == nullptr || b == nullptr)
        return 0;
    int n = a->sort_count < b->sort_count ? a->sort_count : b->sort_count;
    for (int k = 0; k < n; ++k) {
        const dt_field_row *fa = &db_global.fields[db_global.sorts[a->first_sort + k].field];
        const dt_field_row *fb = &db_global.fields[db_global.sorts[b->first_sort + k].field];
        int c = fldcmp(fa, new_slot + fa->offset, other_slot + fb->offset);
        if (c != 0)
            return c;
    }
    return 0;
}

// Sorted sets: the member after which the new one goes (0 = first), walking the chain from
// the first member to the first one that the new record sorts before.
int sorted_place(int set, const char *new_slot, const r_owner_ptr *op, bool descending,
                 db_address *after)
{
    db_address prev = 0;
    db_address at = op->first;
    for (int32_t steps = 0; at != 0; ++steps) {
        if (steps > op->count)
            return dberr_code(DT_E_SYSTEM, 822, "chain longer than its member count");
        char *slot = nullptr;
        if (dio_read(at, &slot, 0) != 0)
            return db_status;
        r_member_ptr mp;
        if (r_gmem(set, slot, &mp) != 0)
            return db_status;
        int c = sort_compare(set, new_slot, slot);
        if (descending ? c > 0 : c < 0)
            break;
        prev = at;
        at = mp.next;
    }
    *after = prev;
    return 0;
}

int connect(int si, set_holds *holds)
{
    const dt_set_row *set = &db_global.sets[si];
    db_address mdba = db_global.curr_rec;
    if (mdba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 192, "");
    db_address odba = db_global.curr_owner[si];
    if (odba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 193, "");
    char *mslot = nullptr;
    char *oslot = nullptr;
    if (set_hold(holds, mdba, &mslot) != 0 || set_hold(holds, odba, &oslot) != 0)
        return db_status;
    if (r_deleted(mslot) || r_deleted(oslot))
        return db_status = DT_DELETED;
    r_member_ptr mp;
    if (r_gmem(si, mslot, &mp) != 0)
        return db_status;
    if (mp.owner != 0)
        return dberr_code(DT_E_ALREADY_OWNED, 194, "");
    if (!set_is_owner_type(si, r_rec_index(oslot)))
        return dberr_code(DT_E_SYSTEM, 195, "");
    r_owner_ptr op;
    if (r_gset(si, oslot, &op) != 0)
        return db_status;
    mp.owner = odba;

    // Neighbours whose member pointers change.
    db_address before = 0, after = 0;
    char *bslot = nullptr, *aslot = nullptr;
    r_member_ptr bp{}, ap{};
    if (op.first == 0) {
        op.first = op.last = mdba;
        mp.prev = mp.next = 0;
    } else {
        char order = static_cast<char>(set->order);
        db_address place = db_global.curr_member[si];
        if (order == 'a' || order == 'd') {
            if (sorted_place(si, mslot, &op, order == 'd', &place) != 0)
                return db_status;
            order = 'n';
        } else if (order == 'l') {
            place = op.last;
            order = 'n';
        } else if (order == 'n') {
            // after the current member
        } else if (order != 'f') {
            return dberr_code(DT_E_SYSTEM, 196, "set order %d", set->order);
        }
        if (order == 'n' && place == 0)
            order = 'f';
        if (order == 'n') {
            // The new member goes after place, which must be in this owner's chain: a current
            // member of another owner would splice the record into a foreign chain.
            before = place;
            if (set_hold(holds, before, &bslot) != 0 || r_gmem(si, bslot, &bp) != 0)
                return db_status;
            if (bp.owner != odba)
                return dberr_code(DT_E_NOT_CONNECTED, 821, "current member of another owner");
            mp.prev = before;
            mp.next = bp.next;
            bp.next = mdba;
            after = mp.next;
        } else {
            mp.prev = 0;
            mp.next = op.first;
            after = op.first;
            op.first = mdba;
        }
        if (after != 0) {
            if (set_hold(holds, after, &aslot) != 0 || r_gmem(si, aslot, &ap) != 0)
                return db_status;
            ap.prev = mdba;
        } else {
            op.last = mdba;
        }
    }

    op.count++;
    if (set->flags & DT_SET_STAMPED) {
        if (dba_file(odba) >= db_global.curr_db_row->file_count)
            return dberr_code(DT_E_SYSTEM, 197, "");
        int32_t stamp = 0;
        if (dio_pzsetts(db_global.curr_db_row->first_file + dba_file(odba), &stamp) != 0)
            return db_status;
        op.stamp = static_cast<uint32_t>(stamp);
    }
    uint32_t member_stamp = r_update_stamp(&db_global.records[r_rec_index(mslot)], mslot);

    // Neighbours, then the owner, then the new member, each written back as it is done.
    if (bslot != nullptr && (r_pmem(si, bslot, &bp) != 0 || set_write(holds, before) != 0))
        return db_status;
    if (aslot != nullptr && (r_pmem(si, aslot, &ap) != 0 || set_write(holds, after) != 0))
        return db_status;
    if (r_pset(si, oslot, &op) != 0 || set_write(holds, odba) != 0)
        return db_status;
    if (r_pmem(si, mslot, &mp) != 0 || set_write(holds, mdba) != 0)
        return db_status;

    db_global.curr_member[si] = mdba;
    if (db_global.records_stamped)
        db_global.member_stamps[si] = member_stamp;
    if (db_global.sets_stamped)
        db_global.set_stamps[si] = (set->flags & DT_SET_STAMPED) ? op.stamp : 0;
    return db_status = 0;
}

}  // namespace

int set_connect(int si)
{
    set_holds holds{};
    int status = connect(si, &holds);
    set_release_all(&holds);
    return db_status = status;
}

int dt_connect(int set, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    if (nset_check(set, &si, nullptr) != 0)
        return db_status;
    return set_connect(si);
}
