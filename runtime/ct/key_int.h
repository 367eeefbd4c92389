// Key files: B-trees over the pages of a key file, the per-task key positions, the key work
// area of one key operation, and compound key values in their natural and stored forms.
//
// Node layout (node p is page p of the key file; node 1 is the root and always exists):
//   0            int32  page time stamp (page layer)
//   4            int16  entry count n (0 only in an empty root)
//   6 + i*L      int32  child of entry i: the node of the entries before entry i; -1 in a leaf
//   6 + i*L + 4  int16  key number of entry i, relative to its database
//   6 + i*L + 6  key length bytes: the value in stored form
//   then         uint32 db_address of the record; the rest of the slot is zero
//   6 + n*L      int32  last child (entries after entry n-1); -1 in a leaf
// L is the key file's slot length. Between operations a node holds at most max_slots - 1
// entries and, unless it is the root, at least one. Entries are ordered by key number, then
// value (typed comparison of the key's field), then address.
//
// Compound keys (type 'k'): the natural form is each part's bytes at its offset in the key,
// the rest zero. The stored form changes every descending part: a string part is
// complemented and then its last byte is set to 0, so a descending string that fills its
// whole length loses its last character in the key (two such values differing only there are
// equal as keys, and reading the key back gives the string without it); a float or double is
// negated; any other part is complemented. Key entries always hold the stored form.
//
// Contract: every routine works on the active task and its current database, sets db_status
// and returns it. An inconsistent tree gives -910 with the message number of the place and
// is never repaired; a tree deeper than a position's path is refused with -910 (411) before
// anything is written past the path's end. Splits allocate every node they need before any
// entry moves, so a failed allocation leaves the tree as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compare_int.h"
#include "ct/dt.h"
#include "task_int.h"

// Position states.
enum {
    KEY_NONE = 0,         // no position
    KEY_PAST = -1,        // past an end
    KEY_ON = 1,           // on an entry (path valid)
    KEY_BETWEEN = 2,      // between entries after a miss (path valid, at the insertion point)
    KEY_REMEMBERED = 3,   // value and address valid, path to be rebuilt
};

// Boundary modes and scan directions.
enum { KEY_CLEAR = 0, KEY_FIRST = 3, KEY_LAST = 4 };
enum { KEY_NEXT = 1, KEY_PREV = 2 };

// Offsets within a node and a slot.
enum {
    KEY_NODE_COUNT = 4,   // int16 entry count
    KEY_NODE_FIRST = 6,   // first slot
    KEY_SLOT_NUMBER = 4,  // int16 key number within a slot
    KEY_SLOT_DATA = 6,    // value within a slot
    KEY_MIN_DEPTH = 2,    // smallest k of the path capacity rule
};

struct key_path_entry {
    int32_t node;
    int16_t slot;
};

// Position of one key (per task, indexed by task-wide key number).
struct key_pos {
    key_path_entry *path;
    int16_t top;          // index of the current path entry
    int16_t capacity;     // path entries
    int16_t state;        // KEY_*
    int16_t field;        // task field index of the key
    int16_t keyfile;      // task file index of its key file
    char *value;          // remembered value (the key file's slot length)
    db_address dba;       // remembered address
    bool value_absent;    // KEY_BETWEEN after a locate on the value alone: no entry holds it
    bool finger;          // left in a leaf by a locate (see finger_count)
    uint32_t finger_count;  // dio_change_count when it was left there
    char *finger_ends;    // copies of that leaf's first and last slots (2 slot lengths)
    int8_t plan_state;    // KEY_PLAN_*: how plan was built
    cmp_plan plan;        // the key's order, built on the key's first use
};
// How a position's plan was built: not yet, without or with a country table loaded.
enum { KEY_PLAN_NONE = 0, KEY_PLAN_PLAIN = 1, KEY_PLAN_COUNTRY = 2 };

// Work area of the running key operation (process-wide; valid during one operation).
struct key_work {
    int fldno;                      // task field index
    const dt_field_row *cfld_ptr;   // its row
    int keyno;                      // task-wide key number
    int prefix;                     // key number relative to the database
    int keyfile;                    // task file index of the key file
    int key_len;                    // the field's length
    key_pos *curkey;                // the key's position
    int slot_len;
    int max_slots;
    int mid_slot;                   // max_slots / 2
    bool unique;                    // key kind 'u'
    int key_data;                   // KEY_SLOT_DATA
    const cmp_plan *plan;           // the key's order (its position's plan)
};
extern key_work key_wa;

// After a database's dictionary tables are loaded: positions for the key fields of the newly
// opened databases (those from db_global.new_db_first on), and the key slot and moving-entry
// buffers sized to the largest key-file slot of the task. -904 (408 value, 409 path, 446
// buffers).
int key_open();
// Frees the positions of one database's keys (its number, before its rows are removed by
// termfree) and lowers the key file and field of later databases' positions; -1 frees all of
// them and the buffers.
int key_close(int db);
// Sets the work area for a key field and makes its key file the working file: 0 or -17 (410).
int key_init(int field_index);
// Locate on (value, *address) when *address is not 0, else on the value alone: 0 found, 2 not
// found. *address (when 0) receives the address of the entry the position took. A locate on the
// value alone that the position already stands at after a miss (key_miss_stands) is not made
// again: the key slot buffer takes the neighbouring entry of its leaf again.
int key_locpos(const void *value, db_address *address);
// Whether the running key's position stands where a locate of value (with address, or on the
// value alone when address is 0) would leave it after a miss, so that the locate need not be
// made: in state KEY_BETWEEN after a locate of the same value on the value alone (no entry
// holds it), or with the same address. Every change of the key file turns its positions into
// remembered ones, which never stand.
bool key_miss_stands(const void *value, db_address address);
// KEY_CLEAR clears the position; KEY_FIRST / KEY_LAST go to the key's first / last entry:
// 0, or 2 when the key has none.
int key_boundary(int mode, db_address *address);
// KEY_NEXT / KEY_PREV step the position: 0, or 2 at the end.
int key_scan(int direction, db_address *address);
// Makes the key slot buffer's entry the position (state KEY_ON) and gives its address.
int key_found(db_address *address);
// Adds / removes the entry (value in stored form, address) of a key field: 0, -901 (426)
// when an insert finds the entry present; a delete returns the locate's status (2) when the
// entry is missing.
int key_insert(int field_index, const void *value, db_address address);
int key_delete(int field_index, const void *value, db_address address);
// Looks a value (natural form) up on the key field alone, as dt_keyfind does, without
// changing the current record: 0 found (*address the lowest address among equal entries),
// 2 not found, or a failure.
int key_find(int field_index, const void *value, db_address *address);
// Positions of that key file in state 1 or 2 go to state 3; the task's file count means
// every key file.
int key_reset(int keyfile);

// Builds a compound key value from a record's data part into buf (the key's length):
// stored (1) or natural (0) form.
void key_bldcom(int key_field, const char *data, void *buf, int stored);
// Copies the complement of each byte.
void key_cmpcpy(void *dst, const void *src, int len);
// Converts a compound key value between its natural and stored forms (the changes undo
// themselves but for a descending string's last byte, which becomes 0 either way).
void key_convert(int key_field, const void *src, void *dst);

// The key value of the latest key operation, for reading back: the task's position of it
// and its field, or null when there is none.
key_pos *key_last_position();
// Records the key of the running operation as the latest (for dt_keyread).
void key_mark_last(int field_index);

// --- tree checks (key_check.cpp) ---
// The rules of one node of the running key's file: entry count in range (0 only in the
// root), children all -1 (a leaf) or all nodes, entries in order (key number, value in the
// key's order, address). 0 or -910 (msgno).
int key_check_node(const char *node, int32_t node_no, int msgno);
// Two siblings by their own rules and the separator between them in order: the left node's
// last entry, then the separator, then the right node's first. 0 or -910 (msgno).
int key_check_pair(const char *left, int32_t left_no, const char *separator, const char *right,
                   int32_t right_no, int msgno);
// Walks the whole tree of a key file of the current database (task file index) through the
// cache: every node's own rules, leaves all at one depth, the entries in order across the
// tree, and every node from 1 to below the next node either in the tree or on the free chain,
// exactly once. visit (when not null) gets every entry in order. 0, or -910 (872) with what
// is wrong in why.
struct key_tree_info {
    int32_t depth;        // of the leaves, the root's being 0
    int32_t free_nodes;
    int64_t entries;
};
typedef void (*key_entry_fn)(void *arg, int keyno, const char *value, db_address address);
int key_check_tree(int keyfile, key_entry_fn visit, void *arg, key_tree_info *info, char *why,
                   size_t why_size);
