// Names moving between load-rule scopes: one entry moved into another scope's set, an entry
// brought to a scope and generation (as a creation that finds its name already there does), and
// the names of a directory version, with those below them, moved into a scope.
#include <vector>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// A null scope is the default one.
const tbs_oid_t *scope_or_default(const tbs_oid_t *scope_oid)
{
    return skf_oid_is_null(scope_oid) ? &AUTOMATIC_LOAD_SCOPE_OID : scope_oid;
}

// Writes the name ent back into its record at entry_dba.
tbs_status_t write_entry(db_address entry_dba, const vns_db_dir_ver_ent &ent, const char *tag)
{
    int rc = dt_crset(&entry_dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

}  // namespace

tbs_status_t skf_db_dir_ver_ent_reconn_scope(db_address entry_dba, const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "RECONN_SCOPE";
    skf_db_trans_write_check();
    db_address scope = 0;
    if (skf_db_lookup_lr_scope_oid(scope_or_default(scope_oid), &scope) != 0)
        return TBS_ST_NOT_FOUND;
    int rc = dt_crset(&entry_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    // Out of the scope that holds it (an entry may be in none) ...
    rc = dt_ismember(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
    if (rc == 0) {
        if ((rc = dt_setmr(LR_SCOPE_SET, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_SETMR", tag, rc);
        rc = dt_discon(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_DISCON", tag, rc);
    } else if (rc != DT_END_OF_SET) {
        return skf_ostra_err("D_SETMR", tag, rc);
    }
    // ... into the new one; without it as owner the entry stays out of every scope and the
    // failure ends the operation.
    if ((rc = dt_csoset(LR_SCOPE_SET, &scope, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    rc = dt_crset(&entry_dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_connect(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_CONNECT", tag, rc);
}

tbs_status_t skf_db_dir_ver_ent_update_scope(db_address entry_dba, const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                             tbs_oid_t *other_scope_oid, int *changed, int *moved_to_default)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DIR_VER_ENT_UPDATE_SCOPE";
    *changed = 0;
    *moved_to_default = 0;
    skf_db_trans_write_check();
    // No scope is the default scope at its current generation, as for a new entry.
    const tbs_oid_t *scope = scope_or_default(scope_oid);
    tbs_status_t st = 0;
    if (skf_oid_is_null(scope_oid) && (st = skf_db_get_def_scope_gn(&scope_gn)) != 0)
        return st;
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry_dba, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    if (!tbs_oid_eq(&ent.dir_ver_ent_scope_oid, scope)) {
        *changed = 1;
        *moved_to_default = skf_db_is_def_scope(scope) ? 1 : 0;
        if ((st = skf_db_dir_ver_ent_reconn_scope(entry_dba, scope)) != 0)
            return st;
        ent.dir_ver_ent_scope_oid = *scope;
    } else if (ent.dir_ver_ent_scope_gn == scope_gn) {
        return 0;
    }
    ent.dir_ver_ent_scope_gn = scope_gn;
    if ((st = write_entry(entry_dba, ent, tag)) != 0)
        return st;
    if (ent.dir_ver_ent_mtype != SKF_MTYPE_DIR_VER || !*changed)
        return 0;
    int64_t names = 0;
    return skf_db_ver_has_hardlink(entry_dba, other_scope_oid, nullptr, &names);
}

tbs_status_t skf_db_dir_ver_reconn_sub_ver_scope(db_address vob_dba, uint32_t dir_node_id,
                                                 const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "UPDATE_VER_SCOPE";
    skf_db_trans_write_check();
    const tbs_oid_t *scope = scope_or_default(scope_oid);
    // The directory versions to visit: this one, then each one moved, in the order met. A name
    // moved once is in the scope afterwards, so no directory version is visited twice.
    std::vector<uint32_t> pending = {dir_node_id};
    for (size_t next = 0; next < pending.size(); ++next) {
        std::vector<skf_db_sub_vers> names;
        tbs_status_t st = skf_db_get_sub_vers(vob_dba, pending[next], names);
        if (st != 0)
            return st;
        for (const skf_db_sub_vers &name : names) {
            db_address at = name.dba;
            vns_db_dir_ver_ent ent;
            int rc = skf_read_at(at, &ent);
            if (rc != 0)
                return skf_ostra_err("D_RECREAD", tag, rc);
            if (tbs_oid_eq(&ent.dir_ver_ent_scope_oid, scope))
                continue;
            if ((st = skf_db_dir_ver_ent_reconn_scope(at, scope)) != 0)
                return st;
            ent.dir_ver_ent_scope_oid = *scope;
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "Reconn sub ver: dbid %u name '%.*s' parent dbid %u",
                             ent.dir_ver_ent_node_id, SKF_DB_DIR_VER_ENT_NAME_INLINE, ent.dir_ver_ent_name,
                             ent.dir_ver_ent_parent_node_id);
            if ((st = write_entry(at, ent, tag)) != 0)
                return st;
            if (ent.dir_ver_ent_mtype == SKF_MTYPE_DIR_VER)
                pending.push_back(ent.dir_ver_ent_node_id);
        }
    }
    return 0;
}
