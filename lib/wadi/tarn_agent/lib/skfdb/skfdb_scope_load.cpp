// Loads and updates of load-rule scopes: their beginnings (generations and state), their ends
// (names stamped with the generation, saved readdir states settled, names marked for removal
// removed, the generation recorded as completed), the default scope's forms, and the mark that
// takes a scope out of the ordinary listing.
#include <vector>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// The scope of an identifier found and read; it is left the current record.
tbs_status_t scope_read(const tbs_oid_t *scope_oid, const char *tag, db_address *dba, vns_db_lr_scope *rec)
{
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, dba);
    if (st != 0)
        return st;
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECREAD", tag, rc);
}

tbs_status_t write_current(const void *rec, const char *tag)
{
    int rc = dt_recwrite(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

// Records gn as the scope's completed generation and puts the scope back to idle.
tbs_status_t scope_done(const tbs_oid_t *scope_oid, uint32_t gn, const char *tag)
{
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = scope_read(scope_oid, tag, &dba, &rec);
    if (st != 0)
        return st;
    rec.lr_scope_done_gn = gn;
    rec.lr_scope_state = SKF_DB_SCOPE_STATE_IDLE;
    return write_current(&rec, tag);
}

// The names of the scope, in the scope's order.
tbs_status_t scope_names(const tbs_oid_t *scope_oid, const char *tag, std::vector<db_address> &names)
{
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    return st != 0 ? st : skf_set_members(LR_SCOPE_SET, dba, tag, names);
}

// The directory-version record that a name of kind 3 selects, read and left current: 1002 when it
// has none.
tbs_status_t named_dir_ver(const vns_db_dir_ver_ent &ent, const char *tag, vns_db_dir_ver *rec)
{
    int found = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dir_ver_lookup(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id, &found, &dba);
    if ((st = skf_found_status(st, found)) != 0)
        return st;
    int rc = skf_read_at(dba, rec);
    return rc == 0 ? 0 : skf_ostra_err("D_RECREAD", tag, rc);
}

void trace_saved(const Skiff_Trace &trace, const char *which, const vns_db_dir_ver &rec)
{
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "nsdir ver dbid %u %s done=%d %s save=%d", rec.dir_ver_node_id,
                     which, rec.dir_ver_rddir_done, which, rec.dir_ver_saved);
}

// The end of a load settles a directory version's saved state: one the scope loaded (3) has been
// read completely; one whose names came from another directory version (1, 2) keeps its mark.
tbs_status_t settle_after_load(const Skiff_Trace &trace, const vns_db_dir_ver_ent &ent)
{
    const char *tag = "LOAD_SAVED_READDIR";
    vns_db_dir_ver rec;
    tbs_status_t st = named_dir_ver(ent, tag, &rec);
    if (st != 0)
        return st;
    trace_saved(trace, "old", rec);
    if (rec.dir_ver_saved == 0)
        return 0;
    if (rec.dir_ver_saved == 3)
        rec.dir_ver_rddir_done = 1;
    rec.dir_ver_saved = 0;
    trace_saved(trace, "new", rec);
    return write_current(&rec, tag);
}

// The end of an update settles a directory version's saved state, in a scope other than the
// default one: one that the update created (3) or whose names came from a directory version read
// completely (2) has been read; its names are then invalidated, which clears the readdir-done
// mark again, so that they are confirmed by the next read. One whose names came from a directory
// version not read completely (1) has not been read.
tbs_status_t settle_after_update(const Skiff_Trace &trace, const vns_db_dir_ver_ent &ent, bool def_scope)
{
    const char *tag = "MOVE_SAVED_READDIR";
    vns_db_dir_ver rec;
    tbs_status_t st = named_dir_ver(ent, tag, &rec);
    if (st != 0)
        return st;
    trace_saved(trace, "old", rec);
    if (def_scope || rec.dir_ver_saved == 0)
        return 0;
    rec.dir_ver_rddir_done = rec.dir_ver_saved == 2 || rec.dir_ver_saved == 3 ? 1 : 0;
    rec.dir_ver_saved = 0;
    trace_saved(trace, "new", rec);
    if ((st = write_current(&rec, tag)) != 0 || rec.dir_ver_rddir_done == 0)
        return st;
    return skf_db_mark_sub_ver_stale(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id, 1);
}

}  // namespace

tbs_status_t skf_db_set_lr_scope_op_begin(const tbs_oid_t *scope_oid, uint32_t gn, int state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SET_LR_SCOPE";
    skf_db_trans_write_check();
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = scope_read(scope_oid, tag, &dba, &rec);
    if (st != 0)
        return st;
    rec.lr_scope_gn = gn;
    rec.lr_scope_done_gn = gn - 1;
    if (state != SKF_DB_SCOPE_STATE_KEEP)
        rec.lr_scope_state = static_cast<uint16_t>(state);
    return write_current(&rec, tag);
}

tbs_status_t skf_db_begin_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // A scope being loaded is in progress like one being updated; state 1 would mean removed.
    return skf_db_set_lr_scope_op_begin(scope_oid, gn, SKF_DB_SCOPE_STATE_UPDATE);
}

tbs_status_t skf_db_begin_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return skf_db_set_lr_scope_op_begin(scope_oid, gn, SKF_DB_SCOPE_STATE_UPDATE);
}

tbs_status_t skf_db_begin_def_scope(uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return skf_db_set_lr_scope_op_begin(&AUTOMATIC_LOAD_SCOPE_OID, gn, SKF_DB_SCOPE_STATE_KEEP);
}

tbs_status_t skf_db_end_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn, int commit,
                                      int restore_readdir)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "END_LR_SCOPE_LOAD";
    skf_db_trans_write_check();
    std::vector<db_address> names;
    tbs_status_t st = scope_names(scope_oid, tag, names);
    for (size_t i = 0; st == 0 && i < names.size(); ++i) {
        vns_db_dir_ver_ent ent;
        int rc = skf_read_at(names[i], &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        if (commit && ent.dir_ver_ent_scope_gn != gn) {
            ent.dir_ver_ent_scope_gn = gn;
            st = write_current(&ent, tag);
        }
        if (st == 0 && restore_readdir && ent.dir_ver_ent_mtype == SKF_MTYPE_DIR_VER)
            st = settle_after_load(trace, ent);
    }
    if (st == 0 && commit)
        st = scope_done(scope_oid, gn, tag);
    return st;
}

tbs_status_t skf_db_end_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "END_LR_SCOPE_UPDATE";
    skf_db_trans_write_check();
    bool def_scope = skf_db_is_def_scope(scope_oid);
    std::vector<db_address> names, marked;
    tbs_status_t st = scope_names(scope_oid, tag, names);
    for (size_t i = 0; st == 0 && i < names.size(); ++i) {
        vns_db_dir_ver_ent ent;
        int rc = skf_read_at(names[i], &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        if (ent.dir_ver_ent_marked != 0) {
            marked.push_back(names[i]);
            continue;
        }
        if (ent.dir_ver_ent_scope_gn != gn) {
            ent.dir_ver_ent_scope_gn = gn;
            st = write_current(&ent, tag);
        }
        // Names stamped during the update itself have the generation already; their directory
        // versions are settled all the same.
        if (st == 0 && ent.dir_ver_ent_mtype == SKF_MTYPE_DIR_VER)
            st = settle_after_update(trace, ent, def_scope);
    }
    std::vector<db_address> dirs;
    for (size_t i = 0; st == 0 && i < marked.size(); ++i)
        st = skf_db_lr_scope_remove_ver(marked[i], 0, dirs);
    if (st == 0)
        st = skf_db_lr_scope_remove_dir(0, dirs);
    if (st == 0)
        st = scope_done(scope_oid, gn, tag);
    return st;
}

tbs_status_t skf_db_end_def_scope(uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return skf_db_end_lr_scope_update(&AUTOMATIC_LOAD_SCOPE_OID, gn);
}

// The default scope is loaded and updated as a whole; per VOB there is nothing to do.
tbs_status_t skf_db_begin_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_uuid;
    (void)gn;
    return 0;
}

tbs_status_t skf_db_end_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_uuid;
    (void)gn;
    return 0;
}

tbs_status_t skf_db_begin_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_uuid;
    (void)gn;
    return 0;
}

tbs_status_t skf_db_end_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)vob_uuid;
    (void)gn;
    return 0;
}

tbs_status_t skf_db_mark_lr_scope_removed(const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "LR_SCOPE_MARK_REMOVED";
    skf_db_trans_write_check();
    if (skf_db_is_def_scope(scope_oid))
        return 0;
    db_address dba = 0;
    vns_db_lr_scope rec;
    tbs_status_t st = scope_read(scope_oid, tag, &dba, &rec);
    if (st != 0)
        return st;
    rec.lr_scope_state = SKF_DB_SCOPE_STATE_REMOVED;
    return write_current(&rec, tag);
}
