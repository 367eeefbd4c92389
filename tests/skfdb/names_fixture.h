// A tree of names for the hijack, private-file and inventory tests: VOBs, directory and file
// inodes made with the layer's own create operations, and names linked in directories with a
// name state, inside the write transaction of record_test::ViewTest.
#pragma once

#include <string.h>

#include <string>
#include <tuple>

#include "ct/set.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "record_fixture.h"

namespace names_test {

const record_test::IdMark kMark = {0x4a1c, 0x77, 0, 9};

inline tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, kMark);
}

inline tbs_uuid_t uuid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_uuid_t>(n, kMark);
}

// One listed item: VOB uuid, directory oid, name or path, compared as bytes.
using Item = std::tuple<std::string, std::string, std::string>;

inline std::string bytes_of(const void *p, size_t n)
{
    return std::string(static_cast<const char *>(p), n);
}

inline Item item(const tbs_uuid_t &vob, const tbs_oid_t &dir, const std::string &name)
{
    return Item{bytes_of(&vob, sizeof vob), bytes_of(&dir, sizeof dir), name};
}

// Inodes are numbered from 1 in the order they are made: inode n has oid_of(n).
struct Tree {
    uint32_t next = 1;

    // A VOB record of uuid_of(n); 0 on failure.
    tbs_dbid_t vob(uint32_t n)
    {
        tbs_uuid_t u = uuid_of(n);
        tbs_dbid_t dbid = 0;
        return skf_db_vob_create(&u, "host:/vobs/names", &dbid) == 0 ? dbid : 0;
    }
    // An inode of the kind in vob (a directory, with its directory record, when dir); *oid
    // receives its oid when not null. 0 on failure.
    tbs_dbid_t inode(tbs_dbid_t vob, int32_t mtype, bool dir, tbs_oid_t *oid = nullptr)
    {
        tbs_fstat_db_t fs;
        memset(&fs, 0, sizeof fs);
        fs.type = dir ? TBS_FTYPE_DIRECTORY : TBS_FTYPE_FILE;
        fs.mode = 0644;
        fs.nlink = 1;
        tbs_oid_t id = oid_of(next++);
        if (oid != nullptr)
            *oid = id;
        tbs_dbid_t dbid = 0;
        if (skf_db_inode_create(vob, &id, &fs, mtype, &dbid, nullptr) != 0)
            return 0;
        if (dir && skf_db_dir_create(dbid) != 0)
            return 0;
        return dbid;
    }
    // Links name in parent (of vob) to target (0: a name without an inode) with the flags.
    bool link(tbs_dbid_t vob, tbs_dbid_t parent, const std::string &name, tbs_dbid_t target,
              uint32_t flags = 0)
    {
        return skf_db_dir_entry_create(vob, parent, name.c_str(), target, flags, nullptr) == 0;
    }
};

}  // namespace names_test
