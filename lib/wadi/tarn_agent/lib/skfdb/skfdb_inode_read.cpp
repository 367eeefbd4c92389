// Inodes read and changed in place: the record and its file status read back, the file status
// and the text replaced, link counts and sizes grown, the look-up by (VOB, oid), the inventory in key order and stranding.
#include <string.h>

#include <algorithm>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_inode_int.h"

namespace {

// Callers test SKF_DB_DBID_BIT first, so a value that is no dbid at all is refused without a
// message.
void print_dbid_failure(int msg, tbs_dbid_t dbid, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, static_cast<unsigned long>(dbid),
               tbs_strerror(st));
}

// The inode dbid made current and read.
tbs_status_t read_inode(tbs_dbid_t dbid, db_address *dba, db_inode *rec)
{
    tbs_status_t st = skf_inode_current(dbid, dba);
    if (st != 0)
        return st;
    // Reads whichever record is current, which is the inode only because skf_inode_current has
    // just succeeded.
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_INODE", rc);
    return 0;
}

// Makes dba current again and writes the whole record.
tbs_status_t write_inode(db_address dba, const db_inode *rec, const char *tag)
{
    // Work on chains or other records in between may have moved the currency, and D_RECWRITE
    // writes to the current record.
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_INODE", rc);
    rc = dt_recwrite(rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", tag, rc);
    return 0;
}

// Each output may be null. The file status comes last because unpacking it may read chains and
// fail; the other outputs are set by then.
tbs_status_t inode_read(tbs_dbid_t dbid, uint32_t *gen, tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                        int32_t *mtype, tbs_dbid_t *vob_dbid)
{
    db_address dba = 0;
    db_inode rec;
    tbs_status_t st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    if (oid != nullptr)
        *oid = rec.inode_oid;
    if (mtype != nullptr)
        *mtype = rec.inode_mtype;
    if (gen != nullptr)
        *gen = rec.inode_gen;
    if (vob_dbid != nullptr)
        *vob_dbid = skf_db_dbid(rec.inode_vob_dba);
    if (fstat != nullptr)
        return skf_inode_unpack_fstat(dba, &rec.inode_fstat, fstat);
    return 0;
}

// Replaces the whole file status, link count and size included. Packing comes before any database
// access, so an identifier with a bad length is refused with the old chains still in place. After
// that the old chains go, the new ones are stored, and their heads reach the record with the
// packed field.
tbs_status_t inode_rewrite(tbs_dbid_t dbid, const tbs_fstat_db_t *fstat)
{
    db_inode_fstat packed;
    tbs_status_t st = skf_inode_pack_fstat(fstat, &packed);
    if (st != 0)
        return st;
    db_address dba = 0;
    db_inode rec;
    st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    // Each delete gives the currency back; the new chains leave the inode current.
    st = skf_db_bytes_delete(rec.inode_fstat.usid_bytes_dba);
    if (st == 0)
        st = skf_db_bytes_delete(rec.inode_fstat.gsid_bytes_dba);
    if (st == 0)
        st = skf_inode_store_sid_tails(dba, fstat, &packed);
    if (st != 0)
        return st;
    // Only the file status changes: it is written as one field, the rest of the record stays.
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_INODE", rc);
    rc = dt_crwrite(INODE_FSTAT, &packed, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "INODE_FSTAT", rc);
    return 0;
}

// Adds to the link count and size by writing single fields of the current inode. With nlinks and
// bytes both 0 nothing is written, but the dbid is still checked and the file type handed back.
tbs_status_t add_links(tbs_dbid_t dbid, uint32_t nlinks, int64_t bytes, uint32_t *ftype)
{
    db_address dba = 0;
    db_inode rec;
    tbs_status_t st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    if (ftype != nullptr)
        *ftype = rec.inode_fstat.ftype;
    int rc = 0;
    if (nlinks != 0) {
        uint32_t nlink = rec.inode_fstat.nlink + nlinks;
        rc = dt_crwrite(INODE_FSTAT_NLINK, &nlink, &view_db_task, SKF_DB_NO);
    }
    if (rc == 0 && bytes != 0) {
        // The two words are joined so that a carry reaches the high one: 0xfffffff0 plus 0x20
        // gives 0x100000010, stored as low 0x10 and high 1. A negative count works by unsigned
        // wraparound: 5 plus -2 gives 3.
        uint64_t size = ((static_cast<uint64_t>(rec.inode_fstat.size_hi) << 32) |
                         rec.inode_fstat.size_lo) +
                        static_cast<uint64_t>(bytes);
        uint32_t lo = static_cast<uint32_t>(size), hi = static_cast<uint32_t>(size >> 32);
        rc = dt_crwrite(INODE_FSTAT_SIZE_LO, &lo, &view_db_task, SKF_DB_NO);
        // The high word is written only when a carry or borrow changed it, which saves a write for
        // ordinary growth.
        if (rc == 0 && hi != rec.inode_fstat.size_hi)
            rc = dt_crwrite(INODE_FSTAT_SIZE_HI, &hi, &view_db_task, SKF_DB_NO);
    }
    return rc == 0 ? 0 : skf_ostra_err("D_CRWRITE", "INODE_FSTAT", rc);
}

tbs_status_t read_text(tbs_dbid_t dbid, char *buf, size_t bufsize)
{
    db_address dba = 0;
    db_inode rec;
    tbs_status_t st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    return skf_db_bytes_string(dba, rec.inode_text, SKF_DB_INODE_TEXT_INLINE,
                               rec.inode_text_bytes_dba, rec.inode_text_len, buf, bufsize);
}

// Replaces the text: the old chain is deleted, the part beyond the inline bytes goes into a new
// chain, and the whole record is written last with the new length, inline bytes and chain head.
tbs_status_t write_text(tbs_dbid_t dbid, const char *text)
{
    db_address dba = 0;
    db_inode rec;
    tbs_status_t st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    size_t len = strlen(text);
    // Checked before the old chain is deleted, so a text that is too long leaves the stored one as
    // it was.
    if (len > SKF_DB_LENGTH_MAX)
        return TBS_ST_ENAMETOOLONG;
    st = skf_db_bytes_delete(rec.inode_text_bytes_dba);
    if (st != 0)
        return st;
    // A short text creates no new chain; without this the record would go on pointing at the
    // deleted one.
    rec.inode_text_bytes_dba = 0;
    if (len > SKF_DB_INODE_TEXT_INLINE) {
        st = skf_db_bytes_create(dba, text + SKF_DB_INODE_TEXT_INLINE,
                                 len - SKF_DB_INODE_TEXT_INLINE, &rec.inode_text_bytes_dba);
        if (st != 0)
            return st;
    }
    rec.inode_text_len = static_cast<uint16_t>(len);
    // Clears the rest of a longer earlier text, which would otherwise remain behind a shorter one.
    memset(rec.inode_text, 0, sizeof rec.inode_text);
    memcpy(rec.inode_text, text, std::min(len, static_cast<size_t>(SKF_DB_INODE_TEXT_INLINE)));
    return write_inode(dba, &rec, "DB_INODE");
}

// Appends to dbids from *count on, so the caller sets the count first. The search only positions
// the index and the loop steps before it reads, so an inode whose key equals start is not listed
// again. The end of the index and a full array both return 0; a count below max means nothing more
// follows.
tbs_status_t inventory(db_address vob, const tbs_oid_t *start, tbs_dbid_t *dbids, int max,
                       int *count, int stay_in_vob)
{
    skf_oid_key key;
    memset(&key, 0, sizeof key);
    key.vob = vob;
    if (start != nullptr)
        key.oid = *start;
    int rc = dt_keyfind(INODE_KEY, &key, &view_db_task, SKF_DB_NO);
    // A missing key is no error: the position then lies before the next greater key, and the loop
    // goes on from there.
    if (rc != 0 && rc != DT_NOT_FOUND)
        return skf_ostra_err("D_KEYFIND", "INODE_KEY", rc);
    while (*count < max) {
        rc = dt_keynext(INODE_KEY, &view_db_task, SKF_DB_NO);
        if (rc == DT_NOT_FOUND)
            return 0;
        if (rc != 0)
            return skf_ostra_err("D_KEYNEXT", "INODE_KEY", rc);
        db_inode rec;
        rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_INODE", rc);
        // The VOB is the leading part of the key, so the first inode of another VOB means that all
        // of this one's have been passed. Without stay_in_vob the listing runs on into the VOBs
        // that follow.
        if (stay_in_vob && rec.inode_vob_dba != vob)
            return 0;
        db_address dba = 0;
        rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", "DB_INODE", rc);
        dbids[(*count)++] = skf_db_dbid(dba);
    }
    return 0;
}

// Cuts the inode off from its VOB: the VOB address becomes 0, the given time is stored as xtime,
// and the VOB loses one reference.
tbs_status_t strand(tbs_dbid_t dbid, const struct timeval *time)
{
    db_address dba = 0;
    db_inode rec;
    tbs_status_t st = read_inode(dbid, &dba, &rec);
    if (st != 0)
        return st;
    // Kept aside because the record's copy is cleared next, while the reference still has to be
    // given back.
    db_address vob = rec.inode_vob_dba;
    rec.inode_vob_dba = 0;
    rec.inode_fstat.xtime_sec = static_cast<uint32_t>(time->tv_sec);
    rec.inode_fstat.xtime_usec = static_cast<uint32_t>(time->tv_usec);
    // The record first: a refused rewrite leaves the VOB's count as it was.
    st = write_inode(dba, &rec, "DB_INODE");
    // An inode that already had no VOB holds no reference; only its time is renewed.
    if (st != 0 || vob == 0)
        return st;
    // Dropping the reference works on the VOB's record, so the currency is saved here and put back
    // afterwards.
    Skf_Saved_Currency saved;
    if (saved.status() != 0)
        return skf_ostra_err("D_RDCURR", "DB_INODE", saved.status());
    st = skf_db_vob_rm_ref(vob);
    // Restored even when the reference could not be dropped; the earlier error is the one
    // returned.
    tbs_status_t restored = saved.restore();
    return st != 0 ? st : restored;
}

}  // namespace

tbs_status_t skf_db_inode_read(tbs_dbid_t dbid, uint32_t *gen, tbs_oid_t *oid,
                               tbs_fstat_db_t *fstat, int32_t *mtype, tbs_dbid_t *vob_dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    tbs_status_t st = inode_read(dbid, gen, oid, fstat, mtype, vob_dbid);
    // A stale dbid is told to the caller by status alone, without an entry in the log. The text
    // calls below do the same, while rewriting and adding links do log it.
    if (st != 0 && st != TBS_ST_ESTALE && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_READ_TEXT, dbid, st);
    return st;
}

tbs_status_t skf_db_inode_rewrite(tbs_dbid_t dbid, const tbs_fstat_db_t *fstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = inode_rewrite(dbid, fstat);
    if (st != 0 && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_REWRITE, dbid, st);
    return st;
}

// Tells whether dbid still is the inode (VOB, oid). A value without the dbid bit, a dbid that
// gives no address, a deleted record and a record of another type all count as "no", with status
// 0; only other engine failures return an error. This lets a caller try a remembered dbid without
// handling stale ones.
tbs_status_t skf_db_inode_is(tbs_dbid_t dbid, tbs_dbid_t vob_dbid, const tbs_oid_t *oid, int *same)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *same = 0;
    db_address dba = 0, vob = 0;
    if ((dbid & SKF_DB_DBID_BIT) == 0 || skf_db_dbid_dba(dbid, &dba, 0) != 0 ||
        skf_db_dbid_dba(vob_dbid, &vob, 0) != 0)
        return 0;
    int type = 0;
    db_inode rec;
    int rc = dt_recread_at(&dba, DB_INODE, &rec, &type, &view_db_task, SKF_DB_NO);
    if (rc == DT_E_BAD_RECORD || rc == DT_DELETED)
        return 0;
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_INODE", rc);
    *same = rec.inode_vob_dba == vob && tbs_oid_eq(&rec.inode_oid, oid);
    return 0;
}

tbs_status_t skf_db_inode_add_links(tbs_dbid_t dbid, uint32_t nlinks, int64_t bytes,
                                    uint32_t *ftype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = add_links(dbid, nlinks, bytes, ftype);
    if (st != 0 && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_REWRITE, dbid, st);
    return st;
}

tbs_status_t skf_db_inode_read_text(tbs_dbid_t dbid, char *buf, size_t bufsize)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    tbs_status_t st = read_text(dbid, buf, bufsize);
    if (st != 0 && st != TBS_ST_ESTALE && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_READ_TEXT, dbid, st);
    return st;
}

tbs_status_t skf_db_inode_write_text(tbs_dbid_t dbid, const char *text)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = write_text(dbid, text);
    if (st != 0 && st != TBS_ST_ESTALE && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_WRITE_TEXT, dbid, st);
    return st;
}

// Finds the inode through INODE_KEY and turns the address of the record found into a dbid. A
// missing inode returns TBS_ST_NOT_FOUND without a message, as callers may be merely asking;
// engine failures are logged with the oid. *dbid is 0 unless the call succeeds.
tbs_status_t skf_db_inode_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *dbid = 0;
    skf_oid_key key;
    memset(&key, 0, sizeof key);
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &key.vob, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    key.oid = *oid;
    int rc = dt_keyfind(INODE_KEY, &key, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    db_address dba = 0;
    if (rc != 0)
        st = skf_ostra_err("D_KEYFIND", "INODE_KEY", rc);
    else if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
        st = skf_ostra_err("D_CRGET", "DB_INODE", rc);
    if (st != 0) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_INODE_LOOKUP_OID,
                   Skf_Oid_Text(oid).text, tbs_strerror(st));
        return st;
    }
    *dbid = skf_db_dbid(dba);
    return 0;
}

tbs_status_t skf_db_inode_inventory(uint32_t vob, const tbs_oid_t *start, tbs_dbid_t *dbids,
                                    int max, int *count, int stay_in_vob)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *count = 0;
    // Nothing can be stored, so the index is not searched.
    if (max <= 0)
        return 0;
    // The key holds a plain address, so vob may be given with or without the dbid bit.
    return inventory(vob & ~SKF_DB_DBID_BIT, start, dbids, max, count, stay_in_vob);
}

tbs_status_t skf_db_mark_inode_stranded(tbs_dbid_t dbid, const struct timeval *time)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = strand(dbid, time);
    if (st != 0 && (dbid & SKF_DB_DBID_BIT) != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_INODE_STRANDED);
    return st;
}
