// Walks over elements: the cleanup of elements that no longer have a version in the view, the
// elements of a load-rule scope, and the clearing of a name held by another element.
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// The element records whose version set is empty, in record order.
static tbs_status_t skf_db_list_unused_elems(std::vector<db_address> &unused)
{
    // The status rc drives the walk: a database without element records gives DT_NOT_FOUND here,
    // skips the loop and returns success with an empty list.
    int rc = dt_recfrst(VNS_DB_ELEM, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        db_address dba = 0;
        if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", "DUMP-ELEM", rc);
        int64_t members = 0;
        if ((rc = dt_setor(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_SETOR", "DEL_ELEM", rc);
        if ((rc = dt_members(VNS_ELEM_VER_SET, &members, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_MEMBERS", "DEL_ELEM", rc);
        // Addresses are collected and nothing is deleted here, so that dt_recnext does not have to
        // go on from a record that has just been removed.
        if (members == 0)
            unused.push_back(dba);
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
    }
    return rc == DT_NOT_FOUND ? 0 : skf_ostra_err("D_CRGET", "DUMP-ELEM", rc);
}

// Works in two passes: the addresses of all elements without versions are gathered first, then
// each element is deleted together with its object record. The first failure ends the run with the
// earlier deletions already made, so undoing them is up to the caller's transaction.
tbs_status_t skf_db_cleanup_unused_elem(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    std::vector<db_address> unused;
    tbs_status_t st = skf_db_list_unused_elems(unused);
    if (st != 0)
        return st;
    for (db_address elem : unused) {
        // The record is read before it is deleted because its VOB address and node id are still
        // needed to find the object. The read also has to leave the element current, since
        // dt_delete takes no address.
        vns_db_elem rec;
        int rc = skf_read_at(elem, &rec);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DEL_ELEM", rc);
        if ((rc = dt_delete(&view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_DELETE", "DEL_ELEM", rc);
        int found = 0;
        db_address obj = 0;
        if ((st = skf_db_obj_lookup(rec.elem_vob_dba, rec.elem_node_id, &found, &obj, nullptr)) != 0)
            return st;
        // An element without an object record is no error. Otherwise the object must be made
        // current first, or dt_delete would act on whatever record the look-up left current.
        if (found && ((rc = dt_crset(&obj, &view_db_task, SKF_DB_NO)) != 0 ||
                      (rc = dt_delete(&view_db_task, SKF_DB_NO)) != 0))
            return skf_ostra_err("D_DELETE", "DEL_ELEM_2", rc);
    }
    return 0;
}

// Appends one item for each version in the scope that is not a symbolic link, without removing
// duplicates, so two versions of one element give two equal items. Items appended before a failure
// stay in the list.
tbs_status_t skf_db_scope_get_elements(const tbs_oid_t *scope_oid, std::vector<skiff_scope_elem> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    std::vector<skiff_scope_vers> vers;
    tbs_status_t st = skf_db_scope_get_versions(scope_oid, vers);
    if (st != 0)
        return st;
    list->reserve(list->size() + vers.size());
    skiff_scope_elem item = {};
    tbs_dbid_t prev = 0;
    for (const skiff_scope_vers &ver : vers) {
        // The VOB's uuid is looked up when the VOB changes from one version to the next: versions
        // from VOBs 5, 5, 7 cost two look-ups, but 5, 7, 5 cost three. The uuid stays in item
        // between rounds.
        if (ver.vob_dbid != prev) {
            if ((st = skf_db_vob_get_uuid(ver.vob_dbid, &item.vob_uuid)) != 0)
                return st;
            prev = ver.vob_dbid;
        }
        // A symbolic link is its own element and has no element record.
        uint32_t mtype = 0, elem = 0;
        if ((st = skf_db_obj_get_mtype(ver.vob_dbid, ver.node_id, &mtype)) != 0)
            return st;
        if (mtype == SKF_MTYPE_SLINK)
            continue;
        if ((st = skf_db_ver_get_elem(ver.vob_dbid, ver.node_id, &elem)) != 0)
            return st;
        // The version carries the VOB's dbid with SKF_DB_DBID_BIT, which is masked off for this
        // call.
        if ((st = skf_db_get_obj_info(ver.vob_dbid & ~SKF_DB_DBID_BIT, elem, &item.elem_oid, nullptr, nullptr)) != 0)
            return st;
        list->push_back(item);
    }
    return 0;
}

tbs_status_t skf_db_handle_evil_twins(uint32_t parent_node, db_address entry)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "HANDLE_EVIL_TWINS", rc);
    // The removal reports through this variable, but the value is not used here.
    int marked_stale = 0;
    return skf_db_remove_version(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id, ent.dir_ver_ent_mtype,
                                 parent_node, entry, &marked_stale);
}
