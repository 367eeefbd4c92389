// Service members over the load-rule scopes and the view record: listings, generations and
// emptiness in read transactions; creation, loads, updates, removal and the view's generation in
// write transactions.
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb_service_int.h"

// The layer fills the caller's own list inside the read transaction, and a failing end is reported
// only afterwards. Entries can therefore stand beside a nonzero status, and the status alone tells
// whether the list may be used.
tbs_status_t tarn_db_get_lrs_for_delete(std::vector<tarn_scope> &list)
{
    // __func__ has to be read here, in the member's body; inside the lambda it would name the
    // lambda's call operator and the trace would lose the member's name. The captured references
    // stay valid because the lambda has run before tarn_db_read returns.
    return tarn_db_read(__func__, [&] { return skf_db_get_removed_lr_scopes(list); });
}

tbs_status_t tarn_db_mark_lr_scope_for_delete(const tbs_oid_t *scope_oid)
{
    return tarn_db_write(__func__, [&] { return skf_db_mark_lr_scope_removed(scope_oid); });
}

tbs_status_t tarn_db_cleanup_vns_recs(int elements)
{
    return tarn_db_write(__func__, [&] { return skf_db_cleanup_vns_recs(elements); });
}

// delete_scope and target_oid are arguments of the layer operation only. Whatever their values,
// the transaction is a write, and a nonzero status from the layer aborts it, so a removal that
// fails part way is not committed.
tbs_status_t tarn_db_remove_lr_scope(const tbs_oid_t *scope_oid, int delete_scope,
                                     const tbs_oid_t *target_oid)
{
    return tarn_db_write(__func__,
                         [&] { return skf_db_remove_lr_scope(scope_oid, delete_scope, target_oid); });
}

tbs_status_t tarn_db_delete_lr_scope(const tbs_oid_t *scope_oid)
{
    return tarn_db_write(__func__, [&] { return skf_db_delete_lr_scope(scope_oid); });
}

tbs_status_t tarn_db_scope_get_elements(const tbs_oid_t *scope_oid,
                                        std::vector<skiff_scope_elem> *list)
{
    return tarn_db_read(__func__, [&] { return skf_db_scope_get_elements(scope_oid, list); });
}

tbs_status_t tarn_db_scope_get_versions(const tbs_oid_t *scope_oid,
                                        std::vector<skiff_scope_vers> &list)
{
    return tarn_db_read(__func__, [&] { return skf_db_scope_get_versions(scope_oid, list); });
}

// vob_uuid does not affect the answer: the layer is given nullptr in its place, so two calls with
// different identifiers ask the same question.
tbs_status_t tarn_db_is_def_scope_vob_empty(const tbs_uuid_t *vob_uuid, int *empty)
{
    (void)vob_uuid;
    return tarn_db_read(__func__, [&] { return skf_db_is_def_scope_vob_empty(nullptr, empty); });
}

// The begin commits in a transaction of its own, before the caller loads anything. A failure later
// in the load, or in tarn_db_end_def_scope_vob_load, does not roll it back.
tbs_status_t tarn_db_begin_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_begin_def_scope_vob_load(vob_uuid, gn); });
}

tbs_status_t tarn_db_end_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_end_def_scope_vob_load(vob_uuid, gn); });
}

tbs_status_t tarn_db_begin_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    return tarn_db_write(__func__,
                         [&] { return skf_db_begin_def_scope_vob_update(vob_uuid, gn); });
}

tbs_status_t tarn_db_end_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_end_def_scope_vob_update(vob_uuid, gn); });
}

tbs_status_t tarn_db_begin_def_scope(uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_begin_def_scope(gn); });
}

tbs_status_t tarn_db_end_def_scope(uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_end_def_scope(gn); });
}

tbs_status_t tarn_db_is_lr_scope_empty(const tbs_oid_t *scope_oid, int *empty)
{
    return tarn_db_read(__func__, [&] { return skf_db_is_lr_scope_empty(scope_oid, empty); });
}

// Runs the same layer operation as tarn_db_begin_lr_scope_update, and only the trace name differs.
// The two paths part at their ends: a load is closed by tarn_db_end_lr_scope_load, which also
// takes commit and restore_readdir.
tbs_status_t tarn_db_begin_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn)
{
    // A load begins as an update does: the scope goes to the update state.
    return tarn_db_write(__func__, [&] { return skf_db_begin_lr_scope_update(scope_oid, gn); });
}

// commit is passed to the layer and does not steer the database transaction. With commit 0 and a
// layer status of 0 the transaction is still ended, not aborted, so what the layer wrote for that
// case is kept.
tbs_status_t tarn_db_end_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn, int commit,
                                       int restore_readdir)
{
    return tarn_db_write(__func__, [&] {
        return skf_db_end_lr_scope_load(scope_oid, gn, commit, restore_readdir);
    });
}

tbs_status_t tarn_db_begin_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_begin_lr_scope_update(scope_oid, gn); });
}

tbs_status_t tarn_db_end_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_end_lr_scope_update(scope_oid, gn); });
}

tbs_status_t tarn_db_ver_mark_remove(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_elem_oid,
                                     const tbs_oid_t *obj_oid, const char *name)
{
    return tarn_db_write(__func__, [&] {
        return skf_db_mark_dir_ent_remove(vob_uuid, dir_elem_oid, obj_oid, name);
    });
}

tbs_status_t tarn_db_get_vns_view_gn(uint32_t *gn)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_vns_view_gn(gn); });
}

// Reading the generation with tarn_db_get_vns_view_gn and storing a new one here are two
// transactions. The pair is not atomic, so a caller that derives gn from the value it read must
// itself keep other writers out in between.
tbs_status_t tarn_db_set_vns_view_gn(uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_set_vns_view_gn(gn); });
}

tbs_status_t tarn_db_create_vns_view(const tbs_uuid_t *view_uuid, uint32_t gn)
{
    return tarn_db_write(__func__, [&] { return skf_db_create_vns_view(view_uuid, gn); });
}

// The transaction is over when scope reaches the caller. It is a copy of what was read then, and a
// later call that uses it runs in another transaction and may meet a changed scope.
tbs_status_t tarn_db_get_scope_by_name(const char *name, tarn_scope *scope)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_scope_by_name(name, scope); });
}

tbs_status_t tarn_db_get_lr_scopes(int include_first, std::vector<tarn_scope> &list)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_lr_scopes(include_first, list); });
}

// Names the object by its identifier, where tarn_db_get_ver_scope takes its node number; both give
// back a scope identifier and a generation read in one transaction, so the two values belong
// together.
tbs_status_t tarn_db_get_ver_scope_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *obj_oid,
                                       tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    return tarn_db_read(__func__, [&] {
        return skf_db_get_ver_scope_oid(vob_dbid, obj_oid, scope_oid, scope_gn);
    });
}

tbs_status_t tarn_db_get_ver_scope(tbs_dbid_t vob_dbid, uint32_t node_id, tbs_oid_t *scope_oid,
                                   uint32_t *scope_gn)
{
    return tarn_db_read(__func__,
                        [&] { return skf_db_get_ver_scope(vob_dbid, node_id, scope_oid, scope_gn); });
}

tbs_status_t tarn_db_get_lr_scope_gn_name(const char *name, uint32_t *gn)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_lr_scope_gn_name(name, gn); });
}

tbs_status_t tarn_db_get_lr_scope_gn(const tbs_oid_t *scope_oid, uint32_t *gn)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_lr_scope_gn(scope_oid, gn); });
}

tbs_status_t tarn_db_create_lr_scope(const tbs_oid_t *scope_oid, uint32_t gn, const char *name)
{
    return tarn_db_write(__func__, [&] { return skf_db_create_lr_scope(scope_oid, gn, name); });
}

tbs_status_t tarn_db_get_def_scope_gn(uint32_t *gn)
{
    return tarn_db_read(__func__, [&] { return skf_db_get_def_scope_gn(gn); });
}

tbs_status_t tarn_db_create_def_scope(void)
{
    // Nothing is captured because the layer operation takes no arguments; the callable still has
    // to give a status, on which the bracket decides between end and abort.
    return tarn_db_write(__func__, [] { return skf_db_create_def_scope(); });
}
