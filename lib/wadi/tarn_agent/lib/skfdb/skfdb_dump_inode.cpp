// The inode and name passes of the dump: an "Inode" line per inode record with its owner, group
// and text, and a "Name" line per directory entry with its directory, its target and its hijack
// identifiers. A record that cannot be read is told and left out.
#include <string.h>

#include <new>

#include "ks/imsg.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

namespace {

// Outcome of one record: written, left out, or the dump ends.
enum { ONE_DONE = 0, ONE_LEFT_OUT = 1 };

// A security identifier stored as its first 30 bytes and a chain for the rest. ONE_LEFT_OUT for
// a damaged length; the status of a failed chain read (which ends the dump).
tbs_status_t read_sid(db_address inode_dba, uint16_t length, const unsigned char *stored,
                      db_address chain, const char *which, credutl_sid_t *sid)
{
    memset(sid, 0, sizeof *sid);
    if (length > SKF_DB_SID_MAX) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_SID_TOO_LONG, (unsigned long)skf_db_dbid(inode_dba),
                   which, (unsigned)length, SKF_DB_SID_MAX);
        return ONE_LEFT_OUT;
    }
    unsigned char *bytes = reinterpret_cast<unsigned char *>(sid);
    size_t inline_len = length < SKF_DB_SID_INLINE ? length : SKF_DB_SID_INLINE;
    memcpy(bytes, stored, inline_len);
    if (length > inline_len) {
        tbs_status_t status =
            skf_db_bytes_read(inode_dba, chain, bytes + inline_len, length - inline_len);
        if (status != 0)
            return status;
    }
    return ONE_DONE;
}

// The current inode record: its line. ONE_LEFT_OUT, ONE_DONE or a status that ends the dump.
tbs_status_t dump_one_inode(dump_file_info *info, skf_dump_lists *lists)
{
    db_inode rec;
    db_address dba = 0;
    int rc = dt_recread(&rec, SKF_DUMP_TASK);
    const char *op = "D_RECREAD";
    if (rc == 0 && (rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0)
        op = "D_CRGET";
    if (rc != 0) {
        skf_ostra_err(op, "DB_INODE", rc);
        return ONE_LEFT_OUT;
    }
    lists->inodes.keep({dba, rec.inode_oid});
    skf_dump_inode inode;
    memset(&inode, 0, sizeof inode);
    const db_inode_fstat &fs = rec.inode_fstat;
    tbs_status_t status = read_sid(dba, fs.usid_len, fs.usid, fs.usid_bytes_dba, "owner", &inode.usid);
    if (status == ONE_DONE)
        status = read_sid(dba, fs.gsid_len, fs.gsid, fs.gsid_bytes_dba, "group", &inode.gsid);
    if (status != ONE_DONE)
        return status;

    // The whole text, of any length its record can hold.
    size_t length = rec.inode_text_len;
    std::string text(rec.inode_text,
                     length < SKF_DB_INODE_TEXT_INLINE ? length : SKF_DB_INODE_TEXT_INLINE);
    if (length > text.size()) {
        size_t inline_len = text.size();
        text.resize(length);
        if (skf_db_bytes_read(dba, rec.inode_text_bytes_dba, &text[inline_len],
                              length - inline_len) != 0)
            return ONE_LEFT_OUT;
    }

    const skf_dump_vob_ent *vob = skf_db_dump_find_vob(lists, rec.inode_vob_dba);
    inode.vob_uuid = vob != nullptr ? vob->uuid : TBS_UUID_NULL;
    inode.oid = rec.inode_oid;
    inode.mtype = (uint32_t)rec.inode_mtype;
    inode.type = fs.ftype;
    inode.mode = fs.mode;
    inode.size = ((uint64_t)fs.size_hi << 32) | fs.size_lo;
    inode.atime_sec = fs.atime_sec;
    inode.atime_usec = fs.atime_usec;
    inode.mtime_sec = fs.mtime_sec;
    inode.mtime_usec = fs.mtime_usec;
    inode.ctime_sec = fs.ctime_sec;
    inode.ctime_usec = fs.ctime_usec;
    inode.xtime_sec = fs.xtime_sec;
    inode.xtime_usec = fs.xtime_usec;
    inode.text = {text.data(), length};
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_inode(&line, &inode);
    return skf_db_dump_emit(info, line);
}

// The current directory entry: its line. ONE_LEFT_OUT, ONE_DONE or a status that ends the dump.
tbs_status_t dump_one_name(dump_file_info *info, skf_dump_lists *lists)
{
    db_dir_ent rec;
    int rc = dt_recread(&rec, SKF_DUMP_TASK);
    if (rc != 0) {
        skf_ostra_err("D_RECREAD", "DB_DIR_ENT", rc);
        return ONE_LEFT_OUT;
    }
    char name[SKF_DB_DIR_ENT_NAME_MAX + 1];
    size_t length = rec.dir_ent_name_len;
    if (length > SKF_DB_DIR_ENT_NAME_MAX) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_NAME_TOO_LONG, (unsigned long)length,
                   SKF_DB_DIR_ENT_NAME_MAX);
        return ONE_LEFT_OUT;
    }
    size_t inline_len = length < SKF_DB_DIR_ENT_NAME_INLINE ? length : SKF_DB_DIR_ENT_NAME_INLINE;
    memcpy(name, rec.dir_ent_name, inline_len);
    if (length > inline_len) {
        db_address dba = 0;
        if ((rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0) {
            skf_ostra_err("D_CRGET", "DB_DIR_ENT", rc);
            return ONE_LEFT_OUT;
        }
        // A tail that cannot be read leaves the first 24 bytes of the name.
        if (skf_db_bytes_read(dba, rec.dir_ent_bytes_dba, name + inline_len, length - inline_len) != 0)
            length = SKF_DB_DIR_ENT_NAME_INLINE - 1;
        // Reading the chain moved the currency.
        if ((rc = dt_crset(&dba, SKF_DUMP_TASK)) != 0)
            return skf_ostra_err("D_CRSET", "DB_DIR_ENT", rc);
    }

    skf_dump_name out;
    memset(&out, 0, sizeof out);
    rc = dt_ismember(INODE_OID_SET, SKF_DUMP_TASK);
    if (rc == 0) {
        db_inode target;
        const char *op = "D_SETMR", *object = "INODE_OID_SET";
        int step = dt_setmr(INODE_OID_SET, SKF_DUMP_TASK);
        // A target the inode pass read is not read again.
        db_address owner = 0;
        const skf_dump_inode_known *known = nullptr;
        if (step == 0 && dt_csoget(INODE_OID_SET, &owner, SKF_DUMP_TASK) == 0)
            known = lists->inodes.find(owner);
        if (known != nullptr) {
            out.target_oid = known->oid;
        } else {
            if (step == 0 && (step = dt_setro(INODE_OID_SET, SKF_DUMP_TASK)) != 0)
                op = "D_SETRO";
            if (step == 0 && (step = dt_recread(&target, SKF_DUMP_TASK)) != 0)
                op = "D_RECREAD", object = "DB_INODE";
            if (step != 0) {
                skf_ostra_err(op, object, step);
                return ONE_LEFT_OUT;
            }
            out.target_oid = target.inode_oid;
        }
    } else if (rc != 1) {
        skf_ostra_err("D_ISMEMBER", "INODE_OID_SET", rc);
    }
    const skf_dump_dir_ent *dir = skf_db_dump_find_dir(lists, rec.dir_ent_dir_dba);
    if (dir != nullptr) {
        out.dir_oid = dir->oid;
        if (dir->vob != nullptr)
            out.vob_uuid = dir->vob->uuid;
    }
    out.name = {name, length};
    for (int bit = 0; bit < 3; bit++)
        out.state[bit] = (rec.dir_ent_name_state >> bit) & 1u;
    out.hijack_oid1 = rec.dir_ent_hijack_oid1;
    out.hijack_oid2 = rec.dir_ent_hijack_oid2;
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_name(&line, &out);
    return skf_db_dump_emit(info, line);
}

// One read transaction over every record of a type; the first status that ends the dump.
tbs_status_t scan(int record, const char *object, dump_file_info *info, skf_dump_lists *lists,
                  tbs_status_t (*one)(dump_file_info *, skf_dump_lists *))
{
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    tbs_status_t status = 0;
    int rc = dt_recfrst(record, SKF_DUMP_TASK);
    const char *scan_op = "D_RECFRST";
    while (rc == 0) {
        skf_db_dump_check_raise();
        tbs_status_t outcome = one(info, lists);
        if (outcome != ONE_DONE && outcome != ONE_LEFT_OUT) {
            status = outcome;
            break;
        }
        rc = dt_recnext(SKF_DUMP_TASK);
        scan_op = "D_RECNEXT";
    }
    if (status == 0 && rc != 0 && rc != DT_NOT_FOUND)
        status = skf_ostra_err(scan_op, object, rc);
    skf_db_trans_end(0);
    return status;
}

// The sweep of the name pass: the entries' file holds the load-rule scopes as well, which are
// noted for their pass on the way.
struct name_sweep {
    dump_file_info *info;
    skf_dump_lists *lists;
    bool name_seen;      // an entry was handed out: a failure is one of going on
    bool scopes_held;    // memory held every scope's address
    tbs_status_t status; // the status that ends the dump
};

int visit_name(void *context, int record, db_address dba)
{
    name_sweep *sweep = static_cast<name_sweep *>(context);
    if (record == LR_SCOPE) {
        try {
            if (sweep->scopes_held)
                sweep->lists->scopes.push_back(dba);
        } catch (const std::bad_alloc &) {
            sweep->scopes_held = false;
        }
        return 0;
    }
    sweep->name_seen = true;
    skf_db_dump_check_raise();
    tbs_status_t outcome = dump_one_name(sweep->info, sweep->lists);
    if (outcome != ONE_DONE && outcome != ONE_LEFT_OUT) {
        sweep->status = outcome;
        return 1;
    }
    return 0;
}

}  // namespace

tbs_status_t skf_db_dump_inodes(dump_file_info *info, skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    lists->inodes.clear();
    tbs_status_t status = scan(DB_INODE, "DB_INODE", info, lists, dump_one_inode);
    lists->inodes.order();
    return status;
}

tbs_status_t skf_db_dump_names(dump_file_info *info, skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    static const int types[] = {DB_DIR_ENT, LR_SCOPE};
    name_sweep sweep = {info, lists, false, true, 0};
    lists->scopes.clear();
    int rc = dt_recsweep(types, 2, visit_name, &sweep, SKF_DUMP_TASK);
    tbs_status_t status = sweep.status;
    if (status == 0 && rc != 0 && rc != DT_NOT_FOUND)
        status = skf_ostra_err(sweep.name_seen ? "D_RECNEXT" : "D_RECFRST", "DB_DIR_ENT", rc);
    // A sweep that stopped short saw only part of the file.
    lists->scopes_known = rc == 0 && status == 0 && sweep.scopes_held;
    skf_db_trans_end(0);
    lists->inodes.clear();
    return status;
}
