// Element records: lookups by node id and by oid, creation, the passage between an element and
// its versions (the element's version set), the element's information, and the element of the
// directory that holds an object.
#include <string.h>

#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// A missing record is reported through found, not through the status, so a caller that accepts
// absence can tell it from an engine failure. The shared node lookup does the work, told to use
// ELEM_KEY and to expect a VNS_DB_ELEM record.
tbs_status_t skf_db_elem_lookup(db_address vob, uint32_t node, int *found, db_address *elem)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return skf_node_lookup_of(ELEM_KEY, VNS_DB_ELEM, "D_CRTYPE", "ELEM_LOOKUP", vob, node, found,
                              elem);
}

// Folds the found flag of skf_db_elem_lookup into the status, so callers that need the element
// have a single result to test.
tbs_status_t skf_db_elem_find(db_address vob, uint32_t node, db_address *elem)
{
    int found = 0;
    tbs_status_t st = skf_db_elem_lookup(vob, node, &found, elem);
    return skf_found_status(st, found);
}

// Goes by the object's oid and kind and does not touch the element record itself. node_id stays 0
// on every path but success.
tbs_status_t skf_db_vns_elem_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid, uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    uint32_t node = 0, mtype = 0;
    tbs_status_t st = skf_db_lookup_obj_oid(vob_dbid, elem_oid, &node, &mtype);
    if (st != 0)
        return st;
    // An oid that belongs to another kind of object, such as a version, is answered as if it did
    // not exist.
    if (!skf_mtype_is_elem(mtype))
        return TBS_ST_NOT_FOUND;
    *node_id = node;
    return 0;
}

// Creating an oid that is already an element is no error: only its checkout mark is updated, and
// the time, fstat and mtype passed in are ignored. A new element is built in order: the object,
// which yields the node id, then the element record holding that id, then the optional key for a
// checked-out one. A later step that fails does not remove what an earlier one stored.
tbs_status_t skf_db_create_vns_elem(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid, const struct timeval *time,
                                    const tbs_fstat_db_t *fstat, uint32_t mtype, int checked_out,
                                    uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    db_address vob = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    if (!skf_mtype_is_elem(mtype))
        return TBS_ST_EINVAL;

    uint32_t node = 0;
    if (skf_db_vns_elem_lookup(vob_dbid, elem_oid, &node) == 0) {
        *node_id = node;
        // The null oid leaves the stored elem_co_ver_oid as it was; only the mark changes.
        return skf_db_elem_set_checkedout(vob_dbid, node, nullptr, checked_out);
    }
    if ((st = skf_db_create_vns_obj(vob, elem_oid, mtype, fstat, &node)) != 0)
        return st;

    skf_db_trans_write_check();
    vns_db_elem rec;
    // Fields not assigned below, elem_co_ver_oid among them, are stored as zero bytes.
    memset(&rec, 0, sizeof rec);
    rec.elem_vob_dba = vob;
    rec.elem_node_id = node;
    rec.elem_time_sec = static_cast<uint32_t>(time->tv_sec);
    rec.elem_time_usec = static_cast<int32_t>(time->tv_usec);
    // Any nonzero argument is stored as 1, because the checkout scans look for exactly that key
    // value: 5 passed in would otherwise never be found.
    rec.elem_checked_out = checked_out != 0 ? 1 : 0;
    int rc = dt_fillnew(VNS_DB_ELEM, &rec, &view_db_task, SKF_DB_NO);
    // A clash on a unique key gets its own status, so the caller can tell it from an engine
    // failure.
    if (rc == DT_DUPLICATE)
        return TBS_ST_EEXIST;
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "VNS_DB_ELEM", rc);
    // The optional key is not entered by the fill and needs this call while the new record is
    // still current. Unmarked elements stay out of the key, which keeps it short.
    if (rec.elem_checked_out != 0 && (rc = dt_keystore(ELEM_CHECKED_OUT, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_KEYSTORE", "VNS_DB_ELEM", rc);
    *node_id = node;
    return 0;
}

// The VOB address of vob_dbid and the element record of (VOB, elem_node): 1002 for none.
static tbs_status_t skf_db_elem_find_dbid(tbs_dbid_t vob_dbid, uint32_t elem_node, db_address *vob,
                                     db_address *elem)
{
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, vob);
    if (st != 0)
        return st;
    return skf_db_elem_find(*vob, elem_node, elem);
}

// Walks the element's version set from owner to member and takes the first member. An element
// without versions gives TBS_ST_NOT_FOUND, with ver_node left at 0.
tbs_status_t skf_db_elem_get_ver(tbs_dbid_t vob_dbid, uint32_t elem_node, uint32_t *ver_node)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *ver_node = 0;
    db_address vob = 0, elem = 0;
    tbs_status_t st = skf_db_elem_find_dbid(vob_dbid, elem_node, &vob, &elem);
    if (st != 0)
        return st;
    // The set owner is taken from the current record, so the element must be made current before
    // dt_setor.
    int rc = dt_crset(&elem, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "ELEM_GET_VER", rc);
    if ((rc = dt_setor(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR", "ELEM_GET_VER", rc);
    rc = dt_findfm(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO);
    // The end of the set on the very first find means that the set is empty.
    if (rc == DT_END_OF_SET)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_FINDFM", "ELEM_GET_VER", rc);
    vns_db_ver ver;
    if ((rc = dt_recread(&ver, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", "ELEM_GET_VER", rc);
    *ver_node = ver.ver_node_id;
    return 0;
}

// The VOB's address and the address of the element record that owns version ver_node (1002
// when the version is missing or not a member of an element's version set), under any
// transaction. owner_tag names the owner step in a failure report.
static tbs_status_t skf_db_ver_owner(tbs_dbid_t vob_dbid, uint32_t ver_node, const char *tag,
                                     const char *owner_tag, db_address *vob, db_address *owner)
{
    *owner = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, vob);
    if (st != 0)
        return st;
    db_address ver = 0;
    if ((st = skf_db_ver_find(*vob, ver_node, &ver)) != 0)
        return st;
    // The find left the version current.
    int rc = dt_ismember(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO);
    if (rc == DT_END_OF_SET)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_SETMR", tag, rc);
    // The version becomes the current member first; that also establishes the set's current owner,
    // whose address dt_csoget then returns. Swapping the two calls would return the owner of
    // whatever set was used before.
    if ((rc = dt_setmr(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETMR", tag, rc);
    if ((rc = dt_csoget(VNS_ELEM_VER_SET, owner, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CSOGET", owner_tag, rc);
    return 0;
}

// The way back from skf_db_elem_get_ver: from a version to the node id of the element owning it.
tbs_status_t skf_db_ver_get_elem(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *elem_node = 0;
    db_address vob = 0, owner = 0;
    tbs_status_t st = skf_db_ver_owner(vob_dbid, ver_node, "VNS_VER_ELEM", "VNS_VER_ELEM", &vob, &owner);
    if (st != 0)
        return st;
    vns_db_elem rec;
    int rc = skf_read_at(owner, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "VNS_VER_ELEM", rc);
    *elem_node = rec.elem_node_id;
    return 0;
}

// Joins two records: the mark and time come from the element record, the oid, kind and fstat from
// the object with the same node id. A caller that has already read an element record passes it
// with its address to save a second read. The addresses found are handed back, so the caller can
// check where the key led.
tbs_status_t skf_db_get_vns_elem_info_at(tbs_dbid_t vob_dbid, uint32_t elem_node,
                                         const vns_db_elem *known, db_address known_dba,
                                         db_address *vob, db_address *elem, tbs_oid_t *elem_oid,
                                         uint32_t *mtype, int32_t *checked_out,
                                         struct timeval *time, tbs_fstat_db_t *fstat)
{
    *vob = *elem = 0;
    tbs_status_t st = skf_db_elem_find_dbid(vob_dbid, elem_node, vob, elem);
    if (st != 0)
        return st;
    vns_db_elem rec;
    // The caller's copy is used only when the key leads to that same address. If the dump passes
    // the record at one address and the key finds another, the one found is read instead.
    if (known != nullptr && *elem == known_dba) {
        rec = *known;
    } else {
        int rc = dt_crset(elem, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRSET", "VNS_DB_ELEM", rc);
        if ((rc = dt_recread(&rec, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECREAD", "VNS_DB_ELEM", rc);
    }
    if ((st = skf_db_get_obj_info(*vob, elem_node, elem_oid, mtype, fstat)) != 0)
        return st;
    if (checked_out != nullptr)
        *checked_out = rec.elem_checked_out;
    if (time != nullptr) {
        // The stored seconds are unsigned, so with a 64-bit time_t a value such as 2147483648
        // stays positive and does not turn into a date before 1970.
        time->tv_sec = static_cast<time_t>(rec.elem_time_sec);
        time->tv_usec = static_cast<suseconds_t>(rec.elem_time_usec);
    }
    return 0;
}

tbs_status_t skf_db_get_vns_elem_info(tbs_dbid_t vob_dbid, uint32_t elem_node, tbs_oid_t *elem_oid,
                                      uint32_t *mtype, int32_t *checked_out, struct timeval *time,
                                      tbs_fstat_db_t *fstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0, elem = 0;
    return skf_db_get_vns_elem_info_at(vob_dbid, elem_node, nullptr, 0, &vob, &elem, elem_oid,
                                       mtype, checked_out, time, fstat);
}

// Starts from a version, climbs to the owning element and reports on that element. elem_node is
// cleared at the start and set last, so it is 0 after any failure.
tbs_status_t skf_db_get_ver_elem_info(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node,
                                      tbs_oid_t *elem_oid, tbs_fstat_db_t *fstat, int32_t *checked_out)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (elem_node != nullptr)
        *elem_node = 0;
    db_address vob = 0, owner = 0;
    tbs_status_t st = skf_db_ver_owner(vob_dbid, ver_node, "VNS_DB_ELEM", "ELEM_VER_SET", &vob, &owner);
    if (st != 0)
        return st;
    // The owner step yields only an address and leaves the version current, so the owner has to be
    // made current before its type and contents are read.
    int rc = dt_crset(&owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "VNS_DB_ELEM", rc);
    int type = 0;
    if ((rc = dt_crtype(&type, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRSET", "VNS_DB_ELEM", rc);
    // The type is tested before the read, since a record of another type would be misread through
    // the vns_db_elem layout.
    if (type != VNS_DB_ELEM)
        return TBS_ST_ESTALE;
    vns_db_elem rec;
    if ((rc = dt_recread(&rec, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", "VNS_DB_ELEM", rc);
    if ((st = skf_db_get_obj_info(vob, rec.elem_node_id, elem_oid, nullptr, fstat)) != 0)
        return st;
    if (checked_out != nullptr)
        *checked_out = rec.elem_checked_out;
    if (elem_node != nullptr)
        *elem_node = rec.elem_node_id;
    return 0;
}

// The parent link belongs to versions, so an element is first exchanged for the first version in
// its set, while a version or symbolic link is used as it is. The parent found is itself a
// version, and its owning element is the answer. Other kinds are refused.
tbs_status_t skf_db_obj_get_parent_elem(tbs_dbid_t vob_dbid, uint32_t node, uint32_t *parent_elem)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *parent_elem = 0;
    uint32_t mtype = 0, ver = node, parent = 0;
    tbs_status_t st = skf_db_obj_get_mtype(vob_dbid, node, &mtype);
    if (st != 0)
        return st;
    if (skf_mtype_is_elem(mtype)) {
        if ((st = skf_db_elem_get_ver(vob_dbid, node, &ver)) != 0)
            return st;
    } else if (!skf_mtype_is_version(mtype) && mtype != SKF_MTYPE_SLINK) {
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if ((st = skf_db_ver_get_parent(vob_dbid, ver, &parent, nullptr, nullptr)) != 0)
        return st;
    // No parent is a success with parent_elem at 0, which skf_db_find_one_checkout takes to mean
    // the root directory.
    if (parent == 0)
        return 0;
    return skf_db_ver_get_elem(vob_dbid, parent, parent_elem);
}
