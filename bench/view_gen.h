// The synthetic view database of the dump benchmarks: what a view of N inodes holds and the
// deterministic identifiers, names and file statuses of its objects. The generator makes it
// through the view database layer's own create operations.
//
// Shape: one VOB; a root directory; one directory per kFilesPerDir files (at least one); every
// file an inode with a name in its directory, an element and a version under its directory's
// version; a configuration record with one derived object for every kFilesPerCr files, each
// naming the previous record's derived object as a sub-derived object; the view record and the
// default scope. One name in kLongNameEvery is long enough to need a byte chain.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"

namespace viewgen {

inline constexpr uint32_t kFilesPerDir = 100;
inline constexpr uint32_t kFilesPerCr = 10;
inline constexpr uint32_t kLongNameEvery = 50;
inline constexpr uint32_t kBatch = 10000;  // objects per write transaction

// The split of N inodes: the root, the directories, the files.
struct plan {
    uint32_t inodes = 0;
    uint32_t dirs = 0;
    uint32_t files = 0;
};
plan make_plan(uint32_t inodes);

// What kind of object an identifier names; part of the identifier.
enum class kind : uint16_t {
    vob = 1,
    view,
    dir_inode,
    dir_elem,
    dir_ver,
    file_inode,
    file_elem,
    file_ver,
    derived,
    root_inode,
    root_elem,
    root_ver,
};

// The identifier of object number n of a kind (distinct for every pair).
tbs_oid_t oid_of(kind k, uint32_t n);
tbs_uuid_t uuid_of(kind k, uint32_t n);

// Names: "d00042"; "f0004217.c", or every kLongNameEvery-th file a name of 180 bytes.
std::string dir_name(uint32_t d);
std::string file_name(uint32_t f);
// The directory of file f.
inline uint32_t dir_of(uint32_t f) { return f / kFilesPerDir; }

// The time every object of the view carries (n spreads it).
struct timeval time_of(uint32_t n);
// File statuses of a directory (ftype 2) and of a file of size bytes (ftype 1), owned by uid and
// gid 1000.
tbs_fstat_db_t dir_fstat(uint32_t n);
tbs_fstat_db_t file_fstat(uint32_t n, int64_t size);

// Object kinds of the view's records.
inline constexpr uint32_t kMtypeDirElem = SKF_MTYPE_DIR_ELEM;
inline constexpr uint32_t kMtypeDirVer = SKF_MTYPE_DIR_VER;
inline constexpr uint32_t kMtypeFileElem = SKF_MTYPE_FILE_ELEM;
inline constexpr uint32_t kMtypeFileVer = SKF_MTYPE_FILE_VER;

}  // namespace viewgen

namespace viewgen {

// ---- The view directory (view_gen_setup.cpp) ----
// Makes the view directory as for a new view (the storage directory ".s", an empty state file
// and the marker ".new_db"), enters it and has start-up create the view database, left open;
// the schema files come from server_dir (the etc directory of a product tree; empty: the one
// KELMANEHOME names). "" or the reason.
std::string setup_view(const std::string &view_dir, const std::string &server_dir);
// Closes the view database (its files synced, the state letter back to "i").
std::string close_view();
// Runs body inside one write transaction: committed when it returns "", else aborted.
std::string in_write_transaction(const std::function<std::string()> &body);

// ---- Records made through the layer (view_gen_base.cpp, view_gen_vns.cpp) ----
struct view_state {
    plan p;
    tbs_dbid_t vob = 0;
    tbs_dbid_t root_inode = 0;
    std::vector<tbs_dbid_t> dir_inodes;   // by directory
    uint32_t root_node = 0;
    std::vector<uint32_t> dir_nodes;      // node ids of the directory versions, by directory
    uint64_t crs = 0;
};

std::string make_vob(view_state *v);
std::string base_root(view_state *v);
std::string base_dir(view_state *v, uint32_t d);
std::string base_file(view_state *v, uint32_t f);

std::string vns_view(view_state *v);
std::string vns_dir(view_state *v, uint32_t d);
std::string vns_file(view_state *v, uint32_t f);

// "<operation> <object>: status <n>".
std::string failed(const char *operation, const std::string &object, tbs_status_t status);

}  // namespace viewgen
