// The agent's requests on configuration records: a record fetched, stored with its VOB
// references, given or relieved of a VOB reference, and freed; build sessions ended; and
// derived objects made unshareable.
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb_obj_int.h"

namespace {

// The text of the first oid of a list (none for an empty one).
Tarn_Oid_Text first_oid(const tbs_oid_t *oids, int count)
{
    // An empty list yields a null oid, so oids[0] is never read. Callers use the result as a
    // temporary, which lives until their tarn_report call has returned, and so does its text.
    return Tarn_Oid_Text(count > 0 ? oids : nullptr);
}

}  // namespace

tbs_status_t tarn_db_rm_build_session(uint32_t session)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The lambda runs inside the transaction and captures by reference, which works because
    // tarn_db_in_trans hands back its status before this function returns.
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] { return skf_db_cr_rm_build_session(session); });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_RM_BUILD_SESSION,
                       static_cast<unsigned>(session));
}

tbs_status_t tarn_cr_get(struct tarn_server_handle *, const tbs_oid_t *oids, int count,
                         tbs_cr_compressed_t **cr)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *cr = nullptr;
    // *cr was cleared first, so a failure to start the transaction leaves the caller with null and
    // not a stale pointer. A record obtained here is released with tarn_cr_free.
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_cr_get(oids, count, cr); });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_CR_GET,
                       first_oid(oids, count).text);
}

// The record and its VOB references are written in one transaction. Both do_oids and vob_uuids
// must hold count entries, while sub_oids has its own count.
tbs_status_t tarn_cr_save(struct tarn_server_handle *, const tbs_oid_t *do_oids,
                          const tbs_uuid_t *vob_uuids, int count, const tbs_oid_t *sub_oids,
                          int sub_count, const tbs_cr_compressed_t *cr)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_status_t s = skf_db_cr_create(do_oids, vob_uuids, count, sub_oids, sub_count, cr, 1, 0);
        // Runs only if the record was created, and stops at the first reference that fails; that
        // status becomes the result.
        for (int i = 0; s == 0 && i < count; i++) {
            bool seen = false;
            // Several derived objects may lie in the same VOB, so a uuid gets a reference only
            // where it first appears: for A, B, A the third pass finds A at j = 0 and adds
            // nothing. The search is quadratic in count.
            for (int j = 0; j < i && !seen; j++)
                seen = tbs_uuid_eq(&vob_uuids[j], &vob_uuids[i]) != 0;
            if (!seen)
                s = skf_db_cr_add_vob_ref(do_oids, count, &vob_uuids[i]);
        }
        return s;
    });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EEXIST, TBS_ST_EROFS},
                       SKF_MSG_VIEW_CR_SAVE, first_oid(do_oids, count).text);
}

tbs_status_t tarn_cr_add_vob_ref(struct tarn_server_handle *, const tbs_oid_t *oids, int count,
                                 const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The same call that tarn_cr_save makes for each distinct uuid, here in a transaction of its
    // own for a record that already exists. The whole oid list is passed on, though the message
    // names only its first oid.
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] { return skf_db_cr_add_vob_ref(oids, count, uuid); });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EEXIST, TBS_ST_EROFS},
                       SKF_MSG_VIEW_CR_ADD_VOB_REF, first_oid(oids, count).text);
}

tbs_status_t tarn_cr_rm_vob_ref(struct tarn_server_handle *, const tbs_oid_t *oids, int count,
                                const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] { return skf_db_cr_rm_vob_ref(oids, count, uuid); });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EACCES, TBS_ST_EROFS},
                       SKF_MSG_VIEW_CR_RM_VOB_REF, first_oid(oids, count).text);
}

void tarn_cr_free(struct tarn_server_handle *, tbs_cr_compressed_t *cr)
{
    // Needs neither a transaction nor a status, as it only hands back the memory of a fetched
    // record.
    skf_db_cr_free(cr);
}

tbs_status_t tarn_db_dos_to_unshareable(const tbs_dbid_t *dbids, int count)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_dbid_t failed = 0;  // the inode whose change failed; 0 for the transaction itself
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        // All the changes share one write transaction, and the first failure ends the loop. A
        // count of 0 changes nothing and succeeds.
        for (int i = 0; i < count; i++) {
            tbs_status_t s = skf_db_inode_set_oid(dbids[i], nullptr, TARN_MTYPE_UNSHAREABLE, 0);
            if (s != 0) {
                // Kept outside the lambda so that the message below can name the inode. If the
                // transaction fails without an inode failing, it stays 0.
                failed = dbids[i];
                return s;
            }
        }
        return TBS_ST_OK;
    });
    // The list is empty, so unlike the other requests here this one exempts no status from being
    // reported.
    return tarn_report(st, {}, SKF_MSG_VIEW_DOS_UNSHAREABLE, static_cast<unsigned>(failed));
}
