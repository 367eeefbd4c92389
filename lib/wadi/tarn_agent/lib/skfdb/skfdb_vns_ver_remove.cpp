// Removal of versions: one name of a version (the version going with its last name), a name
// with everything below it, and a version or link by node id.
#include <set>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"
#include "skfdb_vns_ver_int.h"

// Counts the names in owner's set first, then picks the one to remove. A given entry wins over
// parent, and with neither the call just counts. Because *count is taken before the removal, 1
// together with a removed name tells the caller that the last name has gone.
tbs_status_t skf_db_remove_one_name(db_address owner, int set, uint32_t parent, db_address entry, const char *tag,
                                    int64_t *count)
{
    *count = 0;
    int rc = dt_crset(&owner, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_setor(set, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    if ((rc = dt_members(set, count, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_MEMBERS", tag, rc);
    // The walk is needed only when the caller knows the directory but not the name's address.
    // Should the same directory name the version twice, the first one met is taken.
    if (entry == 0 && parent != 0) {
        for (rc = dt_findfm(set, &view_db_task, SKF_DB_NO); rc == 0; rc = dt_findnm(set, &view_db_task, SKF_DB_NO)) {
            db_address member = 0;
            uint32_t member_parent = 0;
            if ((rc = dt_crget(&member, &view_db_task, SKF_DB_NO)) != 0 ||
                (rc = dt_crread(DIR_VER_ENT_PARENT_NODE_ID, &member_parent, &view_db_task, SKF_DB_NO)) != 0)
                return skf_ostra_err("D_CRGET", "DIR_ENT_ONE_DEL", rc);
            if (member_parent == parent) {
                entry = member;
                break;
            }
        }
        // Leaving the loop by break keeps rc at 0 and running out of members gives DT_END_OF_SET;
        // both are normal, and entry tells them apart below.
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_CRGET", "DIR_ENT_ONE_DEL", rc);
        // No name under that parent: nothing is removed.
        if (entry == 0)
            return TBS_ST_NOT_FOUND;
    }
    return entry != 0 ? skf_db_remove_one_dir_ver_ent(entry) : 0;
}

// Makes the record at dba current and deletes it with its set connections.
static tbs_status_t skf_db_disdel(db_address dba, const char *tag)
{
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_DISDEL", tag, rc);
}

// Deletes the object record of (vob, node): 1002 when it is missing.
static tbs_status_t skf_db_delete_obj(db_address vob, uint32_t node, const char *tag)
{
    int found = 0;
    db_address obj = 0;
    tbs_status_t st = skf_db_obj_lookup(vob, node, &found, &obj, nullptr);
    if (st != 0)
        return st;
    return found ? skf_db_disdel(obj, tag) : TBS_ST_NOT_FOUND;
}

// Removes one name and, if that was the last, the version record, its directory record and its
// object record. A directory version must be empty beforehand, which skf_db_remove_version ensures
// by removing what is below it first. With entry and parent both 0, the version is deleted just
// when it has no name at all.
tbs_status_t skf_db_remove_one_ver(db_address vob, uint32_t node, uint32_t parent, db_address entry)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    int dir_found = 0;
    db_address ver = 0, dir = 0;
    tbs_status_t st = skf_db_ver_find(vob, node, &ver);
    if (st != 0)
        return st;
    vns_db_ver rec;
    int rc = skf_read_at(ver, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "VER_ONE_DEL", rc);
    if (rec.ver_mtype == SKF_MTYPE_DIR_VER) {
        if ((st = skf_db_dir_ver_lookup(vob, node, &dir_found, &dir)) != 0)
            return st;
        if (dir_found) {
            int64_t names = 0;
            if ((rc = dt_crset(&dir, &view_db_task, SKF_DB_NO)) != 0 ||
                (rc = dt_setor(DIR_VER_ENT_SET, &view_db_task, SKF_DB_NO)) != 0)
                return skf_ostra_err("D_SETOR", "DIR_ONE_DEL", rc);
            if ((rc = dt_members(DIR_VER_ENT_SET, &names, &view_db_task, SKF_DB_NO)) != 0)
                return skf_ostra_err("D_MEMBERS", "DIR_ONE_DEL", rc);
            // Deleting a directory that still holds names would leave them without their owner, so
            // the call refuses before anything has been changed.
            if (names > 0)
                return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }
    int64_t count = 0;
    if ((st = skf_db_remove_one_name(ver, VER_ENT_SET, parent, entry, "VER_ONE_DEL_2", &count)) != 0)
        return st;
    // The version stays while a name remains. With count 2 and one removed, one is left; with
    // count 1 and neither entry nor parent given, nothing was removed. Count 1 with a removed
    // name, or count 0, goes on to the deletion.
    if (count > 1 || (count > 0 && entry == 0 && parent == 0))
        return 0;
    if ((st = skf_db_disdel(ver, "VER_ONE_DEL")) != 0)
        return st;
    if (dir_found && (st = skf_db_disdel(dir, "VER_ONE_DEL_2")) != 0)
        return st;
    return skf_db_delete_obj(vob, node, "VER_ONE_DEL_2");
}

// Marks the directory version dir and every version below it stale, level by level; a directory
// version met twice (named from two places in the tree) is walked once.
static tbs_status_t skf_db_mark_tree_stale(db_address vob, uint32_t parent, uint32_t dir)
{
    tbs_dbid_t vob_dbid = skf_db_dbid(vob);
    tbs_status_t st = skf_db_ver_set_stale(vob_dbid, dir, 1);
    // The done marks of both the parent and this directory are cleared along with the stale mark,
    // so neither listing still counts as complete.
    if (st == 0)
        st = skf_db_ver_set_readdir_done_only(vob, parent, 0);
    if (st == 0)
        st = skf_db_ver_set_readdir_done_only(vob, dir, 0);
    if (st == 0)
        st = skf_db_mark_sub_ver_stale(vob, dir, 1);
    std::vector<skf_db_sub_vers> level;
    // The starting directory is entered at once, so a name further down that leads back to it does
    // not start the walk again.
    std::set<uint32_t> walked = {dir};
    if (st == 0)
        st = skf_db_get_sub_vers(vob, dir, level);
    while (st == 0 && !level.empty()) {
        std::vector<skf_db_sub_vers> next;
        for (const skf_db_sub_vers &sub : level) {
            if (sub.mtype == SKF_MTYPE_DIR_VER) {
                // If directories 11 and 12 both name directory 13, the second meeting fails to
                // insert 13 and skips it, which also keeps the walk finite.
                if (!walked.insert(sub.node_id).second)
                    continue;
                st = skf_db_ver_set_stale(vob_dbid, sub.node_id, 1);
                if (st == 0)
                    st = skf_db_ver_set_readdir_done_only(vob, sub.node_id, 0);
                // Several directories of one level share next, so this relies on the call adding
                // to the vector rather than replacing its content.
                if (st == 0)
                    st = skf_db_get_sub_vers(vob, sub.node_id, next);
            } else if (skf_mtype_is_version(sub.mtype)) {
                st = skf_db_ver_set_stale(vob_dbid, sub.node_id, 1);
            }
            if (st != 0)
                return st;
        }
        level.swap(next);
    }
    return st;
}

// Chooses the removal by type: files and symbolic links lose one name, while a directory version
// either loses one of several names or is removed with its whole tree, deepest entries first.
// *marked_stale is reset on entry and becomes 1 when a directory that survives under another name
// had its tree marked stale.
tbs_status_t skf_db_remove_version(db_address vob, uint32_t node, uint32_t mtype, uint32_t parent,
                                   db_address entry, int *marked_stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *marked_stale = 0;
    if (mtype == SKF_MTYPE_FILE_VER_6 || mtype == SKF_MTYPE_FILE_VER)
        return skf_db_remove_one_ver(vob, node, parent, entry);
    if (mtype == SKF_MTYPE_SLINK)
        return skf_db_remove_one_slink(vob, node, parent, entry);
    if (mtype != SKF_MTYPE_DIR_VER)
        return TBS_ST_VIEW_UNKNOWN_ERR;

    std::vector<tbs_oid_t> scopes;
    int64_t names = 0;
    tbs_status_t st = skf_db_ver_has_hardlink(entry, nullptr, &scopes, &names);
    if (st != 0)
        return st;
    if (names >= 2) {
        // Another name keeps the directory version: only this name goes. When every other name
        // lies in the default scope, what is below must be confirmed again.
        if ((st = skf_db_remove_one_dir_ver_ent(entry)) != 0)
            return st;
        for (const tbs_oid_t &scope : scopes)
            if (skf_db_scope_non_default(&scope))
                return 0;
        *marked_stale = 1;
        return skf_db_mark_tree_stale(vob, parent, node);
    }

    // The names are collected before any is removed, since each removal below changes the set they
    // come from.
    std::vector<skf_db_sub_vers> subs;
    if ((st = skf_db_get_sub_vers(vob, node, subs)) != 0)
        return st;
    for (const skf_db_sub_vers &sub : subs) {
        // Each nested call resets its own flag to 0, so it gets a separate variable; passing
        // marked_stale down would let a later entry wipe out an earlier 1.
        int sub_stale = 0;
        if ((st = skf_db_remove_version(vob, sub.node_id, sub.mtype, node, sub.dba, &sub_stale)) != 0)
            return st;
        if (sub_stale)
            *marked_stale = 1;
    }
    // The directory is empty by now, so its own removal is not refused. Parent 0 marks a version
    // outside any directory, the one case in which the VOB's root may need updating.
    if ((st = skf_db_remove_one_ver(vob, node, parent, entry)) != 0 || parent != 0)
        return st;

    // The VOB's root directory version is gone.
    db_vob rec;
    int rc = skf_read_at(vob, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "REMOVE_VER", rc);
    if (rec.vob_root_dir != node)
        return 0;
    rec.vob_root_dir = 0;
    // This writes the current record, so the VOB record read above must still be current; no
    // database call may be put between the two.
    if ((rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECWRITE", "REMOVE_VER", rc);
    return 0;
}

tbs_status_t skf_db_delete_vns_ver(tbs_dbid_t vob_dbid, uint32_t node)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob);
    if (st != 0)
        return st;
    int found = 0;
    db_address obj = 0;
    uint32_t mtype = 0, parent = 0;
    if ((st = skf_db_obj_lookup(vob, node, &found, &obj, &mtype)) != 0)
        return st;
    // Elements share the node numbering with versions and links but are not removed here, so an
    // element's node is answered as not found.
    if (!found || skf_mtype_is_elem(mtype))
        return TBS_ST_NOT_FOUND;
    db_address entry = 0;
    // The lookup supplies one name of the version and its directory. A version with further names
    // therefore loses this name and stays.
    if ((st = skf_db_ver_get_parent(vob_dbid, node, &parent, nullptr, &entry)) != 0)
        return st;
    // The stale result is needed by the recursion but is not passed on to this function's caller.
    int marked_stale = 0;
    return skf_db_remove_version(vob, node, mtype, parent, entry, &marked_stale);
}
