// Inodes created, given a new oid and deleted: the VOB's inode count and generation counter,
// the configuration-record reference of the inode's oid, and on deletion the directory record
// with its entries and every chain of the inode.
#include <string.h>

#include <algorithm>
#include <vector>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skiff_util.h"
#include "skfdb_inode_int.h"

namespace {

void print_dbid_failure(int msg, tbs_dbid_t dbid, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, static_cast<unsigned long>(dbid),
               tbs_strerror(st));
}

// Counts a new inode in the VOB at vob_dba (current): VOB_REF_CNT and VOB_GEN_NUM one up.
tbs_status_t vob_add_ref(db_address vob_dba, uint32_t gen)
{
    // Each step runs only while st is 0, so the first failure skips the rest and reaches the one
    // summary message at the end.
    tbs_status_t st = 0;
    int rc = dt_crset(&vob_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        st = skf_ostra_err("D_CRSET", "DB_VOB", rc);
    int32_t count = 0;
    if (st == 0 && (rc = dt_crread(VOB_REF_CNT, &count, &view_db_task, SKF_DB_NO)) != 0)
        st = skf_ostra_err("D_CRREAD", "VOB_REF_CNT", rc);
    if (st == 0) {
        ++count;
        if ((rc = dt_crwrite(VOB_REF_CNT, &count, &view_db_task, SKF_DB_NO)) != 0)
            st = skf_ostra_err("D_CRWRITE", "VOB_REF_CNT", rc);
    }
    // The caller passes the number it has already given to the new inode, which keeps the VOB's
    // counter equal to the newest inode's generation.
    if (st == 0 && (rc = dt_crwrite(VOB_GEN_NUM, &gen, &view_db_task, SKF_DB_NO)) != 0)
        st = skf_ostra_err("D_CRWRITE", "VOB_GEN_NUM", rc);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_ADD_REF,
                   static_cast<unsigned long>(vob_dba), tbs_strerror(st));
    return st;
}

// Checks the input, fills the inode record, adds chains for whatever does not fit in it, then
// counts it in the VOB and adds the reference to the configuration record. Nothing is rolled back
// on failure, so the caller's transaction has to be aborted if a later step fails.
tbs_status_t inode_create(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                          int32_t mtype, tbs_dbid_t *dbid, uint32_t *gen, const char *text)
{
    db_inode rec;
    // Zeroing leaves the head of the text chain at 0 when no chain is made and clears the unused
    // part of the inline text.
    memset(&rec, 0, sizeof rec);
    size_t text_len = text != nullptr ? strlen(text) : 0;
    // The length is checked before it is narrowed to 16 bits and before anything is written.
    if (text_len > SKF_DB_LENGTH_MAX)
        return TBS_ST_ENAMETOOLONG;
    rec.inode_text_len = static_cast<uint16_t>(text_len);
    // Only the part that fits is copied, without a terminator; inode_text_len tells where the text
    // ends. A text of exactly SKF_DB_INODE_TEXT_INLINE bytes fits whole and gets no chain.
    if (text_len > 0)
        memcpy(rec.inode_text, text,
               std::min(text_len, static_cast<size_t>(SKF_DB_INODE_TEXT_INLINE)));
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, 0);
    if (st != 0)
        return st;
    st = skf_inode_pack_fstat(fstat, &rec.inode_fstat);
    if (st != 0)
        return st;
    st = skf_base_current(vob_dba, DB_VOB, "DB_VOB");
    if (st != 0)
        return st;
    uint32_t vob_gen = 0;
    int rc = dt_crread(VOB_GEN_NUM, &vob_gen, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "VOB_GEN_NUM", rc);
    rec.inode_vob_dba = vob_dba;
    rec.inode_oid = *oid;
    rec.inode_mtype = mtype;
    // With VOB_GEN_NUM at 41 the inode gets generation 42, and vob_add_ref later writes 42 to the
    // VOB.
    rec.inode_gen = vob_gen + 1;
    // The inode first: a duplicate leaves the VOB's counters as they were.
    rc = dt_fillnew(DB_INODE, &rec, &view_db_task, SKF_DB_NO);
    if (rc == DT_DUPLICATE) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_DUPLICATE_INODE,
                   Skf_Oid_Text(oid).text);
        return TBS_ST_EEXIST;
    }
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_INODE", rc);
    // The chains are created under the inode's address, which exists only once the record has been
    // stored. That is why a long text or identifier needs a second write.
    db_address dba = 0;
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_INODE", rc);
    // The chains of long identifiers and of a long text, then the record with their heads.
    bool chained = false;
    if (fstat->usid.length > SKF_DB_SID_INLINE || fstat->gsid.length > SKF_DB_SID_INLINE) {
        st = skf_inode_store_sid_tails(dba, fstat, &rec.inode_fstat);
        if (st != 0)
            return st;
        chained = true;
    }
    if (text_len > SKF_DB_INODE_TEXT_INLINE) {
        st = skf_db_bytes_create(dba, text + SKF_DB_INODE_TEXT_INLINE,
                                 text_len - SKF_DB_INODE_TEXT_INLINE, &rec.inode_text_bytes_dba);
        if (st != 0)
            return st;
        chained = true;
    }
    // Storing the chains can move the current record, so the inode is made current again before it
    // is rewritten. When everything fitted inline, the first write was already complete.
    if (chained) {
        rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECWRITE", "DB_INODE", rc);
    }
    st = vob_add_ref(vob_dba, rec.inode_gen);
    if (st != 0)
        return st;
    if (dbid != nullptr)
        *dbid = skf_db_dbid(dba);
    if (gen != nullptr)
        *gen = rec.inode_gen;
    // TBS_ST_NOT_FOUND means that no configuration record exists for this oid, which is normal and
    // counts as success.
    st = skf_db_cr_add_ref(oid, nullptr);
    return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// Rewrites oid, mtype and change time in one record write, then moves the configuration-record
// reference from the old oid to the new one. A null new_oid keeps the oid and changes just the
// other two.
tbs_status_t set_oid(tbs_dbid_t dbid, const tbs_oid_t *new_oid, int32_t mtype, uint32_t session)
{
    db_address dba = 0;
    tbs_status_t st = skf_inode_current(dbid, &dba);
    if (st != 0)
        return st;
    db_inode rec;
    int rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_INODE", rc);
    // Saved before it is overwritten, because the reference to the old oid is dropped after the
    // rewrite.
    tbs_oid_t old_oid = rec.inode_oid;
    if (new_oid != nullptr)
        rec.inode_oid = *new_oid;
    rec.inode_mtype = mtype;
    struct timeval now;
    Skiff_Util::get_view_time(&now);
    rec.inode_fstat.ctime_sec = static_cast<uint32_t>(now.tv_sec);
    rec.inode_fstat.ctime_usec = static_cast<uint32_t>(now.tv_usec);
    rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    if (rc == DT_DUPLICATE)
        return TBS_ST_EEXIST;  // the VOB holds an inode with the new oid
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "DB_INODE", rc);
    // With the oid unchanged the reference count is already right, so neither call below is made.
    if (new_oid == nullptr || tbs_oid_eq(&old_oid, new_oid))
        return 0;
    // The old oid may have no configuration record; the new one must still get its reference, so
    // TBS_ST_NOT_FOUND does not end the work.
    st = skf_db_cr_rm_ref(&old_oid, session);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        return st;
    st = skf_db_cr_add_ref(new_oid, nullptr);
    return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// Deletes the directory record dir (a member of the inode's INODE_OID_SET) with every entry in it
// and the entries' name chains.
tbs_status_t delete_dir(db_address dir)
{
    // Makes dir the current owner of DIR_ENT_SET, which the dt_findfm calls below rely on.
    int rc = dt_csoset(DIR_ENT_SET, &dir, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOSET", "DIR_ENT_SET", rc);
    // Each round takes the first member again instead of the next, because the previous first one
    // has been deleted. The loop ends when the set is empty.
    for (;;) {
        rc = dt_findfm(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
        if (rc == DT_END_OF_SET)
            break;
        if (rc != 0)
            return skf_ostra_err("D_FINDFM", "DIR_ENT_SET", rc);
        // The name chain goes first: its address is stored in the entry and would be lost with it.
        db_address bytes = 0;
        rc = dt_crread(DIR_ENT_BYTES_DBA, &bytes, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", "DIR_ENT_BYTES_DBA", rc);
        // The delete gives the currency back: the entry is current again.
        tbs_status_t st = skf_db_bytes_delete(bytes);
        if (st != 0)
            return st;
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_DISDEL", "DB_DIR_ENT", rc);
    }
    // The loop leaves the directory no longer current, so it is selected again. It is deleted last
    // because its set has to stay usable while the entries are removed.
    rc = dt_crset(&dir, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_DIR", rc);
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_DIR", rc);
    return 0;
}

// Scans the inode's set, deletes its directory records, then the inode itself, and finally
// whatever the inode referred to: the configuration-record reference, three chains and its count
// in the VOB.
tbs_status_t inode_delete(tbs_dbid_t dbid, uint32_t session)
{
    db_address dba = 0;
    tbs_status_t st = skf_inode_current(dbid, &dba);
    if (st != 0)
        return st;
    // Makes the inode the owner of the set while it is still the current record; the scan below
    // moves the current record to the members.
    int rc = dt_setor(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "INODE_OID_SET", rc);
    // This copy outlives the record: the oid, the chain addresses and the VOB address are all
    // taken from it after the deletion.
    db_inode rec;
    rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_INODE", rc);
    // The directory records among the members; the entries that name the inode stay.
    std::vector<db_address> dirs;
    // Tells an error in the first find from one in a later find, as the loop condition handles
    // both.
    const char *step = "D_FINDFM";
    for (rc = dt_findfm(INODE_OID_SET, &view_db_task, SKF_DB_NO); rc != DT_END_OF_SET;
         rc = dt_findnm(INODE_OID_SET, &view_db_task, SKF_DB_NO), step = "D_FINDNM") {
        if (rc != 0)
            return skf_ostra_err(step, "INODE_OID_SET", rc);
        int type = 0;
        db_address member = 0;
        rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_crget(&member, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRTYPE", "INODE_OID_SET", rc);
        // Directories are noted and deleted after the scan, since delete_dir moves the current
        // record and removes members, which would upset the dt_findnm walk.
        if (type == DB_DIR)
            dirs.push_back(member);
        else if (type != DB_DIR_ENT) {
            // A member of any other type ends the call before anything has been deleted.
            skf_base_unexpected_type(type, member);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }
    for (db_address dir : dirs) {
        st = delete_dir(dir);
        if (st != 0) {
            print_dbid_failure(SKF_CAT_DIR_DELETE, dbid, st);
            return st;
        }
    }
    // The scan and the directory deletions moved the current record, and dt_disdel would otherwise
    // act on the wrong one.
    rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_INODE", rc);
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_INODE", rc);
    st = skf_db_cr_rm_ref(&rec.inode_oid, session);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        return st;
    // The chains are deleted one after another and the first failure skips the rest. The VOB's
    // count is lowered last, and not at all when the record has no VOB address.
    st = skf_db_bytes_delete(rec.inode_fstat.usid_bytes_dba);
    if (st == 0)
        st = skf_db_bytes_delete(rec.inode_fstat.gsid_bytes_dba);
    if (st == 0)
        st = skf_db_bytes_delete(rec.inode_text_bytes_dba);
    if (st == 0 && rec.inode_vob_dba != 0)
        st = skf_db_vob_rm_ref(rec.inode_vob_dba);
    return st;
}

}  // namespace

// The outputs are optional and are zeroed first, so an early failure leaves 0 in them. A duplicate
// oid prints two messages, one where it is detected and this general one.
tbs_status_t skf_db_inode_create(tbs_dbid_t vob_dbid, const tbs_oid_t *oid,
                                 const tbs_fstat_db_t *fstat, int32_t mtype, tbs_dbid_t *dbid,
                                 uint32_t *gen, const char *text)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (dbid != nullptr)
        *dbid = 0;
    if (gen != nullptr)
        *gen = 0;
    tbs_status_t st = inode_create(vob_dbid, oid, fstat, mtype, dbid, gen, text);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_INODE_CREATE,
                   Skf_Oid_Text(oid).text, tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_inode_set_oid(tbs_dbid_t dbid, const tbs_oid_t *new_oid, int32_t mtype,
                                  uint32_t session)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = set_oid(dbid, new_oid, mtype, session);
    // A failure is printed only for a dbid that carries SKF_DB_DBID_BIT; for any other value the
    // caller just gets the status.
    if (st != 0 && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_SET_OID, dbid, st);
    return st;
}

// Must run in a write transaction, because a failure partway leaves the earlier deletions in place
// for the caller to abort. Messages follow the same dbid rule as in skf_db_inode_set_oid.
tbs_status_t skf_db_inode_delete(tbs_dbid_t dbid, uint32_t session)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = inode_delete(dbid, session);
    if (st != 0 && (dbid & SKF_DB_DBID_BIT) != 0)
        print_dbid_failure(SKF_CAT_INODE_DELETE, dbid, st);
    return st;
}
