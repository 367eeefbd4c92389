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

// Writes rec into the current record.
tbs_status_t write_current(const void *rec, const char *tag)
{
    int rc = dt_recwrite(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

// Reads the scope of an identifier, lets change(rec) set its fields and writes it back.
template <typename Change>
tbs_status_t change_scope(const tbs_oid_t *scope_oid, const char *tag, Change change)
{
    db_address dba = 0;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    if (st != 0)
        return st;
    vns_db_lr_scope rec;
    int rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    change(rec);
    return write_current(&rec, tag);
}

// Records gn as the scope's completed generation and puts the scope back to idle.
tbs_status_t scope_done(const tbs_oid_t *scope_oid, uint32_t gn, const char *tag)
{
    return change_scope(scope_oid, tag, [gn](vns_db_lr_scope &rec) {
        rec.lr_scope_done_gn = gn;
        rec.lr_scope_state = SKF_DB_SCOPE_STATE_IDLE;
    });
}

// Reads each name of the scope, in the scope's order, and hands it to visit(dba, ent), whose
// status ends the walk when not 0. The name is the current record when visit is called.
template <typename Visit>
tbs_status_t for_each_name(const tbs_oid_t *scope_oid, const char *tag, Visit visit)
{
    db_address dba = 0;
    std::vector<db_address> names;
    tbs_status_t st = skf_db_lookup_lr_scope_oid(scope_oid, &dba);
    if (st == 0)
        st = skf_set_members(LR_SCOPE_SET, dba, tag, names);
    for (size_t i = 0; st == 0 && i < names.size(); ++i) {
        vns_db_dir_ver_ent ent;
        int rc = skf_read_at(names[i], &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        st = visit(names[i], ent);
    }
    return st;
}

// Stamps the name, the current record, with generation gn.
tbs_status_t stamp(vns_db_dir_ver_ent &ent, uint32_t gn, const char *tag)
{
    if (ent.dir_ver_ent_scope_gn == gn)
        return 0;
    ent.dir_ver_ent_scope_gn = gn;
    return write_current(&ent, tag);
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

// The end of a load or update settles the saved state of a directory version that a name of the
// scope selects. At the end of a load, one that the scope loaded (3) has been read completely;
// one whose names came from another directory version (1, 2) keeps its mark. At the end of an
// update of a scope other than the default one, one that the update created (3) or whose names
// came from a directory version read completely (2) has been read, and its names are then
// invalidated, which clears the readdir-done mark again so that the next read confirms them;
// one whose names came from a directory version not read completely (1) has not been read. The
// default scope's update leaves its directory versions alone.
tbs_status_t settle_saved(const Skiff_Trace &trace, const vns_db_dir_ver_ent &ent, bool update, bool def_scope)
{
    const char *tag = update ? "MOVE_SAVED_READDIR" : "LOAD_SAVED_READDIR";
    vns_db_dir_ver rec;
    tbs_status_t st = named_dir_ver(ent, tag, &rec);
    if (st != 0)
        return st;
    trace_saved(trace, "old", rec);
    if (rec.dir_ver_saved == 0 || (update && def_scope))
        return 0;
    if (update)
        rec.dir_ver_rddir_done = rec.dir_ver_saved == 2 || rec.dir_ver_saved == 3 ? 1 : 0;
    else if (rec.dir_ver_saved == 3)
        rec.dir_ver_rddir_done = 1;
    rec.dir_ver_saved = 0;
    trace_saved(trace, "new", rec);
    if ((st = write_current(&rec, tag)) != 0 || !update || rec.dir_ver_rddir_done == 0)
        return st;
    return skf_db_mark_sub_ver_stale(ent.dir_ver_ent_vob_dba, ent.dir_ver_ent_node_id, 1);
}

}  // namespace

tbs_status_t skf_db_set_lr_scope_op_begin(const tbs_oid_t *scope_oid, uint32_t gn, int state)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    return change_scope(scope_oid, "SET_LR_SCOPE", [gn, state](vns_db_lr_scope &rec) {
        rec.lr_scope_gn = gn;
        rec.lr_scope_done_gn = gn - 1;
        if (state != SKF_DB_SCOPE_STATE_KEEP)
            rec.lr_scope_state = static_cast<uint16_t>(state);
    });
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
    tbs_status_t st = for_each_name(scope_oid, tag, [&](db_address, vns_db_dir_ver_ent &ent) {
        tbs_status_t done = commit ? stamp(ent, gn, tag) : 0;
        if (done == 0 && restore_readdir && ent.dir_ver_ent_mtype == SKF_MTYPE_DIR_VER)
            done = settle_saved(trace, ent, false, false);
        return done;
    });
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
    std::vector<db_address> marked;
    tbs_status_t st = for_each_name(scope_oid, tag, [&](db_address dba, vns_db_dir_ver_ent &ent) {
        if (ent.dir_ver_ent_marked != 0) {
            marked.push_back(dba);
            return tbs_status_t(0);
        }
        // Names stamped during the update itself have the generation already; their directory
        // versions are settled all the same.
        tbs_status_t done = stamp(ent, gn, tag);
        if (done == 0 && ent.dir_ver_ent_mtype == SKF_MTYPE_DIR_VER)
            done = settle_saved(trace, ent, true, def_scope);
        return done;
    });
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

// The default scope is loaded and updated as a whole; per VOB there is nothing to do but trace.
static tbs_status_t skf_db_def_scope_vob_step(const char *function)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, function);
    return 0;
}

tbs_status_t skf_db_begin_def_scope_vob_load(const tbs_uuid_t *, uint32_t)
{
    return skf_db_def_scope_vob_step(__func__);
}

tbs_status_t skf_db_end_def_scope_vob_load(const tbs_uuid_t *, uint32_t)
{
    return skf_db_def_scope_vob_step(__func__);
}

tbs_status_t skf_db_begin_def_scope_vob_update(const tbs_uuid_t *, uint32_t)
{
    return skf_db_def_scope_vob_step(__func__);
}

tbs_status_t skf_db_end_def_scope_vob_update(const tbs_uuid_t *, uint32_t)
{
    return skf_db_def_scope_vob_step(__func__);
}

tbs_status_t skf_db_mark_lr_scope_removed(const tbs_oid_t *scope_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (skf_db_is_def_scope(scope_oid))
        return 0;
    return change_scope(scope_oid, "LR_SCOPE_MARK_REMOVED",
                        [](vns_db_lr_scope &rec) { rec.lr_scope_state = SKF_DB_SCOPE_STATE_REMOVED; });
}
