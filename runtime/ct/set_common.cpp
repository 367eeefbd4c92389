// Helpers shared by the set operations: member rows of a set, owner types, and the record
// of slots read for update by one operation, so that every failure path releases them all.
#include "set_int.h"

#include "dio_int.h"
#include "error_int.h"

// The rows of one set lie together in the members table: with first_member 10 and member_count 3,
// rows 10 to 12 are searched.
const dt_member_row *set_member_row(int set_index, int rec_index)
{
    const dt_set_row *set = &db_global.sets[set_index];
    for (int i = 0; i < set->member_count; ++i) {
        const dt_member_row *m = &db_global.members[set->first_member + i];
        if (m->record == rec_index)
            return m;
    }
    return nullptr;
}

bool set_is_owner_type(int set_index, int rec_index)
{
    return db_global.sets[set_index].owner == rec_index;
}

int set_hold(set_holds *holds, db_address address, char **slot)
{
    // The limit follows the array in set_holds, and it is tested before the read so that no slot
    // is acquired that could not be recorded for release.
    const int cap = static_cast<int>(sizeof holds->address / sizeof holds->address[0]);
    if (holds->count >= cap)
        return dberr_code(DT_E_SYSTEM, 825, "too many records held");
    if (dio_read(address, slot, 1) != 0)
        return db_status;
    // Recorded only after the read succeeded, so set_release_all does not release a slot that was
    // never acquired.
    holds->address[holds->count++] = address;
    return 0;
}

int set_write(set_holds *holds, db_address address)
{
    for (int i = holds->count - 1; i >= 0; --i) {
        if (holds->address[i] != address)
            continue;
        // Closes the gap: with A, B, C held and B written, C moves to index 1 and the count
        // becomes 2.
        for (int j = i; j + 1 < holds->count; ++j)
            holds->address[j] = holds->address[j + 1];
        // The entry is dropped before the write, since either outcome ends the hold here; left in
        // the list, it would be released a second time by set_release_all.
        holds->count--;
        if (dio_write(address, nullptr, 1) != 0) {
            // The write's failure is kept, whatever dio_release does to db_status.
            int status = db_status;
            dio_release(address, 1);
            db_status = status;
        }
        return db_status;
    }
    return dberr_code(DT_E_SYSTEM, 826, "write of a record not held");
}

void set_release_all(set_holds *holds)
{
    int status = db_status;
    for (int i = holds->count - 1; i >= 0; --i)
        dio_release(holds->address[i], 1);
    holds->count = 0;
    db_status = status;
}
