// Checks of key-file trees: the rules of one node and of two siblings with the separator
// between them (run after every split, move and merge in builds with invariant checks), and
// the walk of a whole tree with its free-node chain.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compare_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "invariant_int.h"
#include "key_int.h"
#include "key_node_int.h"
#include "memory_int.h"

namespace {

// The field of a key number of the current database, or null when it names none.
const dt_field_row *key_field(int keyno)
{
    // Null covers three cases: no current database, a key number outside that database, and a
    // position table that is absent or too short. Callers must test for it before using the
    // length.
    const dt_db_row *db = db_global.curr_db_row;
    if (db == nullptr || keyno < 0 || keyno >= db->key_count)
        return nullptr;
    // Key numbers in slots count from 0 within their database, while the position table is shared,
    // so key_base shifts them: with key_base 5, key 2 is looked up at index 7.
    int k = db->key_base + keyno;
    if (db_global.key_positions == nullptr || k >= db_global.key_count)
        return nullptr;
    return &db_global.fields[db_global.key_positions[k].field];
}

// Order of two entries (key slots): key number, value in the key's order, address. *bad is
// set when an entry names no key of the database or its value does not fit the slot.
int entry_cmp(const char *a, const char *b, bool *bad)
{
    int ka = dt_get16(a + KEY_SLOT_NUMBER), kb = dt_get16(b + KEY_SLOT_NUMBER);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    const dt_field_row *f = key_field(ka);
    // The 4 is the address stored after the value. Without this bound the comparisons below would
    // read past the end of the slot.
    if (f == nullptr || KEY_SLOT_DATA + f->length + 4 > key_wa.slot_len) {
        *bad = true;
        return 0;
    }
    int d = fldcmp(f, a + KEY_SLOT_DATA, b + KEY_SLOT_DATA);
    if (d != 0)
        return d;
    db_address x = dt_getu32(a + KEY_SLOT_DATA + f->length);
    db_address y = dt_getu32(b + KEY_SLOT_DATA + f->length);
    return ADDRcmp(&x, &y);
}

// a sorts strictly before b.
bool before(const char *a, const char *b)
{
    bool bad = false;
    // False also for equal entries and for a pair that cannot be judged, so callers report
    // duplicates and bad key numbers as order faults. The flag is read after the call that sets
    // it.
    return entry_cmp(a, b, &bad) < 0 && !bad;
}

// A node's own rules; what is wrong, or null.
const char *node_fault(const char *node, int32_t node_no)
{
    int n = kn_count(node);
    // A node reaches max_slots entries only in the middle of an insertion, which splits it at
    // once. Node 1, the root, is the only one that may be empty.
    if (n < 0 || n > key_wa.max_slots - 1 || (n == 0 && node_no != 1))
        return "entry count out of range";
    bool leaf = kn_child(node, 0) == -1;
    // A node with n entries has n + 1 children, hence the inclusive bound.
    for (int i = 0; i <= n; ++i) {
        int32_t child = kn_child(node, i);
        if (leaf ? child != -1 : child < 1)
            return "leaf and inner children mixed";
    }
    for (int i = 0; i + 1 < n; ++i)
        if (!before(kn_slot(node, i), kn_slot(node, i + 1)))
            return "entries out of order";
    return nullptr;
}

}  // namespace

// Limits and slot length come from key_wa, which must already describe the file that the node
// belongs to.
int key_check_node(const char *node, int32_t node_no, int msgno)
{
    const char *fault = node_fault(node, node_no);
    if (fault == nullptr)
        return 0;
    return dberr_code(DT_E_KEY_FILE, msgno, "node %d of %s: %s", node_no,
                      db_global.files[key_wa.keyfile].name, fault);
}

int key_check_pair(const char *left, int32_t left_no, const char *separator, const char *right,
                   int32_t right_no, int msgno)
{
    if (key_check_node(left, left_no, msgno) != 0 || key_check_node(right, right_no, msgno) != 0)
        return db_status;
    // Both nodes are sorted by now, so comparing the separator with its two neighbours settles the
    // order of the whole range. An empty side has nothing to compare.
    int nl = kn_count(left), nr = kn_count(right);
    if ((nl > 0 && !before(kn_slot(left, nl - 1), separator)) ||
        (nr > 0 && !before(separator, kn_slot(right, 0))))
        return dberr_code(DT_E_KEY_FILE, msgno, "nodes %d and %d of %s: separator out of order",
                          left_no, right_no, db_global.files[key_wa.keyfile].name);
    return 0;
}

namespace {

struct tree_walk {
    key_entry_fn visit;
    void *arg;
    int32_t next;             // next node of the file: nodes are 1 to next - 1
    unsigned char *seen;      // one bit per node
    char *last;               // the last entry met, in tree order
    bool have_last;
    // Stays -1 until the first leaf is finished; every later leaf must match it.
    int leaf_depth;
    int64_t entries;
    int page_size;
    char *why;
    size_t why_size;
};

bool mark(tree_walk *w, int32_t n)
{
    // Node 13, for example, is bit 5 of byte 1.
    unsigned char bit = static_cast<unsigned char>(1u << (n % 8));
    if (w->seen[n / 8] & bit)
        return false;
    w->seen[n / 8] |= bit;
    return true;
}

// The attribute lets the compiler check the arguments against the format; GCC does not accept it
// after the parameter list of a definition, so it needs this separate declaration.
bool fail(tree_walk *w, const char *format, ...) __attribute__((format(printf, 2, 3)));

bool fail(tree_walk *w, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(w->why, w->why_size, format, ap);
    va_end(ap);
    return false;
}

// Visits the subtree in key order. Each level of the recursion holds one page copy, and the marks
// keep a cycle of child links from recursing without end.
bool walk_node(tree_walk *w, int32_t n, int depth)
{
    // Must come before mark, which uses the number as an index into the bitmap.
    if (n < 1 || n >= w->next)
        return fail(w, "child %d", n);
    if (!mark(w, n))
        return fail(w, "node %d reached twice", n);
    char *buf = nullptr;
    if (dio_get(n, &buf, 0) != 0)
        return fail(w, "node %d unreadable", n);
    // A copy: the walk below reads other nodes through the cache.
    char *copy = static_cast<char *>(d_alloc(static_cast<size_t>(w->page_size)));
    if (copy == nullptr)
        return fail(w, "out of memory at node %d", n);
    std::memcpy(copy, buf, static_cast<size_t>(w->page_size));
    bool ok = true;
    const char *fault = node_fault(copy, n);
    // node_fault tests order last, so this one text means that count and children are sound. The
    // loop below finds the order fault itself and can name the entry.
    if (fault != nullptr && std::strcmp(fault, "entries out of order") != 0) {
        std::snprintf(w->why, w->why_size, "node %d: %s", n, fault);
        ok = false;
    }
    int count = kn_count(copy);
    bool leaf = ok && kn_child(copy, 0) == -1;
    // Children and entries alternate: with two entries the order is child 0, entry 0, child 1,
    // entry 1, child 2.
    for (int i = 0; ok && i <= count; ++i) {
        if (!leaf && !walk_node(w, kn_child(copy, i), depth + 1)) {
            ok = false;
            break;
        }
        if (i == count)
            break;
        const char *entry = kn_slot(copy, i);
        // The last entry carries over from node to node, so this also checks each separator
        // against the subtrees on both sides of it.
        if (w->have_last && !before(w->last, entry)) {
            std::snprintf(w->why, w->why_size, "entries out of order at node %d, entry %d", n, i);
            ok = false;
            break;
        }
        std::memcpy(w->last, entry, static_cast<size_t>(key_wa.slot_len));
        w->have_last = true;
        w->entries++;
        if (w->visit != nullptr) {
            int keyno = dt_get16(entry + KEY_SLOT_NUMBER);
            const dt_field_row *f = key_field(keyno);
            // The value pointer leads into the page copy, which is freed when this node is done; a
            // visitor must copy what it wants to keep.
            w->visit(w->arg, keyno, entry + KEY_SLOT_DATA,
                     dt_getu32(entry + KEY_SLOT_DATA + (f != nullptr ? f->length : 0)));
        }
    }
    if (ok && leaf) {
        if (w->leaf_depth < 0)
            w->leaf_depth = depth;
        else if (w->leaf_depth != depth)
            ok = fail(w, "leaves at depths %d and %d", w->leaf_depth, depth);
    }
    d_free(&copy);
    return ok;
}

}  // namespace

int key_check_tree(int keyfile, key_entry_fn visit, void *arg, key_tree_info *info, char *why,
                   size_t why_size)
{
    why[0] = '\0';
    *info = key_tree_info{};
    if (keyfile < 0 || keyfile >= db_global.file_count || db_global.files[keyfile].type != 'k')
        return dberr_code(DT_E_SYSTEM, 872, "file %d is no key file", keyfile);
    const dt_file_row *row = &db_global.files[keyfile];
    int32_t next = 0;
    if (dio_pznext(keyfile, &next) != 0) {
        std::snprintf(why, why_size, "page zero unreadable");
        return db_status;
    }
    // The comparison and node checks read their limits from key_wa, so it is pointed at this file
    // for the walk. From here on failures only clear ok, so that the restore below is always
    // reached.
    key_work saved_wa = key_wa;
    int16_t saved_working = working_file;
    key_wa.keyfile = keyfile;
    key_wa.slot_len = row->slot_len;
    key_wa.max_slots = row->slots;
    dio_setdef(keyfile);
    tree_walk w = {visit, arg, next, nullptr, nullptr, false, -1, 0, row->page_size, why,
                   why_size};
    // Bits 0 to next - 1 must fit: next 17 gives 3 bytes, and node 16 is the first bit of the
    // third.
    w.seen = static_cast<unsigned char *>(d_calloc(static_cast<size_t>(next) / 8 + 1, 1));
    w.last = static_cast<char *>(d_calloc(1, static_cast<size_t>(row->slot_len)));
    bool ok = w.seen != nullptr && w.last != nullptr;
    if (!ok)
        std::snprintf(why, why_size, "out of memory");
    ok = ok && walk_node(&w, 1, 0);
    int32_t free_nodes = 0;
    // The chain shares the bitmap with the tree, so a node that is both free and in use fails
    // here, as does a chain that returns to itself.
    for (int32_t node = db_global.pgzero[keyfile].dchain; ok && node != -1;) {
        if (node < 1 || node >= next || !mark(&w, node)) {
            ok = fail(&w, "free chain holds node %d", node);
            break;
        }
        char *buf = nullptr;
        if (dio_get(node, &buf, 0) != 0) {
            ok = fail(&w, "free node %d unreadable", node);
            break;
        }
        node = dt_get32(buf + DIO_KEY_NEXT_FREE);
        if (++free_nodes > next)
            ok = fail(&w, "free chain loops at node %d", node);
    }
    int32_t reached = 0;
    for (int32_t n = 1; ok && n < next; n++)
        reached += (w.seen[n / 8] >> (n % 8)) & 1;
    // Catches nodes that are neither in use nor free: with next 10, six tree nodes and two free
    // ones make 8 of 9, so one is lost.
    if (ok && reached != next - 1)
        ok = fail(&w, "nodes in tree and free chain: %d, allocated: %d", reached, next - 1);
    d_free(&w.seen);
    d_free(&w.last);
    key_wa = saved_wa;
    working_file = saved_working;
    // Depth counts from 0, so a tree of the root alone reports 0. After a failure the figures
    // cover only what was reached.
    info->depth = w.leaf_depth;
    info->free_nodes = free_nodes;
    info->entries = w.entries;
    if (!ok)
        return dberr_code(DT_E_KEY_FILE, 872, "%s: %s", row->name, why);
    return db_status = 0;
}
