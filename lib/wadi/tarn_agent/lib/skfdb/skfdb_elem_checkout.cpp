// The checkout mark of elements and the scans built on its optional key: is anything checked
// out, and which elements are (with the directory element and name that hold each one).
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// The element record that stands for node (an element, or a version of one): its address and
// record, made current. Links and other kinds give 1008.
static tbs_status_t skf_db_checkout_elem(tbs_dbid_t vob_dbid, uint32_t node, const char *tag, db_address *elem,
                                         vns_db_elem *rec)
{
    db_address vob = 0, obj = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    uint32_t mtype = 0, elem_node = node;
    if ((st = skf_db_obj_find(vob, node, &obj, &mtype)) != 0)
        return st;
    // A version is exchanged for the element that owns it, so callers may pass either node and
    // reach the same record.
    if (skf_mtype_is_version(mtype)) {
        if ((st = skf_db_ver_get_elem(vob_dbid, node, &elem_node)) != 0)
            return st;
    } else if (!skf_mtype_is_elem(mtype)) {
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if ((st = skf_db_elem_find(vob, elem_node, elem)) != 0)
        return st;
    // The read comes last because it leaves the element current, and skf_db_elem_set_checkedout
    // writes back to the current record.
    int rc = skf_read_at(*elem, rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    return 0;
}

// Either output may be null. Those given are cleared first, so a failed call leaves a null oid and
// a mark of 0.
tbs_status_t skf_db_elem_get_checkedout(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *co_ver_oid,
                                        int32_t *checked_out)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (co_ver_oid != nullptr)
        *co_ver_oid = TBS_OID_NULL;
    if (checked_out != nullptr)
        *checked_out = 0;
    skf_db_trans_read_check();
    db_address elem = 0;
    vns_db_elem rec;
    tbs_status_t st = skf_db_checkout_elem(vob_dbid, node, "GET_CHECKOUT", &elem, &rec);
    if (st != 0)
        return st;
    if (co_ver_oid != nullptr)
        *co_ver_oid = rec.elem_co_ver_oid;
    if (checked_out != nullptr)
        *checked_out = rec.elem_checked_out;
    return 0;
}

// Reads the whole record, changes the mark and writes it back. A null co_ver_oid keeps the stored
// oid, so clearing the mark alone does not clear the version it named.
tbs_status_t skf_db_elem_set_checkedout(tbs_dbid_t vob_dbid, uint32_t node, const tbs_oid_t *co_ver_oid,
                                        int checked_out)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    db_address elem = 0;
    vns_db_elem rec;
    tbs_status_t st = skf_db_checkout_elem(vob_dbid, node, "SET_CHECKOUT", &elem, &rec);
    if (st != 0)
        return st;
    rec.elem_checked_out = checked_out != 0 ? 1 : 0;
    if (co_ver_oid != nullptr)
        rec.elem_co_ver_oid = *co_ver_oid;
    int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "SET_CHECKOUT", rc);
    // The optional key is entered by a separate call, and only for a mark of 1, so the scans below
    // can find checkouts without visiting every element.
    if (rec.elem_checked_out != 0 && (rc = dt_keystore(ELEM_CHECKED_OUT, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_KEYSTORE", "SET_CHECKOUT", rc);
    return 0;
}

// Reports the failure and returns the same status, so callers can report and return in one
// statement.
static tbs_status_t skf_db_find_co_failed(tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_FIND_CHECKOUTS, tbs_strerror(st));
    return st;
}

// The addresses of the elements whose mark is 1, in key order.
static tbs_status_t skf_db_checked_out_elems(std::vector<db_address> &elems)
{
    int32_t one = 1;
    int rc = dt_keyfind(ELEM_CHECKED_OUT, &one, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        db_address dba = 0;
        vns_db_elem rec;
        if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0 ||
            (rc = dt_recread(&rec, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECREAD", "FIND-CO", rc);
        // A record whose mark is 0 ends the walk with success, and the addresses gathered so far
        // are kept.
        if (rec.elem_checked_out == 0)
            return 0;
        elems.push_back(dba);
        rc = dt_keynext(ELEM_CHECKED_OUT, &view_db_task, SKF_DB_NO);
    }
    // Not found is the normal end, whether the key held no entry for 1 at all or the walk ran past
    // its last entry.
    return rc == DT_NOT_FOUND ? 0 : skf_ostra_err("D_KEYFIND", "FIND-CO", rc);
}

// One key find settles the answer, without reading a record. Finding nothing is a success with any
// at 0.
tbs_status_t skf_db_has_checkouts(tbs_boolean_t *any)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *any = 0;
    skf_db_trans_read_check();
    int32_t one = 1;
    int rc = dt_keyfind(ELEM_CHECKED_OUT, &one, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return 0;
    if (rc != 0)
        return skf_db_find_co_failed(skf_ostra_err("D_KEYFIND", "FIND-CO", rc));
    *any = 1;
    return 0;
}

// Appends the checkout of one element (at elem); 1002 from the pieces skips it.
static tbs_status_t skf_db_find_one_checkout(db_address elem, std::vector<skiff_hijack_co_info> *list)
{
    vns_db_elem rec;
    int rc = skf_read_at(elem, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "FIND-CO", rc);
    db_address vob = rec.elem_vob_dba;
    tbs_dbid_t vob_dbid = skf_db_dbid(vob);
    skiff_hijack_co_info info;
    // Only the replica uuid is needed, so that one field is read from the VOB record once it is
    // current.
    if ((rc = dt_crset(&vob, &view_db_task, SKF_DB_NO)) != 0 ||
        (rc = dt_crread(REPLICA_UUID, &info.vob_uuid, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRREAD", "FIND-CO", rc);

    uint32_t ver = 0, parent_elem = 0;
    tbs_status_t st = skf_db_elem_get_ver(vob_dbid, rec.elem_node_id, &ver);
    // Passing the version rather than the element spares a second walk of the version set.
    if (st == 0)
        st = skf_db_obj_get_parent_elem(vob_dbid, ver, &parent_elem);
    if (st != 0)
        return st;
    // With no directory above, the element is a root directory: it has no entry to take a name
    // from, so a fixed name and a null directory oid stand in.
    if (parent_elem == 0) {
        info.dir_oid = TBS_OID_NULL;
        info.name = SKF_DB_ROOT_DIR_NAME;
        list->push_back(info);
        return 0;
    }
    if ((st = skf_db_get_obj_info(vob, parent_elem, &info.dir_oid, nullptr, nullptr)) != 0)
        return st;
    db_address entry = 0;
    vns_db_dir_ver_ent ent;
    // The directory entry is looked up by the version's node id, not the element's, and supplies
    // the name.
    if ((st = skf_db_dir_ver_ent_read_node(vob, ver, "FIND-CO", &ent, &entry)) != 0)
        return st;
    char name[SKF_DB_DIRENT_NAME_SIZE];
    if ((st = skf_db_get_dir_ver_ent_pname(entry, &ent, sizeof name, name)) != 0)
        return st;
    info.name = name;
    // The entry is appended only after every look-up has succeeded, so a skipped element leaves no
    // half-filled entry.
    list->push_back(info);
    return 0;
}

// Appends to list without clearing it, and entries added before a failure remain there.
tbs_status_t skf_db_find_checkouts(std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    std::vector<db_address> elems;
    // All addresses are gathered before any is examined, because the look-ups for one element move
    // the current record and would disturb a key walk still under way.
    tbs_status_t st = skf_db_checked_out_elems(elems);
    if (st != 0)
        return skf_db_find_co_failed(st);
    for (db_address elem : elems) {
        st = skf_db_find_one_checkout(elem, list);
        // An element with a missing piece is passed over and the rest go on: of three marked
        // elements, if the second has no version, two are listed. Any other failure ends the
        // search.
        if (st != 0 && st != TBS_ST_NOT_FOUND)
            return skf_db_find_co_failed(st);
    }
    return 0;
}
