// VOB records listed in record order (the VOB inventory) and a VOB's replica uuid replaced, in
// its record alone or also in the derived objects and configuration-record references that
// name it, each replacement in a write transaction of its own.
#include <string.h>

#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// One pass of the inventory; pos is updated to the last record looked at.
tbs_status_t inventory(uint32_t filter, int max, tbs_uuid_t *uuids, int *count, db_address *pos,
                       int32_t *end)
{
    int rc = 0;
    const char *step = "D_RECFRST";
    // Position 0 starts at the first VOB. Otherwise the scan is placed on the record last looked
    // at and steps to the one after it.
    if (*pos == 0) {
        rc = dt_recfrst(DB_VOB, &view_db_task, SKF_DB_NO);
    } else {
        rc = dt_crset(pos, &view_db_task, SKF_DB_NO);
        if (rc == DT_DELETED) {
            // Records after a deleted position still follow it in address order.
            rc = dt_recfrst(DB_VOB, &view_db_task, SKF_DB_NO);
        } else if (rc != 0) {
            return skf_ostra_err("D_CRSET", "DB_VOB", rc);
        } else {
            // Makes the current record the scan's position, so that dt_recnext goes on from there.
            rc = dt_recset(DB_VOB, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_RECSET", "DB_VOB", rc);
            rc = dt_recnext(&view_db_task, SKF_DB_NO);
            step = "D_RECNEXT";
        }
    }
    for (;;) {
        // Running out of records is the normal end and the only case that sets end.
        if (rc == DT_NOT_FOUND) {
            *end = 1;
            return 0;
        }
        if (rc != 0)
            return skf_ostra_err(step, "DB_VOB", rc);
        // This test comes after the step to the next record, so a list that fills exactly still
        // tells its end. With three VOBs and no filter, max 3 returns three and sets end; max 2
        // stops on the third with pos at the second, and the next pass begins with the third.
        if (*count >= max)
            return 0;
        db_address dba = 0;
        rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", "DB_VOB", rc);
        // After a restart from the first record this passes over those already looked at. The
        // position also moves past records the filter leaves out, so they are not looked at again.
        if (dba > *pos) {
            *pos = dba;
            db_vob rec;
            rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_RECREAD", "DB_VOB", rc);
            // Filter 0 lists every VOB, and a filter with either of its two low bits set lists
            // those with the flag. Another value, such as 4, matches none, though the scan still
            // runs to the end.
            if (filter == 0 || ((filter & 0x3) != 0 && (rec.vob_flags & SKF_DB_VOB_FLAG) != 0))
                uuids[(*count)++] = rec.replica_uuid;
        }
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
        step = "D_RECNEXT";
    }
}

// Rewrites field (a uuid) in every record of type that holds old_uuid there.
tbs_status_t replace_in_all(int type, int64_t field, const char *tag, const tbs_uuid_t *old_uuid,
                            const tbs_uuid_t *new_uuid)
{
    const char *step = "D_RECFRST";
    // The loop has no condition of its own: it ends by returning, with 0 once the records run out
    // or with the status of a failed call.
    for (int rc = dt_recfrst(type, &view_db_task, SKF_DB_NO);;) {
        if (rc == DT_NOT_FOUND)
            return 0;
        if (rc != 0)
            return skf_ostra_err(step, tag, rc);
        tbs_uuid_t held;
        rc = dt_crread(field, &held, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", tag, rc);
        if (tbs_uuid_eq(&held, old_uuid)) {
            rc = dt_crwrite(field, new_uuid, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_CRWRITE", tag, rc);
        }
        rc = dt_recnext(&view_db_task, SKF_DB_NO);
        step = "D_RECNEXT";
    }
}

// Replaces the uuid inside a write transaction of its own; with all_refs also in the derived
// objects and configuration-record references.
tbs_status_t replace_uuid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid, bool all_refs)
{
    // If the start fails there is nothing to abort, so this return skips the common ending below.
    tbs_status_t st = skf_db_trans_start(1);
    if (st != 0)
        return st;
    // The VOB's address is kept because the scans below make other records current; the record is
    // set again from it before its uuid is written.
    db_address dba = 0;
    int rc = dt_keyfind(REPLICA_UUID, old_uuid, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        st = TBS_ST_NOT_FOUND;
    else if (rc != 0)
        st = skf_ostra_err("D_KEYFIND", "REPLICA_UUID", rc);
    else if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
        st = skf_ostra_err("D_CRGET", "DB_VOB", rc);
    // With equal uuids the scans would change nothing, so both passes over all the records are
    // left out.
    if (st == 0 && all_refs && !tbs_uuid_eq(old_uuid, new_uuid)) {
        st = replace_in_all(DB_DO, DO_VOB_UUID, "DO_VOB_UUID", old_uuid, new_uuid);
        if (st == 0)
            st = replace_in_all(DB_UNELEVATED_REF, UNELEVATED_VOB_UUID, "UNELEVATED_VOB_UUID",
                                old_uuid, new_uuid);
    }
    if (st == 0) {
        rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            st = skf_ostra_err("D_CRSET", "DB_VOB", rc);
        else if ((rc = dt_crwrite(REPLICA_UUID, new_uuid, &view_db_task, SKF_DB_NO)) != 0)
            st = skf_ostra_err("D_CRWRITE", "REPLICA_UUID", rc);
    }
    // Failures after the start are gathered in st and end here, so references already rewritten
    // are undone together with the rest.
    if (st != 0) {
        skf_db_trans_abort(1);
        return st;
    }
    return skf_db_trans_end(1);
}

// Not found and needs recovery are returned without a message; other failures are printed as well
// as returned.
tbs_status_t replace_uuid_reported(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid,
                                   bool all_refs)
{
    tbs_status_t st = replace_uuid(old_uuid, new_uuid, all_refs);
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_VIEW_NEEDS_RECOVERY)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CHANGE_VOB_OID,
                   tbs_strerror(st));
    return st;
}

}  // namespace

tbs_status_t skf_db_inventory_vobs(uint32_t position, uint32_t filter, int max, tbs_uuid_t *uuids,
                                   int *count, db_address *next, int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *end = 0;
    *count = 0;
    // The position may be a dbid or the next value of an earlier call: clearing the dbid bit turns
    // the first into a record address and leaves the second as it is.
    db_address pos = position & ~SKF_DB_DBID_BIT;
    tbs_status_t st = inventory(filter, max, uuids, count, &pos, end);
    *next = pos;
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_INVENTORY,
                   static_cast<unsigned long>(pos), tbs_strerror(st));
    return st;
}

// Changes the VOB record alone; derived objects and configuration-record references keep the old
// uuid, unlike with skf_db_change_vob_oid.
tbs_status_t skf_db_reparent_replica_uuid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return replace_uuid_reported(old_uuid, new_uuid, false);
}

tbs_status_t skf_db_change_vob_oid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return replace_uuid_reported(old_uuid, new_uuid, true);
}
