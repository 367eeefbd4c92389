// Adding an entry to a key file: the entry goes into the leaf at its place; a node that fills
// up splits at its middle entry, which moves up into the parent; a full root splits into two
// new nodes and keeps only the middle entry, so that the root stays node 1. Every node that
// the splits need is allocated before anything changes.
#include <cstring>

#include "dio_int.h"
#include "error_int.h"
#include "invariant_int.h"
#include "key_int.h"
#include "key_node_int.h"

namespace {

// Gets a newly allocated node for update, emptied.
int get_new(int32_t node, char **buf)
{
    if (dio_get(node, buf, 1) != 0)
        return db_status;
    memset(*buf + KEY_NODE_COUNT, 0, static_cast<size_t>(db_global.files[key_wa.keyfile].page_size -
                                                           KEY_NODE_COUNT));
    return 0;
}

// Nodes that an insertion at the path's leaf will split: each full node from the leaf up,
// two for a full root.
int nodes_needed(const key_pos *pos, int *need)
{
    *need = 0;
    for (int level = pos->top; level >= 0; --level) {
        char *buf = nullptr;
        int32_t node = pos->path[level].node;
        if (node < 1)
            return key_bad(427);
        if (dio_get(node, &buf, 0) != 0)
            return db_status;
        if (kn_count(buf) < key_wa.max_slots - 1)
            break;
        *need += level == 0 ? 2 : 1;
    }
    return 0;
}

// Allocates n nodes; on failure the key file's page-zero entry is put back as it was, so
// that nothing is lost or leaked.
int allocate(int n, int32_t *nodes)
{
    dt_pgzero_entry saved = db_global.pgzero[key_wa.keyfile];
    for (int i = 0; i < n; ++i) {
        if (dio_pzalloc(key_wa.keyfile, &nodes[i]) != 0) {
            int s = db_status;
            db_global.pgzero[key_wa.keyfile] = saved;
            db_status = s;
            return s;
        }
    }
    return 0;
}

// Splits a full node other than the root into itself and new_node; the middle entry goes
// to the moving-entry buffer.
int split_node(char *buf, int32_t node, int32_t new_node)
{
    int max = key_wa.max_slots, m = key_wa.mid_slot, L = key_wa.slot_len;
    char *nb = nullptr;
    if (get_new(new_node, &nb) != 0)
        return db_status;
    memcpy(kn_slot(nb, 0), kn_slot(buf, m + 1), static_cast<size_t>(kn_tail_bytes(max, m + 1)));
    kn_set_count(nb, max - m - 1);
    memcpy(db_global.key_moving, kn_slot(buf, m), static_cast<size_t>(L));
    kn_set_count(buf, m);
    memset(kn_slot(buf, m) + 4, 0, static_cast<size_t>(kn_tail_bytes(max, m) - 4));
    int s = kn_journal(buf, node, buf + KEY_NODE_COUNT, 2, 8);
    int s2 = kn_journal(nb, new_node, nb + KEY_NODE_COUNT, kn_tail_bytes(max - m - 1, 0) + 2, 9);
    if (s == 0)
        s = s2;
    if (CT_INVARIANTS_ON && s == 0)
        s = key_check_pair(buf, node, db_global.key_moving, nb, new_node, 870);
    if (dio_touch(new_node) != 0)
        return db_status;
    return s;
}

// Splits the full root into two new nodes; the root keeps the middle entry alone.
int split_root(char *buf, int32_t left, int32_t right)
{
    int max = key_wa.max_slots, m = key_wa.mid_slot, L = key_wa.slot_len;
    char *lb = nullptr, *rb = nullptr;
    if (get_new(left, &lb) != 0)
        return db_status;
    if (get_new(right, &rb) != 0) {
        dio_unget(left);
        return db_status;
    }
    memcpy(kn_slot(lb, 0), kn_slot(buf, 0), static_cast<size_t>(kn_tail_bytes(m, 0)));
    kn_set_count(lb, m);
    memcpy(kn_slot(rb, 0), kn_slot(buf, m + 1), static_cast<size_t>(kn_tail_bytes(max, m + 1)));
    kn_set_count(rb, max - m - 1);
    memmove(kn_slot(buf, 0), kn_slot(buf, m), static_cast<size_t>(L));
    kn_set_child(buf, 0, left);
    memset(kn_slot(buf, 1), 0, static_cast<size_t>(kn_tail_bytes(max, 1)));
    kn_set_child(buf, 1, right);
    kn_set_count(buf, 1);
    int s = kn_journal(lb, left, lb + KEY_NODE_COUNT, kn_tail_bytes(m, 0) + 2, 10);
    int s2 = kn_journal(rb, right, rb + KEY_NODE_COUNT, kn_tail_bytes(max - m - 1, 0) + 2, 11);
    int s3 = kn_journal(buf, 1, buf + KEY_NODE_COUNT, kn_tail_bytes(1, 0) + 2, 12);
    s = s != 0 ? s : (s2 != 0 ? s2 : s3);
    if (CT_INVARIANTS_ON && s == 0 && key_check_node(buf, 1, 870) == 0)
        s = key_check_pair(lb, left, kn_slot(buf, 0), rb, right, 870);
    else if (CT_INVARIANTS_ON && s == 0)
        s = db_status;
    if (dio_touch(left) != 0 || dio_touch(right) != 0)
        return db_status;
    return s;
}

// Inserts the entry (all of it but its child) at index k of the node with right child R,
// splitting upwards as needed.
int insert_entry(key_pos *pos, const char *entry, int32_t right, const int32_t *fresh)
{
    int L = key_wa.slot_len;
    int used = 0;
    int level = pos->top;
    for (;;) {
        int32_t node = pos->path[level].node;
        int k = pos->path[level].slot;
        if (node < 1)
            return key_bad(427);
        char *buf = nullptr;
        if (dio_get(node, &buf, 1) != 0)
            return db_status;
        int n = kn_count(buf);
        if (n < 0 || n > key_wa.max_slots - 1 || (n == 0 && node != 1) || k < 0 || k > n) {
            dio_unget(node);
            return key_bad(428);
        }
        memmove(kn_slot(buf, k + 1), kn_slot(buf, k), static_cast<size_t>(kn_tail_bytes(n, k)));
        memcpy(kn_slot(buf, k) + 4, entry + 4, static_cast<size_t>(L - 4));
        kn_set_child(buf, k + 1, right);
        kn_set_count(buf, ++n);
        int s = kn_journal(buf, node, buf + KEY_NODE_COUNT, 2, 6);
        int s2 = kn_journal(buf, node, kn_slot(buf, k), kn_tail_bytes(n, k), 7);
        if (s == 0)
            s = s2;
        if (n < key_wa.max_slots) {
            if (dio_touch(node) != 0)
                return db_status;
            return s;
        }
        if (node == 1) {
            s2 = split_root(buf, fresh[used], fresh[used + 1]);
            if (dio_touch(node) != 0)
                return db_status;
            return s != 0 ? s : s2;
        }
        int32_t new_node = fresh[used++];
        s2 = split_node(buf, node, new_node);
        if (dio_touch(node) != 0)
            return db_status;
        if (s2 != 0)
            return s2;
        if (s != 0)
            return s;
        if (level == 0)
            return key_bad(427);
        entry = db_global.key_moving;
        right = new_node;
        --level;
    }
}

}  // namespace

int key_insert(int field_index, const void *value, db_address address)
{
    dio_note_change();
    if (key_init(field_index) != 0)
        return db_status;
    key_pos *pos = key_wa.curkey;
    db_address exact = address;
    // A creation looks its unique values up first: the position of that miss is the place.
    int s = key_miss_stands(value, address) ? DT_NOT_FOUND : key_locpos(value, &exact);
    if (s == 0)
        return dberr_code(DT_E_SYSTEM, 426, "key entry present already");
    if (s != DT_NOT_FOUND)
        return s;
    int need = 0;
    if (nodes_needed(pos, &need) != 0)
        return db_status;
    int32_t fresh[64];
    if (need > static_cast<int>(sizeof fresh / sizeof fresh[0]))
        return key_bad(411);
    if (allocate(need, fresh) != 0)
        return db_status;
    // The new entry, also what the operation reports (key slot buffer).
    key_make_slot(db_global.key_slot, value, address);
    s = insert_entry(pos, db_global.key_slot, -1, fresh);
    key_make_slot(db_global.key_slot, value, address);
    key_pos_from_slot();
    pos->state = KEY_REMEMBERED;
    key_reset(key_wa.keyfile);
    db_status = s;
    return s;
}
