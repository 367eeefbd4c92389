// The node indexes of the dump: the keys by (VOB, node id) that the element pass and the VOB
// trees look up for every object, version and element, each read whole in one sweep before
// those passes and handed to the layer's look-ups for their length, in place of a search of
// the key per look-up. A key whose entries do not come in strictly rising order, that cannot be
// swept to its end, or whose nodes lie too far apart for the memory allowed is not indexed:
// its look-ups search the key as before.
#include <string.h>

#include <new>

#include "ct/key_sweep.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

namespace {

// The node slots the indexes of all keys may hold together.
const size_t kMaxSlots = SKF_DUMP_INDEX_BYTES / sizeof(db_address);

// The sweep of one key into its indexes, one per VOB.
struct key_reading {
    int64_t key;
    std::vector<Skf_Node_Index> *indexes;
    size_t begin;         // the key's first index in the list
    size_t *slots;        // node slots taken by the indexes of every key
    size_t count;         // entries of the last index
    skf_node_key last;    // the entry before
};

// An index of count entries may span a few times as many nodes, no more: a VOB of scattered
// nodes is searched rather than indexed.
bool dense_enough(const Skf_Node_Index &index, size_t count)
{
    return index.span <= 2 * count + Skf_Node_Index::BLOCK;
}

// Takes one entry; 1 ends the sweep: the key is not to be indexed.
int take_entry(key_reading *r, const skf_node_key &at, db_address dba)
{
    bool first = r->indexes->size() == r->begin;
    if (dba == 0)
        return 1;
    if (!first && (at.vob < r->last.vob || (at.vob == r->last.vob && at.node <= r->last.node)))
        return 1;   // not a well-ordered unique key
    if (first || at.vob != r->last.vob) {
        if (!first && !dense_enough(r->indexes->back(), r->count))
            return 1;
        r->indexes->push_back({r->key, at.vob, at.node, 0, {}});
        r->count = 0;
    }
    Skf_Node_Index &index = r->indexes->back();
    uint32_t offset = at.node - index.first;
    if ((size_t)offset >= kMaxSlots)
        return 1;
    while (index.span <= offset) {
        if (*r->slots + Skf_Node_Index::BLOCK > kMaxSlots)
            return 1;
        *r->slots += Skf_Node_Index::BLOCK;
        index.blocks.emplace_back(Skf_Node_Index::BLOCK, 0);
        index.span += Skf_Node_Index::BLOCK;
    }
    index.blocks[offset >> Skf_Node_Index::BLOCK_BITS][offset & (Skf_Node_Index::BLOCK - 1)] = dba;
    r->count++;
    r->last = at;
    return 0;
}

int visit_entry(void *context, const void *value, db_address dba)
{
    key_reading *r = static_cast<key_reading *>(context);
    skf_db_dump_check_raise();
    skf_node_key at;
    memcpy(&at, value, sizeof at);
    try {
        return take_entry(r, at, dba);
    } catch (const std::bad_alloc &) {
        return 1;   // the key is searched
    }
}

// Appends the indexes of the key; false when the key is not to be indexed (what was appended
// of it is taken back by the caller).
bool read_key(int64_t key, std::vector<Skf_Node_Index> *indexes, size_t *slots)
{
    key_reading r = {key, indexes, indexes->size(), slots, 0, {0, 0}};
    if (dt_keysweep(key, visit_entry, &r, SKF_DUMP_TASK) != 0)
        return false;
    return indexes->size() == r.begin || dense_enough(indexes->back(), r.count);
}

}  // namespace

void skf_db_dump_node_indexes(std::vector<Skf_Node_Index> *indexes)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    indexes->clear();
    if (skf_db_trans_start(0) != 0)
        return;
    static const int64_t keys[] = {OBJ_NODE_KEY, VER_KEY, ELEM_KEY};
    size_t slots = 0;
    for (int64_t key : keys) {
        size_t begin = indexes->size(), slots_before = slots;
        bool kept = false;
        try {
            kept = read_key(key, indexes, &slots);
        } catch (const std::bad_alloc &) {
        }
        if (!kept) {
            indexes->erase(indexes->begin() + (ptrdiff_t)begin, indexes->end());
            slots = slots_before;
        }
    }
    skf_db_trans_end(0);
}
