// Reading and writing the parts of a key-file node in place (layout in key_int.h), with the
// geometry of the key in the work area (key_wa). Nodes carry no alignment guarantee.
#pragma once

#include <cstdint>

#include "ct/byteorder.h"
#include "journal_int.h"
#include "key_int.h"

// Slot i of a node (i = count gives the place of the last child).
inline char *kn_slot(char *node, int i)
{
    return node + KEY_NODE_FIRST + i * key_wa.slot_len;
}
inline const char *kn_slot(const char *node, int i)
{
    return node + KEY_NODE_FIRST + i * key_wa.slot_len;
}
inline int kn_count(const char *node)
{
    return dt_get16(node + KEY_NODE_COUNT);
}
inline void kn_set_count(char *node, int n)
{
    dt_put16(node + KEY_NODE_COUNT, n);
}
// Child i: the child of entry i, or with i = count the last child.
inline int32_t kn_child(const char *node, int i)
{
    return dt_get32(kn_slot(node, i));
}
inline void kn_set_child(char *node, int i, int32_t child)
{
    dt_put32(kn_slot(node, i), child);
}
inline int kn_keyno(const char *node, int i)
{
    return dt_get16(kn_slot(node, i) + KEY_SLOT_NUMBER);
}
// Value and address of entry i read with the work area's key length.
inline const char *kn_value(const char *node, int i)
{
    return kn_slot(node, i) + KEY_SLOT_DATA;
}
inline db_address kn_addr(const char *node, int i)
{
    return dt_getu32(kn_slot(node, i) + KEY_SLOT_DATA + key_wa.key_len);
}
// Value and address of a slot copy (key slot buffer, moving entry).
inline db_address ks_addr(const char *slot)
{
    return dt_getu32(slot + KEY_SLOT_DATA + key_wa.key_len);
}

// Bytes from slot i to the end of the last child of a node holding n entries.
inline long kn_tail_bytes(int n, int i)
{
    return static_cast<long>(n - i) * key_wa.slot_len + 4;
}
// Journals n bytes of a key node about to change (nothing when n <= 0).
inline int kn_journal(char *page, int32_t node, const void *bytes, long n, int tag)
{
    if (n <= 0)
        return 0;
    return tjf_journal_pg(key_wa.keyfile, page, bytes, static_cast<unsigned>(n), node, tag);
}

// Reports an inconsistent tree: -910 with the place's message number.
int key_bad(int msgno);
// Compares (our key number, value[, address]) with entry i of a node: <0, 0, >0.
int key_cmp_entry(const char *node, int i, const void *value, const db_address *address);
// Copies slot i of a node (all but its child) into the key slot buffer.
void key_copy_slot(const char *node, int i);
// Takes value and address for the running key's position from the key slot buffer.
void key_pos_from_slot();
// Copies a value of the running key (a string with bounded copy, which reads no further than
// its end).
void key_copy_value(char *dst, const void *src);
// Fills the key slot buffer with a new entry of the running key: key number, value (a string
// with bounded copy), address, zeros.
void key_make_slot(char *slot, const void *value, db_address address);
