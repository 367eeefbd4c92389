// The check that every creation of a version or symbolic link runs first: what the name (or a
// VOB's root) already selects, and whether the object is in the database under another name.
#include <string.h>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// The oid of the object at node (1002 when missing).
tbs_status_t node_oid(db_address vob_dba, uint32_t node_id, tbs_oid_t *oid)
{
    return skf_db_get_obj_info(vob_dba, node_id, oid, nullptr, nullptr);
}

// Step one: the name is held by entry ent.
tbs_status_t check_named(db_address vob_dba, const tbs_oid_t *obj_oid, const tbs_oid_t *elem_oid,
                         uint32_t mtype, const vns_db_dir_ver_ent &ent, skf_db_obj_check *out)
{
    tbs_oid_t oid;
    tbs_status_t st = 0;
    // The mtype is compared before any oid, so a name held by another kind of object is a twin
    // whatever that object is. The status stays 0: a twin is a finding, which
    // skf_db_check_clearing_twins reads from the flag before it clears the name and asks again.
    if (ent.dir_ver_ent_mtype != mtype) {
        out->twin = 1;
        return 0;
    }
    if (skf_mtype_is_version(mtype)) {
        uint32_t elem_node = 0;
        st = skf_db_ver_get_elem(skf_db_dbid(vob_dba), ent.dir_ver_ent_node_id, &elem_node);
        if (st == TBS_ST_NOT_FOUND) {
            // A version that belongs to no element is not of the new version's element.
            out->twin = 1;
            return 0;
        }
        if (st == 0)
            st = node_oid(vob_dba, elem_node, &oid);
        if (st != 0)
            return st;
        // Entry and new version are compared through the element's oid, because the version's own
        // oid differs for each version of one element.
        if (!tbs_oid_eq(&oid, elem_oid)) {
            out->twin = 1;
            return 0;
        }
        out->same_elem = 1;
        st = node_oid(vob_dba, ent.dir_ver_ent_node_id, &oid);
        if (st != 0)
            return st;
        if (tbs_oid_eq(&oid, obj_oid))
            out->same_obj = 1;
        else
            out->replace = 1;
        return 0;
    }
    // A link has no element to compare, so elem_oid is not used here and an equal oid sets
    // same_elem and same_obj together.
    if (mtype == SKF_MTYPE_SLINK) {
        st = node_oid(vob_dba, ent.dir_ver_ent_node_id, &oid);
        if (st != 0)
            return st;
        if (tbs_oid_eq(&oid, obj_oid)) {
            out->same_elem = 1;
            out->same_obj = 1;
        } else {
            out->replace = 1;
        }
        return 0;
    }
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

// An oid look-up that tells a missing object (found 0) from a failure.
tbs_status_t find_oid(db_address vob_dba, const tbs_oid_t *oid, int *found, uint32_t *node_id,
                      uint32_t *mtype = nullptr)
{
    *found = 0;
    tbs_status_t st = skf_db_vns_obj_lookup(vob_dba, oid, node_id, mtype);
    if (st == TBS_ST_NOT_FOUND)
        return 0;
    if (st == 0)
        *found = 1;
    return st;
}

}  // namespace

tbs_status_t skf_db_obj_creation_check(db_address vob_dba, const tbs_oid_t *obj_oid,
                                       const tbs_oid_t *elem_oid, uint32_t parent_node_id,
                                       uint32_t mtype, const char *name, skf_db_obj_check *out)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // All fields zero is itself an answer: nothing was found and the object has to be created. It
    // also lets a caller reuse one struct for repeated checks.
    memset(out, 0, sizeof *out);
    skf_db_trans_read_check();
    tbs_status_t st = 0;
    int found = 0;
    if (name != nullptr) {
        db_address ent_dba = 0;
        st = skf_db_dir_ver_ent_lookup_name(vob_dba, parent_node_id, name, &found, &ent_dba);
        if (st != 0)
            return st;
        if (found) {
            vns_db_dir_ver_ent ent;
            int rc = skf_read_at(ent_dba, &ent);
            if (rc != 0)
                return skf_ostra_err("D_RECREAD", "EVIL_TWINS_CHECK", rc);
            // Here found is the address of a name entry, while the exists branches below put a
            // version or link record there. Callers have to test the flags before they read the
            // record at found.
            out->found = ent_dba;
            return check_named(vob_dba, obj_oid, elem_oid, mtype, ent, out);
        }
    }
    uint32_t obj_node = 0;
    int obj_found = 0;
    if (skf_mtype_is_version(mtype)) {
        uint32_t elem_node = 0, elem_mtype = 0;
        // An element that is not in the database ends the check with status 0 and elem_node 0.
        // skf_db_create_ver_rec takes that 0 as a request to look the element up by oid itself.
        st = find_oid(vob_dba, elem_oid, &found, &elem_node, &elem_mtype);
        if (st != 0 || !found)
            return st;
        if (skf_mtype_is_elem(elem_mtype))
            out->elem_node = elem_node;
        st = find_oid(vob_dba, obj_oid, &obj_found, &obj_node);
        if (st != 0)
            return st;
        // The name is free but the version is known, so only a new entry is needed; found is the
        // version's own record.
        if (obj_found && parent_node_id != 0) {
            out->exists = 1;
            return skf_db_ver_lookup(vob_dba, obj_node, &found, &out->found);
        }
        // Parent 0 is the root case: the known version counts as the root, and its entry is looked
        // up for a refresh.
        if (obj_found) {
            out->same_elem = 1;
            out->same_obj = 1;
            return skf_db_dir_ver_ent_lookup(vob_dba, obj_node, &found, &out->found);
        }
        if (parent_node_id != 0)
            return 0;
        uint32_t ver_node = 0;
        // The root version is new but its element is known. If the element already has a version,
        // that one is to be replaced and found is its entry; an element with none leaves replace
        // at 0, and the root is entered afresh.
        st = skf_db_elem_get_ver(skf_db_dbid(vob_dba), elem_node, &ver_node);
        if (st != 0)
            return st == TBS_ST_NOT_FOUND ? 0 : st;
        out->replace = 1;
        return skf_db_dir_ver_ent_lookup(vob_dba, ver_node, &found, &out->found);
    }
    if (mtype == SKF_MTYPE_SLINK) {
        st = find_oid(vob_dba, obj_oid, &obj_found, &obj_node);
        if (st != 0 || !obj_found)
            return st;
        out->exists = 1;
        return skf_db_slink_lookup(vob_dba, obj_node, &found, &out->found);
    }
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
