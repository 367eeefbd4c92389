// The VOB trees of the dump: for a VOB with a root directory version, its "Vns-Root-Dir" line
// and then, depth first in the order of each directory version's entries, a "Vns-Version" line
// per version or directory version and a "Vns-Slink" line per symbolic link. Errors inside a
// tree are told and leave out the line (a directory's subtree with it); a dump file that cannot
// be written ends the walk.
#include <string.h>

#include <new>
#include <set>
#include <vector>

#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

namespace {

// One tree walk: the VOB, the elements the element pass found, the VOB's dbid, the directory
// versions already walked (a damaged database
// could hold a directory inside itself), and the oid of the directory version whose entries are
// being written, once it was read.
struct tree_walk {
    dump_file_info *info;
    const skf_dump_vob_ent *vob;
    skf_dump_elems *elems;
    tbs_dbid_t vob_dbid;
    std::set<uint32_t> walked;
    bool parent_known;
    uint32_t parent_node;
    tbs_oid_t parent_oid;
};

// What skf_db_get_ver_vstat gives of a version, its element's part taken from the element pass
// where that pass found it, and the version's stale mark from the same read of its record.
tbs_status_t ver_vstat(tree_walk &walk, uint32_t node, tbs_oid_t *oid, uint32_t *mtype,
                       struct timeval *time, tbs_fstat_db_t *fstat, tbs_oid_t *elem_oid,
                       uint32_t *stale)
{
    db_address vob = 0;
    uint32_t elem_node = 0;
    tbs_status_t status = skf_db_get_ver_vstat_head(walk.vob_dbid, node, oid, mtype, time, fstat,
                                                    &vob, &elem_node, stale);
    if (status != 0)
        return status;
    if (const skf_dump_elem_known *known =
            walk.elems->find(skf_dump_elem_known::key_of(vob, elem_node))) {
        *elem_oid = known->oid;
        return 0;
    }
    int32_t checked_out = 0;
    return skf_db_get_ver_vstat_elem(vob, elem_node, &checked_out, elem_oid);
}

// The readdir-done mark and saved state of a directory version.
tbs_status_t dir_ver_flags(const tree_walk &walk, uint32_t node, uint32_t *rddir_done, uint32_t *saved)
{
    vns_db_dir_ver dir;
    int rc = skf_node_read(DIR_VER_KEY, walk.vob->dba, node, &dir);
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "GET_DIR_VER_FLAGS", rc);
    *rddir_done = dir.dir_ver_rddir_done;
    *saved = dir.dir_ver_saved;
    return 0;
}

// The oid of the directory version that holds an entry: read for the first of its entries, the
// same for the others (nothing changes within the walk's transaction).
tbs_status_t parent_oid(tree_walk &walk, uint32_t parent_node, tbs_oid_t *oid)
{
    if (walk.parent_known && walk.parent_node == parent_node) {
        *oid = walk.parent_oid;
        return 0;
    }
    vns_db_obj obj;
    int rc = skf_node_read(OBJ_NODE_KEY, walk.vob->dba, parent_node, &obj);
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "OBJ-OID", rc);
    *oid = obj.obj_oid;
    walk.parent_known = true;
    walk.parent_node = parent_node;
    walk.parent_oid = obj.obj_oid;
    return 0;
}

// Tells that the line of the entry at entry_dba was left out, for what made it fail (a lookup
// that found nothing tells nothing of its own). Nothing is told once the dump file has failed.
void left_out(const tree_walk &walk, const char *what, db_address entry_dba, tbs_status_t status)
{
    if (status != 0 && skf_db_dump_fatal == 0)
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_LEFT_OUT, what, (unsigned long)skf_db_dbid(entry_dba),
                   (unsigned long)walk.vob_dbid, tbs_strerror(status));
}

// The "Vns-Version" line of a version or directory version named by the entry (rec, read at
// entry_dba).
tbs_status_t skf_db_output_vns_ver(tree_walk &walk, uint32_t parent_node, db_address entry_dba,
                                   const vns_db_dir_ver_ent &rec)
{
    skf_dump_vns_version ver;
    memset(&ver, 0, sizeof ver);
    tbs_status_t status = parent_oid(walk, parent_node, &ver.parent_oid);
    if (status != 0)
        return status;
    uint32_t node = rec.dir_ver_ent_node_id;
    status = ver_vstat(walk, node, &ver.ver_oid, &ver.mtype, &ver.time, &ver.fstat, &ver.elem_oid,
                       &ver.stale);
    if (status == 0 && ver.mtype == SKF_MTYPE_DIR_VER)
        status = dir_ver_flags(walk, node, &ver.rddir_done, &ver.saved);
    char name[SKF_DB_DUMP_VER_NAME_MAX + 1];
    if (status == 0)
        status = skf_db_get_dir_ver_ent_pname(entry_dba, &rec, sizeof name, name);
    if (status != 0)
        return status;
    ver.vob_uuid = walk.vob->uuid;
    ver.scope_oid = rec.dir_ver_ent_scope_oid;
    ver.scope_gn = rec.dir_ver_ent_scope_gn;
    ver.valid = rec.dir_ver_ent_valid;
    ver.size = ver.fstat.size;
    ver.name = {name, strlen(name)};
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_vns_version(&line, &ver);
    return skf_db_dump_emit(walk.info, line);
}

// The "Vns-Slink" line of a symbolic link named by the entry (rec, read at entry_dba): the
// entry's own name and scope.
tbs_status_t skf_db_output_slink(tree_walk &walk, uint32_t parent_node, db_address entry_dba,
                                 const vns_db_dir_ver_ent &rec)
{
    skf_dump_vns_slink link;
    memset(&link, 0, sizeof link);
    tbs_status_t status = parent_oid(walk, parent_node, &link.parent_oid);
    char name[SKF_DB_DUMP_SLINK_NAME_MAX + 1];
    char text[SKF_DB_DUMP_SLINK_TEXT_MAX + 1];
    if (status == 0)
        status = skf_db_get_slink_info(walk.vob_dbid, rec.dir_ver_ent_node_id, sizeof text,
                                       &link.link_oid, &link.time, nullptr, text, &link.fstat);
    if (status == 0)
        status = skf_db_get_dir_ver_ent_pname(entry_dba, &rec, sizeof name, name);
    if (status != 0)
        return status;
    link.vob_uuid = walk.vob->uuid;
    link.scope_oid = rec.dir_ver_ent_scope_oid;
    link.scope_gn = rec.dir_ver_ent_scope_gn;
    link.valid = 0;
    link.name = {name, strlen(name)};
    link.text = {text, strlen(text)};
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_vns_slink(&line, &link);
    return skf_db_dump_emit(walk.info, line);
}

tbs_status_t walk_dir(tree_walk &walk, uint32_t dir_node, const char *tag);

// A directory version named by the entry (rec, read at entry_dba): its own line, then what lies
// below it.
tbs_status_t skf_db_dump_vns_dir(tree_walk &walk, uint32_t parent_node, db_address entry_dba,
                                 const vns_db_dir_ver_ent &rec)
{
    tbs_status_t status = skf_db_output_vns_ver(walk, parent_node, entry_dba, rec);
    if (status != 0) {
        left_out(walk, "Directory version (and what lies below it)", entry_dba, status);
        return status;
    }
    return walk_dir(walk, rec.dir_ver_ent_node_id, "DUMP-DIR");
}

// The entries of a directory version, depth first. The addresses are collected first, since
// writing the entries moves the engine's currency.
tbs_status_t walk_dir(tree_walk &walk, uint32_t dir_node, const char *tag)
{
    if (!walk.walked.insert(dir_node).second) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_DIR_CYCLE, (unsigned)dir_node,
                   (unsigned long)walk.vob_dbid);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    int64_t count = 0;
    const char *op = "D_KEYFIND";
    int rc = skf_node_keyfind(DIR_VER_KEY, walk.vob->dba, dir_node);
    if (rc == 0 && (rc = dt_setor(DIR_VER_ENT_SET, SKF_DUMP_TASK)) != 0)
        op = "D_SETOR";
    if (rc == 0 && (rc = dt_members(DIR_VER_ENT_SET, &count, SKF_DUMP_TASK)) != 0)
        op = "D_MEMBERS";
    if (rc != 0)
        return skf_ostra_err(op, tag, rc);
    // The count bounds the walk: a damaged chain may run in a circle.
    std::vector<db_address> members;
    for (rc = dt_findfm(DIR_VER_ENT_SET, SKF_DUMP_TASK); rc == 0;
         rc = dt_findnm(DIR_VER_ENT_SET, SKF_DUMP_TASK)) {
        skf_db_dump_check_raise();
        if ((int64_t)members.size() >= count) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_DIR_TOO_MANY, (unsigned)dir_node,
                       (unsigned long)walk.vob_dbid, (long)count);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        db_address dba = 0;
        if ((rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0)
            return skf_ostra_err("D_CRGET", tag, rc);
        members.push_back(dba);
    }
    if (rc != DT_END_OF_SET)
        return skf_ostra_err(members.empty() ? "D_FINDFM" : "D_FINDNM", tag, rc);

    for (db_address dba : members) {
        skf_db_dump_check_raise();
        vns_db_dir_ver_ent rec;
        if ((rc = skf_read_at(dba, &rec)) != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        switch (rec.dir_ver_ent_mtype) {
        case SKF_MTYPE_SLINK:
            left_out(walk, "Symbolic link", dba, skf_db_output_slink(walk, dir_node, dba, rec));
            break;
        case SKF_MTYPE_FILE_VER:
        case SKF_MTYPE_FILE_VER_6:
            left_out(walk, "Version", dba, skf_db_output_vns_ver(walk, dir_node, dba, rec));
            break;
        case SKF_MTYPE_DIR_VER:
            skf_db_dump_vns_dir(walk, dir_node, dba, rec);
            break;
        default:
            skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_UNKNOWN_KIND, (unsigned long)skf_db_dbid(dba),
                       (unsigned)rec.dir_ver_ent_mtype, (unsigned)dir_node,
                       (unsigned long)walk.vob_dbid);
            break;
        }
        if (skf_db_dump_fatal != 0)
            return skf_db_dump_fatal;
    }
    return 0;
}

// The "Vns-Root-Dir" line of the VOB's root directory version.
tbs_status_t output_root(tree_walk &walk, uint32_t root_node)
{
    skf_dump_vns_root_dir root;
    memset(&root, 0, sizeof root);
    uint32_t mtype = 0;
    tbs_status_t status = ver_vstat(walk, root_node, &root.ver_oid, &mtype, &root.time,
                                    &root.fstat, &root.elem_oid, &root.stale);
    if (status == 0)
        status = dir_ver_flags(walk, root_node, &root.rddir_done, &root.saved);
    vns_db_dir_ver_ent rec;
    if (status == 0) {
        int rc = skf_node_read(DIR_VER_ENT_NODE_KEY, walk.vob->dba, root_node, &rec);
        if (rc != 0)
            status = skf_ostra_err("D_KEYFIND", "OUTPUT-ROOT", rc);
    }
    if (status != 0)
        return status;
    root.vob_uuid = walk.vob->uuid;
    root.scope_oid = rec.dir_ver_ent_scope_oid;
    root.scope_gn = rec.dir_ver_ent_scope_gn;
    root.valid = rec.dir_ver_ent_valid;
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_vns_root_dir(&line, &root);
    return skf_db_dump_emit(walk.info, line);
}

}  // namespace

tbs_status_t skf_db_dump_root_dir(dump_file_info *info, const skf_dump_vob_ent *vob,
                                  uint32_t root_node, skf_dump_elems *elems)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    tbs_status_t status = 0;
    try {
        Skf_Lookup_Memo memo;
        tree_walk walk = {info, vob, elems, skf_db_dbid(vob->dba), {}, false, 0, TBS_OID_NULL};
        tbs_status_t root = output_root(walk, root_node);
        if (root != 0 && skf_db_dump_fatal == 0)
            skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_ROOT_LEFT_OUT, (unsigned)root_node,
                       (unsigned long)walk.vob_dbid, tbs_strerror(root));
        if (skf_db_dump_fatal == 0)
            status = walk_dir(walk, root_node, "DUMP-ROOT");
    } catch (const std::bad_alloc &) {
        skf_db_dump_no_memory(__LINE__);
        status = TBS_ST_VIEW_UNKNOWN_ERR;
        if (skf_db_dump_fatal == 0)
            skf_db_dump_fatal = status;
    }
    skf_db_trans_end(0);
    return status;
}
