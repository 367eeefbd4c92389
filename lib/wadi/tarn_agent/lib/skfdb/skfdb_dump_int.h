// Inside the dump writer: the VOB and directory lists that the passes build and look up by
// record address, the engine task of every call, and the passes themselves.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "ct/currency.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/sweep.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb_record_int.h"

// Every name and text the layer stores fits the reader's limit of its field, so the writer
// never has to leave a stored value out.
static_assert(SKF_DB_LENGTH_MAX <= SKF_DB_DUMP_VOB_NAME_MAX, "VOB names");
static_assert(SKF_DB_LENGTH_MAX <= SKF_DB_DUMP_INODE_TEXT_MAX, "inode texts");
static_assert(SKF_DB_DIR_ENT_NAME_MAX <= SKF_DB_DUMP_NAME_MAX, "directory entry names");
static_assert(SKF_DB_DIR_VER_ENT_NAME_MAX <= SKF_DB_DUMP_VER_NAME_MAX &&
                  SKF_DB_DIR_VER_ENT_NAME_MAX <= SKF_DB_DUMP_SLINK_NAME_MAX,
              "version and link names");
static_assert(SKF_DB_SLINK_TEXT_MAX <= SKF_DB_DUMP_SLINK_TEXT_MAX, "link texts");
static_assert(SKF_DB_SCOPE_NAME_MAX <= SKF_DB_DUMP_SCOPE_NAME_MAX, "scope names");

// The engine task and database of every call of the writer.
#define SKF_DUMP_TASK &view_db_task, SKF_DB_NO

// One dumped VOB: its replica uuid and its record's address. The list holds the VOBs in the
// reverse order of the VOB pass.
typedef struct skf_dump_vob_ent {
    tbs_uuid_t uuid;
    db_address dba;
    struct skf_dump_vob_ent *next;
} skf_dump_vob_ent;

// One directory: the oid and address of its inode and the VOB entry of that inode's VOB.
typedef struct skf_dump_dir_ent {
    tbs_oid_t oid;
    db_address inode_dba;
    skf_dump_vob_ent *vob;   // null when the inode's VOB was not dumped
    struct skf_dump_dir_ent *next;
} skf_dump_dir_ent;

// What one pass found of records that a later pass would look up again, kept for that pass:
// entries with a 64-bit key (Entry::key()), ordered by it, each found from where the look-up
// before ended (the later passes ask in runs of keys). At most SKF_DUMP_TABLE_BYTES of entries
// are kept; the later pass looks the others up itself, so the memory stays bounded.
enum : size_t { SKF_DUMP_TABLE_BYTES = 32u << 20 };

template <typename Entry>
struct skf_dump_table {
    std::deque<Entry> entries;   // grows in small blocks: never a copy of the whole
    size_t hint = 0;

    static constexpr size_t max_entries() { return SKF_DUMP_TABLE_BYTES / sizeof(Entry); }

    // Keeps the entry while there is room.
    void keep(const Entry &entry)
    {
        if (entries.size() >= max_entries())
            return;
        try {
            entries.push_back(entry);
        } catch (const std::bad_alloc &) {
            // Left to the later pass's own look-up.
        }
    }

    // Once the finding pass is over (it gives its entries in key order as a rule).
    void order()
    {
        auto before = [](const Entry &a, const Entry &b) { return a.key() < b.key(); };
        if (!std::is_sorted(entries.begin(), entries.end(), before))
            std::sort(entries.begin(), entries.end(), before);
        hint = 0;
    }

    // The entry of the key, or null.
    const Entry *find(uint64_t key)
    {
        size_t at = hint;
        bool at_bound = at < entries.size() && entries[at].key() >= key &&
                        (at == 0 || entries[at - 1].key() < key);
        if (!at_bound)
            at = (size_t)(std::lower_bound(entries.begin(), entries.end(), key,
                                           [](const Entry &e, uint64_t k) { return e.key() < k; }) -
                          entries.begin());
        if (at >= entries.size() || entries[at].key() != key)
            return nullptr;
        hint = at + 1;
        return &entries[at];
    }

    void clear()
    {
        std::deque<Entry>().swap(entries);
        hint = 0;
    }
};

// The memory the node indexes of all keys may take together (skf_db_dump_node_indexes).
enum : size_t { SKF_DUMP_INDEX_BYTES = 24u << 20 };

// What the element pass found of one element, for the VOB trees that need it again for each of
// its versions: the VOB's address and the element's node id that its key find was made with,
// and the oid of the element's object. Only elements whose key find led to the record the pass
// was at and whose every look-up succeeded are kept, so a tree that finds one here gets what
// its own look-ups would give.
struct skf_dump_elem_known {
    db_address vob;
    uint32_t node;
    tbs_oid_t oid;
    static uint64_t key_of(db_address vob, uint32_t node) { return (uint64_t)vob << 32 | node; }
    uint64_t key() const { return key_of(vob, node); }
};
typedef skf_dump_table<skf_dump_elem_known> skf_dump_elems;

// What the inode pass read of one inode record, for the name pass that reads the target of each
// directory entry: the record's address and its oid.
struct skf_dump_inode_known {
    db_address dba;
    tbs_oid_t oid;
    uint64_t key() const { return dba; }
};
typedef skf_dump_table<skf_dump_inode_known> skf_dump_inodes;

// The lists of one dump with their indexes by address (an address met twice gives its latest
// entry, the one a walk from the head finds first).
struct skf_dump_lists {
    skf_dump_vob_ent *vob_root = nullptr;
    skf_dump_dir_ent *dir_root = nullptr;
    std::unordered_map<db_address, skf_dump_vob_ent *> vob_by_dba;
    std::unordered_map<db_address, skf_dump_dir_ent *> dir_by_dba;
    skf_dump_inodes inodes;   // from the inode pass to the end of the name pass
    // What the sweeps of the directory and name passes met for the passes that come later, in
    // slot order: the configuration records, the first view record, the load-rule scopes. A
    // list is known only when its sweep went through the whole file and memory held every
    // address; else its pass scans the file itself.
    std::vector<db_address> crs, scopes;
    db_address view = 0;
    bool crs_known = false, view_known = false, scopes_known = false;
};

skf_dump_vob_ent *skf_db_dump_find_vob(const skf_dump_lists *lists, db_address dba);
skf_dump_dir_ent *skf_db_dump_find_dir(const skf_dump_lists *lists, db_address dba);

// A pass's outcome: 0, or the status that ends the dump at once.
tbs_status_t skf_db_dump_vobs(dump_file_info *info, skf_dump_lists *lists);
tbs_status_t skf_db_dump_dirs(skf_dump_lists *lists);
tbs_status_t skf_db_dump_inodes(dump_file_info *info, skf_dump_lists *lists);
tbs_status_t skf_db_dump_names(dump_file_info *info, skf_dump_lists *lists);
tbs_status_t skf_db_dump_crs(dump_file_info *info, const skf_dump_lists *lists);
// These passes' failures are kept; the dump goes on.
tbs_status_t skf_db_dump_vns_view(dump_file_info *info, const skf_dump_lists *lists);
tbs_status_t skf_db_dump_lr_scope(dump_file_info *info, const skf_dump_lists *lists);
tbs_status_t skf_db_dump_vns_element(dump_file_info *info, skf_dump_elems *elems);
// The node indexes of the keys that the element pass and the VOB trees look up by node id, read
// in one read transaction; a key that cannot be indexed is left out (its look-ups search it).
void skf_db_dump_node_indexes(std::vector<Skf_Node_Index> *indexes);
// One VOB's tree in one read transaction; its failures never change the dump's status.
tbs_status_t skf_db_dump_root_dir(dump_file_info *info, const skf_dump_vob_ent *vob,
                                  uint32_t root_node, skf_dump_elems *elems);

// Set by the first failure that makes the dump incomplete wherever it happens (a line that
// cannot be written, memory that ran out inside a VOB tree, whose own results are not looked
// at): such a dump is never reported complete.
extern tbs_status_t skf_db_dump_fatal;

// The one line buffer of the dump: each line is formatted into it, then written, before the
// next one is formatted.
std::string &skf_db_dump_line(void);

// Writes the line; a failure is remembered in skf_db_dump_fatal as well.
tbs_status_t skf_db_dump_emit(dump_file_info *info, const std::string &line);

// The internal error of memory that ran out.
void skf_db_dump_no_memory(int line);

// Called for every record a pass looks at. A pass runs in a read transaction, which holds
// raises off until it ends; a termination signal that came meanwhile ends the process here
// with its status, as the end of the transaction would, so a long pass is never waited out.
void skf_db_dump_check_raise(void);
