// Symbolic links of the versioned namespace: a link entered under a name (refreshed, named again
// or replacing another link), its reader, and the removal of one of its names.
#include <string.h>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"
#include "skfdb_vns_ver_int.h"

// The link's object and link records, with the text's tail in a byte chain owned by the link.
static tbs_status_t skf_db_create_slink_rec(db_address vob, const tbs_oid_t *oid, const struct timeval *time,
                                            const char *text, size_t len, const tbs_fstat_db_t *fstat,
                                            uint32_t *node_id)
{
    // The caller's fstat stays untouched: the copy gets the type, mode, link count and reserved
    // value of a link, whatever was passed, and its other fields go to the object record as given.
    tbs_fstat_db_t link_stat = *fstat;
    link_stat.type = TBS_FTYPE_SYMLINK;
    link_stat.mode = 0777;
    link_stat.nlink = 1;
    link_stat.reserved = 0;
    uint32_t node = 0;
    // The object record has to come first, since it yields the node id stored in the link record.
    tbs_status_t st = skf_db_create_vns_obj(vob, oid, SKF_MTYPE_SLINK, &link_stat, &node);
    if (st != 0)
        return st;

    skf_db_trans_write_check();
    vns_db_slink rec;
    // Zeroing leaves slink_bytes_dba 0, which skf_db_remove_one_slink reads as a text without a
    // chain.
    memset(&rec, 0, sizeof rec);
    rec.slink_vob_dba = vob;
    rec.slink_node_id = node;
    rec.slink_time_sec = static_cast<uint32_t>(time->tv_sec);
    rec.slink_time_usec = static_cast<uint32_t>(time->tv_usec);
    rec.slink_text_len = static_cast<uint16_t>(len);
    // The inline area holds no terminator when it is full; slink_text_len tells where the text
    // ends. A text five bytes longer than SKF_DB_SLINK_TEXT_INLINE fills the area here and sends
    // its last five bytes to the chain below.
    memcpy(rec.slink_text, text, len < SKF_DB_SLINK_TEXT_INLINE ? len : SKF_DB_SLINK_TEXT_INLINE);
    int rc = dt_fillnew(VNS_DB_SLINK, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "VNS_SLINK", rc);
    db_address slink = 0, head = 0;
    // The new record's address is needed twice: as the owner of the chain, and to come back to the
    // link afterwards.
    if ((rc = dt_crget(&slink, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRGET", "VNS_SLINK", rc);
    if (len > SKF_DB_SLINK_TEXT_INLINE &&
        (st = skf_db_bytes_create(slink, text + SKF_DB_SLINK_TEXT_INLINE, len - SKF_DB_SLINK_TEXT_INLINE, &head)) != 0)
        return st;
    // The field write below goes to the current record, so the link is made current again,
    // whatever record the chain's creation left current.
    if ((rc = dt_crset(&slink, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRSET", "VNS_SLINK_2", rc);
    if ((rc = dt_crwrite(SLINK_BYTES_DBA, &head, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRWRITE", "VNS_SLINK", rc);
    *node_id = node;
    return 0;
}

// Follows what skf_db_check_clearing_twins finds: the same link under the same name is refreshed,
// a link that exists elsewhere gets this name too, and otherwise a new link is created that takes
// over the replaced entry or gets one of its own. On each failure node_id stays 0, and records
// already written are left for the caller's transaction to undo.
tbs_status_t skf_db_create_vns_slink(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *slink_oid,
                                     const struct timeval *time, const char *name, const char *text,
                                     const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                     uint32_t *node_id, tbs_oid_t *parent_oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    if (parent_oid != nullptr)
        *parent_oid = TBS_OID_NULL;
    db_address vob = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    if (name == nullptr || name[0] == 0 || text == nullptr)
        return TBS_ST_EINVAL;
    // Both lengths are tested before the first write, so a refused call leaves no half-made link.
    // An empty text passes, while an empty name was refused above.
    size_t len = strlen(text);
    if (strlen(name) > SKF_DB_DIR_VER_ENT_NAME_MAX || len > SKF_DB_SLINK_TEXT_MAX)
        return TBS_ST_ENAMETOOLONG;
    skf_db_trans_write_check();

    // What chk.found points to depends on the case: the name's entry when the link is refreshed or
    // replaced, but the link record when only the object exists.
    skf_db_obj_check chk;
    if ((st = skf_db_check_clearing_twins(vob, slink_oid, &TBS_OID_NULL, parent_node, SKF_MTYPE_SLINK, name,
                                          &chk)) != 0)
        return st;
    uint32_t node = 0;
    int created = 0;
    if (chk.same_elem && chk.same_obj) {
        int changed = 0, moved = 0;
        if ((st = skf_db_dir_ver_ent_update_scope(chk.found, scope_oid, scope_gn, nullptr, &changed, &moved)) != 0)
            return st;
        vns_db_dir_ver_ent ent;
        // The entry is read after the scope update, which writes the same record: rewriting a copy
        // read earlier would put the old scope generation back.
        int rc = skf_read_at(chk.found, &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "CREATE_SLINK", rc);
        ent.dir_ver_ent_valid = 1;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %d name '%s' valid=%d",
                         static_cast<int>(ent.dir_ver_ent_node_id), name, 1);
        if ((rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECWRITE", "CREATE_SLINK", rc);
        node = ent.dir_ver_ent_node_id;
    } else if (chk.exists) {
        // Only a name is added here. The stored link keeps its own text, time and status, and the
        // time, text and fstat arguments are not used.
        vns_db_slink rec;
        int rc = skf_read_at(chk.found, &rec);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "CREATE_SLINK_2", rc);
        node = rec.slink_node_id;
        st = skf_db_create_dir_ver_ent_rec(vob, node, parent_node, SKF_MTYPE_SLINK, scope_oid, scope_gn, name,
                                           &created, nullptr);
    } else {
        if ((st = skf_db_create_slink_rec(vob, slink_oid, time, text, len, fstat, &node)) != 0)
            return st;
        if (chk.replace) {
            int moved = 0;
            uint32_t old = 0;
            // The existing entry is turned to the new node instead of being deleted and entered
            // again; old receives the node it named before.
            st = skf_db_dir_ver_ent_move(vob, node, chk.found, scope_oid, scope_gn, &moved, &old);
            // The move has already taken the entry from the old link, so parent and entry are 0:
            // no name is picked out, and the link is deleted only if it has none left.
            if (st == 0)
                st = skf_db_remove_one_slink(vob, old, 0, 0);
        } else {
            st = skf_db_create_dir_ver_ent_rec(vob, node, parent_node, SKF_MTYPE_SLINK, scope_oid, scope_gn, name,
                                               &created, nullptr);
        }
    }
    if (st == 0 && parent_oid != nullptr)
        st = skf_db_get_obj_info(vob, parent_node, parent_oid, nullptr, nullptr);
    if (st != 0)
        return st;
    *node_id = node;
    return 0;
}

// Collects the link from three places: the link record, the object record for oid and status, and
// a directory entry for the name. The time, name, text and fstat outputs may be null, and buf_size
// bounds both name and text.
tbs_status_t skf_db_get_slink_info(tbs_dbid_t vob_dbid, uint32_t node, size_t buf_size, tbs_oid_t *oid,
                                   struct timeval *time, char *name, char *text, tbs_fstat_db_t *fstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0, slink = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob);
    if (st != 0)
        return st;
    if ((st = skf_db_slink_find(vob, node, &slink)) != 0)
        return st;
    vns_db_slink rec;
    int rc = dt_crset(&slink, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET  ", "VNS_DB_SLINK", rc);
    if ((rc = dt_recread(&rec, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", "VNS_SLINK", rc);
    if ((st = skf_db_get_obj_info(vob, node, oid, nullptr, fstat)) != 0)
        return st;
    if (time != nullptr) {
        time->tv_sec = static_cast<time_t>(rec.slink_time_sec);
        time->tv_usec = static_cast<suseconds_t>(rec.slink_time_usec);
    }
    if (name != nullptr && (st = skf_db_dir_ver_ent_get_name(vob, node, buf_size, name)) != 0)
        return st;
    // The size must be set after skf_db_get_obj_info has filled fstat, or it would be overwritten.
    // It is the length of the link's text, so a link to ../lib reports 6, even when the text
    // itself is not asked for.
    size_t len = rec.slink_text_len;
    if (fstat != nullptr)
        fstat->size = static_cast<int64_t>(len);
    if (text == nullptr)
        return 0;
    return skf_db_bytes_string(slink, rec.slink_text, SKF_DB_SLINK_TEXT_INLINE, rec.slink_bytes_dba,
                               len, text, buf_size);
}

// Takes one name from the link and deletes the link when that was the last. With parent and entry
// both 0 it only clears up a link that has no names left, as skf_db_create_vns_slink needs after a
// replacement.
tbs_status_t skf_db_remove_one_slink(db_address vob, uint32_t node, uint32_t parent, db_address entry)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    db_address slink = 0;
    tbs_status_t st = skf_db_slink_find(vob, node, &slink);
    if (st != 0)
        return st;
    int64_t count = 0;
    if ((st = skf_db_remove_one_name(slink, SLINK_ENT_SET, parent, entry, "SLINK_ONE_DEL", &count)) != 0)
        return st;
    // The count is read as the names held before the removal. With 2 the link stays; with 1 and a
    // name given, that name was the last and the link goes; with 1 and neither parent nor entry
    // given, a name still holds it; with 0 it goes.
    if (count > 1 || (count > 0 && entry == 0 && parent == 0))
        return 0;

    // The last name is gone: the link goes with its text's chain and its object record.
    vns_db_slink rec;
    int rc = skf_read_at(slink, &rec);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "SLINK_ONE_DEL", rc);
    // The chain goes while rec still gives its head; once the link record is deleted, nothing
    // would lead to it.
    if (rec.slink_bytes_dba != 0 && (st = skf_db_bytes_delete(rec.slink_bytes_dba)) != 0)
        return st;
    // dt_disdel acts on the current record, and deleting the chain may have left another one
    // current, so the link is set again first.
    if ((rc = dt_crset(&slink, &view_db_task, SKF_DB_NO)) != 0 || (rc = dt_disdel(&view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_DISDEL", "SLINK_ONE_DEL", rc);
    db_address obj = 0;
    if ((st = skf_db_obj_find(vob, node, &obj, nullptr)) != 0)
        return st;
    if ((rc = dt_crset(&obj, &view_db_task, SKF_DB_NO)) != 0 || (rc = dt_disdel(&view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_DISDEL", "SLINK_ONE_DEL_3", rc);
    return 0;
}
