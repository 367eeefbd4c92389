// VOB records: creation, look-up by replica uuid, the full name read and replaced, deletion of an
// unreferenced record with its name chain, the inode reference count and the flag bit.
#include <string.h>

#include <algorithm>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skiff_util.h"
#include "skfdb_record_int.h"

namespace {

// The uuid's dotted text, for messages.
struct Uuid_Text {
    // The message calls build this as a temporary, which lives until the whole call has ended, so
    // its text may be passed as a plain pointer.
    explicit Uuid_Text(const tbs_uuid_t *uuid) { tbs_uuid_to_dstr(uuid, text); }
    char text[TBS_UUID_DSTR_SIZE];
};

// Finds the record by uuid and makes it current; 1002 when there is none. Prints nothing but
// the layer's report of a failed engine call.
tbs_status_t find_vob(const tbs_uuid_t *uuid, db_address *dba)
{
    *dba = 0;
    int rc = dt_keyfind(REPLICA_UUID, uuid, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "REPLICA_UUID", rc);
    // The key search leaves the found record current, and its address is taken from there.
    rc = dt_crget(dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_VOB", rc);
    return 0;
}

// find_vob, then the record read into rec (1008 for a failed read).
tbs_status_t read_vob(const tbs_uuid_t *uuid, db_address *dba, db_vob *rec)
{
    tbs_status_t st = find_vob(uuid, dba);
    if (st != 0)
        return st;
    // No record is set first: the read depends on find_vob having left the VOB current.
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc != 0 ? skf_ostra_err("D_RECREAD", "DB_VOB", rc) : 0;
}

// Puts the name into rec: length and inline bytes (the rest of the inline area zero), no chain.
// 1084 for a name too long for its length field.
tbs_status_t set_name(db_vob *rec, const char *name, size_t len)
{
    if (len > SKF_DB_LENGTH_MAX)
        return TBS_ST_ENAMETOOLONG;
    // The head is cleared so that rec cannot carry the address of an earlier chain;
    // store_name_tail fills it in when the name needs one.
    rec->vob_bytes_dba = 0;
    rec->vob_name_len = static_cast<uint16_t>(len);
    // Without the clearing, a shorter name would leave the end of a longer earlier one in the
    // inline area.
    memset(rec->vob_name, 0, sizeof rec->vob_name);
    memcpy(rec->vob_name, name, std::min(len, static_cast<size_t>(SKF_DB_VOB_NAME_INLINE)));
    return 0;
}

// Stores the tail of a long name as a chain owned by the current record at dba and records its
// head in the record's VOB_BYTES_DBA (rec is updated too).
tbs_status_t store_name_tail(db_address dba, db_vob *rec, const char *name, size_t len)
{
    // A name that exactly fills the inline area needs no chain; one byte more makes a chain
    // holding that single byte.
    if (len <= SKF_DB_VOB_NAME_INLINE)
        return 0;
    tbs_status_t st = skf_db_bytes_create(dba, name + SKF_DB_VOB_NAME_INLINE,
                                          len - SKF_DB_VOB_NAME_INLINE, &rec->vob_bytes_dba);
    if (st != 0)
        return st;
    // Only this field is written, into the current record, so the VOB must still be current once
    // the chain has been created.
    int rc = dt_crwrite(VOB_BYTES_DBA, &rec->vob_bytes_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "VOB_BYTES_DBA", rc);
    return 0;
}

// Works in two steps, because the chain needs the address of its owner: the record is stored with
// the inline part of the name, then the tail is chained to it. A failure in the second step leaves
// the record stored, so the caller's transaction has to be aborted.
tbs_status_t vob_create(const tbs_uuid_t *uuid, const char *name, tbs_dbid_t *dbid)
{
    size_t len = strlen(name);
    db_vob rec;
    memset(&rec, 0, sizeof rec);
    tbs_status_t st = set_name(&rec, name, len);
    if (st != 0)
        return st;
    struct timeval now;
    Skiff_Util::get_view_time(&now);
    rec.replica_uuid = *uuid;
    rec.vob_ref_cnt = 0;
    rec.vob_node_id = 1;
    // The generation number is the creation time in whole seconds, cut to 32 bits.
    rec.vob_gen_num = static_cast<uint32_t>(now.tv_sec);
    rec.vob_root_dir = 0;
    rec.vob_flags = 0;
    int rc = dt_fillnew(DB_VOB, &rec, &view_db_task, SKF_DB_NO);
    // The engine refuses a second record with a key already in use, which here means that the VOB
    // is registered; no chain has been made yet.
    if (rc == DT_DUPLICATE)
        return TBS_ST_EEXIST;
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_VOB", rc);
    db_address dba = 0;
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_VOB", rc);
    st = store_name_tail(dba, &rec, name, len);
    if (st != 0)
        return st;
    *dbid = skf_db_dbid(dba);
    return 0;
}

// A null name asks for the dbid alone, and then the name's chain is not read.
tbs_status_t vob_read(const tbs_uuid_t *uuid, size_t bufsize, char *name, tbs_dbid_t *dbid)
{
    db_address dba = 0;
    db_vob rec;
    tbs_status_t st = read_vob(uuid, &dba, &rec);
    if (st != 0)
        return st;
    if (dbid != nullptr)
        *dbid = skf_db_dbid(dba);
    if (name == nullptr)
        return 0;
    return skf_db_bytes_string(dba, rec.vob_name, SKF_DB_VOB_NAME_INLINE, rec.vob_bytes_dba,
                               rec.vob_name_len, name, bufsize);
}

// Replaces the whole name: the old chain is deleted, the record rewritten with the new inline
// part, and a new tail chained if the name needs one.
tbs_status_t vob_update(tbs_dbid_t dbid, const char *name)
{
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dbid, &dba, 0);
    if (st != 0)
        return st;
    db_vob rec;
    st = skf_base_read(dba, DB_VOB, "DB_VOB", &rec);
    if (st != 0)
        return st;
    size_t len = strlen(name);
    // The length is tested before the old chain is deleted, so a name that is too long leaves the
    // old one whole. It is also why the status of set_name below needs no test.
    if (len > SKF_DB_LENGTH_MAX)
        return TBS_ST_ENAMETOOLONG;
    // The chain goes first; the delete gives the currency back, so the VOB is current again.
    st = skf_db_bytes_delete(rec.vob_bytes_dba);
    if (st != 0)
        return st;
    set_name(&rec, name, len);
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_VOB", rc);
    // This rewrite stores a head of 0, so the record no longer points to the deleted chain;
    // store_name_tail then writes the new head on its own.
    rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "DB_VOB", rc);
    return store_name_tail(dba, &rec, name, len);
}

// Only a VOB with no counted references and no root directory may go; otherwise the call returns
// TBS_ST_ENOTEMPTY and nothing is changed.
tbs_status_t vob_delete(const tbs_uuid_t *uuid)
{
    db_address dba = 0;
    db_vob rec;
    tbs_status_t st = read_vob(uuid, &dba, &rec);
    if (st != 0)
        return st;
    if (rec.vob_ref_cnt != 0 || rec.vob_root_dir != 0)
        return TBS_ST_ENOTEMPTY;
    // The chain is deleted before its owner, whose record holds the only head used to reach it.
    // The VOB is then made current again, because dt_disdel deletes whatever record is current.
    st = skf_db_bytes_delete(rec.vob_bytes_dba);
    if (st != 0)
        return st;
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_VOB", rc);
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_VOB", rc);
    return 0;
}

// Lowers the count by one but not below zero: 2 becomes 1, while 0 is left unwritten and still
// returns success.
tbs_status_t vob_rm_ref(db_address vob_dba)
{
    tbs_status_t st = skf_base_current(vob_dba, DB_VOB, "DB_VOB");
    if (st != 0)
        return st;
    int32_t count = 0;
    int rc = dt_crread(VOB_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "VOB_REF_CNT", rc);
    if (count <= 0)
        return 0;
    --count;
    rc = dt_crwrite(VOB_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "VOB_REF_CNT", rc);
    return 0;
}

tbs_status_t set_flag(tbs_dbid_t dbid, int flag)
{
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dbid, &dba, 0);
    if (st != 0)
        return st;
    st = skf_base_current(dba, DB_VOB, "DB_VOB");
    if (st != 0)
        return st;
    // The flag word is read, changed and written back, so that the bits other than SKF_DB_VOB_FLAG
    // keep their values.
    uint16_t flags = 0;
    int rc = dt_crread(VOB_FLAGS, &flags, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "VOB_FLAGS", rc);
    if (flag != 0)
        flags = static_cast<uint16_t>(flags | SKF_DB_VOB_FLAG);
    else
        flags = static_cast<uint16_t>(flags & ~SKF_DB_VOB_FLAG);
    rc = dt_crwrite(VOB_FLAGS, &flags, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "VOB_FLAGS", rc);
    return 0;
}

// set_flag in a write transaction, a failure reported with message msg.
tbs_status_t set_flag_reported(int msg, tbs_dbid_t dbid, int flag)
{
    skf_db_trans_write_check();
    tbs_status_t st = set_flag(dbid, flag);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, msg, tbs_strerror(st));
    return st;
}

}  // namespace

// The caller gets dbid 0 on each failure, since vob_create sets it only at its very end. A uuid
// already in use is reported like other failures.
tbs_status_t skf_db_vob_create(const tbs_uuid_t *uuid, const char *name, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    *dbid = 0;
    tbs_status_t st = vob_create(uuid, name, dbid);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_CREATE,
                   Uuid_Text(uuid).text, name, tbs_strerror(st));
    return st;
}

// A missing VOB is an ordinary answer here: TBS_ST_NOT_FOUND is returned without a message, and
// only other failures are reported.
tbs_status_t skf_db_vob_lookup(const tbs_uuid_t *uuid, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *dbid = 0;
    db_address dba = 0;
    tbs_status_t st = find_vob(uuid, &dba);
    if (st == 0)
        *dbid = skf_db_dbid(dba);
    else if (st != TBS_ST_NOT_FOUND)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_FIND,
                   Uuid_Text(uuid).text, tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_vob_read(const tbs_uuid_t *uuid, size_t bufsize, char *name, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    if (dbid != nullptr)
        *dbid = 0;
    tbs_status_t st = vob_read(uuid, bufsize, name, dbid);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_READ,
                   Uuid_Text(uuid).text, tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_vob_update(tbs_dbid_t dbid, const char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = vob_update(dbid, name);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_UPDATE,
                   static_cast<unsigned long>(dbid), name, tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_vob_delete(const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = vob_delete(uuid);
    // Not found and still in use are answers for the caller to handle, so neither is printed as an
    // error.
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_ENOTEMPTY)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_DELETE,
                   Uuid_Text(uuid).text, tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_vob_rm_ref(db_address vob_dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = vob_rm_ref(vob_dba);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_RM_REF,
                   static_cast<unsigned long>(vob_dba), tbs_strerror(st));
    return st;
}

// Sets or clears the same bit as skf_db_vob_set_setwork_flag; the two differ only in the message
// for a failure. Clearing it through one therefore clears it for the other as well.
tbs_status_t skf_db_vob_set_hlink_flag(tbs_dbid_t dbid, int flag)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return set_flag_reported(SKF_CAT_VOB_HLINK_FLAGS, dbid, flag);
}

tbs_status_t skf_db_vob_set_setwork_flag(tbs_dbid_t dbid, int flag)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return set_flag_reported(SKF_CAT_VOB_SETWORK_FLAGS, dbid, flag);
}
