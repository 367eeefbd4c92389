// Load-rule scopes: the LR_SCOPE records created and found by identifier and by name, their
// names (54 bytes inline, the rest in a byte chain), generations and removed state, the
// listings, the emptiness test, the versions a scope holds and the scope of a version.
#include <string.h>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

// Keeps load-rule scopes as engine records and answers questions about them by moving the engine's
// currency: a look-up leaves the scope it found as the current record, and the reads, field writes
// and set steps that follow act on that record without naming it. Nothing that moves the currency
// may therefore come between a look-up and its read. A scope owns a set of version entries, which
// the emptiness test counts and the version listing walks. The default scope is an ordinary record
// under the fixed identifier here, which several functions treat apart.
const tbs_oid_t AUTOMATIC_LOAD_SCOPE_OID = {0x7435cff0, 0x95a8, 0x11e3, 0, 0, {0, 0, 0, 0, 0, 0}};

namespace {

// Reads the current record (a scope found by a look-up).
tbs_status_t read_current(vns_db_lr_scope *rec, const char *tag)
{
    // No address is passed: the engine reads whatever record is current, so this must directly
    // follow the look-up or step that found the scope.
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECREAD", tag, rc);
}

// The listed form of the scope record rec at dba.
tbs_status_t fill_scope(db_address dba, const vns_db_lr_scope &rec, tarn_scope *scope)
{
    // Clearing the whole structure first lets callers reuse one tarn_scope for many records
    // without a longer earlier name showing through.
    memset(scope, 0, sizeof *scope);
    scope->scope_oid = rec.lr_scope_oid;
    scope->scope_oid2 = TBS_OID_NULL;
    scope->scope_gn = rec.lr_scope_gn;
    return skf_db_get_lr_scope_name(dba, &rec, sizeof scope->scope_name, scope->scope_name);
}

// The scope found by identifier, read: its address and record.
tbs_status_t find_read(const tbs_oid_t *scope_oid, const char *tag, db_address *dba,
                       vns_db_lr_scope *rec)
{
    // The look-up is what makes the scope current for read_current; when it fails, rec stays unset
    // and must not be used.
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, dba);
    return st != 0 ? st : read_current(rec, tag);
}

// Walks every LR_SCOPE record in record order; visit(dba, rec) returns a status that ends the
// walk when not 0. An empty table is no failure.
template <typename Visit>
tbs_status_t walk_scopes(const char *tag, Visit visit)
{
    // The scan position is not set again after visit, unlike in skf_scan_records, so a visitor
    // must leave the engine's position on the record it was given.
    int rc = dt_recfrst(LR_SCOPE, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        db_address dba = 0;
        vns_db_lr_scope rec;
        rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECFRST", tag, rc);
        tbs_status_t st = visit(dba, rec);
        if (st != 0)
            return st;
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
    }
    // Both an empty table and the step past the last record arrive here as DT_NOT_FOUND and count
    // as success.
    return rc == DT_NOT_FOUND ? 0 : skf_ostra_err("D_RECFRST", tag, rc);
}

// Makes the scope the owner of its LR_SCOPE_SET and counts its names.
tbs_status_t scope_members(const tbs_oid_t *scope_oid, const char *tag, int64_t *count)
{
    *count = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    if (st != 0)
        return st;
    // The count below and the member steps in skf_db_scope_get_versions work on the set's current
    // owner, so the scope has to be made the owner first. It stays the owner on return, which the
    // version listing relies on.
    int rc = dt_csoset(LR_SCOPE_SET, &dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    rc = dt_members(LR_SCOPE_SET, count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_MEMBERS", tag, rc);
    return 0;
}

}  // namespace

tbs_boolean_t skf_db_is_def_scope(const tbs_oid_t *scope_oid)
{
    // The null test lets callers pass an identifier they have not checked; null is simply not the
    // default scope.
    return scope_oid != nullptr && tbs_oid_eq(scope_oid, &AUTOMATIC_LOAD_SCOPE_OID);
}

// Creates the scope, or moves an existing one to generation gn. The identifier alone decides
// which: a name given for an existing scope is checked for length and then ignored. Names are not
// checked for duplicates, so two scopes may share one.
tbs_status_t skf_db_create_lr_scope(const tbs_oid_t *scope_oid, uint32_t gn, const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    // The look-up below answers a null identifier with not found, so without this test a record
    // would be stored that no look-up by identifier could return.
    if (skf_oid_is_null(scope_oid))
        return TBS_ST_EINVAL;
    size_t len = name != nullptr ? strlen(name) : 0;
    if (len > SKF_DB_SCOPE_NAME_MAX)
        return TBS_ST_ENAMETOOLONG;
    const char *tag = "CREATE-LR-SCOPE";
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    if (st == 0) {
        // An existing scope takes the new generation; its name stays.
        vns_db_lr_scope rec;
        st = read_current(&rec, tag);
        if (st != 0)
            return st;
        // Only generation 1, a scope starting over, resets the state. With any other generation a
        // removed scope stays removed.
        if (gn == 1)
            rec.lr_scope_state = SKF_DB_SCOPE_STATE_IDLE;
        rec.lr_scope_gn = gn;
        // The done generation is set one behind the new one, so gn 7 is stored with 6 done.
        rec.lr_scope_done_gn = gn - 1;
        int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
        return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
    }
    // Only a clean not found may go on to create; any other failure says nothing about whether the
    // scope exists.
    if (st != TBS_ST_NOT_FOUND)
        return st;
    vns_db_lr_scope rec;
    // Zeroing gives a short name a chain address of 0 and clears the inline bytes that the name
    // does not fill.
    memset(&rec, 0, sizeof rec);
    rec.lr_scope_oid = *scope_oid;
    rec.lr_scope_gn = gn;
    rec.lr_scope_done_gn = gn - 1;
    if (len > 0) {
        rec.lr_scope_name_hash = skf_db_hash_name(name);
        rec.lr_scope_name_len = static_cast<uint32_t>(len);
        // No terminator is stored, so lr_scope_name_len is what tells where the name ends. A name
        // of 60 bytes puts 54 here and leaves 6 for the chain, while the length field still says
        // 60.
        memcpy(rec.lr_scope_name, name, len < SKF_DB_LR_SCOPE_NAME_INLINE ? len : SKF_DB_LR_SCOPE_NAME_INLINE);
    }
    int rc = dt_fillnew(LR_SCOPE, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", tag, rc);
    // The address is needed twice for a long name: to create the chain for this record and to
    // return to the record afterwards.
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", tag, rc);
    if (len <= SKF_DB_LR_SCOPE_NAME_INLINE)
        return 0;
    db_address head = 0;
    st = skf_db_bytes_create(dba, name + SKF_DB_LR_SCOPE_NAME_INLINE,
                             len - SKF_DB_LR_SCOPE_NAME_INLINE, &head);
    if (st != 0)
        return st;
    // Creating the chain may have moved the currency, and dt_crwrite changes one field of the
    // current record, so the scope is made current again before its chain address is written.
    rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_crwrite(LR_SCOPE_BYTES_DBA, &head, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_CRWRITE", tag, rc);
}

tbs_status_t skf_db_create_def_scope(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(&AUTOMATIC_LOAD_SCOPE_OID, &dba);
    // An existing default scope must end here: passing it on to skf_db_create_lr_scope would set
    // its generation back to 1.
    if (st != TBS_ST_NOT_FOUND)
        return st;
    return skf_db_create_lr_scope(&AUTOMATIC_LOAD_SCOPE_OID, 1, SKF_DB_DEF_SCOPE_NAME);
}

// On success the scope is also the engine's current record, which read_current and the create path
// depend on. On not found, dba is 0.
tbs_status_t skf_db_lookup_lr_scope_oid(const tbs_oid_t *scope_oid, db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *dba = 0;
    if (skf_oid_is_null(scope_oid))
        return TBS_ST_NOT_FOUND;
    skf_db_trans_read_check();
    // LR_SCOPE_OID is a unique key, so one find settles the matter and no further keys need
    // trying.
    int rc = dt_keyfind(LR_SCOPE_OID, scope_oid, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "LOOKUP_SCOPE", rc);
    rc = dt_crget(dba, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_CRGET", "LOOKUP_SCOPE", rc);
}

// Finds the first scope with exactly this name by walking the records that share its hash. The
// state is not looked at, so a removed scope is found too. On success the scope is current, as
// after the look-up by identifier.
tbs_status_t skf_db_lookup_lr_scope_name(const char *name, db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "LOOKUP_SCOPE_NAME";
    *dba = 0;
    skf_db_trans_read_check();
    size_t len = strlen(name);
    uint32_t hash = skf_db_hash_name(name);
    size_t inline_len = len < SKF_DB_LR_SCOPE_NAME_INLINE ? len : SKF_DB_LR_SCOPE_NAME_INLINE;
    int rc = dt_keyfind(LR_SCOPE_NAME_HASH, &hash, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        vns_db_lr_scope rec;
        rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        // Stepping along the key runs on into the next hash value once the duplicates are used up,
        // so a different hash means that no candidates are left.
        if (rec.lr_scope_name_hash != hash)
            return TBS_ST_NOT_FOUND;
        // Length and inline bytes are compared first, so the chain is read only for a long name
        // that agrees so far. For 60 bytes, 54 are compared here and the last 6 in the chain.
        if (rec.lr_scope_name_len == len && memcmp(rec.lr_scope_name, name, inline_len) == 0) {
            // The address is taken before the chain compare, while the candidate is still current.
            db_address at = 0;
            rc = dt_crget(&at, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_CRGET", tag, rc);
            int32_t cmp = 0;
            if (len > SKF_DB_LR_SCOPE_NAME_INLINE) {
                tbs_status_t st = skf_db_bytes_cmp(rec.lr_scope_bytes_dba, name + SKF_DB_LR_SCOPE_NAME_INLINE,
                                                   len - SKF_DB_LR_SCOPE_NAME_INLINE, &cmp);
                if (st != 0)
                    return st;
                // The chain compare moves the current record: the scope is made current again.
                rc = dt_crset(&at, &view_db_task, SKF_DB_NO);
                if (rc != 0)
                    return skf_ostra_err("D_CRGET", tag, rc);
            }
            // For a name that fits inline cmp is still 0, so the comparison above was already the
            // full match.
            if (cmp == 0) {
                *dba = at;
                return 0;
            }
        }
        rc = dt_keynext(LR_SCOPE_NAME_HASH, &view_db_task, SKF_DB_NO);
    }
    return rc == DT_NOT_FOUND ? TBS_ST_NOT_FOUND : skf_ostra_err("D_KEYFIND", tag, rc);
}

tbs_status_t skf_db_get_lr_scope_name(db_address dba, const vns_db_lr_scope *rec, size_t bufsize,
                                      char *buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The name is put together from the caller's copy of the record, so rec must be the record
    // read at dba.
    return skf_db_bytes_string(dba, rec->lr_scope_name, SKF_DB_LR_SCOPE_NAME_INLINE,
                               rec->lr_scope_bytes_dba, rec->lr_scope_name_len, buf, bufsize);
}

tbs_status_t skf_db_get_lr_scope_gn(const tbs_oid_t *scope_oid, uint32_t *gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *gn = 0;
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = find_read(scope_oid, "GET_SCOPE_GN", &dba, &rec);
    if (st == 0)
        *gn = rec.lr_scope_gn;
    return st;
}

tbs_status_t skf_db_get_def_scope_gn(uint32_t *gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *gn = 0;
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = find_read(&AUTOMATIC_LOAD_SCOPE_OID, "DEF_SCOPE_OID", &dba, &rec);
    if (st == 0)
        *gn = rec.lr_scope_gn;
    return st;
}

tbs_status_t skf_db_get_lr_scope_gn_name(const char *name, uint32_t *gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *gn = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_name(name, &dba);
    vns_db_lr_scope rec;
    // The look-up by name leaves its match current, so the record can be read without going back
    // to its address.
    if (st == 0)
        st = read_current(&rec, "GET_SCOPE_GN");
    if (st == 0)
        *gn = rec.lr_scope_gn;
    return st;
}

tbs_status_t skf_db_get_scope_by_name(const char *name, tarn_scope *scope)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    memset(scope, 0, sizeof *scope);
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_name(name, &dba);
    vns_db_lr_scope rec;
    if (st == 0)
        st = read_current(&rec, "GET_SCOPE_BY_NAME");
    return st != 0 ? st : fill_scope(dba, rec, scope);
}

// Appends to list without clearing it, and a failure part way leaves the scopes added so far in
// place. Removed scopes are left out.
tbs_status_t skf_db_get_lr_scopes(int include_first, std::vector<tarn_scope> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    tarn_scope scope;
    if (include_first) {
        // The default scope leads the list wherever its record lies.
        db_address dba = 0;
        vns_db_lr_scope rec;
        tbs_status_t st = find_read(&AUTOMATIC_LOAD_SCOPE_OID, "GET_LR_SCOPES", &dba, &rec);
        if (st == 0)
            st = fill_scope(dba, rec, &scope);
        // A database without a default scope is no failure; the list then simply starts with the
        // other scopes.
        if (st == 0)
            list.push_back(scope);
        else if (st != TBS_ST_NOT_FOUND)
            return st;
    }
    return walk_scopes("GET_LR_SCOPES", [&](db_address dba, const vns_db_lr_scope &rec) {
        // The default scope is skipped even when include_first is 0, so it appears once at the
        // front or not at all. The cast gives both returns of the lambda the same type, which its
        // deduced return type requires.
        if (skf_db_is_def_scope(&rec.lr_scope_oid) || rec.lr_scope_state == SKF_DB_SCOPE_STATE_REMOVED)
            return tbs_status_t(0);
        tbs_status_t st = fill_scope(dba, rec, &scope);
        if (st == 0)
            list.push_back(scope);
        return st;
    });
}

tbs_status_t skf_db_get_removed_lr_scopes(std::vector<tarn_scope> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    tarn_scope scope;
    return walk_scopes("GET_REMOVED_LR_SCOPES", [&](db_address dba, const vns_db_lr_scope &rec) {
        if (rec.lr_scope_state != SKF_DB_SCOPE_STATE_REMOVED)
            return tbs_status_t(0);
        tbs_status_t st = fill_scope(dba, rec, &scope);
        if (st == 0)
            list.push_back(scope);
        return st;
    });
}

tbs_status_t skf_db_get_lr_scope_removed_flag(const tbs_oid_t *scope_oid, int *removed)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *removed = 0;
    // The default scope counts as never removed and is answered without the database, even when
    // its record does not exist.
    if (skf_db_is_def_scope(scope_oid))
        return 0;
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = find_read(scope_oid, "LR_SCOPE_GET_REMOVED_FLAG", &dba, &rec);
    if (st == 0)
        *removed = rec.lr_scope_state == SKF_DB_SCOPE_STATE_REMOVED;
    return st;
}

tbs_status_t skf_db_is_lr_scope_empty(const tbs_oid_t *scope_oid, int *empty)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *empty = 1;
    int64_t count = 0;
    tbs_status_t st = scope_members(scope_oid, "IS_LR_SCOPE_EMPTY", &count);
    // The answer stays 1 when the look-up or count fails, so it means something only together with
    // a status of 0.
    if (st == 0 && count > 0)
        *empty = 0;
    return st;
}

tbs_status_t skf_db_is_def_scope_vob_empty(const tbs_uuid_t *vob_uuid, int *empty)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_uuid;
    return skf_db_is_lr_scope_empty(&AUTOMATIC_LOAD_SCOPE_OID, empty);
}

tbs_status_t skf_db_scope_get_versions(const tbs_oid_t *scope_oid,
                                       std::vector<skiff_scope_vers> &list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SCOPE_GET_VERS";
    int64_t count = 0;
    // Besides the count, this leaves the scope as the current owner of LR_SCOPE_SET, which
    // dt_findfm below starts from.
    tbs_status_t st = scope_members(scope_oid, tag, &count);
    if (st != 0)
        return st;
    list.reserve(list.size() + static_cast<size_t>(count));
    int rc = dt_findfm(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        vns_db_dir_ver_ent ent;
        rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        // Each entry of the set adds one item, with no check for a version already in the list.
        list.push_back({skf_db_dbid(ent.dir_ver_ent_vob_dba), ent.dir_ver_ent_node_id});
        rc = dt_findnm(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
    }
    // The end of the set is the normal finish, and a scope without entries reaches it without
    // adding anything.
    return rc == DT_END_OF_SET ? 0 : skf_ostra_err("D_MEMBERS", tag, rc);
}

tbs_status_t skf_db_get_ver_scope(tbs_dbid_t vob_dbid, uint32_t node_id, tbs_oid_t *scope_oid,
                                  uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *scope_oid = TBS_OID_NULL;
    *scope_gn = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    vns_db_dir_ver_ent ent;
    // The scope is taken from the version's directory entry, which holds its own copy of
    // identifier and generation, so no LR_SCOPE record is read.
    st = skf_db_dir_ver_ent_read_node(vob_dba, node_id, "VER_SCOPE_GET", &ent, nullptr);
    if (st != 0)
        return st;
    *scope_oid = ent.dir_ver_ent_scope_oid;
    *scope_gn = ent.dir_ver_ent_scope_gn;
    return 0;
}

tbs_status_t skf_db_get_ver_scope_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *obj_oid,
                                      tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *scope_oid = TBS_OID_NULL;
    *scope_gn = 0;
    uint32_t node = 0;
    tbs_status_t st = skf_db_lookup_obj_oid(vob_dbid, obj_oid, &node, nullptr);
    // The object identifier is first turned into a node number within the same VOB, and the node
    // look-up does the rest. The outputs are cleared above because a failed first step never
    // reaches it.
    return st != 0 ? st : skf_db_get_ver_scope(vob_dbid, node, scope_oid, scope_gn);
}
