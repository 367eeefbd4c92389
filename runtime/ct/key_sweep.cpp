// The sweep of keys (dt_keysweep): for each key its file's tree walked in order from the root
// with a stack of its own, only into the subtrees that may hold entries of the key, each node
// read again after a child was walked (the cache may have dropped it meanwhile); the walks of
// several keys take turns by the node each reads next.
#include "ct/key_sweep.h"

#include <cstring>

#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "key_int.h"
#include "key_node_int.h"
#include "memory_int.h"

namespace {

// Deeper trees than this are taken for damaged (a node's fill gives a few levels per million
// entries).
const int kMaxDepth = 32;

// At most this many keys in one sweep.
const int kSweepKeys = 8;

// A node on the walk's stack: the slot it is at, and whether that slot's subtree was walked.
struct frame {
    int32_t node;
    int slot;
    bool subtree_done;
};

// Reads a node for the sweep; a bad count gives -910.
int sweep_node(int32_t node, const char **buf)
{
    char *b = nullptr;
    if (dio_get(node, &b, 0) != 0)
        return db_status;
    int n = kn_count(b);
    if (n < 0 || n > key_wa.max_slots || (n == 0 && node != 1))
        return key_bad(426);
    *buf = b;
    return 0;
}

}  // namespace

namespace {

// One key's walk: its field, its place in the caller's list, its value buffer's length, its
// stack (empty once the walk is over) and the depth of its tree's leaves (-1 before the first).
struct walker {
    int fi;
    int which;
    size_t len;
    frame stack[kMaxDepth];
    int top;
    int leaf_depth;
};

// One step of a walk: its top node read and looked at up to the next node the walk needs (a
// child, or the parent again once the node is done). 0, or the status that ends the sweep.
int step(walker *w, char *value, dt_keys_visitor visit, void *context)
{
    if (key_init(w->fi) != 0)
        return db_status;
    const dt_field_row *f = &db_global.fields[w->fi];
    const int prefix = key_wa.prefix;
    const char *buf = nullptr;
    int rc = sweep_node(w->stack[w->top].node, &buf);
    if (rc != 0)
        return rc;
    frame &at = w->stack[w->top];
    int n = kn_count(buf);
    if (w->leaf_depth < 0 && kn_child(buf, 0) == -1)
        w->leaf_depth = w->top;
    // Slot i: the subtree left of entry i (of slot n: the last child), then entry i.
    for (;;) {
        int i = at.slot;
        if (!at.subtree_done) {
            at.subtree_done = true;
            // The subtree between entries i - 1 and i holds entries of the key only when
            // neither bound lies beyond the key.
            int32_t child = kn_child(buf, i);
            bool after_start = i == 0 || kn_keyno(buf, i - 1) <= prefix;
            bool before_end = i == n || kn_keyno(buf, i) >= prefix;
            if (child != -1 && after_start && before_end) {
                if (child <= 0 || w->top + 1 >= kMaxDepth)
                    return key_bad(427);
                w->top++;
                w->stack[w->top] = {child, 0, false};
                return 0;
            }
        }
        if (i == n || kn_keyno(buf, i) > prefix) {
            w->top--;
            return 0;
        }
        if (kn_keyno(buf, i) == prefix) {
            memset(value, 0, w->len);
            if (f->type == 'k')
                key_convert(w->fi, kn_value(buf, i), value);
            else
                memcpy(value, kn_value(buf, i), w->len);
            if ((rc = visit(context, w->which, value, kn_addr(buf, i))) != 0)
                return rc;
        }
        at.slot = i + 1;
        at.subtree_done = false;
    }
}

}  // namespace

int dt_keysweep(const int64_t *fields, int count, dt_keys_visitor visit, void *context,
                dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (fields == nullptr || count < 1 || count > kSweepKeys || visit == nullptr)
        return dberr_code(DT_E_NOT_A_KEY, 410, "");
    walker walkers[kSweepKeys];
    size_t longest = 0;
    for (int k = 0; k < count; k++) {
        walker &w = walkers[k];
        if (nfld_check(fields[k], nullptr, &w.fi, nullptr, nullptr) != 0 || key_init(w.fi) != 0)
            return db_status;
        const dt_field_row *f = &db_global.fields[w.fi];
        w.which = k;
        w.len = static_cast<size_t>(f->length > 0 ? f->length : 0);
        w.stack[0] = {1, 0, false};
        w.top = 0;
        w.leaf_depth = -1;
        longest = w.len > longest ? w.len : longest;
    }
    char small[256];
    char *value = small;
    char *heap = nullptr;
    if (longest > sizeof small) {
        if ((heap = static_cast<char *>(d_alloc(longest))) == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 450, "");
        value = heap;
    }
    // The walks take turns by the leaf each needs next, the lowest first, so that where the
    // keys' leaves lie side by side in their files the files are read in one rising run; a walk
    // that needs a node above its leaves (few, and read again and again) goes first.
    auto above_leaves = [](const walker &w) { return w.leaf_depth < 0 || w.top < w.leaf_depth; };
    int rc = 0;
    for (;;) {
        walker *next = nullptr;
        for (int k = 0; k < count && (next == nullptr || !above_leaves(*next)); k++) {
            walker &w = walkers[k];
            if (w.top < 0)
                continue;
            if (next == nullptr || above_leaves(w) ||
                w.stack[w.top].node < next->stack[next->top].node)
                next = &w;
        }
        if (next == nullptr || (rc = step(next, value, visit, context)) != 0)
            break;
    }
    d_free(&heap);
    if (rc != 0)
        return rc;
    db_status = 0;
    return 0;
}
