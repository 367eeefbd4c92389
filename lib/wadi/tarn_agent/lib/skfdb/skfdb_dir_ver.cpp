// Directory versions: the DIR_VER record with its readdir-done mark and saved readdir state, the
// listings of a directory version's names, and the root directory version of a VOB.
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_record_int.h"

namespace {

// Finds and reads the DIR_VER of a node: 1002 when missing; dba and rec receive it.
tbs_status_t dir_ver_read(db_address vob_dba, uint32_t node_id, const char *set_tag,
                          const char *tag, db_address *dba, vns_db_dir_ver *rec)
{
    int found = 0;
    tbs_status_t st = skf_db_dir_ver_lookup(vob_dba, node_id, &found, dba);
    if (st != 0)
        return st;
    if (!found)
        return TBS_ST_NOT_FOUND;
    // Makes the record current by its address, and it is still current when the function returns.
    // The callers that change the record depend on this, because write_current writes to whatever
    // is current. set_tag is the call name reported if this step fails.
    int rc = dt_crset(dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err(set_tag, tag, rc);
    rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECREAD", tag, rc);
}

// Writes rec back into the current record.
tbs_status_t write_current(const void *rec, const char *tag)
{
    // The caller must have made the right record current and must not move the currency between
    // its read and this write.
    int rc = dt_recwrite(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

// The entries of directory version dir_node_id of VOB vob_dbid (its address in *vob_dba),
// appended to entries; a failure leaves what was appended.
tbs_status_t entries_of(tbs_dbid_t vob_dbid, uint32_t dir_node_id, db_address *vob_dba,
                        std::vector<skf_db_sub_vers> &entries)
{
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, vob_dba, TBS_ST_NOT_FOUND);
    return st != 0 ? st : skf_db_get_sub_vers(*vob_dba, dir_node_id, entries);
}

}  // namespace

// Safe to repeat for the same node: an existing record is a success with *created 0, and its
// parent_node_id is not compared or changed.
tbs_status_t skf_db_create_dir_ver_rec(db_address vob_dba, uint32_t node_id, uint32_t parent_node_id,
                                       int scope_op, int non_default, int *created)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "CREATE_DIR_VER";
    *created = 0;
    skf_db_trans_write_check();
    int found = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dir_ver_lookup(vob_dba, node_id, &found, &dba);
    if (st != 0)
        return st;
    vns_db_dir_ver rec;
    if (found) {
        // An existing record is touched only by a load into a non-default scope, which sets its
        // saved state to 3 and keeps its readdir-done mark.
        if (!non_default || scope_op != SKF_DB_SCOPE_OP_LOAD)
            return 0;
        st = dir_ver_read(vob_dba, node_id, "D_RECREAD", tag, &dba, &rec);
        if (st != 0)
            return st;
        rec.dir_ver_saved = 3;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ent dbid %u rddir_done=%d saved=%d",
                         node_id, rec.dir_ver_rddir_done, rec.dir_ver_saved);
        return write_current(&rec, tag);
    }
    // Zeroing the record also clears the readdir-done mark, so a new directory version starts out
    // as not yet listed.
    memset(&rec, 0, sizeof rec);
    rec.dir_ver_vob_dba = vob_dba;
    rec.dir_ver_node_id = node_id;
    rec.dir_ver_parent_node_id = parent_node_id;
    rec.dir_ver_mtype = SKF_MTYPE_DIR_VER;
    // For a new record an update in a non-default scope counts like a load; for an existing one,
    // above, only the load does. The default scope gives saved 0 in either case.
    bool pending = non_default && (scope_op == SKF_DB_SCOPE_OP_LOAD || scope_op == SKF_DB_SCOPE_OP_UPDATE);
    rec.dir_ver_saved = pending ? 3 : 0;
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ent dbid %u rddir_done=%d saved=%d",
                     node_id, 0, rec.dir_ver_saved);
    int rc = dt_fillnew(DIR_VER, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", tag, rc);
    *created = 1;
    return 0;
}

// Changes the mark and nothing else in the record. Node 0 is accepted as nothing to do, before the
// write check is made.
tbs_status_t skf_db_ver_set_readdir_done_only(db_address vob_dba, uint32_t node_id, int mark)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (node_id == 0)
        return 0;
    skf_db_trans_write_check();
    db_address dba = 0;
    vns_db_dir_ver rec;
    tbs_status_t st = dir_ver_read(vob_dba, node_id, "D_CRSET  ", "DIR_VER", &dba, &rec);
    // One return serves two cases: a failed read passes its status on, and a mark that already has
    // the wanted value returns 0 without a write.
    if (st != 0 || rec.dir_ver_rddir_done == mark)
        return st;
    rec.dir_ver_rddir_done = static_cast<uint16_t>(mark);
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting ver_ent dbid %u rddir_done=%d", node_id, mark);
    return write_current(&rec, "DIR_VER");
}

// On failure *mark is 0. Both scope pointers may be null, and they are left untouched when no
// scope is found, so a caller that uses them should preset them.
tbs_status_t skf_db_ver_get_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int *mark,
                                         tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *mark = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    db_address dba = 0;
    vns_db_dir_ver rec;
    st = dir_ver_read(vob_dba, node_id, "D_CRSET  ", "DIR_VER", &dba, &rec);
    if (st != 0)
        return st;
    *mark = rec.dir_ver_rddir_done;
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "returning dir_ent dbid %u rddir_done=%d", node_id, *mark);
    // The scope of the first name is told when there is one; its absence is no failure.
    tbs_oid_t oid;
    uint32_t gn = 0;
    // The values go through locals, so that a failed look-up cannot leave half a result with the
    // caller.
    if (skf_db_get_ver_scope(vob_dbid, node_id, &oid, &gn) == 0) {
        if (scope_oid != nullptr)
            *scope_oid = oid;
        if (scope_gn != nullptr)
            *scope_gn = gn;
    }
    return 0;
}

// Clears the readdir-done mark so that the directory version counts as not listed, and sets the
// saved state to 3 under the condition below; otherwise the saved state is kept.
tbs_status_t skf_db_mark_saved_readdir_done(db_address vob_dba, uint32_t node_id,
                                            const tbs_oid_t *scope_oid, int scope_op)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "MARK_SAVED_READDIR";
    skf_db_trans_write_check();
    db_address dba = 0;
    vns_db_dir_ver rec;
    tbs_status_t st = dir_ver_read(vob_dba, node_id, "D_RECREAD", tag, &dba, &rec);
    if (st != 0)
        return st;
    // All three conditions are needed: a scope is named, it is not the default one, and the
    // operation is a load.
    if (!skf_oid_is_null(scope_oid) && !skf_db_is_def_scope(scope_oid) && scope_op == SKF_DB_SCOPE_OP_LOAD)
        rec.dir_ver_saved = 3;
    rec.dir_ver_rddir_done = 0;
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ent dbid %u rddir_done=%d saved=%d",
                     node_id, 0, rec.dir_ver_saved);
    return write_current(&rec, tag);
}

// Marks the directory version as fully listed after a load. With revalidate, its names are first
// marked stale; if that fails, the done mark is not set.
tbs_status_t skf_db_ver_set_load_done(tbs_dbid_t vob_dbid, uint32_t node_id, int revalidate)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    if (revalidate) {
        st = skf_db_mark_sub_ver_stale(vob_dba, node_id, 0);
        if (st != 0)
            return st;
    }
    return skf_db_ver_set_readdir_done_only(vob_dba, node_id, 1);
}

// *marked_stale is passed on only when mark is 1, so the caller should preset it for other marks.
// *dir_oid is the null id until the final look-up fills it.
tbs_status_t skf_db_ver_set_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int mark,
                                         int *marked_stale, tbs_oid_t *dir_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (dir_oid != nullptr)
        *dir_oid = TBS_OID_NULL;
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    st = skf_db_ver_set_readdir_done_only(vob_dba, node_id, mark);
    // Mark 1 says the listing is complete, so names that it did not validate are removed now. The
    // mark is set first, and a failure there skips the removal.
    if (st == 0 && mark == 1)
        st = skf_db_remove_not_validated_sub_vers(vob_dba, node_id, marked_stale);
    if (st == 0 && dir_oid != nullptr)
        st = skf_db_get_obj_info(vob_dba, node_id, dir_oid, nullptr, nullptr);
    return st;
}

// Walks the set of names in a directory version and appends address, node id and kind for each.
// The list is not cleared first, and a failure partway leaves the items already added.
tbs_status_t skf_db_get_sub_vers(db_address vob_dba, uint32_t dir_node_id,
                                 std::vector<skf_db_sub_vers> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    db_address dba = 0;
    vns_db_dir_ver rec;
    tbs_status_t st = dir_ver_read(vob_dba, dir_node_id, "D_RECREAD", "DIR_VER", &dba, &rec);
    if (st != 0)
        return st;
    // The walk below lists the members of the set's current owner, so this directory version has
    // to be made the owner first.
    int rc = dt_csoset(DIR_VER_ENT_SET, &dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DIR_VER", rc);
    rc = dt_findfm(DIR_VER_ENT_SET, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        skf_db_sub_vers item;
        vns_db_dir_ver_ent ent;
        rc = dt_crget(&item.dba, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "SUB_VER_DBID", rc);
        item.node_id = ent.dir_ver_ent_node_id;
        item.mtype = ent.dir_ver_ent_mtype;
        list.push_back(item);
        rc = dt_findnm(DIR_VER_ENT_SET, &view_db_task, SKF_DB_NO);
    }
    // rc carries the result of the last find out of the loop. End of set means success, also for a
    // directory version with no names, where the first dt_findfm already returns it.
    return rc == DT_END_OF_SET ? 0 : skf_ostra_err("D_MEMBERS", "DIR_VER", rc);
}

tbs_status_t skf_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                     std::vector<skiff_dirent> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The entries are taken first, so that the reads below cannot disturb the set walk.
    db_address vob_dba = 0;
    std::vector<skf_db_sub_vers> entries;
    tbs_status_t st = entries_of(vob_dbid, dir_node_id, &vob_dba, entries);
    if (st != 0)
        return st;
    // Positions are numbered afresh on each call, starting at 3. Names A, B and C get 3, 4 and 5;
    // once A is removed, B gets 3 on the next call.
    uint32_t position = 3;
    for (const skf_db_sub_vers &item : entries) {
        vns_db_dir_ver_ent ent;
        db_address at = item.dba;
        // The entry is read again because the list holds only address, node id and kind, while the
        // name needs the inline bytes, the length and the chain address.
        int rc = skf_read_at(at, &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "SUB_DIR_ENT_1", rc);
        skiff_dirent dirent;
        memset(&dirent, 0, sizeof dirent);
        st = skf_db_get_dir_ver_ent_pname(item.dba, &ent, sizeof dirent.name, dirent.name);
        if (st != 0)
            return st;
        db_address obj = 0;
        uint32_t mtype = 0;
        st = skf_db_obj_find(vob_dba, ent.dir_ver_ent_node_id, &obj, &mtype);
        if (st != 0)
            return st;
        dirent.node_id = ent.dir_ver_ent_node_id;
        // A version is listed under the node id of its element instead of its own; other kinds
        // keep the node id stored in the entry.
        if (skf_mtype_is_version(mtype)) {
            st = skf_db_ver_get_elem(vob_dbid, ent.dir_ver_ent_node_id, &dirent.node_id);
            if (st != 0)
                return st;
        }
        dirent.position = position++;
        // Added only once complete, so a later failure leaves whole items from the earlier names
        // in the list.
        list.push_back(dirent);
    }
    return 0;
}

tbs_status_t skf_db_ver_get_sub_vers_dbid(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                          std::vector<uint32_t> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob_dba = 0;
    std::vector<skf_db_sub_vers> entries;
    tbs_status_t st = entries_of(vob_dbid, dir_node_id, &vob_dba, entries);
    // Runs after a failure too: the caller gets the ids gathered before the error along with the
    // error status.
    for (const skf_db_sub_vers &item : entries)
        list.push_back(item.node_id);
    return st;
}

tbs_status_t skf_db_get_vob_root_dir(tbs_dbid_t vob_dbid, uint32_t *root_node_id,
                                     uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *root_node_id = 0;
    *scope_gn = 0;
    db_vob vob;
    tbs_status_t st = skf_vob_read_by_dbid(vob_dbid, &vob);
    if (st != 0)
        return st;
    *root_node_id = vob.vob_root_dir;
    // A root of 0 in the VOB record means that none has been set.
    if (vob.vob_root_dir == 0)
        return TBS_ST_NOT_FOUND;
    tbs_oid_t scope_oid;
    // The root is already stored in *root_node_id, so a failed scope look-up returns an error
    // together with a valid root id.
    return skf_db_get_ver_scope(vob_dbid, vob.vob_root_dir, &scope_oid, scope_gn);
}

// True only when a root is recorded, its scope can be read and the version is not stale. An error
// at any of these steps reads as no root.
tbs_boolean_t skf_db_vob_has_root_dir(tbs_dbid_t vob_dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    uint32_t root = 0, gn = 0;
    if (skf_db_get_vob_root_dir(vob_dbid, &root, &gn) != 0 || root == 0)
        return 0;
    int stale = 1;
    return skf_db_ver_get_stale(vob_dbid, root, &stale) == 0 && stale == 0;
}

// Replaces whatever root was recorded. The node id is stored without checking that it exists, and
// storing 0 makes skf_db_get_vob_root_dir answer TBS_ST_NOT_FOUND.
tbs_status_t skf_db_add_vob_root_dir(tbs_dbid_t vob_dbid, uint32_t node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    db_vob vob;
    st = skf_base_read(vob_dba, DB_VOB, "DB_VOB", &vob);
    // write_current relies on the VOB record still being current after skf_base_read. The whole
    // record is written back, with only the root changed.
    if (st == 0) {
        vob.vob_root_dir = node_id;
        st = write_current(&vob, "DB_VOB");
    }
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_UPDATE,
                   static_cast<unsigned long>(vob_dbid), "DB VOB", tbs_strerror(st));
    return st;
}
