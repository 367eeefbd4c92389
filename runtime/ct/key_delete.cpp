// Removing an entry from a key file: an entry of an inner node is replaced by its successor
// from a leaf, which is removed there; a node that falls below half full takes one entry
// through its parent from a sibling with enough to spare, or merges with it (a root left
// with one entry takes both children in and the tree loses a level).
#include <cstring>

#include "dio_int.h"
#include "error_int.h"
#include "invariant_int.h"
#include "key_int.h"
#include "key_node_int.h"

namespace {

// Keeps the first failure.
void keep(int *first, int s)
{
    if (*first == 0 && s != 0)
        *first = s;
}

// Removes entry i (with its child, so that the next child takes its place) from a held node.
int remove_entry(char *buf, int32_t node, int i)
{
    int n = kn_count(buf);
    memmove(kn_slot(buf, i), kn_slot(buf, i + 1), static_cast<size_t>(kn_tail_bytes(n - 1, i)));
    memset(kn_slot(buf, n - 1) + 4, 0, static_cast<size_t>(key_wa.slot_len));
    kn_set_count(buf, n - 1);
    int s = kn_journal(buf, node, buf + KEY_NODE_COUNT, 2, 14);
    keep(&s, kn_journal(buf, node, kn_slot(buf, i), kn_tail_bytes(n - 1, i), 15));
    return s;
}

// Reads a node for update with a count check.
int get_checked(int32_t node, char **buf, int node_msg, int count_msg, int min_count)
{
    if (node < 1)
        return key_bad(node_msg);
    if (dio_get(node, buf, 1) != 0)
        return db_status;
    int n = kn_count(*buf);
    if (n < min_count || n > key_wa.max_slots - 1) {
        dio_unget(node);
        return key_bad(count_msg);
    }
    return 0;
}

// Copies the data of a slot (key number, value, address: all but the child) over another.
void copy_data(char *dst, const char *src)
{
    memcpy(dst + 4, src + 4, static_cast<size_t>(key_wa.slot_len - 4));
}

// Rebalances the node at path level `level` after a removal left it below half full.
// Returns with *again set when the parent lost an entry and must be looked at in turn.
int rebalance(key_pos *pos, int level, bool *again)
{
    *again = false;
    int L = key_wa.slot_len, max = key_wa.max_slots;
    int32_t node = pos->path[level].node;
    int32_t parent = pos->path[level - 1].node;
    int pidx = pos->path[level - 1].slot;
    char *pb = nullptr;
    if (get_checked(parent, &pb, 436, 437, 1) != 0)
        return db_status;
    int pn = kn_count(pb);
    if (pidx < 0 || pidx > pn || kn_child(pb, pidx) != node) {
        dio_unget(parent);
        return key_bad(438);
    }
    int sep = pidx == pn ? pn - 1 : pidx;
    int32_t left = kn_child(pb, sep), right = kn_child(pb, sep + 1);
    char *lb = nullptr, *rb = nullptr;
    if (get_checked(left, &lb, 438, 439, 0) != 0) {
        dio_unget(parent);
        return db_status;
    }
    if (get_checked(right, &rb, 440, 441, 0) != 0) {
        dio_unget(left);
        dio_unget(parent);
        return db_status;
    }
    int K = kn_count(lb), J = kn_count(rb);
    int s = 0;
    if (J + K + 1 >= max) {
        if (J > K + 1) {
            // The separator goes to the end of the left node; the right node's first entry
            // takes its place in the parent.
            copy_data(kn_slot(lb, K), kn_slot(pb, sep));
            kn_set_child(lb, K + 1, kn_child(rb, 0));
            kn_set_count(lb, K + 1);
            copy_data(kn_slot(pb, sep), kn_slot(rb, 0));
            keep(&s, kn_journal(lb, left, lb + KEY_NODE_COUNT, 2 + kn_tail_bytes(K + 1, 0), 21));
            keep(&s, kn_journal(pb, parent, kn_slot(pb, sep), L, 22));
            memmove(kn_slot(rb, 0), kn_slot(rb, 1), static_cast<size_t>(kn_tail_bytes(J - 1, 0)));
            memset(kn_slot(rb, J - 1) + 4, 0, static_cast<size_t>(L));
            kn_set_count(rb, J - 1);
            keep(&s, kn_journal(rb, right, rb + KEY_NODE_COUNT, 2, 23));
            keep(&s, kn_journal(rb, right, kn_slot(rb, 0), kn_tail_bytes(J - 1, 0), 24));
        } else if (K > J + 1) {
            // The separator becomes the right node's first entry; the left node's last
            // entry takes its place in the parent.
            memmove(kn_slot(rb, 1), kn_slot(rb, 0), static_cast<size_t>(kn_tail_bytes(J, 0)));
            copy_data(kn_slot(rb, 0), kn_slot(pb, sep));
            kn_set_child(rb, 0, kn_child(lb, K));
            kn_set_count(rb, J + 1);
            copy_data(kn_slot(pb, sep), kn_slot(lb, K - 1));
            memset(kn_slot(lb, K - 1) + 4, 0, static_cast<size_t>(kn_tail_bytes(K, K - 1) - 4));
            kn_set_count(lb, K - 1);
            keep(&s, kn_journal(rb, right, rb + KEY_NODE_COUNT, 2 + kn_tail_bytes(J + 1, 0), 25));
            keep(&s, kn_journal(pb, parent, kn_slot(pb, sep), L, 26));
            keep(&s, kn_journal(lb, left, lb + KEY_NODE_COUNT, 2, 27));
        }
        if (CT_INVARIANTS_ON && s == 0 && (J > K + 1 || K > J + 1))
            s = key_check_pair(lb, left, kn_slot(pb, sep), rb, right, 871);
        if (J > K + 1 || K > J + 1) {
            dio_touch(left);
            dio_touch(right);
            dio_touch(parent);
        } else {
            dio_unget(left);
            dio_unget(right);
            dio_unget(parent);
        }
        return s;
    }
    if (parent == 1 && pn == 1) {
        // Both children and the separator go into the root; the tree loses a level.
        memcpy(db_global.key_moving, kn_slot(pb, 0), static_cast<size_t>(L));
        memcpy(kn_slot(pb, 0), kn_slot(lb, 0), static_cast<size_t>(kn_tail_bytes(K, 0)));
        copy_data(kn_slot(pb, K), db_global.key_moving);
        memcpy(kn_slot(pb, K + 1), kn_slot(rb, 0), static_cast<size_t>(kn_tail_bytes(J, 0)));
        kn_set_count(pb, K + J + 1);
        keep(&s, kn_journal(pb, parent, pb + KEY_NODE_COUNT, 2 + kn_tail_bytes(K + J + 1, 0), 16));
        kn_set_count(lb, 0);
        kn_set_count(rb, 0);
        keep(&s, kn_journal(lb, left, lb + KEY_NODE_COUNT, 2, 17));
        keep(&s, kn_journal(rb, right, rb + KEY_NODE_COUNT, 2, 18));
        if (CT_INVARIANTS_ON && s == 0)
            s = key_check_node(pb, 1, 871);
        dio_touch(left);
        dio_touch(right);
        dio_touch(parent);
        if (dio_pzdel(key_wa.keyfile, left) != 0 || dio_pzdel(key_wa.keyfile, right) != 0)
            return db_status;
        return s;
    }
    // The right node takes the left node's entries, its last child and the separator in
    // front of its own; the left node is freed and the separator leaves the parent.
    memmove(kn_slot(rb, K + 1), kn_slot(rb, 0), static_cast<size_t>(kn_tail_bytes(J, 0)));
    memcpy(kn_slot(rb, 0), kn_slot(lb, 0), static_cast<size_t>(kn_tail_bytes(K, 0)));
    copy_data(kn_slot(rb, K), kn_slot(pb, sep));
    kn_set_count(rb, K + J + 1);
    keep(&s, kn_journal(rb, right, rb + KEY_NODE_COUNT, 2 + kn_tail_bytes(K + J + 1, 0), 19));
    kn_set_count(lb, 0);
    keep(&s, kn_journal(lb, left, lb + KEY_NODE_COUNT, 2, 20));
    if (CT_INVARIANTS_ON && s == 0)
        s = key_check_node(rb, right, 871);
    dio_touch(left);
    dio_touch(right);
    if (dio_pzdel(key_wa.keyfile, left) != 0) {
        dio_unget(parent);
        return db_status;
    }
    keep(&s, remove_entry(pb, parent, sep));
    dio_touch(parent);
    *again = true;
    return s;
}

}  // namespace

int key_delete(int field_index, const void *value, db_address address)
{
    dio_note_change();
    if (key_init(field_index) != 0)
        return db_status;
    key_pos *pos = key_wa.curkey;
    db_address exact = address;
    int s = key_locpos(value, &exact);
    if (s != 0)
        return s;
    // The key slot buffer holds the entry found: what the operation reports.
    int level = pos->top;
    int32_t node = pos->path[level].node;
    int i = pos->path[level].slot;
    char *buf = nullptr;
    if (node < 1)
        return key_bad(430);
    if (dio_get(node, &buf, 1) != 0)
        return db_status;
    int n = kn_count(buf);
    if (n < 1 || n > key_wa.max_slots || i < 0 || i >= n) {
        dio_unget(node);
        return key_bad(431);
    }
    int status = 0;
    int32_t child = kn_child(buf, i + 1);
    if (child != -1) {
        // Successor: down the child after the entry, then the first children to a leaf.
        pos->path[level].slot = static_cast<int16_t>(i + 1);
        int32_t c = child;
        const char *cb = nullptr;
        for (;;) {
            if (c <= 0) {
                dio_unget(node);
                return key_bad(432);
            }
            char *b = nullptr;
            if (dio_get(c, &b, 0) != 0) {
                dio_unget(node);
                return db_status;
            }
            int cn = kn_count(b);
            if (cn < 1 || cn > key_wa.max_slots - 1) {
                dio_unget(node);
                return key_bad(433);
            }
            if (pos->top + 1 >= pos->capacity) {
                dio_unget(node);
                return key_bad(411);
            }
            pos->top++;
            pos->path[pos->top].node = c;
            pos->path[pos->top].slot = 0;
            int32_t cc = kn_child(b, 0);
            if (cc == -1)
                break;
            c = cc;
        }
        int32_t leaf = c;
        char *lb = nullptr;
        if (get_checked(leaf, &lb, 434, 435, 1) != 0) {
            dio_unget(node);
            return db_status;
        }
        cb = lb;
        copy_data(kn_slot(buf, i), kn_slot(cb, 0));
        keep(&status, kn_journal(buf, node, kn_slot(buf, i), key_wa.slot_len, 13));
        dio_touch(node);
        node = leaf;
        buf = lb;
        i = 0;
        level = pos->top;
    }
    keep(&status, remove_entry(buf, node, i));
    int remaining = kn_count(buf);
    dio_touch(node);
    while (status >= 0 && level > 0 && remaining < key_wa.mid_slot) {
        bool again = false;
        int s2 = rebalance(pos, level, &again);
        if (s2 < 0) {
            status = s2;
            break;
        }
        keep(&status, s2);
        if (!again)
            break;
        --level;
        char *pbuf = nullptr;
        if (dio_get(pos->path[level].node, &pbuf, 0) != 0) {
            status = db_status;
            break;
        }
        remaining = kn_count(pbuf);
    }
    // The position remembers the deleted entry; the key slot buffer still holds it.
    key_pos_from_slot();
    pos->state = KEY_REMEMBERED;
    key_reset(key_wa.keyfile);
    db_status = status;
    return status;
}
