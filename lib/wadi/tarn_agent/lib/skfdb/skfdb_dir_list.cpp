// Listing a directory with resumable cookies (readdir records packed into the caller's buffer)
// and finding an inode's parent directory through its first name.
#include <string.h>

#include "ct/byteorder.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dir_int.h"

namespace {

// The target of the current entry record: its inode (0 when it names none) and that inode's
// kind. Moves the currency of INODE_OID_SET only.
tbs_status_t entry_target(db_address *inode, uint32_t *mtype)
{
    *mtype = 0;
    // An entry without an inode is a success with *mtype 0; readdir marks such a record with
    // SKF_DB_ENT_NO_INODE.
    tbs_status_t st = skf_dir_entry_inode(inode);
    if (st != 0 || *inode == 0)
        return st;
    int32_t kind = 0;
    int rc = dt_csoread(INODE_OID_SET, INODE_MTYPE, &kind, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOREAD", "INODE_MTYPE", rc);
    *mtype = static_cast<uint32_t>(kind);
    return 0;
}

tbs_status_t readdir(db_address dir, int cookie, unsigned char *buf, size_t bufsize,
                     size_t *used, int32_t *end)
{
    // Any cookie below the base (a negative one too) lists from the first entry.
    uint32_t skip = cookie >= static_cast<int>(SKF_DB_COOKIE_BASE)
                        ? static_cast<uint32_t>(cookie) - SKF_DB_COOKIE_BASE
                        : 0;
    // Packs records until the set ends or the next one does not fit. Only the end of the set puts
    // 1 in *end; a full buffer returns 0 with *end still 0, and the caller goes on with the cookie
    // of the last record.
    tbs_status_t st = skf_dir_find(dir, nullptr);
    if (st != 0)
        return st;
    int rc = 0;
    for (rc = dt_findfm(DIR_ENT_SET, &view_db_task, SKF_DB_NO); rc == 0;
         rc = dt_findnm(DIR_ENT_SET, &view_db_task, SKF_DB_NO)) {
        db_dir_ent ent;
        rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_DIR_ENT", rc);
        // Resuming goes by stored offset, not by position: an entry with offset 7 gives cookie
        // SKF_DB_COOKIE_BASE + 7, the next call gets skip 7 and lists only offsets above 7. The
        // entry behind the cookie need not exist any more.
        if (ent.dir_ent_offset <= skip)
            continue;
        db_address ent_dba = 0;
        rc = dt_crget(&ent_dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", "DB_DIR_ENT", rc);
        size_t reclen = SKF_DB_READDIR_RECLEN(ent.dir_ent_name_len);
        size_t space = bufsize - *used;
        // A record that would fill the space exactly counts as not fitting. If nothing is packed
        // yet this is an error, since a success with no records and *end 0 would make the caller
        // ask again without progress.
        if (reclen >= space)
            return *used == 0 ? TBS_ST_ENAMETOOLONG : 0;
        unsigned char *rec = buf + *used;
        // Clears the whole record first, so that padding after the name carries no old buffer
        // bytes.
        memset(rec, 0, reclen);
        st = skf_db_dir_string_read(&ent, reinterpret_cast<char *>(rec) + SKF_DB_READDIR_HDR,
                                    space - SKF_DB_READDIR_HDR);
        if (st != 0)
            return st;
        db_address inode = 0;
        uint32_t mtype = 0;
        if ((st = entry_target(&inode, &mtype)) != 0)
            return st;
        uint32_t flags = skf_dir_state_flags(ent.dir_ent_name_state);
        if (inode == 0)
            flags |= SKF_DB_ENT_NO_INODE;
        // Record layout: inode at 0, kind at 4, cookie at 8, flags at 12, the 2-byte name length
        // at 16, and the name from SKF_DB_READDIR_HDR on.
        dt_host_put32(rec + 0, inode != 0 ? skf_db_dbid(inode) : 0);
        dt_host_put32(rec + 4, mtype);
        dt_host_put32(rec + 8, ent.dir_ent_offset + SKF_DB_COOKIE_BASE);
        dt_host_put32(rec + 12, flags);
        dt_host_put16(rec + 16, ent.dir_ent_name_len);
        *used += reclen;
        // The walk goes on from this entry whatever the name read did to the currency.
        rc = dt_csmset(DIR_ENT_SET, &ent_dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSMSET", "DIR_ENT_SET", rc);
    }
    // The walk ends normally only with the end-of-set status, which an empty directory gives at
    // once.
    if (rc != DT_END_OF_SET)
        return skf_ostra_err("D_FINDNM", "DIR_ENT_SET", rc);
    *end = 1;
    return 0;
}

// *engine tells whether a failure was an engine failure or a broken invariant (message 28).
tbs_status_t find_parent(db_address inode, tbs_dbid_t *parent, char *name, bool *engine)
{
    db_address ent_dba = 0;
    tbs_status_t st = skf_inode_first_member(inode, DB_DIR_ENT, DB_DIR, &ent_dba);
    *engine = st != TBS_ST_ESTALE && st != TBS_ST_NOT_FOUND;
    // *engine is true after a success too, so that a failure in the steps below is reported as an
    // engine failure.
    if (st != 0)
        return st;
    db_dir_ent ent;
    int rc = dt_recread(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_DIR_ENT", rc);
    // Remembers the entry as the set's current member before the name is read, so that dt_setro
    // can still reach the owning directory afterwards.
    rc = dt_setmr(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMR", "DIR_ENT_SET", rc);
    st = skf_db_dir_string_read(&ent, name, SKF_DB_DIR_ENT_NAME_MAX + 1);
    if (st != 0)
        return st;
    rc = dt_setro(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETRO", "DIR_ENT_SET", rc);
    // The directory record is itself a member of INODE_OID_SET, and the owner there is the
    // directory's inode, whose address becomes the parent.
    rc = dt_setmr(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMR", "INODE_OID_SET", rc);
    db_address dir = 0;
    rc = dt_csoget(INODE_OID_SET, &dir, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOGET", "INODE_OID_SET", rc);
    *parent = skf_db_dbid(dir);
    return 0;
}

}  // namespace

tbs_status_t skf_db_readdir(tbs_dbid_t dir, int cookie, void *buf, size_t bufsize, size_t *used,
                            int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *end = 0;
    *used = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st == 0)
        st = readdir(dba, cookie, static_cast<unsigned char *>(buf), bufsize, used, end);
    // A failure partway gives up the records already packed: bytes may have been written to buf,
    // but *used says none.
    if (st != 0) {
        *used = 0;
        skf_db_msg(IMSG_ERROR, SKF_CAT_READDIR,
                   static_cast<unsigned long>(dir), tbs_strerror(st));
    }
    return st;
}

// The name buffer must hold SKF_DB_DIR_ENT_NAME_MAX + 1 bytes. On failure *parent stays 0, though
// name may already have been filled.
tbs_status_t skf_db_find_parent(tbs_dbid_t inode, tbs_dbid_t *parent, char *name)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *parent = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(inode, &dba, 0);
    bool engine = false;
    if (st == 0)
        st = find_parent(dba, parent, name, &engine);
    if (st == 0)
        return 0;
    // An engine failure logs both messages; a stale or missing name, or an inode id that could not
    // be resolved, logs only the second.
    if (engine)
        skf_db_msg(IMSG_ERROR, SKF_CAT_INODE_FIND_PARENT,
                   static_cast<unsigned long>(inode), tbs_strerror(st));
    skf_db_msg(IMSG_ERROR, SKF_CAT_FIND_PARENT,
               static_cast<unsigned long>(inode), tbs_strerror(st));
    return st;
}
