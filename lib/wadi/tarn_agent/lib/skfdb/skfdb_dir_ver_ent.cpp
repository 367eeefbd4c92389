// Names in directory versions: DIR_VER_ENT records created and connected to their directory
// version, target and scope, looked up by name, their names read (144 bytes inline, the rest in
// a byte chain), moved to another version or directory version, marked for removal and removed.
#include <string.h>

#include <vector>

#include "ks/imsg.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// Makes the owner the current owner of the set and connects the record at member to it.
int connect_to(int set, db_address owner, db_address member, const char **failed)
{
    *failed = "D_SETOR";
    // *failed is set ahead of each step, so after a nonzero return it names the call that failed.
    // After a success it merely holds the last step and should be ignored.
    int rc = dt_csoset(set, &owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return rc;
    *failed = "D_CRSET";
    // dt_connect joins the current record to the set's current owner, so both have to be in place
    // before it. The member stays the current record afterwards.
    rc = dt_crset(&member, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return rc;
    *failed = "D_CONNECT";
    return dt_connect(set, &view_db_task, SKF_DB_NO);
}

// Takes a half-made entry out again (from every set it joined) with its name's chain, so that a
// failed creation leaves nothing behind; the creation's own failure is what the caller gets.
void discard_entry(db_address dba, db_address head)
{
    // Deletes only if the entry could be made current; otherwise dt_disdel would take away
    // whatever record happened to be current. Engine results are ignored because an error is
    // already on its way to the caller.
    if (dt_crset(&dba, &view_db_task, SKF_DB_NO) == 0)
        dt_disdel(&view_db_task, SKF_DB_NO);
    // A head of 0 means that no chain was made, as for a name that fits in the record.
    if (head != 0)
        skf_db_bytes_delete(head);
}

// The address and set of what an entry of a kind selects: found 0 when it is missing; 1008 for
// a kind that selects nothing.
tbs_status_t target_lookup(db_address vob_dba, uint32_t node_id, uint32_t mtype, int *set,
                           int *found, db_address *dba)
{
    // The kind decides both the index that is searched and the set that the entry must join, so
    // the two are returned together.
    if (mtype == SKF_MTYPE_SLINK) {
        *set = SLINK_ENT_SET;
        return skf_db_slink_lookup(vob_dba, node_id, found, dba);
    }
    if (skf_mtype_is_version(mtype)) {
        *set = VER_ENT_SET;
        return skf_db_ver_lookup(vob_dba, node_id, found, dba);
    }
    *found = 0;
    *dba = 0;
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

}  // namespace

// Stores the record, adds the chain for a long name, then connects the entry to its directory
// version, target and scope. From the chain on, errors are kept in st, so the later steps are
// skipped and one exit removes the entry. Nonzero addresses in places save look-ups, and the
// parent and scope found here are stored back for the caller's next entry.
tbs_status_t skf_db_create_dir_ver_ent_rec(db_address vob_dba, uint32_t node_id,
                                           uint32_t parent_node_id, uint32_t mtype,
                                           const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                           const char *name, int *created,
                                           tbs_oid_t *other_scope_oid, skf_db_ent_places *places)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DIR_VER_ENT";
    // Stands in for a null places, so that the code below can read and store addresses without
    // testing the pointer.
    skf_db_ent_places none = {0, 0, 0};
    if (places == nullptr)
        places = &none;
    *created = 0;
    if (other_scope_oid != nullptr)
        *other_scope_oid = TBS_OID_NULL;
    skf_db_trans_write_check();
    // A null name is treated as empty: the entry is created with name length and hash left at 0.
    size_t len = name != nullptr ? strlen(name) : 0;
    if (len > SKF_DB_DIR_VER_ENT_NAME_MAX)
        return TBS_ST_ENAMETOOLONG;
    vns_db_dir_ver_ent rec;
    memset(&rec, 0, sizeof rec);
    db_address scope_dba = places->scope;
    tbs_status_t st = 0;
    // Without a scope the entry belongs to the default one, and the caller's scope_gn is replaced
    // by that scope's current generation.
    if (skf_oid_is_null(scope_oid)) {
        rec.dir_ver_ent_scope_oid = AUTOMATIC_LOAD_SCOPE_OID;
        st = skf_db_get_def_scope_gn(&scope_gn);
        if (st != 0)
            return st;
    } else {
        rec.dir_ver_ent_scope_oid = *scope_oid;
        // A named scope has to be found before anything is stored. An address from places is used
        // without a look-up, and any look-up failure becomes TBS_ST_VIEW_UNKNOWN_ERR.
        if (scope_dba == 0 && skf_db_lookup_lr_scope_oid(scope_oid, &scope_dba) != 0)
            return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    rec.dir_ver_ent_vob_dba = vob_dba;
    rec.dir_ver_ent_node_id = node_id;
    rec.dir_ver_ent_parent_node_id = parent_node_id;
    rec.dir_ver_ent_mtype = mtype;
    rec.dir_ver_ent_scope_gn = scope_gn;
    rec.dir_ver_ent_valid = 1;
    if (len > 0) {
        // The hash covers the whole name and not just the inline part, because look-ups hash the
        // full name they are given.
        rec.dir_ver_ent_name_hash = skf_db_hash_name(name);
        rec.dir_ver_ent_name_len = static_cast<uint16_t>(len);
        // A name of 150 bytes puts 144 here and 6 in the chain. One of exactly 144 fills the field
        // with no terminator and needs no chain, so readers must go by dir_ver_ent_name_len.
        memcpy(rec.dir_ver_ent_name, name,
               len < SKF_DB_DIR_VER_ENT_NAME_INLINE ? len : SKF_DB_DIR_VER_ENT_NAME_INLINE);
    }
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %u name '%s' valid=%d",
                     node_id, name != nullptr ? name : "", 1);

    int rc = dt_fillnew(DIR_VER_ENT, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", tag, rc);
    db_address dba = 0;
    // The address is taken while the new record is still current; the later steps move the
    // currency and come back to the entry through it.
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", tag, rc);
    db_address head = 0;
    const char *failed = nullptr;
    if (len > SKF_DB_DIR_VER_ENT_NAME_INLINE) {
        st = skf_db_bytes_create(dba, name + SKF_DB_DIR_VER_ENT_NAME_INLINE,
                                 len - SKF_DB_DIR_VER_ENT_NAME_INLINE, &head);
        if (st == 0) {
            // The entry is made current again after the chain is created, since dt_crwrite writes
            // the chain's address into the current record.
            rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
            if (rc == 0)
                rc = dt_crwrite(DIR_VER_ENT_BYTES_DBA, &head, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                st = skf_ostra_err("D_CRWRITE", "VNS_DB_VER", rc);
        }
    }
    // The directory version that holds the name.
    if (st == 0 && parent_node_id != 0) {
        // An address handed in through places counts as found. A parent node id of 0 skips this
        // block, and the entry then joins no directory version.
        int found = places->parent != 0;
        db_address dir_dba = places->parent;
        if (!found)
            st = skf_db_dir_ver_lookup(vob_dba, parent_node_id, &found, &dir_dba);
        if (st == 0 && !found)
            st = skf_ostra_err("D_KEYFIND", tag, DT_NOT_FOUND);
        if (st == 0)
            places->parent = dir_dba;
        if (st == 0 && (rc = connect_to(DIR_VER_ENT_SET, dir_dba, dba, &failed)) != 0)
            st = skf_ostra_err(failed, tag, rc);
    }
    // What the name selects.
    if (st == 0) {
        int set = 0, found = 0;
        db_address target = places->target;
        // A target address from places is used only for versions, whose set is known here. Other
        // kinds go through target_lookup, which picks the set as well.
        if (target != 0 && skf_mtype_is_version(mtype)) {
            set = VER_ENT_SET;
            found = 1;
        } else {
            st = target_lookup(vob_dba, node_id, mtype, &set, &found, &target);
        }
        // An entry may not exist without its target, so a missing one fails the creation and the
        // entry is taken out again below.
        if (st == 0 && !found)
            st = TBS_ST_VIEW_UNKNOWN_ERR;
        if (st == 0 && (rc = connect_to(set, target, dba, &failed)) != 0)
            st = skf_ostra_err(failed, "DIR_VER_ENT_2", rc);
    }
    // The scope that holds the name (a named one was found above).
    if (st == 0) {
        // Still 0 only for the default scope with no address in places, as a named scope was
        // resolved before the record was stored.
        if (scope_dba == 0)
            st = skf_db_lookup_lr_scope_oid(&rec.dir_ver_ent_scope_oid, &scope_dba);
        if (st == TBS_ST_NOT_FOUND)
            st = skf_ostra_err("D_SETOR", "DIR_VER_ENT_3", DT_NOT_FOUND);
        if (st == 0 && (rc = connect_to(LR_SCOPE_SET, scope_dba, dba, &failed)) != 0)
            st = skf_ostra_err(failed, "DIR_VER_ENT_3", rc);
        if (st == 0)
            places->scope = scope_dba;
    }
    if (st != 0) {
        discard_entry(dba, head);
        return st;
    }
    *created = 1;
    // The entry is complete by now, so a failure of this check returns an error while *created is
    // 1 and the entry stays.
    if (mtype == SKF_MTYPE_DIR_VER && other_scope_oid != nullptr) {
        int64_t count = 0;
        return skf_db_ver_has_hardlink(dba, other_scope_oid, nullptr, &count);
    }
    return 0;
}

// Puts the name together from the inline bytes in rec and the chain, going by the stored length.
// rec must be the record read from entry_dba.
tbs_status_t skf_db_get_dir_ver_ent_pname(db_address entry_dba, const vns_db_dir_ver_ent *rec,
                                          size_t bufsize, char *buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return skf_db_bytes_string(entry_dba, rec->dir_ver_ent_name, SKF_DB_DIR_VER_ENT_NAME_INLINE,
                               rec->dir_ver_ent_bytes_dba, rec->dir_ver_ent_name_len, buf, bufsize);
}

tbs_status_t skf_db_dir_ver_ent_lookup_name(db_address vob_dba, uint32_t parent_node_id,
                                            const char *name, int *found, db_address *entry_dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DIR_VER_ENT_NAME_LOOKUP";
    *found = 0;
    *entry_dba = 0;
    // A null name is answered as not found with status 0, not as an error.
    if (name == nullptr)
        return 0;
    skf_db_trans_read_check();
    size_t len = strlen(name);
    // The key holds only the hash of the name, so different names can share it. The loop walks the
    // records with an equal key and compares the names themselves.
    skf_name_key key = {vob_dba, parent_node_id, skf_db_hash_name(name)};
    int rc = dt_keyfind(DIR_VER_ENT_NAME_KEY, &key, &view_db_task, SKF_DB_NO);
    while (rc == 0) {
        vns_db_dir_ver_ent ent;
        db_address at = 0;
        rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_crget(&at, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        // The VOB, the directory version and the hash must all agree: the key run is over.
        if (ent.dir_ver_ent_vob_dba != key.vob || ent.dir_ver_ent_parent_node_id != key.parent ||
            ent.dir_ver_ent_name_hash != key.hash)
            return 0;
        // The length is compared first, which spares reading the name, and possibly its chain, for
        // entries that cannot match. With equal lengths, comparing len bytes settles it.
        if (ent.dir_ver_ent_name_len == len) {
            char stored[SKF_DB_DIR_VER_ENT_NAME_MAX + 1];
            tbs_status_t st = skf_db_get_dir_ver_ent_pname(at, &ent, sizeof stored, stored);
            if (st != 0)
                return st;
            if (memcmp(stored, name, len) == 0) {
                *found = 1;
                *entry_dba = at;
                return 0;
            }
        }
        rc = dt_keynext(DIR_VER_ENT_NAME_KEY, &view_db_task, SKF_DB_NO);
    }
    // Running off the end of the index also means not found, and is a success with *found 0.
    return rc == DT_NOT_FOUND ? 0 : skf_ostra_err("D_KEYFIND", tag, rc);
}

namespace {

// The entry at dba, found by a look-up, read into ent: 1002 when not found.
tbs_status_t read_found(int found, db_address dba, const char *tag, vns_db_dir_ver_ent *ent,
                        db_address *entry_dba)
{
    if (!found)
        return TBS_ST_NOT_FOUND;
    int rc = skf_read_at(dba, ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    if (entry_dba != nullptr)
        *entry_dba = dba;
    return 0;
}

}  // namespace

// Turns the found flag of the look-up into a status, so callers get TBS_ST_NOT_FOUND for a missing
// name. entry_dba may be null when only the record is wanted.
tbs_status_t skf_db_dir_ver_ent_read_name(db_address vob_dba, uint32_t parent_node_id,
                                          const char *name, const char *tag,
                                          vns_db_dir_ver_ent *ent, db_address *entry_dba)
{
    int found = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dir_ver_ent_lookup_name(vob_dba, parent_node_id, name, &found, &dba);
    return st != 0 ? st : read_found(found, dba, tag, ent, entry_dba);
}

// The counterpart of skf_db_dir_ver_ent_read_name that starts from the node id an entry selects
// instead of from its name.
tbs_status_t skf_db_dir_ver_ent_read_node(db_address vob_dba, uint32_t node_id, const char *tag,
                                          vns_db_dir_ver_ent *ent, db_address *entry_dba)
{
    int found = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dir_ver_ent_lookup(vob_dba, node_id, &found, &dba);
    return st != 0 ? st : read_found(found, dba, tag, ent, entry_dba);
}

// TBS_ST_OK_WITH_EXCEPTION means that the name was found but its entry is not valid or its version
// is stale; the outputs are filled in that case. When the name is missing they stay zero.
tbs_status_t skf_db_vns_ver_lookup_name(tbs_dbid_t vob_dbid, uint32_t parent_node_id,
                                        const char *name, uint32_t *node_id, uint32_t *mtype,
                                        tbs_oid_t *scope_oid, uint32_t *scope_gn)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    *mtype = 0;
    *scope_oid = TBS_OID_NULL;
    *scope_gn = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "looking up dbid %u name '%s'", parent_node_id, name);
    skf_db_trans_read_check();
    vns_db_dir_ver_ent ent;
    st = skf_db_dir_ver_ent_read_name(vob_dba, parent_node_id, name, "VNS_DB_VER", &ent, nullptr);
    if (st != 0)
        return st;
    *node_id = ent.dir_ver_ent_node_id;
    *mtype = ent.dir_ver_ent_mtype;
    *scope_oid = ent.dir_ver_ent_scope_oid;
    *scope_gn = ent.dir_ver_ent_scope_gn;
    // Entries get into this state in skf_db_dir_ver_update_dbid, which clears the flag on names it
    // moves to another directory version. skf_db_dir_ver_ent_move sets it again.
    if (ent.dir_ver_ent_valid == 0) {
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "found dir_ver_ent dbid %u not valid", *node_id);
        return TBS_ST_OK_WITH_EXCEPTION;
    }
    // Staleness is asked only for versions; a valid entry of another kind is a plain success.
    if (skf_mtype_is_version(ent.dir_ver_ent_mtype)) {
        int stale = 0;
        st = skf_db_ver_get_stale(vob_dbid, *node_id, &stale);
        if (st != 0)
            return st;
        if (stale) {
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "found ver dbid %u stale", *node_id);
            return TBS_ST_OK_WITH_EXCEPTION;
        }
    }
    return 0;
}

tbs_status_t skf_db_dir_ver_ent_get_name(db_address vob_dba, uint32_t node_id, size_t bufsize,
                                         char *buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    vns_db_dir_ver_ent ent;
    db_address dba = 0;
    tbs_status_t st = skf_db_dir_ver_ent_read_node(vob_dba, node_id, "DIR_VER_ENT", &ent, &dba);
    if (st != 0)
        return st;
    // With a null buf the call only tells whether the node has an entry.
    return buf != nullptr ? skf_db_get_dir_ver_ent_pname(dba, &ent, bufsize, buf) : 0;
}

// Points an existing entry at another node of the same kind, keeping its name and directory
// version. The scope set is changed first if needed, then the record is written, and last the
// entry changes target sets.
tbs_status_t skf_db_dir_ver_ent_move(db_address vob_dba, uint32_t new_node_id, db_address entry_dba,
                                     const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                     int *moved_to_default, uint32_t *old_node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DIR_VER_ENT_MOVE";
    *moved_to_default = 0;
    *old_node_id = 0;
    skf_db_trans_write_check();
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry_dba, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    // The new target is found before anything changes.
    int set = 0, found = 0;
    db_address target = 0;
    // The kind comes from the entry and does not change, so old and new target use the same set;
    // the disconnect and the connect below both rely on that.
    tbs_status_t st = target_lookup(vob_dba, new_node_id, ent.dir_ver_ent_mtype, &set, &found, &target);
    if (st != 0)
        return st;
    if (!found)
        return TBS_ST_NOT_FOUND;
    // No scope is the default scope at its current generation, as for a new entry.
    tbs_oid_t scope = AUTOMATIC_LOAD_SCOPE_OID;
    if (skf_oid_is_null(scope_oid)) {
        st = skf_db_get_def_scope_gn(&scope_gn);
        if (st != 0)
            return st;
    } else {
        scope = *scope_oid;
    }
    *old_node_id = ent.dir_ver_ent_node_id;
    ent.dir_ver_ent_node_id = new_node_id;
    ent.dir_ver_ent_valid = 1;
    ent.dir_ver_ent_scope_gn = scope_gn;
    // An unchanged scope needs no reconnection. *moved_to_default is set only on a real change, so
    // an entry that was already in the default scope leaves it 0.
    if (!tbs_oid_eq(&ent.dir_ver_ent_scope_oid, &scope)) {
        ent.dir_ver_ent_scope_oid = scope;
        st = skf_db_dir_ver_ent_reconn_scope(entry_dba, &scope);
        if (st != 0)
            return st;
        if (skf_db_is_def_scope(&scope))
            *moved_to_default = 1;
    }
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %u name '%.*s' valid=%d",
                     new_node_id, SKF_DB_DIR_VER_ENT_NAME_INLINE, ent.dir_ver_ent_name, 1);
    // Made current again because the look-ups and the reconnection above may have moved the
    // currency, and dt_recwrite writes to the current record.
    rc = dt_crset(&entry_dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", tag, rc);
    // Out of the old target's set (when it is in one) and into the new one's.
    rc = dt_ismember(set, &view_db_task, SKF_DB_NO);
    // Here 0 means that the entry is in the set and end of set that it is not. dt_setmr makes it
    // the current member, so that dt_discon takes out this entry and not a neighbour.
    if (rc == 0) {
        rc = dt_setmr(set, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_SETMR", tag, rc);
        rc = dt_discon(set, &view_db_task, SKF_DB_NO);
        // An end-of-set status from the disconnect is accepted as success, here and in
        // skf_db_dir_ver_update_dbid.
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_DISCON", tag, rc);
    } else if (rc != DT_END_OF_SET) {
        return skf_ostra_err("D_SETMR", tag, rc);
    }
    const char *failed = nullptr;
    rc = connect_to(set, target, entry_dba, &failed);
    return rc == 0 ? 0 : skf_ostra_err(failed, tag, rc);
}

// Moves the names of old_dir to new_dir in two passes: the first rewrites and disconnects them,
// the second connects them to the new owner. Their target and scope sets stay as they are, and
// they arrive with the valid flag cleared.
tbs_status_t skf_db_dir_ver_update_dbid(db_address vob_dba, uint32_t old_dir, uint32_t new_dir,
                                        int carry)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "DIR_VER_UPDATE";
    skf_db_trans_write_check();
    int found_old = 0, found_new = 0;
    db_address old_dba = 0, new_dba = 0;
    tbs_status_t st = skf_db_dir_ver_lookup(vob_dba, old_dir, &found_old, &old_dba);
    if (st == 0)
        st = skf_db_dir_ver_lookup(vob_dba, new_dir, &found_new, &new_dba);
    if (st != 0)
        return st;
    if (!found_old || !found_new)
        return TBS_ST_NOT_FOUND;
    int rc = dt_csoset(DIR_VER_ENT_SET, &old_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    int64_t count = 0;
    rc = dt_members(DIR_VER_ENT_SET, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_MEMBERS", tag, rc);
    // With no names to move the call ends here, before the carry step, so new_dir keeps its saved
    // state.
    if (count == 0)
        return 0;
    // Collects the addresses, because connecting right away would make new_dir the set's current
    // owner and the loop would no longer be walking old_dir.
    std::vector<db_address> moved;
    moved.reserve(static_cast<size_t>(count));
    // Asks for the first member every time, not the next: each pass disconnects the one it
    // handled, so the first is always one still to do. The loop ends when the set is empty.
    while ((rc = dt_findfm(DIR_VER_ENT_SET, &view_db_task, SKF_DB_NO)) == 0) {
        int type = 0;
        db_address at = 0;
        rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_crget(&at, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRTYPE", tag, rc);
        // ent has the layout of a DIR_VER_ENT, so a member of another type stops the move before
        // it is read into it.
        if (type != DIR_VER_ENT) {
            skf_db_msg(IMSG_TRACE, SKF_MSG_DIR_VER_ENT_TYPE);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        vns_db_dir_ver_ent ent;
        rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        // The parent node id is part of the name key, so after the rewrite the name is found under
        // new_dir and no longer under old_dir.
        ent.dir_ver_ent_parent_node_id = new_dir;
        ent.dir_ver_ent_valid = 0;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %u name '%.*s' valid=%d",
                         ent.dir_ver_ent_node_id, SKF_DB_DIR_VER_ENT_NAME_INLINE, ent.dir_ver_ent_name, 0);
        rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECWRITE", tag, rc);
        rc = dt_discon(DIR_VER_ENT_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_DISCON", tag, rc);
        moved.push_back(at);
    }
    if (rc != DT_END_OF_SET)
        return skf_ostra_err("D_CRSET", tag, rc);
    for (db_address at : moved) {
        const char *failed = nullptr;
        rc = connect_to(DIR_VER_ENT_SET, new_dba, at, &failed);
        // A failure to set the owner gets its own tag, which tells it apart from the failures of
        // the first pass.
        if (rc != 0)
            return skf_ostra_err(failed, strcmp(failed, "D_SETOR") == 0 ? "DIR_VER_UPDATE_2" : tag, rc);
    }
    if (!carry)
        return 0;
    vns_db_dir_ver old_rec, new_rec;
    rc = skf_read_at(old_dba, &old_rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DIR_VER_UPDATE_OLD", rc);
    // The new record must be the last one read: dt_recwrite below writes to the current record,
    // and with the reads swapped new_rec would overwrite the old directory version.
    rc = skf_read_at(new_dba, &new_rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DIR_VER_UPDATE_NEW", rc);
    // The new version's saved state records how far the old one had come: 2 if its listing was
    // done, 1 if not. The new version's own readdir-done mark is written back unchanged.
    new_rec.dir_ver_saved = old_rec.dir_ver_rddir_done != 0 ? 2 : 1;
    rc = dt_recwrite(&new_rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", "DIR_VER_UPDATE_NEW", rc);
}

tbs_status_t skf_db_remove_one_dir_ver_ent(db_address entry_dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    vns_db_dir_ver_ent ent;
    // The read comes first for two reasons: it fetches the chain address, which is gone once the
    // record is deleted, and it makes the entry the current record that dt_disdel removes.
    int rc = skf_read_at(entry_dba, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "REMOVE_DIR_ENT", rc);
    // Disconnects the entry from the sets it belongs to and deletes it in one call, so directory
    // version, target and scope need no separate steps.
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "REMOVE_DIR_ENT", rc);
    // The whole chain goes with the entry: nothing else refers to its records.
    return skf_db_bytes_delete(ent.dir_ver_ent_bytes_dba);
}
