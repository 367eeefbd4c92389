// Scopes going away: the removal of the versions that a scope's names select (file versions and
// links at once, directory versions afterwards, the last one named first), the deletion of a
// scope with its versions, and the merge of a scope's names into another scope.
#include <vector>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// Removes the version that the name ent (at entry_dba) selects with what lies below it; with
// reset_readdir the directory version that held the name must be read again.
tbs_status_t remove_named(const vns_db_dir_ver_ent &ent, db_address entry_dba, int reset_readdir)
{
    int marked_stale = 0;
    tbs_status_t st = skf_db_remove_version(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id,
                                            ent.dir_ver_ent_mtype, ent.dir_ver_ent_parent_node_id, entry_dba,
                                            &marked_stale);
    if (st == 0 && reset_readdir)
        st = skf_db_ver_set_readdir_done_only(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_parent_node_id, 0);
    return st;
}

// Disconnects the scope record at dba from every set and deletes it with the chain of its name.
tbs_status_t delete_scope_record(db_address dba, const char *tag)
{
    vns_db_lr_scope rec;
    int rc = skf_read_at(dba, &rec);
    if (rc == 0)
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", tag, rc);
    return skf_db_bytes_delete(rec.lr_scope_bytes_dba);
}

}  // namespace

tbs_status_t skf_db_lr_scope_remove_ver(db_address entry_dba, int reset_readdir, std::vector<db_address> &dirs)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SCOPE_REMOVE_VER";
    skf_db_trans_write_check();
    int type = 0;
    int rc = dt_crset(&entry_dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    if (type != DIR_VER_ENT) {
        skf_base_unexpected_type(type, entry_dba);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    vns_db_dir_ver_ent ent;
    if ((rc = dt_recread(&ent, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "removing ver dbid %u name '%.*s' parent %u GN %u",
                     ent.dir_ver_ent_node_id, SKF_DB_DIR_VER_ENT_NAME_INLINE, ent.dir_ver_ent_name,
                     ent.dir_ver_ent_parent_node_id, ent.dir_ver_ent_scope_gn);
    switch (ent.dir_ver_ent_mtype) {
    case SKF_MTYPE_DIR_VER:
        // A directory version waits until the versions named in it have gone.
        dirs.push_back(entry_dba);
        return 0;
    case SKF_MTYPE_FILE_VER_6:
    case SKF_MTYPE_SLINK:
    case SKF_MTYPE_FILE_VER:
        return remove_named(ent, entry_dba, reset_readdir);
    default:
        return 0;
    }
}

tbs_status_t skf_db_lr_scope_remove_dir(int reset_readdir, const std::vector<db_address> &dirs)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SCOPE_REMOVE_VER";
    skf_db_trans_write_check();
    // The directory versions named last lie deepest: they go before those that hold them.
    for (size_t i = dirs.size(); i-- > 0;) {
        db_address at = dirs[i];
        int type = 0;
        int rc = dt_crset(&at, &view_db_task, SKF_DB_NO);
        if (rc == DT_DELETED)
            continue;  // it went with a directory removed before
        if (rc == 0)
            rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRSET", tag, rc);
        if (type != DIR_VER_ENT)
            continue;
        vns_db_dir_ver_ent ent;
        if ((rc = dt_recread(&ent, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        tbs_status_t st = remove_named(ent, at, reset_readdir);
        if (st != 0)
            return st;
    }
    return 0;
}

tbs_status_t skf_db_delete_lr_scope(const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DELETE_LR_SCOPE";
    skf_db_trans_write_check();
    // The names are taken first: each removal changes the scope's set.
    db_address dba = 0;
    std::vector<db_address> names, dirs;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    if (st == 0)
        st = skf_set_members(LR_SCOPE_SET, dba, tag, names);
    for (size_t i = 0; st == 0 && i < names.size(); ++i)
        st = skf_db_lr_scope_remove_ver(names[i], 1, dirs);
    if (st == 0)
        st = skf_db_lr_scope_remove_dir(1, dirs);
    if (st != 0 || skf_db_is_def_scope(scope_oid))
        return st;
    return delete_scope_record(dba, tag);
}

tbs_status_t skf_db_remove_lr_scope(const tbs_oid_t *scope_oid, int delete_scope, const tbs_oid_t *target_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "REMOVE_LR_SCOPE";
    skf_db_trans_write_check();
    const tbs_oid_t *target = skf_oid_is_null(target_oid) ? &AUTOMATIC_LOAD_SCOPE_OID : target_oid;
    db_address target_dba = 0, dba = 0;
    vns_db_lr_scope target_rec;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(target, &target_dba);
    if (st != 0)
        return st;
    int rc = dt_recread(&target_rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    if ((st = skf_db_lookup_lr_scope_oid(scope_oid, &dba)) != 0)
        return st;
    // A scope merged into itself would lose its names with its record.
    if (dba == target_dba)
        return TBS_ST_EINVAL;

    // The names leave the scope, first member after first member.
    std::vector<db_address> names;
    int64_t count = 0;
    if ((rc = dt_csoset(LR_SCOPE_SET, &dba, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    if ((rc = dt_members(LR_SCOPE_SET, &count, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRGET", tag, rc);
    names.reserve(static_cast<size_t>(count));
    while ((rc = dt_findfm(LR_SCOPE_SET, &view_db_task, SKF_DB_NO)) == 0) {
        db_address at = 0;
        if ((rc = dt_crget(&at, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", tag, rc);
        names.push_back(at);
        rc = dt_discon(LR_SCOPE_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_DISCON", tag, rc);
    }
    if (rc != DT_END_OF_SET)
        return skf_ostra_err("D_CRGET", tag, rc);

    // ... and join the target in the same order, with its identifier and current generation.
    if ((rc = dt_csoset(LR_SCOPE_SET, &target_dba, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR_2", tag, rc);
    for (db_address at : names) {
        vns_db_dir_ver_ent ent;
        if ((rc = skf_read_at(at, &ent)) != 0)
            return skf_ostra_err("D_RECREAD_2", tag, rc);
        ent.dir_ver_ent_scope_oid = target_rec.lr_scope_oid;
        ent.dir_ver_ent_scope_gn = target_rec.lr_scope_gn;
        if ((rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECWRITE", tag, rc);
        if ((rc = dt_connect(LR_SCOPE_SET, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CONNECT", tag, rc);
    }
    if (!delete_scope || skf_db_is_def_scope(scope_oid))
        return 0;
    return delete_scope_record(dba, tag);
}
