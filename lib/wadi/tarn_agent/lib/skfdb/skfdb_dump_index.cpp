// The node indexes of the dump: the keys by (VOB, node id) that the element pass and the VOB
// trees look up for every object, version and element, read whole in one sweep before those
// passes and handed to the layer's look-ups for their length, in place of a search of the key
// per look-up. A key whose entries do not come in strictly rising order, that cannot be
// swept to its end, or whose nodes lie too far apart for the memory allowed is not indexed:
// its look-ups search the key as before.
#include <string.h>

#include <new>
#include <utility>

#include "ct/key_sweep.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

namespace {

// The node slots the indexes of all keys may hold together.
const size_t kMaxSlots = SKF_DUMP_INDEX_BYTES / sizeof(db_address);

// What the sweep made of one key: its indexes, one per VOB, in a list of their own.
struct key_reading {
    int64_t key;
    std::vector<Skf_Node_Index> indexes;
    size_t count;         // entries of the last index
    skf_node_key last;    // the entry before
    bool refused;         // not to be indexed: its entries are passed over
};

// The sweep of the keys: each key's reading and the node slots all of them hold.
struct keys_reading {
    key_reading *keys;
    size_t slots;
};

// An index of count entries may span a few times as many nodes, no more: a VOB of scattered
// nodes is searched rather than indexed.
bool dense_enough(const Skf_Node_Index &index, size_t count)
{
    return index.span <= 2 * count + Skf_Node_Index::BLOCK;
}

// Takes one entry of the key; false when the key is not to be indexed.
bool take_entry(key_reading *r, size_t *slots, const skf_node_key &at, db_address dba)
{
    bool first = r->indexes.empty();
    if (dba == 0)
        return false;
    if (!first && (at.vob < r->last.vob || (at.vob == r->last.vob && at.node <= r->last.node)))
        return false;   // not a well-ordered unique key
    if (first || at.vob != r->last.vob) {
        if (!first && !dense_enough(r->indexes.back(), r->count))
            return false;
        r->indexes.push_back({r->key, at.vob, at.node, 0, {}});
        r->count = 0;
    }
    Skf_Node_Index &index = r->indexes.back();
    uint32_t offset = at.node - index.first;
    if ((size_t)offset >= kMaxSlots)
        return false;
    while (index.span <= offset) {
        if (*slots + Skf_Node_Index::BLOCK > kMaxSlots)
            return false;
        *slots += Skf_Node_Index::BLOCK;
        index.blocks.emplace_back(Skf_Node_Index::BLOCK, 0);
        index.span += Skf_Node_Index::BLOCK;
    }
    index.blocks[offset >> Skf_Node_Index::BLOCK_BITS][offset & (Skf_Node_Index::BLOCK - 1)] = dba;
    r->count++;
    r->last = at;
    return true;
}

// Drops what the key's indexes hold: the key is searched.
void refuse(key_reading *r, size_t *slots)
{
    for (const Skf_Node_Index &index : r->indexes)
        *slots -= index.blocks.size() * Skf_Node_Index::BLOCK;
    std::vector<Skf_Node_Index>().swap(r->indexes);
    r->refused = true;
}

int visit_entry(void *context, int which, const void *value, db_address dba)
{
    keys_reading *all = static_cast<keys_reading *>(context);
    key_reading *r = &all->keys[which];
    skf_db_dump_check_raise();
    if (r->refused)
        return 0;
    skf_node_key at;
    memcpy(&at, value, sizeof at);
    bool taken = false;
    try {
        taken = take_entry(r, &all->slots, at, dba);
    } catch (const std::bad_alloc &) {
    }
    if (!taken)
        refuse(r, &all->slots);
    return 0;
}

}  // namespace

void skf_db_dump_node_indexes(std::vector<Skf_Node_Index> *indexes)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    indexes->clear();
    static const int64_t keys[] = {OBJ_NODE_KEY, VER_KEY, ELEM_KEY};
    const int count = (int)(sizeof keys / sizeof keys[0]);
    key_reading readings[count];
    for (int k = 0; k < count; k++)
        readings[k] = {keys[k], {}, 0, {0, 0}, false};
    keys_reading all = {readings, 0};
    if (skf_db_trans_start(0) != 0)
        return;
    // All the keys in one sweep: their nodes lie side by side in the key file.
    int rc = dt_keysweep(keys, count, visit_entry, &all, SKF_DUMP_TASK);
    skf_db_trans_end(0);
    if (rc != 0)
        return;   // every key is searched
    try {
        for (key_reading &r : readings) {
            if (r.refused || (!r.indexes.empty() && !dense_enough(r.indexes.back(), r.count)))
                continue;
            for (Skf_Node_Index &index : r.indexes)
                indexes->push_back(std::move(index));
        }
    } catch (const std::bad_alloc &) {
        indexes->clear();
    }
}
