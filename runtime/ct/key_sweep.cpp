// The sweep of one key (dt_keysweep): the key file's tree walked in order from its root with a
// stack of its own, only into the subtrees that may hold entries of the key, each node read
// again after a child was walked (the cache may have dropped it meanwhile).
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

int dt_keysweep(int64_t field, dt_key_visitor visit, void *context, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    if (nfld_check(field, nullptr, &fi, nullptr, nullptr) != 0 || key_init(fi) != 0)
        return db_status;
    if (visit == nullptr)
        return dberr_code(DT_E_NOT_A_KEY, 410, "");
    const dt_field_row *f = &db_global.fields[fi];
    size_t len = static_cast<size_t>(f->length > 0 ? f->length : 0);
    char small[256];
    char *value = small;
    char *heap = nullptr;
    if (len > sizeof small) {
        if ((heap = static_cast<char *>(d_alloc(len))) == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 450, "");
        value = heap;
    }
    const int prefix = key_wa.prefix;
    frame stack[kMaxDepth];
    int top = 0;
    stack[0] = {1, 0, false};
    int rc = 0;
    while (rc == 0 && top >= 0) {
        const char *buf = nullptr;
        if ((rc = sweep_node(stack[top].node, &buf)) != 0)
            break;
        frame &at = stack[top];
        int n = kn_count(buf);
        bool descend = false, done = false;
        // Slot i: the subtree left of entry i (of slot n: the last child), then entry i.
        while (rc == 0 && !descend && !done) {
            int i = at.slot;
            if (!at.subtree_done) {
                at.subtree_done = true;
                // The subtree between entries i - 1 and i holds entries of the key only when
                // neither bound lies beyond the key.
                int32_t child = kn_child(buf, i);
                bool after_start = i == 0 || kn_keyno(buf, i - 1) <= prefix;
                bool before_end = i == n || kn_keyno(buf, i) >= prefix;
                if (child != -1 && after_start && before_end) {
                    if (child <= 0 || top + 1 >= kMaxDepth)
                        rc = key_bad(427);
                    else
                        descend = true;
                    continue;
                }
            }
            if (i == n || kn_keyno(buf, i) > prefix) {
                done = true;
                continue;
            }
            if (kn_keyno(buf, i) == prefix) {
                memset(value, 0, len);
                if (f->type == 'k')
                    key_convert(fi, kn_value(buf, i), value);
                else
                    memcpy(value, kn_value(buf, i), len);
                rc = visit(context, value, kn_addr(buf, i));
            }
            at.slot = i + 1;
            at.subtree_done = false;
        }
        if (descend) {
            int32_t child = kn_child(buf, at.slot);
            stack[++top] = {child, 0, false};
        } else if (done) {
            top--;
        }
    }
    d_free(&heap);
    if (rc != 0)
        return rc;
    db_status = 0;
    return 0;
}
