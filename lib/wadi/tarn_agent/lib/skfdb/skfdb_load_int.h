// Inside the dump loader: the state of the dump file being read, the VOB and directory lists of
// the load, the keyword table with one handler per line kind, and the reports the handlers share.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ks/stg.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_dump_format.h"
#include "skfdb/skfdb_load.h"
#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"

// One VOB created by a "Vob" line: its replica uuid and dbid (32 bytes in the load's area).
typedef struct skf_load_vob {
    tbs_uuid_t uuid;
    tbs_dbid_t dbid;
    struct skf_load_vob *next;
} skf_load_vob;

// One directory inode created by an "Inode" line: its oid and dbid and its VOB's entry (40 bytes).
typedef struct skf_load_dir {
    tbs_oid_t oid;
    tbs_dbid_t dbid;
    skf_load_vob *vob;
    struct skf_load_dir *next;
} skf_load_dir;

// The key of a directory: its inode's oid in its VOB.
struct skf_load_dir_key {
    tbs_oid_t oid;
    tbs_uuid_t vob;
    bool operator==(const skf_load_dir_key &other) const
    {
        return tbs_oid_eq(&oid, &other.oid) && tbs_uuid_eq(&vob, &other.vob);
    }
};

struct skf_load_uuid_hash {
    size_t operator()(const tbs_uuid_t &uuid) const { return tbs_uuid_to_hash32(&uuid); }
};
struct skf_load_uuid_eq {
    bool operator()(const tbs_uuid_t &a, const tbs_uuid_t &b) const { return tbs_uuid_eq(&a, &b); }
};
struct skf_load_dir_hash {
    size_t operator()(const skf_load_dir_key &key) const
    {
        return tbs_oid_to_hash32(&key.oid) * 31u + tbs_uuid_to_hash32(&key.vob);
    }
};

// A directory version namespace lines were loaded under: its VOB, oid and node id, and the
// address of its directory version record once a name was created in it (0 before).
struct skf_load_parent {
    tbs_dbid_t vob;
    tbs_oid_t oid;
    uint32_t node;
    db_address dir_ver;
};

// The lists of one load, newest first, in the load's storage area, with their indexes (every
// look-up of a "Name" or "Inode" line is one hash probe).
struct skf_load_lists {
    stg_area_t *cache_area = STG_AREA_NULL;
    skf_load_vob *vob_root = nullptr;
    skf_load_dir *dir_root = nullptr;
    std::unordered_map<tbs_uuid_t, skf_load_vob *, skf_load_uuid_hash, skf_load_uuid_eq> vobs;
    std::unordered_map<skf_load_dir_key, skf_load_dir *, skf_load_dir_hash> dirs;
    // The directory the last "Name" line linked into and what its names add to its status, not
    // yet written to its inode (see skf_db_load_dir_done).
    skf_load_dir *filling = nullptr;
    skf_db_dir_growth growth = {0, 0};
    // The last two parents of namespace lines, newest first: the names of one directory version
    // come together, those of its parent around them. Emptied by any line whose creation may
    // have removed a namespace record (see skfdb_load_vns.cpp).
    skf_load_parent parents[2];
    int parent_count = 0;
    // The load-rule scope the last version's name went into (the default one for a null scope)
    // and its record's address (0: none yet). Scopes are created by their own lines before the
    // namespace and removed by none.
    tbs_oid_t scope_oid = {};
    db_address scope_dba = 0;
    // The inodes the "Inode" lines created, in their order, and the next one a "Name" line is
    // expected to name: names follow the inodes they name, so most targets are taken from here
    // (checked against the inode's record) instead of being looked up by oid. After many misses
    // the expectation is given up.
    std::vector<tbs_dbid_t> inodes;
    size_t next_inode = 0;
    uint32_t inode_misses = 0;
};

skf_load_vob *skf_db_load_find_vob(const skf_load_lists *lists, const tbs_uuid_t *uuid);
skf_load_dir *skf_db_load_find_dir(const skf_load_lists *lists, const tbs_oid_t *oid,
                                   const tbs_uuid_t *vob_uuid);
// Writes what the names linked into the directory being filled add to its size and link count
// to its inode, once: when the names move on to another directory and when the lines end.
tbs_status_t skf_db_load_dir_done(skf_load_lists *lists);
// New list entries: null when the area is exhausted (the internal error is logged).
skf_load_vob *skf_db_load_add_vob(skf_load_lists *lists, const tbs_uuid_t *uuid, tbs_dbid_t dbid);
skf_load_dir *skf_db_load_add_dir(skf_load_lists *lists, const tbs_oid_t *oid, tbs_dbid_t dbid,
                                  skf_load_vob *vob);

// The loader's state of the dump file being read.
struct skf_db_load_file_info {
    skf_dump_reader reader;  // reader.in: the input stream, or null
    std::string path;        // the current file's name
    uint32_t number = 0;     // its number in the series, from 0
    int line = 0;            // the line number in this file, from 1
    int32_t format = 0;      // the format number of file 0's header (kept, not compared)
    uint32_t stamp = 0;      // the stamp of file 0's header
    int eof_seen = 0;        // an "Eof" line was read
    skf_dump_line values;    // the line being loaded
    skf_load_lists lists;
};

// A handler's outcome.
enum skf_load_result {
    SKF_LOAD_LOADED = 0,   // the line is loaded
    SKF_LOAD_SKIPPED = 1,  // skipped with a warning
    SKF_LOAD_FATAL = 2     // the load stops
};

// A handler loads the line in info->values, whose fields the line loop read for its kind.
typedef int (*skf_db_load_handler)(skf_db_load_file_info *info);

// One row of the keyword table: the line kind (its keyword is skf_db_dump_keywords[kind]) and its
// handler. The table has one row per kind, in the keywords' order, and a null row.
struct tarn_db_load_entry {
    int kind;
    skf_db_load_handler handler;
};
extern const tarn_db_load_entry tarn_db_load_table[SKF_DUMP_KINDS + 1];

// "Unable to decode record at line %d" with the current line number.
void skf_db_load_decode_error(const skf_db_load_file_info *info);
// The internal error of memory that ran out.
void skf_db_load_no_memory(int line);

// The text of a string field (a name or text never holds a NUL byte, see the reader).
std::string skf_db_load_text(skf_dump_str value);
// The dotted text form of identifiers, for messages.
struct Skf_Load_Id {
    explicit Skf_Load_Id(const tbs_oid_t *oid) { tbs_oid_to_str(oid, text); }
    explicit Skf_Load_Id(const tbs_uuid_t *uuid) { tbs_uuid_to_str(uuid, text); }
    char text[TBS_OID_STR_SIZE > TBS_UUID_STR_SIZE ? TBS_OID_STR_SIZE : TBS_UUID_STR_SIZE];
};
// "Unable to load name %s->%s" as a warning (SKF_LOAD_SKIPPED) or an error (SKF_LOAD_FATAL).
int skf_db_load_name_failed(int result, const tbs_oid_t *oid, const char *name);

// The handlers, in the keyword table's order.
int skf_db_load_version(skf_db_load_file_info *info);
int skf_db_load_vob(skf_db_load_file_info *info);
int skf_db_load_inode(skf_db_load_file_info *info);
int skf_db_load_name(skf_db_load_file_info *info);
int skf_db_load_cr(skf_db_load_file_info *info);
int skf_db_load_setwork(skf_db_load_file_info *info);
int skf_db_load_vns_view(skf_db_load_file_info *info);
int skf_db_load_lr_scope(skf_db_load_file_info *info);
int skf_db_load_vns_elem(skf_db_load_file_info *info);
int skf_db_load_vns_root_dir(skf_db_load_file_info *info);
int skf_db_load_vns_ver(skf_db_load_file_info *info);
int skf_db_load_vns_slink(skf_db_load_file_info *info);
int skf_db_load_eof(skf_db_load_file_info *info);
