// Namespace scenarios for the tests of namespace objects, scopes and directory versions: a view
// database open in a write transaction, VOB records, and the version, link and element records
// that names select, stored with the layer's object creation and plain engine stores; and trees
// made through the layer's own creation of versions and links, in a scope.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "ct/currency.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_vob.h"
#include "record_fixture.h"
#include "view_fixture.h"

namespace vns_test {

// Opens a fresh view database and starts a write transaction; 0 on success.
inline int open_write()
{
    return record_test::start_view(1);
}

inline tbs_oid_t oid_of(uint32_t n)
{
    return record_test::numbered_id<tbs_oid_t>(n, {.time_mid = 0x5eed, .node5 = 1});
}

inline tbs_fstat_db_t fstat_of(uint32_t type, uint32_t mode, long seconds)
{
    tbs_fstat_db_t fs;
    memset(&fs, 0, sizeof fs);
    fs.type = type;
    fs.mode = mode;
    fs.atime = {seconds, 1};
    fs.mtime = {seconds + 1, 2};
    fs.ctime = {seconds + 2, 3};
    fs.xtime = {seconds + 3, 4};
    return fs;
}

// A VOB made by the VOB unit, its counter then set to node_id; its dbid, or 0 on failure.
inline tbs_dbid_t make_vob(uint32_t tag, uint32_t node_id = 1)
{
    tbs_uuid_t uuid = TBS_UUID_NULL;
    uuid.time_low = tag;
    uuid.time_mid = 0xb0b;
    tbs_dbid_t dbid = 0;
    if (skf_db_vob_create(&uuid, ("host:/vob" + std::to_string(tag)).c_str(), &dbid) != 0)
        return 0;
    db_address dba = dbid & ~SKF_DB_DBID_BIT;
    if (dt_crset(&dba, &view_db_task, -1) != 0 || dt_crwrite(VOB_NODE_ID, &node_id, &view_db_task, -1) != 0)
        return 0;
    return dbid;
}

inline db_address vob_dba(tbs_dbid_t dbid)
{
    return dbid & ~SKF_DB_DBID_BIT;
}

// The VOB record of a dbid (zeros when unreadable).
inline db_vob read_vob(tbs_dbid_t dbid)
{
    return record_test::read_record<db_vob>(dbid);
}

// An object of kind mtype made by the layer's object creation with fs, then its kind's own
// record (type rec_type) stored with the fields fill sets, given the object's node id; the node
// id, or 0 on failure.
template <typename Rec, typename Fill>
inline uint32_t make_object(tbs_dbid_t vob, uint32_t oid_n, uint32_t mtype, const tbs_fstat_db_t &fs,
                            int rec_type, Fill fill)
{
    tbs_oid_t oid = oid_of(oid_n);
    uint32_t node = 0;
    if (skf_db_create_vns_obj(vob_dba(vob), &oid, mtype, &fs, &node) != 0)
        return 0;
    Rec rec;
    memset(&rec, 0, sizeof rec);
    fill(rec, node);
    return dt_fillnew(rec_type, &rec, &view_db_task, -1) == 0 ? node : 0;
}

// A version (kinds 3, 6, 8): its object and version records, and for kind 3 its directory-version
// record under parent; the node id, or 0 on failure.
inline uint32_t make_version(tbs_dbid_t vob, uint32_t oid_n, uint32_t mtype, uint32_t parent = 0)
{
    tbs_fstat_db_t fs = fstat_of(mtype == SKF_MTYPE_DIR_VER ? 2 : 1, 0644, 1000 + oid_n);
    uint32_t node = make_object<vns_db_ver>(vob, oid_n, mtype, fs, VNS_DB_VER,
                                            [&](vns_db_ver &ver, uint32_t id) {
                                                ver.ver_vob_dba = vob_dba(vob);
                                                ver.ver_node_id = id;
                                                ver.ver_mtype = mtype;
                                            });
    if (node == 0)
        return 0;
    int created = 0;
    if (mtype == SKF_MTYPE_DIR_VER &&
        skf_db_create_dir_ver_rec(vob_dba(vob), node, parent, 0, 0, &created) != 0)
        return 0;
    return node;
}

// A symbolic link: its object and link records; the node id, or 0.
inline uint32_t make_slink(tbs_dbid_t vob, uint32_t oid_n)
{
    return make_object<vns_db_slink>(vob, oid_n, SKF_MTYPE_SLINK, fstat_of(5, 0777, 2000 + oid_n),
                                     VNS_DB_SLINK, [&](vns_db_slink &link, uint32_t id) {
                                         link.slink_vob_dba = vob_dba(vob);
                                         link.slink_node_id = id;
                                     });
}

// An element (kind 2 or 5): its object and element records; the node id, or 0.
inline uint32_t make_elem(tbs_dbid_t vob, uint32_t oid_n, uint32_t mtype)
{
    tbs_fstat_db_t fs = fstat_of(mtype == SKF_MTYPE_DIR_ELEM ? 2 : 1, 0755, 3000 + oid_n);
    return make_object<vns_db_elem>(vob, oid_n, mtype, fs, VNS_DB_ELEM,
                                    [&](vns_db_elem &elem, uint32_t id) {
                                        elem.elem_vob_dba = vob_dba(vob);
                                        elem.elem_node_id = id;
                                    });
}

// Joins a version to its element's version set and records the element in the version's object;
// 0 on success.
inline int attach(tbs_dbid_t vob, uint32_t elem_node, uint32_t ver_node)
{
    int found = 0;
    db_address ver = 0;
    if (skf_db_ver_lookup(vob_dba(vob), ver_node, &found, &ver) != 0 || !found)
        return 1;
    uint32_t key[2] = {vob_dba(vob), elem_node};
    db_address elem = 0;
    if (dt_keyfind(ELEM_KEY, key, &view_db_task, -1) != 0 || dt_crget(&elem, &view_db_task, -1) != 0)
        return 2;
    if (dt_csoset(VNS_ELEM_VER_SET, &elem, &view_db_task, -1) != 0 ||
        dt_crset(&ver, &view_db_task, -1) != 0 || dt_connect(VNS_ELEM_VER_SET, &view_db_task, -1) != 0)
        return 3;
    return skf_db_obj_update_nodeid(vob, ver_node, elem_node) == 0 ? 0 : 4;
}

// A version with its element, attached; the version's node id, or 0.
inline uint32_t make_elem_version(tbs_dbid_t vob, uint32_t elem_oid_n, uint32_t ver_oid_n,
                                  uint32_t mtype, uint32_t parent = 0)
{
    uint32_t elem = make_elem(vob, elem_oid_n, mtype == SKF_MTYPE_DIR_VER ? SKF_MTYPE_DIR_ELEM
                                                                         : SKF_MTYPE_FILE_ELEM);
    uint32_t ver = elem != 0 ? make_version(vob, ver_oid_n, mtype, parent) : 0;
    return ver != 0 && attach(vob, elem, ver) == 0 ? ver : 0;
}

// A name in a directory version (scope: the default one when null); 0 on success.
inline int add_name(tbs_dbid_t vob, uint32_t parent, const std::string &name, uint32_t node,
                    uint32_t mtype, const tbs_oid_t *scope = nullptr, uint32_t gn = 0)
{
    int created = 0;
    tbs_status_t st = skf_db_create_dir_ver_ent_rec(vob_dba(vob), node, parent, mtype, scope, gn,
                                                    name.empty() ? nullptr : name.c_str(), &created,
                                                    nullptr);
    return st != 0 ? static_cast<int>(st) : (created ? 0 : -1);
}

// The names of a directory version's listing, in order.
inline std::vector<std::string> listing(tbs_dbid_t vob, uint32_t dir)
{
    std::vector<skiff_dirent> list;
    std::vector<std::string> names;
    if (skf_db_ver_get_sub_vers(vob, dir, list) != 0)
        names.push_back("<failed>");
    for (const skiff_dirent &d : list)
        names.push_back(d.name);
    return names;
}

// Where a creation through the layer puts its name: the scope (null: the default one), the
// generation, and the scope operation in progress (0 none, SKF_DB_SCOPE_OP_LOAD or _UPDATE).
struct Place {
    const tbs_oid_t *scope = nullptr;
    uint32_t gn = 1;
    int op = 0;
};

// Version ver_n of element elem_n (made first when missing: kind 2 for a directory version, else
// 5) named name in directory version parent, created through the layer; with parent 0 and no
// name, the VOB's root directory version. The node id, or 0 on failure (told on stderr).
inline uint32_t create_ver(tbs_dbid_t vob, uint32_t parent, const char *name, uint32_t elem_n, uint32_t ver_n,
                           uint32_t mtype, const Place &at = {})
{
    tbs_oid_t elem = oid_of(elem_n), ver = oid_of(ver_n);
    bool dir = mtype == SKF_MTYPE_DIR_VER;
    tbs_fstat_db_t fs = fstat_of(dir ? 2 : 1, 0644, 4000 + ver_n);
    struct timeval when = {1700000000 + static_cast<long>(ver_n), 0};
    uint32_t node = 0;
    tbs_status_t st =
        skf_db_create_vns_elem(vob, &elem, &when, &fs, dir ? SKF_MTYPE_DIR_ELEM : SKF_MTYPE_FILE_ELEM, 0, &node);
    if (st == 0 && parent == 0 && name == nullptr)
        st = skf_db_create_root_dir(vob, &ver, &elem, &when, &fs, at.scope, at.gn, at.op, &node);
    else if (st == 0)
        st = skf_db_create_vns_ver(vob, parent, &ver, &elem, mtype, &when, name, &fs, at.scope, at.gn, at.op,
                                   &node, nullptr, nullptr);
    if (st != 0) {
        fprintf(stderr, "creating version %u: %d\n", ver_n, st);
        return 0;
    }
    return node;
}

// Symbolic link oid_n named name in directory version parent, created through the layer; its
// node id, or 0 (told on stderr).
inline uint32_t create_slink(tbs_dbid_t vob, uint32_t parent, const char *name, uint32_t oid_n,
                             const std::string &text, const Place &at = {})
{
    tbs_oid_t oid = oid_of(oid_n);
    tbs_fstat_db_t fs = fstat_of(5, 0777, 5000 + oid_n);
    struct timeval when = {1600000000, static_cast<long>(oid_n)};
    uint32_t node = 0;
    tbs_status_t st =
        skf_db_create_vns_slink(vob, parent, &oid, &when, name, text.c_str(), &fs, at.scope, at.gn, &node, nullptr);
    if (st != 0)
        fprintf(stderr, "creating link %u: %d\n", oid_n, st);
    return st == 0 ? node : 0;
}

// The entry of a name in a directory version (zeros when missing) and its address (0 then).
inline vns_db_dir_ver_ent name_entry(tbs_dbid_t vob, uint32_t dir, const std::string &name, db_address *at = nullptr)
{
    vns_db_dir_ver_ent ent;
    memset(&ent, 0, sizeof ent);
    int found = 0;
    db_address dba = 0;
    if (skf_db_dir_ver_ent_lookup_name(vob_dba(vob), dir, name.c_str(), &found, &dba) == 0 && found &&
        dt_crset(&dba, &view_db_task, -1) == 0)
        dt_recread(&ent, &view_db_task, -1);
    if (at != nullptr)
        *at = found ? dba : 0;
    return ent;
}

// The directory-version record of a node (zeros when missing).
inline vns_db_dir_ver dir_ver_of(tbs_dbid_t vob, uint32_t node)
{
    vns_db_dir_ver rec;
    memset(&rec, 0, sizeof rec);
    int found = 0;
    db_address dba = 0;
    if (skf_db_dir_ver_lookup(vob_dba(vob), node, &found, &dba) == 0 && found &&
        dt_crset(&dba, &view_db_task, -1) == 0)
        dt_recread(&rec, &view_db_task, -1);
    return rec;
}

// The (VOB dbid, node id) pairs of a scope's names, in the scope's order.
inline std::vector<std::pair<tbs_dbid_t, uint32_t>> scope_names(const tbs_oid_t &scope)
{
    std::vector<skiff_scope_vers> vers;
    std::vector<std::pair<tbs_dbid_t, uint32_t>> out;
    if (skf_db_scope_get_versions(&scope, vers) != 0)
        out.push_back({0, 0});
    for (const skiff_scope_vers &v : vers)
        out.push_back({v.vob_dbid, v.node_id});
    return out;
}

}  // namespace vns_test
