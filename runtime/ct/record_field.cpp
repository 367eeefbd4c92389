// The field write, which keeps the field's key, its group's key and the sets sorted on it in
// step with the stored value, and the uniqueness check that runs before any field is written.
#include "record_int.h"

#include <cstring>

#include "compare_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "lock_client_int.h"
#include "memory_int.h"
#include "record_keys_int.h"
#include "record_sets_int.h"

namespace {

// A key field whose entry is in its key file: not optional, or its optional-key bit set.
bool key_stored(const dt_field_row *field, const char *slot)
{
    if (field->key == 'n')
        return false;
    if (field->flags / DT_FLD_OPTKEY_UNIT == 0)
        return true;
    return r_tstopt(field, slot) == DT_DUPLICATE;
}

// The nearest group field before a group element, or -1.
int enclosing_group(int field_index)
{
    for (int i = field_index - 1; i >= 0; --i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->type == 'g')
            return i;
        if (!(f->flags & DT_FLD_GROUPED))
            break;
    }
    return -1;
}

// Whether the record is connected in the set (a member type with an owner).
bool connected(int set, const char *slot, r_member_ptr *mp)
{
    int saved = db_status;
    const dt_set_row *s = &db_global.sets[set];
    bool member = false;
    for (int i = 0; i < s->member_count; ++i)
        if (db_global.members[s->first_member + i].record == r_rec_index(slot))
            member = true;
    if (!member)
        return false;
    if (r_gmem(set, slot, mp) != 0) {
        db_status = saved;
        return false;
    }
    return mp->owner != 0;
}

// The first sort row at or after `from` that sorts a set on the field in which the record
// is connected (mp: its member pointer there), or -1 when there is none.
int next_sorted(int field_index, const char *slot, int from, r_member_ptr *mp)
{
    for (int i = from; i < db_global.sort_count; ++i) {
        const dt_sort_row *sr = &db_global.sorts[i];
        if (sr->field == field_index && connected(sr->set, slot, mp))
            return i;
    }
    return -1;
}

// Shared mode: a changed sort field of a connected record needs a lock on (or a static file
// of) each owner's record type.
int check_sort_locks(int field_index, const char *slot)
{
    r_member_ptr mp;
    for (int i = next_sorted(field_index, slot, 0, &mp); i >= 0;
         i = next_sorted(field_index, slot, i + 1, &mp)) {
        int owner_file = db_global.records[db_global.sets[db_global.sorts[i].set].owner].file;
        if (!(db_global.files[owner_file].flags & DT_FILE_STATIC) && !lmc_holds_any(owner_file))
            return dberr_code(DT_E_UNLOCKED_ACCESS, 342, "");
    }
    return 0;
}

// Moves the record to its place by its new value in every set sorted on the field that it is
// connected in. Each disconnect and connect is checked; the first failure is returned with
// the set's currency put back, so that the caller can abort the transaction.
int move_in_sorted_sets(int field_index, const char *slot, db_address address)
{
    int status = 0;
    r_member_ptr mp;
    for (int i = next_sorted(field_index, slot, 0, &mp); i >= 0;
         i = next_sorted(field_index, slot, i + 1, &mp)) {
        int set = db_global.sorts[i].set;
        db_address owner = db_global.curr_owner[set];
        db_address member = db_global.curr_member[set];
        db_global.curr_owner[set] = mp.owner;
        db_global.curr_member[set] = address;
        int s = r_set_discon(set);
        if (s >= 0) {
            db_global.curr_rec = address;
            s = r_set_connect(set);
        }
        db_global.curr_owner[set] = owner;
        db_global.curr_member[set] = member;
        db_global.curr_rec = address;
        if (s < 0)
            return s;
        status = s;
    }
    return status;
}

// Removes the old entry of a key and inserts the new one.
int rekey(int field_index, const void *old_value, const void *new_value, db_address address,
          int msgno)
{
    int s = r_key_delete(field_index, old_value, address);
    if (s == DT_NOT_FOUND)
        return dberr_code(DT_E_KEY_FILE, msgno, "");
    if (s != 0)
        return s;
    return r_key_insert(field_index, new_value, address);
}

int pfld(int field_index, const dt_field_row *field, char *slot, const void *value,
         db_address address, bool group_rekey)
{
    const char *nv = static_cast<const char *>(value);
    char *stored = slot + field->offset;
    size_t len = static_cast<size_t>(field->length > 0 ? field->length : 0);
    db_status = 0;
    if (memcmp(stored, nv, len) == 0)
        return 0;
    bool changed = fldcmp(field, stored, nv) != 0;

    if (changed && (field->flags & DT_FLD_SORT) && db_global.open_mode == DT_MODE_SHARED) {
        int s = check_sort_locks(field_index, slot);
        if (s != 0)
            return s;
    }

    if (changed && key_stored(field, slot)) {
        int s = rekey(field_index, stored, nv, address, 343);
        if (s != 0)
            return s;
    }

    // The enclosing group's key: its old entry goes now, the new one after the store.
    int group = -1;
    if (group_rekey && changed && (field->flags & DT_FLD_GROUPED)) {
        int g = enclosing_group(field_index);
        if (g >= 0 && key_stored(&db_global.fields[g], slot)) {
            int s = r_key_delete(g, slot + db_global.fields[g].offset, address);
            if (s == DT_NOT_FOUND)
                return dberr_code(DT_E_KEY_FILE, 343, "");
            if (s != 0)
                return s;
            group = g;
        }
    }

    int status = 0;
    if (field->type == 'c' && field->dims[0] != 0 && field->dims[1] == 0) {
        strncpy(stored, nv, len);
        status = r_journal(slot, stored, static_cast<unsigned>(len), 30);
    } else if (field->type == 'c' && field->dims[0] == 0) {
        stored[0] = nv[0];
        status = r_journal(slot, stored, 1, 31);
    } else if (field->type == 'c') {
        memcpy(stored, nv, len);
        status = r_journal(slot, stored, static_cast<unsigned>(len), 38);
    } else if (field->type == 'g' && field->dims[0] == 0) {
        for (int i = field_index + 1; i < db_global.field_count; ++i) {
            const dt_field_row *sub = &db_global.fields[i];
            if (!(sub->flags & DT_FLD_GROUPED))
                break;
            status = pfld(i, sub, slot, nv + (sub->offset - field->offset), address, false);
            if (status != 0)
                return status;
        }
    } else {
        memcpy(stored, nv, len);
        status = r_journal(slot, stored, static_cast<unsigned>(len), 32);
    }
    if (status != 0)
        return status;

    if (changed && (field->flags & DT_FLD_SORT)) {
        status = move_in_sorted_sets(field_index, slot, address);
        if (status < 0)
            return status;
    }

    if (group >= 0) {
        int s = r_key_insert(group, slot + db_global.fields[group].offset, address);
        if (s != 0)
            return s;
    }
    db_status = status;
    return status;
}

int chkfld(int field_index, const dt_field_row *field, const char *slot, const void *value)
{
    // Only a stored unique key, or a group holding one, can refuse a new value.
    if (field->type != 'g' && (field->key != 'u' || !key_stored(field, slot))) {
        db_status = 0;
        return 0;
    }
    const char *nv = static_cast<const char *>(value);
    char old[256];
    char *oldp = old;
    char *heap = nullptr;
    if (field->length > static_cast<int>(sizeof old)) {
        heap = static_cast<char *>(d_alloc(static_cast<size_t>(field->length)));
        if (heap == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 360, "");
        oldp = heap;
    }
    int status = 0;
    if (field->type == 'k') {
        r_bldnat(field_index, slot + db_global.records[field->record].data_offset, oldp);
    } else {
        memcpy(oldp, slot + field->offset, static_cast<size_t>(field->length > 0 ? field->length : 0));
    }
    // Equal bytes compare equal in every field type. A string given by a caller may end before
    // its field does, so strings compare through fldcmp alone.
    bool same = field->type != 'c' && field->length > 0 &&
                memcmp(oldp, nv, static_cast<size_t>(field->length)) == 0;
    if (!same && fldcmp(field, oldp, nv) != 0) {
        if (field->key == 'u' && key_stored(field, slot)) {
            db_address saved = db_global.curr_rec;
            uint32_t saved_stamp = db_global.curr_rec_stamp;
            int s = r_key_find(field_index, nv);
            db_global.curr_rec = saved;
            db_global.curr_rec_stamp = saved_stamp;
            if (s == 0)
                status = DT_DUPLICATE;
            else if (s != DT_NOT_FOUND)
                status = s;
        }
        if (status == 0 && field->type == 'g') {
            for (int i = field_index + 1; i < db_global.field_count && status == 0; ++i) {
                const dt_field_row *sub = &db_global.fields[i];
                if (!(sub->flags & DT_FLD_GROUPED))
                    break;
                status = chkfld(i, sub, slot, nv + (sub->offset - field->offset));
            }
        }
    }
    d_free(&heap);
    db_status = status;
    return status;
}

}  // namespace

int r_pfld(int field_index, const dt_field_row *field, char *slot, const void *value,
           db_address address)
{
    return pfld(field_index, field, slot, value, address, true);
}

int r_chkfld(int field_index, const dt_field_row *field, const char *slot, const void *value)
{
    if (r_deleted(slot) || r_rec_index(slot) != field->record)
        return dberr_code(DT_E_BAD_FIELD, 338, "");
    return chkfld(field_index, field, slot, value);
}
