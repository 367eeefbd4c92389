// A small world for the object-level operations, made inside a child of agent_test::AgentTest:
// the cache double installed, one agent VOB with a root directory element, its VOB objects (directory elements, files) as
// the cache would hold them, view-private objects created through the operations, and the
// database read back (inodes, names, the containers of the pool).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "agent_fixture.h"
#include "cache_double.h"
#include "record_fixture.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"

namespace obj_test {

inline tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.time_mid = 0x0b1e});
}

// An inode as stored.
struct Inode {
    bool alive = false;
    tbs_fstat_db_t fs{};
    int32_t mtype = 0;
    tbs_oid_t oid{};
    std::string text;
};

// A name as stored.
struct Name {
    tbs_status_t st = -1;
    tbs_dbid_t target = 0;
    uint32_t flags = 0;
};

struct World {
    cache_test::CacheDouble cache;
    view_vob vob = agent_test::agent_vob(1, "venus", "/vobs/src");
    uint32_t next = 1;  // the number of the next oid handed out
    obj_entry *root = vob_object(SKF_MTYPE_DIR_ELEM);  // a VOB directory element, no cover yet

    // A VOB object of the kind (its dbid a plain number, no cover yet).
    obj_entry *vob_object(vob_mtype_t mtype)
    {
        uint32_t n = next++;
        return cache.object(&vob, 0x100 + n, oid_of(n), mtype);
    }
    // A view-private object name of type made in dir (attributes as given, else none).
    obj_entry *create(obj_entry *dir, const std::string &name, tbs_ftype_t type,
                      tbs_status_t *st = nullptr, const view_set_attr *attr = nullptr,
                      const char *container = nullptr, int kind_flag = 0)
    {
        view_set_attr plain{};
        plain.type = type;
        tbs_oid_t oid = oid_of(next++);
        tbs_status_t status = 0;
        obj_entry *obj = tarn_db_create(nullptr, dir, name.c_str(), &oid, attr != nullptr ? attr : &plain,
                                        0, kind_flag, container, &status);
        if (st != nullptr)
            *st = status;
        return obj;
    }
    // The cover the cache holds for a VOB object (null when none).
    static tbs_dbid_t cover_of(const obj_entry *obj) { return obj->cover != nullptr ? obj->cover->dbid : 0; }
};

inline Inode inode(tbs_dbid_t dbid)
{
    Inode out;
    agent_test::in_trans(0, [&] {
        out.alive = skf_db_inode_read(dbid, nullptr, &out.oid, &out.fs, &out.mtype, nullptr) == 0;
        char text[1024] = "";
        if (out.alive && skf_db_inode_read_text(dbid, text, sizeof text) == 0)
            out.text = text;
        return true;
    });
    return out;
}

inline Name name_in(tbs_dbid_t dir, const std::string &name)
{
    Name out;
    agent_test::in_trans(0, [&] {
        out.st = skf_db_dir_entry_lookup(dir, name.c_str(), &out.target, &out.flags);
        return true;
    });
    return out;
}

// The text form of an object as its messages show it.
inline std::string text_of(const obj_entry *obj)
{
    return Tarn_Obj_Text(obj).text;
}

}  // namespace obj_test
