// Searching a key file: locate a value (or an exact value and address), the first and last
// entries of a key, and steps forward and back from a position.
#include <cstring>

#include "compare_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "key_int.h"
#include "key_node_int.h"

namespace {

// Compares (our key number, value[, address]) with the entry of a slot (in a node or a copy of
// one): key_cmp_entry, inlined into the searches.
inline int cmp_slot(const char *slot, const void *value, const db_address *address)
{
    int kn = dt_get16(slot + KEY_SLOT_NUMBER);
    if (key_wa.prefix != kn)
        return key_wa.prefix < kn ? -1 : 1;
    const char *entry = slot + KEY_SLOT_DATA;
    int d = key_wa.plan != nullptr && key_wa.plan->usable
                ? cmp_plan_compare(key_wa.plan, value, entry)
                : fldcmp(key_wa.cfld_ptr, value, entry);
    if (d != 0 || address == nullptr)
        return d;
    db_address e = dt_getu32(entry + key_wa.key_len);
    return ADDRcmp(address, &e);
}

inline int cmp_entry(const char *node, int i, const void *value, const db_address *address)
{
    return cmp_slot(kn_slot(node, i), value, address);
}

// Reads a node for searching; bad counts give -910 with msgno.
int read_node(int32_t node, const char **buf, int msgno)
{
    char *b = nullptr;
    if (dio_get(node, &b, 0) != 0)
        return db_status;
    int n = kn_count(b);
    if (n < 0 || n > key_wa.max_slots || (n == 0 && node != 1))
        return key_bad(msgno);
    *buf = b;
    return 0;
}

// Pushes a node onto the path: -910 (411) when the path has no room for it.
int push(key_pos *pos, int32_t node, int slot)
{
    if (pos->top + 1 >= pos->capacity)
        return key_bad(411);
    pos->top++;
    pos->path[pos->top].node = node;
    pos->path[pos->top].slot = static_cast<int16_t>(slot);
    return 0;
}

// The position has walked off the end of its key.
int past(key_pos *pos)
{
    pos->finger = false;
    pos->state = KEY_PAST;
    db_status = DT_NOT_FOUND;
    return db_status;
}

// The position takes the key slot buffer's entry when it belongs to our key.
int take_entry(key_pos *pos, db_address *address)
{
    if (dt_get16(db_global.key_slot + KEY_SLOT_NUMBER) != key_wa.prefix)
        return past(pos);
    return key_found(address);
}

}  // namespace

int key_bad(int msgno)
{
    return dberr_code(DT_E_KEY_FILE, msgno, "");
}

int key_cmp_entry(const char *node, int i, const void *value, const db_address *address)
{
    return cmp_entry(node, i, value, address);
}

void key_copy_slot(const char *node, int i)
{
    memcpy(db_global.key_slot, kn_slot(node, i), static_cast<size_t>(key_wa.slot_len));
}

void key_pos_from_slot()
{
    key_pos *pos = key_wa.curkey;
    memcpy(pos->value, db_global.key_slot + KEY_SLOT_DATA, static_cast<size_t>(key_wa.key_len));
    pos->dba = ks_addr(db_global.key_slot);
}

void key_copy_value(char *dst, const void *src)
{
    const dt_field_row *f = key_wa.cfld_ptr;
    size_t len = static_cast<size_t>(key_wa.key_len);
    if (f->type == 'c' && f->dims[0] != 0 && f->dims[1] == 0)
        strncpy(dst, static_cast<const char *>(src), len);
    else
        memcpy(dst, src, len);
}

void key_make_slot(char *slot, const void *value, db_address address)
{
    memset(slot, 0, static_cast<size_t>(key_wa.slot_len));
    dt_put16(slot + KEY_SLOT_NUMBER, key_wa.prefix);
    key_copy_value(slot + KEY_SLOT_DATA, value);
    dt_put32(slot + KEY_SLOT_DATA + key_wa.key_len, address);
}

int key_found(db_address *address)
{
    key_pos *pos = key_wa.curkey;
    key_pos_from_slot();
    pos->state = KEY_ON;
    if (address != nullptr)
        *address = pos->dba;
    db_status = 0;
    return 0;
}

namespace {

// Whether a locate may start at the leaf the position stands in: the position was left there
// by a locate, nothing changed the key files since (its path is still the tree's path), and the
// value lies after the leaf's first entry and not after its last. Every entry between those two
// lies in the leaf, so a descent from the root would reach the same leaf by the same path, and
// the entry it takes there is the one the search of the leaf takes.
// The leaf's first and last slots were copied when the position was left there; with nothing
// changed since, the copies are what the leaf holds.
bool from_finger(const key_pos *pos, const void *value, const db_address *exact)
{
    if (!pos->finger || pos->finger_count != dio_change_count || pos->top < 1 ||
        pos->top >= pos->capacity || (pos->state != KEY_ON && pos->state != KEY_BETWEEN) ||
        pos->finger_ends == nullptr)
        return false;
    const char *first = pos->finger_ends, *last = pos->finger_ends + key_wa.slot_len;
    return cmp_slot(first, value, exact) > 0 && cmp_slot(last, value, exact) <= 0;
}

// Leaves the position's finger in the leaf just searched (buf, holding n entries).
void set_finger(key_pos *pos, const char *buf, int n)
{
    pos->finger = false;
    if (n < 2 || pos->finger_ends == nullptr)
        return;
    size_t len = static_cast<size_t>(key_wa.slot_len);
    memcpy(pos->finger_ends, kn_slot(buf, 0), len);
    memcpy(pos->finger_ends + len, kn_slot(buf, n - 1), len);
    pos->finger = true;
    pos->finger_count = dio_change_count;
}

// Locate on the value alone (exact null) or on (value, *exact). out, when not null, receives
// the address of the entry the position took (the neighbour after a miss).
int locate(const void *value, const db_address *exact, db_address *out)
{
    key_pos *pos = key_wa.curkey;
    pos->value_absent = false;
    if (pos->capacity < 0)
        return key_bad(411);
    int32_t node = 1;
    if (from_finger(pos, value, exact))
        node = pos->path[pos->top].node;   // the path above the leaf stays as it is
    else
        pos->top = 0;
    pos->finger = false;
    int match_depth = -1, leaf_level = -1;
    const char *leaf = nullptr;
    int leaf_count = 0;
    bool found = false;
    int idx = 0;
    for (;;) {
        const char *buf = nullptr;
        if (read_node(node, &buf, 413) != 0)
            return db_status;
        pos->path[pos->top].node = node;
        int n = kn_count(buf);
        if (n == 0) {
            pos->path[0].slot = 0;
            return past(pos);
        }
        int low = 0, high = n - 1, mid = 0, d = 0;
        found = false;
        while (low <= high) {
            mid = (low + high) / 2;
            d = cmp_entry(buf, mid, value, exact);
            if (d < 0)
                high = mid - 1;
            else if (d > 0)
                low = mid + 1;
            else {
                found = true;
                break;
            }
        }
        if (found && exact == nullptr && !key_wa.unique)
            while (mid > 0 && cmp_entry(buf, mid - 1, value, nullptr) == 0)
                --mid;
        idx = found ? mid : (d > 0 ? mid + 1 : mid);
        int32_t child = kn_child(buf, idx);
        if (child == 0)
            return key_bad(415);
        pos->path[pos->top].slot = static_cast<int16_t>(idx);
        if (child == -1) {
            leaf_level = pos->top;
            leaf = buf;
            leaf_count = n;
        }
        if (found) {
            key_copy_slot(buf, idx);
            if (exact != nullptr || key_wa.unique)
                break;
            match_depth = pos->top;
        }
        if (child == -1) {
            if (!found && match_depth < 0)
                key_copy_slot(buf, idx > 0 ? idx - 1 : idx);
            break;
        }
        if (pos->top + 1 >= pos->capacity)
            return key_bad(411);
        if (child < 0)
            return key_bad(412);
        pos->top++;
        node = child;
    }
    if (match_depth >= 0) {
        pos->top = static_cast<int16_t>(match_depth);
        found = true;
    }
    if (found) {
        key_found(nullptr);
    } else {
        // The position remembers the value looked for (with the address given, or the lowest
        // address 0), not the neighbouring entry, so that it stands at the same place when it
        // is rebuilt after its key file changed; the key slot buffer holds the neighbour.
        key_copy_value(pos->value, value);
        pos->dba = exact != nullptr ? *exact : 0;
        pos->state = KEY_BETWEEN;
        pos->value_absent = exact == nullptr;
    }
    if (pos->top == leaf_level)
        set_finger(pos, leaf, leaf_count);
    if (out != nullptr)
        *out = ks_addr(db_global.key_slot);
    db_status = found ? 0 : DT_NOT_FOUND;
    return db_status;
}

// The end of a locate on the value alone that missed, for a position that stands there already:
// the key slot buffer takes the neighbouring entry of the leaf, as the locate leaves it.
int repeat_miss(db_address *out)
{
    key_pos *pos = key_wa.curkey;
    const char *buf = nullptr;
    if (read_node(pos->path[pos->top].node, &buf, 413) != 0)
        return db_status;
    int idx = pos->path[pos->top].slot;
    key_copy_slot(buf, idx > 0 ? idx - 1 : idx);
    if (out != nullptr)
        *out = ks_addr(db_global.key_slot);
    db_status = DT_NOT_FOUND;
    return db_status;
}

}  // namespace

bool key_miss_stands(const void *value, db_address address)
{
    const key_pos *pos = key_wa.curkey;
    if (pos->state != KEY_BETWEEN || !(pos->value_absent || (address != 0 && pos->dba == address)))
        return false;
    char copy[256];
    if (key_wa.key_len <= 0 || key_wa.key_len > static_cast<int>(sizeof copy))
        return false;
    key_copy_value(copy, value);
    return memcmp(copy, pos->value, static_cast<size_t>(key_wa.key_len)) == 0;
}

int key_locpos(const void *value, db_address *address)
{
    if (address != nullptr && *address != 0) {
        db_address exact = *address;
        return locate(value, &exact, nullptr);
    }
    if (key_miss_stands(value, 0))
        return repeat_miss(address);
    return locate(value, nullptr, address);
}

int key_boundary(int mode, db_address *address)
{
    key_pos *pos = key_wa.curkey;
    pos->finger = false;
    if (mode == KEY_CLEAR) {
        pos->state = KEY_NONE;
        pos->top = 0;
        db_status = 0;
        return 0;
    }
    pos->top = 0;
    int32_t node = 1;
    int rec = -1;
    for (;;) {
        const char *buf = nullptr;
        if (read_node(node, &buf, 425) != 0)
            return db_status;
        int n = kn_count(buf);
        pos->path[pos->top].node = node;
        int idx;
        int32_t child;
        if (mode == KEY_FIRST) {
            idx = 0;
            while (idx < n && kn_keyno(buf, idx) < key_wa.prefix)
                ++idx;
            if (idx < n && kn_keyno(buf, idx) == key_wa.prefix) {
                key_copy_slot(buf, idx);
                rec = pos->top;
            }
            child = kn_child(buf, idx);
        } else {
            idx = n - 1;
            while (idx >= 0 && kn_keyno(buf, idx) > key_wa.prefix)
                --idx;
            if (idx >= 0 && kn_keyno(buf, idx) == key_wa.prefix) {
                key_copy_slot(buf, idx);
                rec = pos->top;
            }
            child = kn_child(buf, idx + 1);
        }
        pos->path[pos->top].slot = static_cast<int16_t>(idx);
        if (child == -1)
            break;
        if (child <= 0)
            return key_bad(424);
        if (pos->top + 1 >= pos->capacity)
            return key_bad(411);
        pos->top++;
        node = child;
    }
    if (rec < 0) {
        pos->state = KEY_PAST;
        pos->top = 0;
        db_status = DT_NOT_FOUND;
        return db_status;
    }
    pos->top = static_cast<int16_t>(rec);
    key_pos_from_slot();
    pos->state = KEY_REMEMBERED;
    if (address != nullptr)
        *address = pos->dba;
    db_status = 0;
    return 0;
}

namespace {

// A step climbs from an exhausted node to its parent on the path; from the root it has
// passed the end.
int climb(key_pos *pos, const char **buf, int *n)
{
    if (pos->top == 0)
        return past(pos);
    pos->top--;
    int32_t node = pos->path[pos->top].node;
    if (node < 1)
        return key_bad(421);
    if (read_node(node, buf, 422) != 0)
        return db_status;
    *n = kn_count(*buf);
    return 0;
}

// Leaf-level step from the path's current entry (index already set for the step).
int step(key_pos *pos, bool next, db_address *address)
{
    pos->finger = false;
    const char *buf = nullptr;
    int32_t node = pos->path[pos->top].node;
    if (node < 1)
        return key_bad(416);
    if (read_node(node, &buf, 417) != 0)
        return db_status;
    int idx = pos->path[pos->top].slot;
    int n = kn_count(buf);
    if (idx < 0 || idx > n)
        return key_bad(418);
    int32_t child = kn_child(buf, idx);
    if (child != -1) {
        // Into the subtree at the index, then always the first (next) or last (previous)
        // child down to a leaf.
        for (;;) {
            if (child <= 0)
                return key_bad(419);
            if (read_node(child, &buf, 420) != 0)
                return db_status;
            n = kn_count(buf);
            if (push(pos, child, next ? 0 : n) != 0)
                return db_status;
            int32_t c = kn_child(buf, next ? 0 : n);
            if (c == -1)
                break;
            child = c;
        }
        idx = next ? 0 : n;
    }
    // In a leaf.
    if (next) {
        while (idx >= n) {
            if (climb(pos, &buf, &n) != 0)
                return db_status;
            idx = pos->path[pos->top].slot;
        }
    } else {
        --idx;
        pos->path[pos->top].slot = static_cast<int16_t>(idx);
        while (idx < 0) {
            if (climb(pos, &buf, &n) != 0)
                return db_status;
            idx = pos->path[pos->top].slot - 1;
            pos->path[pos->top].slot = static_cast<int16_t>(idx);
        }
        if (idx >= n)
            return key_bad(423);
    }
    pos->path[pos->top].slot = static_cast<int16_t>(idx);
    key_copy_slot(buf, idx);
    return take_entry(pos, address);
}

}  // namespace

int key_scan(int direction, db_address *address)
{
    key_pos *pos = key_wa.curkey;
    bool next = direction == KEY_NEXT;
    if (pos->state == KEY_NONE || pos->state == KEY_PAST)
        return key_boundary(next ? KEY_FIRST : KEY_LAST, address);
    if (pos->state == KEY_REMEMBERED) {
        // Rebuilt exactly on the remembered value and address (a remembered miss has the
        // address 0, which sorts before every entry of that value).
        db_address dba = pos->dba;
        char *value = db_global.key_moving;
        memcpy(value, pos->value, static_cast<size_t>(key_wa.key_len));
        int s = locate(value, &dba, nullptr);
        if (s != 0 && s != DT_NOT_FOUND)
            return s;
        if (pos->state == KEY_PAST) {
            // The key file is empty now.
            db_status = DT_NOT_FOUND;
            return db_status;
        }
    }
    if (pos->state == KEY_ON && next)
        pos->path[pos->top].slot++;
    return step(pos, next, address);
}
