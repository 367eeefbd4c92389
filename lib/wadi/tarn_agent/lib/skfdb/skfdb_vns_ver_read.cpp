// Readers of versions: the names of a version (hard links) with their scopes, a version's
// information and file status, and a VOB's root directory version.
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// Reads the name at entry to learn which version it names, then walks all names of that version in
// VER_ENT_SET. *count includes entry itself, so 2 or more means another name exists. With
// other_scope_oid given, the result is the first scope that differs from entry's own, or
// TBS_OID_NULL when none does; otherwise scope_oids gets the scope of each other name, duplicates
// kept. When both are given, scope_oids is left untouched.
tbs_status_t skf_db_ver_has_hardlink(db_address entry, tbs_oid_t *other_scope_oid,
                                     std::vector<tbs_oid_t> *scope_oids, int64_t *count)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *count = 0;
    if (other_scope_oid != nullptr)
        *other_scope_oid = TBS_OID_NULL;
    else if (scope_oids != nullptr)
        scope_oids->clear();
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "VER_HAS_HARDLINK", rc);
    db_address ver = 0;
    tbs_status_t st = skf_db_ver_find(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id, &ver);
    if (st != 0)
        return st;
    // The version must be the current record before it can become the owner of VER_ENT_SET; the
    // member count and the walk below both depend on that owner.
    if ((rc = dt_crset(&ver, &view_db_task, SKF_DB_NO)) != 0 ||
        (rc = dt_setor(VER_ENT_SET, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR", "VER_HAS_HARDLINK", rc);
    if ((rc = dt_members(VER_ENT_SET, count, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_MEMBERS", "VER_HAS_HARDLINK", rc);
    // A single name is entry itself, so there is no other scope to report and the outputs keep
    // their cleared values.
    if (*count < 2)
        return 0;
    for (rc = dt_findfm(VER_ENT_SET, &view_db_task, SKF_DB_NO); rc == 0;
         rc = dt_findnm(VER_ENT_SET, &view_db_task, SKF_DB_NO)) {
        db_address member = 0;
        if ((rc = dt_crget(&member, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", "VER_HAS_HARDLINK", rc);
        if (member == entry)
            continue;
        tbs_oid_t scope;
        if ((rc = dt_crread(DIR_VER_ENT_SCOPE_OID, &scope, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRREAD_2", "VER_HAS_HARDLINK", rc);
        if (other_scope_oid != nullptr) {
            // One differing scope answers the question, so the walk stops here. With entry in
            // scope A and the other names in A, B and C, in that order, B is returned.
            if (!tbs_oid_eq(&scope, &ent.dir_ver_ent_scope_oid)) {
                *other_scope_oid = scope;
                return 0;
            }
        } else if (scope_oids != nullptr) {
            scope_oids->push_back(scope);
        }
    }
    // The loop ends when rc is no longer 0; reaching the end of the set is the normal way out, and
    // any other code is a database error.
    return rc == DT_END_OF_SET ? 0 : skf_ostra_err("D_CRGET", "VER_HAS_HARDLINK", rc);
}

// Finds and reads the version record of (vob, node): 1002 when it is missing.
static tbs_status_t skf_db_read_ver(db_address vob, uint32_t node, const char *tag, vns_db_ver *ver)
{
    db_address dba = 0;
    // The index is tried first and fills ver directly. SKF_NO_INDEX means it could not answer, and
    // the record is then found and read through the database; any other nonzero result is reported
    // as a missing version.
    int indexed = skf_node_index_read(VER_KEY, vob, node, ver, &dba);
    if (indexed != SKF_NO_INDEX)
        return indexed == 0 ? 0 : TBS_ST_NOT_FOUND;
    tbs_status_t st = skf_db_ver_find(vob, node, &dba);
    if (st != 0)
        return st;
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    if ((rc = dt_recread(ver, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    return 0;
}

static void skf_db_ver_time(const vns_db_ver &ver, struct timeval *time)
{
    if (time != nullptr) {
        time->tv_sec = static_cast<time_t>(ver.ver_time_sec);
        time->tv_usec = static_cast<suseconds_t>(ver.ver_time_usec);
    }
}

// The object's file status with the version's size and reserved word.
static tbs_status_t skf_db_ver_fstat(db_address vob, uint32_t node, const vns_db_ver &ver, tbs_oid_t *oid,
                                     uint32_t *mtype, tbs_fstat_db_t *fstat)
{
    tbs_status_t st = skf_db_get_obj_info(vob, node, oid, mtype, fstat);
    if (st == 0 && fstat != nullptr) {
        fstat->reserved = ver.ver_fstat_spare;
        // The size is stored as two 32-bit halves. The high half is widened before the shift so
        // that its bits are kept: high 1 and low 5 give 4294967301.
        fstat->size = static_cast<int64_t>((static_cast<uint64_t>(ver.ver_size_hi) << 32) | ver.ver_size_lo);
    }
    return st;
}

// The version of (VOB dbid, node) with its object's file status and its time; *vob the VOB's
// address, *stale (when not null) its stale mark.
static tbs_status_t skf_db_ver_stat(tbs_dbid_t vob_dbid, uint32_t node, db_address *vob, tbs_oid_t *oid,
                                    uint32_t *mtype, struct timeval *time, tbs_fstat_db_t *fstat,
                                    uint32_t *stale = nullptr)
{
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    skf_db_trans_read_check();
    vns_db_ver ver;
    // The record is read into a local copy, so the object lookup that follows may move the current
    // record without affecting the stale mark, size or time taken from it.
    if ((st = skf_db_read_ver(*vob, node, "VNS_DB_VER", &ver)) != 0)
        return st;
    if (stale != nullptr)
        *stale = ver.ver_stale;
    if ((st = skf_db_ver_fstat(*vob, node, ver, oid, mtype, fstat)) != 0)
        return st;
    // The time is written last, so a failure above leaves *time untouched although *vob and *stale
    // may already be set.
    skf_db_ver_time(ver, time);
    return 0;
}

// Combines the version and object records through skf_db_ver_stat, then adds the name and element
// details on request. A null name, elem_oid or checked_out leaves that part out. On failure,
// outputs filled by the earlier steps keep their values, so callers should rely on the status
// first.
tbs_status_t skf_db_get_ver_info(tbs_dbid_t vob_dbid, uint32_t node, size_t name_size, tbs_oid_t *oid,
                                 uint32_t *mtype, int32_t *checked_out, struct timeval *time, char *name,
                                 tbs_fstat_db_t *fstat, tbs_oid_t *elem_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0;
    tbs_status_t st = skf_db_ver_stat(vob_dbid, node, &vob, oid, mtype, time, fstat);
    if (st != 0)
        return st;
    if (name != nullptr && (st = skf_db_dir_ver_ent_get_name(vob, node, name_size, name)) != 0)
        return st;
    // The element is looked up just when one of its two values is wanted, which spares the extra
    // reads for callers that need the version alone.
    if (elem_oid != nullptr || checked_out != nullptr)
        return skf_db_get_ver_elem_info(vob_dbid, node, nullptr, elem_oid, nullptr, checked_out);
    return 0;
}

// First half of the vstat: everything taken from the version and its object, plus the VOB address
// and element node that skf_db_get_ver_vstat_elem needs for the second half. *elem_node stays 0
// when the version cannot be read.
tbs_status_t skf_db_get_ver_vstat_head(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid,
                                       uint32_t *mtype, struct timeval *time, tbs_fstat_db_t *fstat,
                                       db_address *vob, uint32_t *elem_node, uint32_t *stale)
{
    *elem_node = 0;
    tbs_status_t st = skf_db_ver_stat(vob_dbid, node, vob, oid, mtype, time, fstat, stale);
    if (st != 0)
        return st;
    return skf_db_ver_get_elem(vob_dbid, node, elem_node);
}

// Second half of the vstat, working from the element alone. The checked-out value comes from the
// element record, while its oid is held in the object record of the same node and needs a further
// lookup.
tbs_status_t skf_db_get_ver_vstat_elem(db_address vob, uint32_t elem_node, int32_t *checked_out,
                                       tbs_oid_t *elem_oid)
{
    db_address elem = 0;
    tbs_status_t st = skf_db_elem_find(vob, elem_node, &elem);
    if (st != 0)
        return st;
    vns_db_elem rec;
    int rc = skf_read_at(elem, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "VER_GET_VSTAT", rc);
    if (checked_out != nullptr)
        *checked_out = rec.elem_checked_out;
    if (elem_oid != nullptr)
        return skf_db_get_obj_info(vob, elem_node, elem_oid, nullptr, nullptr);
    return 0;
}

tbs_status_t skf_db_get_ver_vstat(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid, uint32_t *mtype,
                                  struct timeval *time, tbs_fstat_db_t *fstat, int32_t *checked_out,
                                  tbs_oid_t *elem_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0;
    uint32_t elem_node = 0;
    tbs_status_t st = skf_db_get_ver_vstat_head(vob_dbid, node, oid, mtype, time, fstat, &vob,
                                                &elem_node, nullptr);
    if (st != 0)
        return st;
    return skf_db_get_ver_vstat_elem(vob, elem_node, checked_out, elem_oid);
}

// Resolves the VOB's root node first, then reads that version as any other. The scope outputs are
// reset before the first step that can fail, so they never carry a caller's old values.
tbs_status_t skf_db_get_root_dir_info(tbs_dbid_t vob_dbid, tbs_oid_t *oid, int32_t *checked_out,
                                      struct timeval *time, tbs_fstat_db_t *fstat, tbs_oid_t *scope_oid,
                                      uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (scope_oid != nullptr)
        *scope_oid = TBS_OID_NULL;
    if (scope_gn != nullptr)
        *scope_gn = 0;
    db_address vob = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob);
    if (st != 0)
        return st;
    uint32_t root = 0, root_gn = 0;
    if ((st = skf_db_get_vob_root_dir(vob_dbid, &root, &root_gn)) != 0)
        return st;
    // Node 0 stands for no root directory, the value skf_db_remove_version stores once the root
    // version has been removed.
    if (root == 0)
        return TBS_ST_NOT_FOUND;

    // The key lookup leaves the record found as the current one, which the type check and the read
    // below work on; no call that moves it may come between them.
    int rc = skf_node_keyfind(VER_KEY, vob, root);
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "VNS_DB_VER", rc);
    int type = 0;
    if ((rc = dt_crtype(&type, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_KEYFIND", "VNS_DB_VER", rc);
    // The type is checked before the read because dt_recread fills a vns_db_ver, which fits no
    // other record type.
    if (type != VNS_DB_VER)
        return TBS_ST_ESTALE;
    vns_db_ver ver;
    if ((rc = dt_recread(&ver, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", "VNS_DB_VER", rc);
    if ((st = skf_db_get_obj_info(vob, root, oid, nullptr, fstat)) != 0)
        return st;
    skf_db_ver_time(ver, time);
    if (checked_out != nullptr &&
        (st = skf_db_get_ver_elem_info(vob_dbid, root, nullptr, nullptr, nullptr, checked_out)) != 0)
        return st;
    tbs_oid_t scope = TBS_OID_NULL;
    uint32_t gn = 0;
    // A failed scope lookup does not fail the call: the outputs keep the null scope and generation
    // 0 set at the start.
    if (skf_db_get_ver_scope(vob_dbid, root, &scope, &gn) == 0) {
        if (scope_oid != nullptr)
            *scope_oid = scope;
        if (scope_gn != nullptr)
            *scope_gn = gn;
    }
    return 0;
}
