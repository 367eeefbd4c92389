// Service members over the versioned namespace: elements and checkouts, namespace objects,
// directory versions and their names, versions and symbolic links, and their validated and stale
// marks. Readers run in read transactions (the mark readers too, so that they mark nothing),
// creations and changes in write transactions.
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb_service_int.h"

// ---- Elements and checkouts ----

tbs_status_t tarn_db_elem_get_ver(tbs_dbid_t vob_dbid, uint32_t elem_node, uint32_t *ver_node)
{
    return tarn_db_read(__func__, [&] { return skf_db_elem_get_ver(vob_dbid, elem_node, ver_node); });
}

// Works in two steps: the layer fills the outputs inside the read transaction, then the owner and
// group in fstat are replaced once it is over. A status of 0 from the layer can thus still become
// 1008 here, with the other outputs already filled.
tbs_status_t tarn_db_elem_get_info(tbs_dbid_t vob_dbid, uint32_t elem_node, tbs_oid_t *elem_oid,
                                   uint32_t *mtype, int32_t *checked_out, struct timeval *time,
                                   tbs_fstat_db_t *fstat)
{
    tbs_status_t st = tarn_db_read(__func__, [&] {
        return skf_db_get_vns_elem_info(vob_dbid, elem_node, elem_oid, mtype, checked_out, time,
                                        fstat);
    });
    // A failed st passes through unchanged and fstat is left alone. A null fstat also skips the
    // replacement, so a caller that wants no file status never fails over unreadable credentials.
    return tarn_db_own_identities(st, fstat);
}

tbs_status_t tarn_db_elem_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid, uint32_t *node_id)
{
    // Done ahead of the transaction, so that node_id is 0 even when the start fails and the lambda
    // never runs. A null node_id is skipped here and goes on to the layer as it is.
    tarn_db_clear(node_id);
    return tarn_db_read(__func__, [&] { return skf_db_vns_elem_lookup(vob_dbid, elem_oid, node_id); });
}

// The layer writes node_id before the transaction ends. If the end then refuses the commit,
// node_id may hold the number of an element that was not kept, so use it only when the status is
// 0.
tbs_status_t tarn_db_create_element(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid,
                                    const struct timeval *time, const tbs_fstat_db_t *fstat,
                                    uint32_t mtype, int checked_out, uint32_t *node_id)
{
    tarn_db_clear(node_id);
    return tarn_db_write(__func__, [&] {
        return skf_db_create_vns_elem(vob_dbid, elem_oid, time, fstat, mtype, checked_out, node_id);
    });
}

tbs_status_t tarn_db_ver_get_elem(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node)
{
    return tarn_db_read(__func__, [&] { return skf_db_ver_get_elem(vob_dbid, ver_node, elem_node); });
}

tbs_status_t tarn_db_cleanup_unused_elem(void)
{
    return tarn_db_write(__func__, [] { return skf_db_cleanup_unused_elem(); });
}

tbs_status_t tarn_db_elem_get_checkedout(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *co_ver_oid,
                                         int32_t *checked_out)
{
    return tarn_db_read(__func__, [&] {
        return skf_db_elem_get_checkedout(vob_dbid, node, co_ver_oid, checked_out);
    });
}

// co_ver_oid and checked_out go down in one call, and so in one transaction:
// tarn_db_elem_get_checkedout cannot read a new flag beside an old version identifier.
tbs_status_t tarn_db_elem_set_checkedout(tbs_dbid_t vob_dbid, uint32_t node,
                                         const tbs_oid_t *co_ver_oid, int checked_out)
{
    return tarn_db_write(__func__, [&] {
        return skf_db_elem_set_checkedout(vob_dbid, node, co_ver_oid, checked_out);
    });
}

tbs_status_t tarn_db_get_parent_elem(tbs_dbid_t vob_dbid, uint32_t node, uint32_t *parent_elem)
{
    tarn_db_clear(parent_elem);
    // The layer writes to this local and not to the caller's variable, so a value found in a
    // transaction that then fails to end is not handed out. If the layer finds 42 and the end
    // returns 1008, the caller gets 1008 and parent_elem stays 0.
    uint32_t found = 0;
    tbs_status_t st = tarn_db_read(
        __func__, [&] { return skf_db_obj_get_parent_elem(vob_dbid, node, &found); });
    // The null check belongs here because the layer sees only the address of found; a caller may
    // pass null to learn just the status.
    if (st == 0 && parent_elem != nullptr)
        *parent_elem = found;
    return st;
}

// ---- Namespace objects ----

tbs_status_t tarn_db_vob_get_uuid(tbs_dbid_t vob_dbid, tbs_uuid_t *uuid)
{
    return tarn_db_read(__func__, [&] { return skf_db_vob_get_uuid(vob_dbid, uuid); });
}

tbs_status_t tarn_db_slink_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id)
{
    return tarn_db_read(__func__, [&] { return skf_db_vns_slink_lookup(vob_dbid, oid, node_id); });
}

tbs_status_t tarn_db_vns_ver_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id)
{
    return tarn_db_read(__func__, [&] { return skf_db_vns_ver_lookup(vob_dbid, oid, node_id); });
}

// Gives the object's kind together with its node number, in one transaction. tarn_db_slink_lookup
// and tarn_db_vns_ver_lookup give the number only, for a caller that already knows the kind it
// looks for.
tbs_status_t tarn_db_obj_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id,
                                uint32_t *mtype)
{
    return tarn_db_read(__func__,
                        [&] { return skf_db_lookup_obj_oid(vob_dbid, oid, node_id, mtype); });
}

tbs_status_t tarn_db_obj_update_nodeid(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t elem_node_id)
{
    return tarn_db_write(__func__,
                         [&] { return skf_db_obj_update_nodeid(vob_dbid, node_id, elem_node_id); });
}

tbs_status_t tarn_db_obj_get_mtype(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *mtype)
{
    return tarn_db_read(__func__, [&] { return skf_db_obj_get_mtype(vob_dbid, node_id, mtype); });
}

// Finds the kind of the object first and asks for its parent only when it is a directory version,
// a file version or a symbolic link. Any other kind gives 1008 and leaves parent_node_id at 0.
tbs_status_t tarn_db_get_parent_dir(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *parent_node_id)
{
    tarn_db_clear(parent_node_id);
    // Both layer calls share this one transaction, so the kind that was checked and the parent
    // that is returned come from the same read. Calling tarn_db_obj_get_mtype instead would open a
    // transaction of its own.
    return tarn_db_read(__func__, [&] {
        uint32_t mtype = 0;
        tbs_status_t st = skf_db_obj_get_mtype(vob_dbid, node_id, &mtype);
        // Without this return an unknown node would go on with mtype 0 and the layer's own status
        // would be lost.
        if (st != 0)
            return st;
        switch (mtype) {
        case SKF_MTYPE_DIR_VER:
        case SKF_MTYPE_FILE_VER_6:
        case SKF_MTYPE_SLINK:
        case SKF_MTYPE_FILE_VER:
            // The two nulls stand for outputs of the layer operation that this member has no
            // parameters for.
            return skf_db_ver_get_parent(vob_dbid, node_id, parent_node_id, nullptr, nullptr);
        default:
            // A nonzero status makes the bracket abort; in a read transaction nothing is lost by
            // that, and the caller receives this status unchanged.
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    });
}

// ---- Directory versions and their names ----

tbs_status_t tarn_db_vns_ver_lookup_name(tbs_dbid_t vob_dbid, uint32_t parent_node_id,
                                         const char *name, uint32_t *node_id, uint32_t *mtype,
                                         tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    // Found but not validated, or stale: an answer, not a failure of the transaction.
    auto found = [](tbs_status_t st) { return st == 0 || st == TBS_ST_OK_WITH_EXCEPTION; };
    // Uses the bracket directly because tarn_db_read has no place for another acceptance rule.
    // When the layer gives TBS_ST_OK_WITH_EXCEPTION the transaction is ended and the caller still
    // receives that status, not 0; if the end fails, its status replaces it. Callers must
    // therefore tell three cases apart: 0, found with exception, and failure.
    return tarn_db_bracket(
        __func__, TARN_DB_READ,
        [&] {
            return skf_db_vns_ver_lookup_name(vob_dbid, parent_node_id, name, node_id, mtype,
                                              scope_oid, scope_gn);
        },
        found);
}

tbs_status_t tarn_db_ver_get_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int *mark,
                                          tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    return tarn_db_read(__func__, [&] {
        return skf_db_ver_get_readdir_done(vob_dbid, node_id, mark, scope_oid, scope_gn);
    });
}

tbs_status_t tarn_db_ver_set_load_done(tbs_dbid_t vob_dbid, uint32_t node_id, int revalidate)
{
    return tarn_db_write(__func__,
                         [&] { return skf_db_ver_set_load_done(vob_dbid, node_id, revalidate); });
}

// Though it has outputs, this is a change and needs the write transaction. marked_stale and
// dir_oid are set before the commit, so they describe a lasting change only when the status is 0.
tbs_status_t tarn_db_ver_set_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int mark,
                                          int *marked_stale, tbs_oid_t *dir_oid)
{
    return tarn_db_write(__func__, [&] {
        return skf_db_ver_set_readdir_done(vob_dbid, node_id, mark, marked_stale, dir_oid);
    });
}

tbs_status_t tarn_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                      std::vector<skiff_dirent> &list)
{
    return tarn_db_read(__func__, [&] { return skf_db_ver_get_sub_vers(vob_dbid, dir_node_id, list); });
}

// The overload is picked by the vector's element type: this one lists bare node numbers through a
// layer operation of its own, the other full directory entries. Changing the type of a caller's
// list silently changes which query runs.
tbs_status_t tarn_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                      std::vector<uint32_t> &list)
{
    return tarn_db_read(__func__,
                        [&] { return skf_db_ver_get_sub_vers_dbid(vob_dbid, dir_node_id, list); });
}

// Returns the answer itself and drops the transaction's status, so a caller cannot tell a database
// without a root directory from a read that could not start.
tbs_boolean_t tarn_db_vob_has_root_dir(tbs_dbid_t vob_dbid)
{
    // Set beforehand because the lambda is not called when the transaction fails to start; the
    // result is then FALSE.
    tbs_boolean_t has_root = FALSE;
    tarn_db_read(__func__, [&] {
        has_root = skf_db_vob_has_root_dir(vob_dbid);
        // The layer's answer is a truth value and not a status. Returning it here would make the
        // bracket take TRUE for a failure and abort.
        return TBS_ST_OK;
    });
    return has_root;
}

// Only root_node_id is cleared before the start. scope_gn holds nothing defined by this member
// after a failure, so read it only when the status is 0.
tbs_status_t tarn_db_get_root_dir(tbs_dbid_t vob_dbid, uint32_t *root_node_id, uint32_t *scope_gn)
{
    tarn_db_clear(root_node_id);
    return tarn_db_read(__func__,
                        [&] { return skf_db_get_vob_root_dir(vob_dbid, root_node_id, scope_gn); });
}

// ---- Versions and symbolic links ----

tbs_status_t tarn_db_slink_get_info(tbs_dbid_t vob_dbid, uint32_t node, size_t buf_size,
                                    tbs_oid_t *oid, struct timeval *time, char *name, char *text,
                                    tbs_fstat_db_t *fstat)
{
    // buf_size is the one size handed down for two buffers, name and text.
    return tarn_db_read(__func__, [&] {
        return skf_db_get_slink_info(vob_dbid, node, buf_size, oid, time, name, text, fstat);
    });
}

// fstat goes through three stages: zeroed before the start, filled by the layer, then given the
// process's owner and group. The order matters, since replacing the identities earlier would let
// the layer's stored ones overwrite them.
tbs_status_t tarn_db_ver_get_vstat(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid,
                                   uint32_t *mtype, struct timeval *time, tbs_fstat_db_t *fstat,
                                   int32_t *checked_out, tbs_oid_t *elem_oid)
{
    tarn_db_clear(fstat);
    tbs_status_t st = tarn_db_read(__func__, [&] {
        return skf_db_get_ver_vstat(vob_dbid, node, oid, mtype, time, fstat, checked_out, elem_oid);
    });
    // Runs after the read transaction has ended, so reading the credentials does not hold it open,
    // and a failure here has nothing left to abort.
    return tarn_db_own_identities(st, fstat);
}

// name_size bounds the name buffer and is passed down unchanged. The file status is handled as in
// tarn_db_ver_get_vstat, so the same version shows the same owner and group through both members.
tbs_status_t tarn_db_ver_get_info(tbs_dbid_t vob_dbid, uint32_t node, size_t name_size,
                                  tbs_oid_t *oid, uint32_t *mtype, int32_t *checked_out,
                                  struct timeval *time, char *name, tbs_fstat_db_t *fstat,
                                  tbs_oid_t *elem_oid)
{
    tarn_db_clear(fstat);
    tbs_status_t st = tarn_db_read(__func__, [&] {
        return skf_db_get_ver_info(vob_dbid, node, name_size, oid, mtype, checked_out, time, name,
                                   fstat, elem_oid);
    });
    return tarn_db_own_identities(st, fstat);
}

tbs_status_t tarn_db_root_dir_get_info(tbs_dbid_t vob_dbid, tbs_oid_t *oid, int32_t *checked_out,
                                       struct timeval *time, tbs_fstat_db_t *fstat,
                                       tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    // Only the file status is cleared. After a failure the identifiers, time, checkout and
    // generation are whatever the caller or the layer left in them.
    tarn_db_clear(fstat);
    tbs_status_t st = tarn_db_read(__func__, [&] {
        return skf_db_get_root_dir_info(vob_dbid, oid, checked_out, time, fstat, scope_oid,
                                        scope_gn);
    });
    return tarn_db_own_identities(st, fstat);
}

tbs_status_t tarn_db_create_slink(tbs_dbid_t vob_dbid, uint32_t parent_node,
                                  const tbs_oid_t *slink_oid, const struct timeval *time,
                                  const char *name, const char *text, const tbs_fstat_db_t *fstat,
                                  const tbs_oid_t *scope_oid, uint32_t scope_gn, uint32_t *node_id,
                                  tbs_oid_t *parent_oid)
{
    tarn_db_clear(node_id);
    return tarn_db_write(__func__, [&] {
        return skf_db_create_vns_slink(vob_dbid, parent_node, slink_oid, time, name, text, fstat,
                                       scope_oid, scope_gn, node_id, parent_oid);
    });
}

// The version and whatever else the layer changes for it are committed or aborted together.
// scope_op is passed on uninterpreted, and of the outputs only node_id is set to 0 beforehand;
// other_scope_oid and parent_oid have meaning only with status 0.
tbs_status_t tarn_db_create_version(tbs_dbid_t vob_dbid, uint32_t parent_node,
                                    const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                    uint32_t mtype, const struct timeval *time, const char *name,
                                    const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                    uint32_t scope_gn, int scope_op, uint32_t *node_id,
                                    tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid)
{
    tarn_db_clear(node_id);
    return tarn_db_write(__func__, [&] {
        return skf_db_create_vns_ver(vob_dbid, parent_node, ver_oid, elem_oid, mtype, time, name,
                                     fstat, scope_oid, scope_gn, scope_op, node_id,
                                     other_scope_oid, parent_oid);
    });
}

tbs_status_t tarn_db_create_root_dir(tbs_dbid_t vob_dbid, const tbs_oid_t *ver_oid,
                                     const tbs_oid_t *elem_oid, const struct timeval *time,
                                     const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                     uint32_t scope_gn, int scope_op, uint32_t *root_node)
{
    // A caller that ignores the status after a failed start sees node 0, not a number left over
    // from an earlier call.
    tarn_db_clear(root_node);
    return tarn_db_write(__func__, [&] {
        return skf_db_create_root_dir(vob_dbid, ver_oid, elem_oid, time, fstat, scope_oid,
                                      scope_gn, scope_op, root_node);
    });
}

// ---- Validated and stale marks ----

tbs_status_t tarn_db_ver_get_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int *stale)
{
    return tarn_db_read(__func__, [&] { return skf_db_ver_get_stale(vob_dbid, node_id, stale); });
}

// Setting a mark and reading it back with tarn_db_ver_get_stale are separate transactions, so
// another writer may change the mark between the two.
tbs_status_t tarn_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale)
{
    return tarn_db_write(__func__, [&] { return skf_db_ver_set_stale(vob_dbid, node_id, stale); });
}

tbs_status_t tarn_db_obj_get_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int *validated)
{
    return tarn_db_read(__func__,
                        [&] { return skf_db_obj_get_validated(vob_dbid, node_id, validated); });
}

// Marks the object by its own node number, while tarn_db_ver_set_validated reaches its mark
// through a directory's node and a name. They call different layer operations, so one cannot stand
// in for the other.
tbs_status_t tarn_db_obj_set_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int validated)
{
    return tarn_db_write(__func__,
                         [&] { return skf_db_obj_set_validated(vob_dbid, node_id, validated); });
}

tbs_status_t tarn_db_ver_get_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                       int *validated)
{
    return tarn_db_read(__func__, [&] {
        return skf_db_ver_get_validated(vob_dbid, dir_node_id, name, validated);
    });
}

// dir_node_id is the directory that holds the name, not the node of the named object; both are
// plain uint32_t, so the compiler will not catch a mix-up.
tbs_status_t tarn_db_ver_set_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                       int validated)
{
    return tarn_db_write(__func__, [&] {
        return skf_db_ver_set_validated(vob_dbid, dir_node_id, name, validated);
    });
}
