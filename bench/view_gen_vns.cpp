// The synthetic view's versioned namespace: the view record and the default scope, the root
// directory version, and for every directory and file its element and its version under its
// parent's directory version.
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_ver.h"
#include "view_gen.h"

namespace viewgen {

namespace {

// The same value goes to the view record, the root directory and each version below it.
constexpr uint32_t kScopeGn = 1;

// An element, then its version named name under directory version parent.
std::string element_and_version(view_state *v, kind elem_kind, kind ver_kind, uint32_t n,
                                uint32_t elem_mtype, uint32_t ver_mtype, uint32_t parent,
                                const std::string &name, const tbs_fstat_db_t &st, uint32_t *node)
{
    // Both identifiers use the same n and differ by kind. The version names its element by this
    // identifier, so the element is created first.
    const tbs_oid_t elem = oid_of(elem_kind, n), ver = oid_of(ver_kind, n);
    const struct timeval tv = time_of(n);
    uint32_t elem_node = 0;
    tbs_status_t s = skf_db_create_vns_elem(v->vob, &elem, &tv, &st, elem_mtype, 0, &elem_node);
    if (s != 0)
        return failed("skf_db_create_vns_elem", name, s);
    // The new version's node id goes to the caller through node. Children are attached to that id,
    // not to elem_node, which is not kept.
    s = skf_db_create_vns_ver(v->vob, parent, &ver, &elem, ver_mtype, &tv, name.c_str(), &st,
                              &AUTOMATIC_LOAD_SCOPE_OID, kScopeGn, 0, node, nullptr, nullptr);
    if (s != 0)
        return failed("skf_db_create_vns_ver", name, s);
    return "";
}

}  // namespace

std::string vns_view(view_state *v)
{
    const tbs_uuid_t view = uuid_of(kind::view, 0);
    tbs_status_t s = skf_db_create_vns_view(&view, kScopeGn);
    if (s != 0)
        return failed("skf_db_create_vns_view", "view", s);
    if ((s = skf_db_create_def_scope()) != 0)
        return failed("skf_db_create_def_scope", "Automatic", s);
    // The root takes number 0, as directory 0 does; the separate root kinds keep their identifiers
    // apart.
    const tbs_oid_t elem = oid_of(kind::root_elem, 0), ver = oid_of(kind::root_ver, 0);
    const struct timeval tv = time_of(0);
    const tbs_fstat_db_t st = dir_fstat(0);
    uint32_t elem_node = 0;
    if ((s = skf_db_create_vns_elem(v->vob, &elem, &tv, &st, kMtypeDirElem, 0, &elem_node)) != 0)
        return failed("skf_db_create_vns_elem", "root", s);
    // The root has its own create call, which takes no parent and no name. The node id it stores
    // in root_node is the parent that vns_dir passes for each directory.
    s = skf_db_create_root_dir(v->vob, &ver, &elem, &tv, &st, &AUTOMATIC_LOAD_SCOPE_OID, kScopeGn, 0,
                               &v->root_node);
    if (s != 0)
        return failed("skf_db_create_root_dir", "root", s);
    // Makes one slot per directory, which vns_dir fills by index. This function must therefore run
    // before the first vns_dir, and v->p must already hold the plan.
    v->dir_nodes.assign(v->p.dirs, 0);
    return "";
}

std::string vns_dir(view_state *v, uint32_t d)
{
    // Stores the version's node id in dir_nodes[d], where vns_file looks it up, so a directory
    // must be made before its files.
    return element_and_version(v, kind::dir_elem, kind::dir_ver, d, kMtypeDirElem, kMtypeDirVer,
                               v->root_node, dir_name(d), dir_fstat(d), &v->dir_nodes[d]);
}

std::string vns_file(view_state *v, uint32_t f)
{
    uint32_t node = 0;
    // File 250 goes under directory 2 with size 350. The size formula is the one base_file uses,
    // so the inode and the version carry the same status; a change to one needs the same change in
    // the other.
    return element_and_version(v, kind::file_elem, kind::file_ver, f, kMtypeFileElem, kMtypeFileVer,
                               v->dir_nodes[dir_of(f)], file_name(f), file_fstat(f, 100 + f % 5000),
                               &node);
}

}  // namespace viewgen
