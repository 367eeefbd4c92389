// A view for the service-layer tests: a fresh view database holding the default scope, one
// load-rule scope, the view record, a VOB with a root directory version, a subdirectory "d", a
// file version "f" in it and a symbolic link "l" at the root, and a directory inode; made in
// a write transaction of its own and committed, so that the members start their own
// transactions on it. Also the trace lines a member leaves.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skfdb_vob.h"
#include "vns_fixture.h"

namespace service_test {

struct View {
    tbs_uuid_t vob_uuid = TBS_UUID_NULL;
    tbs_dbid_t vob = 0;
    uint32_t root = 0, dir = 0, file = 0, link = 0;
    uint32_t file_elem = 0;              // the element of the file version
    tbs_oid_t root_oid = TBS_OID_NULL, dir_oid = TBS_OID_NULL, file_oid = TBS_OID_NULL;
    tbs_oid_t dir_elem_oid = TBS_OID_NULL, file_elem_oid = TBS_OID_NULL, link_oid = TBS_OID_NULL;
    tbs_oid_t scope = TBS_OID_NULL;      // the load-rule scope "rules", generation 3
    tbs_uuid_t view_uuid = TBS_UUID_NULL;
    tbs_dbid_t dir_inode = 0;            // a directory inode without entries
};

// Identifier numbers of the scenario's objects (vns_test::oid_of).
enum : uint32_t {
    ROOT_ELEM = 10, ROOT_VER, DIR_ELEM, DIR_VER, FILE_ELEM, FILE_VER, LINK = 20, SCOPE = 30,
    DIR_INODE = 40,
};

// Opens the state file and a fresh view database and stores the scenario; the state letter is
// m afterwards. 0, or the line of the step that failed.
inline int make_view(View *v)
{
    if (vns_test::open_write() != 0)
        return __LINE__;
    v->vob = vns_test::make_vob(5);
    if (v->vob == 0 || skf_db_create_def_scope() != 0 || skf_db_vob_get_uuid(v->vob, &v->vob_uuid) != 0)
        return __LINE__;
    v->scope = vns_test::oid_of(SCOPE);
    v->view_uuid.time_low = 0x71e3;
    if (skf_db_create_lr_scope(&v->scope, 3, "rules") != 0 || skf_db_create_vns_view(&v->view_uuid, 4) != 0)
        return __LINE__;
    v->root = vns_test::create_ver(v->vob, 0, nullptr, ROOT_ELEM, ROOT_VER, SKF_MTYPE_DIR_VER);
    v->dir = vns_test::create_ver(v->vob, v->root, "d", DIR_ELEM, DIR_VER, SKF_MTYPE_DIR_VER);
    v->file = vns_test::create_ver(v->vob, v->dir, "f", FILE_ELEM, FILE_VER, SKF_MTYPE_FILE_VER);
    v->link = vns_test::create_slink(v->vob, v->root, "l", LINK, "target");
    if (v->root == 0 || v->dir == 0 || v->file == 0 || v->link == 0 ||
        skf_db_ver_get_elem(v->vob, v->file, &v->file_elem) != 0)
        return __LINE__;
    v->root_oid = vns_test::oid_of(ROOT_VER);
    v->dir_oid = vns_test::oid_of(DIR_VER);
    v->file_oid = vns_test::oid_of(FILE_VER);
    v->dir_elem_oid = vns_test::oid_of(DIR_ELEM);
    v->file_elem_oid = vns_test::oid_of(FILE_ELEM);
    v->link_oid = vns_test::oid_of(LINK);
    tbs_oid_t inode_oid = vns_test::oid_of(DIR_INODE);
    tbs_fstat_db_t fs = vns_test::fstat_of(2, 0755, 100);
    if (skf_db_inode_create(v->vob, &inode_oid, &fs, 2, &v->dir_inode, nullptr) != 0 ||
        skf_db_dir_create(v->dir_inode) != 0)
        return __LINE__;
    return skf_db_trans_end(1) == 0 ? 0 : __LINE__;
}

// An entry of the agent's object cache for the inode dbid, as the members that take one get it.
inline obj_entry cache_entry(tbs_dbid_t dbid)
{
    obj_entry obj{};
    obj.dbid = dbid;
    return obj;
}

// The trace of the SKIFF_DB subsystem at level 3 goes to path.
inline void trace_to(const std::string &path)
{
    snprintf(Skiff_Trace::trace_file, sizeof Skiff_Trace::trace_file, "%s", path.c_str());
    Skiff_Trace::set_trace("SKIFF_DB", 3);
}

// Whether the trace text holds a line of the function under the layer's trace class.
inline bool traced(const std::string &trace, const std::string &function)
{
    return trace.find(std::string("::TRACE::SKIFF_DB::") + SKF_DB_TRACE_CLASS + "::" + function + "::") !=
           std::string::npos;
}

// What was written to a file after offset from.
inline std::string tail_from(const std::string &path, size_t from)
{
    std::string all = skfdb_test::read_file(path);
    return from < all.size() ? all.substr(from) : std::string();
}

}  // namespace service_test
