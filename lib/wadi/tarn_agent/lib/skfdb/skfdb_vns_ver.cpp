// Creation of versions: the version record joined to its element, a version entered under a
// name (refreshed when the name already selects it, replacing another version of the same
// element, or clearing a name held by another element first), and a VOB's root directory version.
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"
#include "skfdb_vns_ver_int.h"

// The element is resolved first, then the object is created, then the version record is filled and
// connected to the element's version set. node_id stays 0 and ver_dba is not written unless all of
// it succeeds. A failure after the object was created leaves that object for the caller's
// transaction to undo.
tbs_status_t skf_db_create_ver_rec(db_address vob, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                   uint32_t elem_node, uint32_t mtype, const struct timeval *time,
                                   const tbs_fstat_db_t *fstat, uint32_t *node_id, db_address *ver_dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    // The version joins its element; without one it would have no place in the namespace, and
    // nothing is created.
    tbs_status_t st = 0;
    db_address elem = 0;
    // An elem_node of 0 means the caller did not know the element, so it is looked up by oid. A
    // caller that ran skf_db_obj_creation_check passes chk.elem_node and saves this look-up.
    if (elem_node == 0 && (st = skf_db_vns_elem_lookup(skf_db_dbid(vob), elem_oid, &elem_node)) != 0)
        return st;
    if ((st = skf_db_elem_find(vob, elem_node, &elem)) != 0)
        return st;
    uint32_t node = 0;
    if ((st = skf_db_create_vns_obj_of(vob, ver_oid, mtype, fstat, elem_node, &node)) != 0)
        return st;

    skf_db_trans_write_check();
    vns_db_ver rec;
    memset(&rec, 0, sizeof rec);
    rec.ver_vob_dba = vob;
    rec.ver_node_id = node;
    rec.ver_time_sec = static_cast<uint32_t>(time->tv_sec);
    rec.ver_time_usec = static_cast<int32_t>(time->tv_usec);
    // The 64-bit size is kept in two 32-bit halves. The cast to unsigned comes before the shift,
    // so the high half is well defined: 0x100000005 gives low 5 and high 1.
    rec.ver_size_lo = static_cast<uint32_t>(static_cast<uint64_t>(fstat->size));
    rec.ver_size_hi = static_cast<uint32_t>(static_cast<uint64_t>(fstat->size) >> 32);
    rec.ver_fstat_spare = fstat->reserved;
    rec.ver_mtype = mtype;
    rec.ver_stale = 0;
    int rc = dt_fillnew(VNS_DB_VER, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "VNS_DB_VER", rc);
    // The new record's address has to be taken while it is still current, because making the
    // element current below replaces it.
    db_address ver = 0;
    if ((rc = dt_crget(&ver, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRGET", "VNS_DB_VER_2", rc);

    // Setting the owner and connecting the member both act on the current record, so the order is
    // fixed: element current, element as owner, version current, version connected. Leaving out
    // the second dt_crset would offer the element itself as the member.
    if ((rc = dt_crset(&elem, &view_db_task, SKF_DB_NO)) != 0 ||
        (rc = dt_setor(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_SETOR", "VNS_ELEM_VER_SET", rc);
    if ((rc = dt_crset(&ver, &view_db_task, SKF_DB_NO)) != 0 ||
        (rc = dt_connect(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CONNECT", "VNS_ELEM_VER_SET", rc);
    // The membership is read back after the connect, and any nonzero result, an error as well as
    // plain absence, fails the creation.
    if (dt_ismember(VNS_ELEM_VER_SET, &view_db_task, SKF_DB_NO) != 0) {
        skf_db_msg(IMSG_TRACE, SKF_MSG_NOT_IN_ELEM_VER_SET);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    *node_id = node;
    if (ver_dba != nullptr)
        *ver_dba = ver;
    return 0;
}

tbs_boolean_t skf_db_scope_non_default(const tbs_oid_t *scope_oid)
{
    // A null pointer, the null oid and the default scope all count as default, so callers may pass
    // a scope that was not given. The pointer test must come first because the other two read the
    // oid.
    return scope_oid != nullptr && !tbs_oid_eq(scope_oid, &TBS_OID_NULL) && !skf_db_is_def_scope(scope_oid);
}

tbs_status_t skf_db_check_clearing_twins(db_address vob, const tbs_oid_t *obj_oid, const tbs_oid_t *elem_oid,
                                         uint32_t parent, uint32_t mtype, const char *name, skf_db_obj_check *chk,
                                         int *cleared_out)
{
    // Check and clear alternate until the name is no twin or the limit is reached. With a limit of
    // 2 there would be at most three checks and two clearings, and a twin still present at the
    // third check gives 1008. On success chk holds the result of the last check, made after the
    // last clearing.
    for (int cleared = 0;; ++cleared) {
        if (cleared_out != nullptr)
            *cleared_out = cleared;
        tbs_status_t st = skf_db_obj_creation_check(vob, obj_oid, elem_oid, parent, mtype, name, chk);
        if (st != 0 || !chk->twin)
            return st;
        if (cleared == SKF_DB_TWIN_CLEARINGS)
            return TBS_ST_VIEW_UNKNOWN_ERR;
        // Counted before the clearing is tried, so a caller sees a nonzero count even when the
        // clearing fails part way.
        if (cleared_out != nullptr)
            *cleared_out = cleared + 1;
        // twin is set only by check_named, after found received the name's entry, so chk->found is
        // an entry address here.
        if ((st = skf_db_handle_evil_twins(parent, chk->found)) != 0)
            return st;
    }
}

// The name already selects the version (or the root entry is the root): bring the entry to the
// scope, confirm it, clear the version's stale mark and reset the directory's readdir state.
static tbs_status_t skf_db_refresh_ver(db_address vob, db_address entry, const char *name, uint32_t mtype,
                                       const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op,
                                       tbs_oid_t *other_scope_oid, const char *tag, uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    int changed = 0, moved = 0;
    // The scope is updated before the entry is read. Read earlier, the copy would hold the old
    // scope fields, and the dt_recwrite below would put them back.
    tbs_status_t st =
        skf_db_dir_ver_ent_update_scope(entry, scope_oid, scope_gn, other_scope_oid, &changed, &moved);
    if (st != 0)
        return st;
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    ent.dir_ver_ent_valid = 1;
    if (name != nullptr)
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %d name '%s' valid=%d",
                         static_cast<int>(ent.dir_ver_ent_node_id), name, 1);
    else
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting root dir_ver_ent dbid %d valid=%d",
                         static_cast<int>(ent.dir_ver_ent_node_id), 1);
    if ((rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECWRITE", tag, rc);
    uint32_t node = ent.dir_ver_ent_node_id;
    // Confirming the name is not enough: elem_versions may have marked the version itself stale,
    // and that mark is kept in the version record.
    if ((st = skf_db_ver_set_stale(skf_db_dbid(vob), node, 0)) != 0)
        return st;
    if (mtype == SKF_MTYPE_DIR_VER) {
        // changed and moved are separate results of the scope update. A changed entry has the
        // directory's readdir state set from the scope and scope_op, an unchanged one has it reset
        // to 0. Only a moved entry needs the names below the directory reconnected to the new
        // scope.
        st = changed ? skf_db_mark_saved_readdir_done(vob, node, scope_oid, scope_op)
                     : skf_db_ver_set_readdir_done_only(vob, node, 0);
        if (st != 0)
            return st;
        if (moved && (st = skf_db_dir_ver_reconn_sub_ver_scope(vob, node, scope_oid)) != 0)
            return st;
    }
    *node_id = node;
    return 0;
}

// A new version takes over the name (or root entry) of the old version of its element: the
// entry moves, a directory's names move along, and the old version goes when nothing names it.
static tbs_status_t skf_db_replace_ver(db_address vob, uint32_t node, db_address entry, uint32_t mtype,
                                       const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op)
{
    int moved = 0;
    uint32_t old = 0;
    // The entry is moved rather than created again, and the move reports which version it selected
    // before. That old node is needed for the two steps that follow.
    tbs_status_t st = skf_db_dir_ver_ent_move(vob, node, entry, scope_oid, scope_gn, &moved, &old);
    if (st != 0)
        return st;
    if (mtype == SKF_MTYPE_DIR_VER) {
        // The names inside the directory must pass from the old version to the new one before
        // skf_db_remove_one_ver is called for the old version. The reconnection comes after that,
        // since it works on the names now under the new node.
        if ((st = skf_db_dir_ver_update_dbid(vob, old, node, scope_op == SKF_DB_SCOPE_OP_UPDATE)) != 0)
            return st;
        if (moved && (st = skf_db_dir_ver_reconn_sub_ver_scope(vob, node, scope_oid)) != 0)
            return st;
    }
    return skf_db_remove_one_ver(vob, old, 0, 0);
}

static tbs_status_t skf_db_parent_oid(db_address vob, uint32_t parent, tbs_oid_t *parent_oid)
{
    // The parent's oid is optional; a null pointer skips the look-up.
    if (parent_oid == nullptr)
        return 0;
    return skf_db_get_obj_info(vob, parent, parent_oid, nullptr, nullptr);
}

tbs_status_t skf_db_create_vns_ver(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *ver_oid,
                                   const tbs_oid_t *elem_oid, uint32_t mtype, const struct timeval *time,
                                   const char *name, const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                   uint32_t scope_gn, int scope_op, uint32_t *node_id,
                                   tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid)
{
    int removed = 0;
    // This form is for callers that need neither the removal result nor record addresses kept
    // between calls, so removed ends in a local and places is null.
    return skf_db_create_vns_ver_removing(vob_dbid, parent_node, ver_oid, elem_oid, mtype, time, name, fstat,
                                          scope_oid, scope_gn, scope_op, node_id, other_scope_oid, parent_oid,
                                          &removed, nullptr);
}

// One creation check decides between three paths: refresh the entry that already selects this
// version, enter a further name for a version that exists, or create the version and then either
// replace the element's old one or add an entry. The caller must be in a write transaction,
// because a failure can come after records were written.
tbs_status_t skf_db_create_vns_ver_removing(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *ver_oid,
                                            const tbs_oid_t *elem_oid, uint32_t mtype, const struct timeval *time,
                                            const char *name, const tbs_fstat_db_t *fstat,
                                            const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op,
                                            uint32_t *node_id, tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid,
                                            int *removed, skf_db_ent_places *places)
{
    // Traced under the public operation's name.
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, "skf_db_create_vns_ver");
    *node_id = 0;
    *removed = 0;
    // The outputs are cleared before the first test, so a refused call leaves null oids and not
    // values from an earlier call.
    if (other_scope_oid != nullptr)
        *other_scope_oid = TBS_OID_NULL;
    if (parent_oid != nullptr)
        *parent_oid = TBS_OID_NULL;
    db_address vob = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    if (name == nullptr || name[0] == 0)
        return TBS_ST_EINVAL;
    // A name of exactly SKF_DB_DIR_VER_ENT_NAME_MAX characters is accepted; one more is refused
    // before anything is written.
    if (strlen(name) > SKF_DB_DIR_VER_ENT_NAME_MAX)
        return TBS_ST_ENAMETOOLONG;
    if (!skf_mtype_is_version(mtype))
        return TBS_ST_VIEW_UNKNOWN_ERR;
    skf_db_trans_write_check();

    skf_db_obj_check chk;
    st = skf_db_check_clearing_twins(vob, ver_oid, elem_oid, parent_node, mtype, name, &chk, removed);
    if (st != 0)
        return st;
    uint32_t node = 0;
    int created = 0;
    // The caller's parent and scope addresses are taken over, with 0 where there are none. target
    // starts at 0 and is not handed back, since it belongs to this one version.
    skf_db_ent_places here = {places != nullptr ? places->parent : 0, 0, places != nullptr ? places->scope : 0};
    // Both flags are needed: same_elem alone comes with replace, where the name selects another
    // version of the element, and that case must reach the last branch.
    if (chk.same_elem && chk.same_obj) {
        st = skf_db_refresh_ver(vob, chk.found, name, mtype, scope_oid, scope_gn, scope_op, other_scope_oid,
                                "VNS_CREATE_VER", &node);
    } else if (chk.exists) {
        // With exists set, chk.found is a version record and not a name entry, hence the different
        // type read here. time and fstat are not applied, so the existing version keeps its
        // recorded values.
        vns_db_ver ver;
        int rc = skf_read_at(chk.found, &ver);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "VNS_CREAT_VER_2", rc);
        node = ver.ver_node_id;
        st = skf_db_create_dir_ver_ent_rec(vob, node, parent_node, mtype, scope_oid, scope_gn, name, &created,
                                           other_scope_oid, &here);
    } else {
        db_address ver = 0;
        if ((st = skf_db_create_ver_rec(vob, ver_oid, elem_oid, chk.elem_node, mtype, time, fstat, &node, &ver)) !=
            0)
            return st;
        // A directory version needs its own record besides the version record, and it is made
        // before a name is entered or the old directory's names are moved to the new node.
        if (mtype == SKF_MTYPE_DIR_VER &&
            (st = skf_db_create_dir_ver_rec(vob, node, parent_node, scope_op, skf_db_scope_non_default(scope_oid),
                                            &created)) != 0)
            return st;
        // The assignment overwrites the count of clearings, so removed is to be read as zero or
        // nonzero and not as a total.
        if (chk.replace) {
            *removed = 1;
            st = skf_db_replace_ver(vob, node, chk.found, mtype, scope_oid, scope_gn, scope_op);
        } else {
            // The new version's record is the one the name selects.
            here.target = ver;
            st = skf_db_create_dir_ver_ent_rec(vob, node, parent_node, mtype, scope_oid, scope_gn, name, &created,
                                               other_scope_oid, &here);
        }
    }
    // Copied back for the next call, whichever path ran. On the refresh and replace paths here was
    // not passed on, so the caller gets its own addresses back unchanged.
    if (places != nullptr) {
        places->parent = here.parent;
        places->scope = here.scope;
    }
    if (st == 0)
        st = skf_db_parent_oid(vob, parent_node, parent_oid);
    if (st != 0)
        return st;
    *node_id = node;
    return 0;
}

// Parent 0 and a null name stand for the root throughout. The version is refreshed, replaces the
// element's earlier version, or is entered as a new root. root_node is set only when the last step
// has succeeded.
tbs_status_t skf_db_create_root_dir(tbs_dbid_t vob_dbid, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                    const struct timeval *time, const tbs_fstat_db_t *fstat,
                                    const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op,
                                    uint32_t *root_node)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *root_node = 0;
    db_address vob = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob);
    if (st != 0)
        return st;

    skf_db_obj_check chk;
    // The check is called directly, without the clearing loop: with a null name check_named does
    // not run, so twin cannot be set, and exists needs a nonzero parent. Only refresh, replace and
    // new remain.
    if ((st = skf_db_obj_creation_check(vob, ver_oid, elem_oid, 0, SKF_MTYPE_DIR_VER, nullptr, &chk)) != 0)
        return st;
    // A refresh returns without calling skf_db_add_vob_root_dir, because the same version stays
    // the root.
    if (chk.same_elem && chk.same_obj)
        return skf_db_refresh_ver(vob, chk.found, nullptr, SKF_MTYPE_DIR_VER, scope_oid, scope_gn, scope_op,
                                  nullptr, "VNS_CREATE_ROOT_DIR", root_node);

    uint32_t node = 0;
    int created = 0;
    if ((st = skf_db_create_ver_rec(vob, ver_oid, elem_oid, chk.elem_node, SKF_MTYPE_DIR_VER, time, fstat, &node)) != 0)
        return st;
    if ((st = skf_db_create_dir_ver_rec(vob, node, 0, scope_op, skf_db_scope_non_default(scope_oid), &created)) != 0)
        return st;
    if (chk.replace)
        st = skf_db_replace_ver(vob, node, chk.found, SKF_MTYPE_DIR_VER, scope_oid, scope_gn, scope_op);
    else
        st = skf_db_create_dir_ver_ent_rec(vob, node, 0, SKF_MTYPE_DIR_VER, scope_oid, scope_gn, nullptr, &created,
                                           nullptr);
    // Reached by both a replaced and a new root, and only after the root entry selects the new
    // node, so the VOB is not given a root whose entry failed.
    if (st == 0)
        st = skf_db_add_vob_root_dir(vob_dbid, node);
    if (st != 0)
        return st;
    *root_node = node;
    return 0;
}
