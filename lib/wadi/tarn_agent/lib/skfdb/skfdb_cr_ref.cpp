// References to configuration records: counted references added and released (or held for a
// build session), VOB references, and the deletion of a record with its members, its extent and
// the references it held, released from a work list rather than by recursion.
#include <string.h>

#include "skfdb/skfdb_trace.h"
#include "skfdb_cr_int.h"

// Keeps a configuration record alive by a parent reference count and by members of
// UNELEVATED_CR_SET, and deletes it when a release takes the count to 0 or below or its last VOB
// reference is removed. The functions work through the current record and current set owners of
// view_db_task, so each look-up must directly precede the step that relies on its position. An oid
// leads to a DO, the DO to its owning record, and a deletion queues the oids that record referred
// to. The queue is drained after the record is gone, which can delete further records. The
// exported functions require a write transaction and print failures.
tbs_status_t skf_cr_find_do(const tbs_oid_t *oid)
{
    int rc = dt_keyfind(DO_OID, oid, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "DO_OID", rc);
    return 0;
}

tbs_status_t skf_cr_owner_current(db_address *cr)
{
    // The current record must be a member of DO_OID_SET here. Its membership fixes the set's
    // current owner, and the next call moves the current record to that owner.
    int rc = dt_setmr(DO_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMR", "DO_OID_SET", rc);
    rc = dt_setro(DO_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETRO", "DO_OID_SET", rc);
    if (cr != nullptr && (rc = dt_crget(cr, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_CRGET", "DB_CR", rc);
    return 0;
}

// Raises the count by one and leaves the DB_CR current when rep is null; otherwise the record's
// first DO ends up current. TBS_ST_NOT_FOUND means no DO has this oid and nothing was changed.
tbs_status_t skf_cr_add_ref(const tbs_oid_t *oid, tbs_oid_t *rep)
{
    tbs_status_t st = skf_cr_find_do(oid);
    if (st != 0)
        return st;
    if ((st = skf_cr_owner_current(nullptr)) != 0)
        return st;
    int32_t count = 0;
    int rc = dt_crread(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "CR_PARENT_REF_CNT from DO_OID_SET", rc);
    ++count;
    rc = dt_crwrite(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "CR_PARENT_REF_CNT from DO_OID_SET", rc);
    if (rep == nullptr)
        return 0;
    // The set's current owner is still the record reached through the DO, so its first member
    // gives the same rep whichever of the record's DOs oid named.
    rc = dt_findfm(DO_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FINDFM", "DO_OID_SET", rc);
    rc = dt_crread(DO_OID, rep, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "DO_OID", rc);
    return 0;
}

namespace {

// Deletes every member of the set owned by the current owner cr.
tbs_status_t delete_members(db_address cr, int set, const char *tag)
{
    for (;;) {
        // The owner is set again from its saved address on every round, so the loop does not
        // depend on what position the previous deletion left. Taking the first member until the
        // set is empty also avoids stepping on from a deleted one.
        int rc = dt_csoset(set, &cr, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOSET", tag, rc);
        rc = dt_findfm(set, &view_db_task, SKF_DB_NO);
        if (rc == DT_END_OF_SET)
            return 0;
        if (rc != 0)
            return skf_ostra_err("D_FINDFM", tag, rc);
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_DISDEL", tag, rc);
    }
}

}  // namespace

tbs_status_t skf_cr_discon_current(skf_cr_work *work, db_address *dba)
{
    db_address cr = 0;
    int rc = dt_crget(&cr, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_CR", rc);
    // Handed out before the deletion starts, so that a caller can still name the record when a
    // later step fails.
    if (dba != nullptr)
        *dba = cr;
    db_cr rec;
    // The extent's offset and length are needed after the record has been deleted, so they are
    // copied now.
    rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_CR", rc);
    tbs_status_t st = delete_members(cr, DO_OID_SET, "DO_OID_SET");
    if (st == 0)
        st = delete_members(cr, UNELEVATED_CR_SET, "UNELEVATED_CR_SET");
    if (st != 0)
        return st;
    // The references of the sub-DO slots are released once the record is gone, so that a
    // record naming one of its own DOs cannot be met again half deleted.
    for (;;) {
        rc = dt_csoset(SUB_DO_SET, &cr, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOSET", "SUB_DO_SET", rc);
        rc = dt_findfm(SUB_DO_SET, &view_db_task, SKF_DB_NO);
        if (rc == DT_END_OF_SET)
            break;
        if (rc != 0)
            return skf_ostra_err("D_FINDFM", "SUB_DO_SET", rc);
        db_sub_do sub;
        rc = dt_recread(&sub, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_SUB_DO", rc);
        // Null oids are unused slots and are skipped. An oid standing in two slots is queued twice
        // and so releases two references.
        for (const tbs_oid_t &oid : sub.sub_do_oids)
            if (!tbs_oid_eq(&oid, &TBS_OID_NULL))
                work->push_back(oid);
        rc = dt_disdel(&view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_DISDEL", "DB_SUB_DO", rc);
    }
    // The loops above moved the current record to members. The record itself is deleted only now,
    // when its three sets have been emptied.
    rc = dt_crset(&cr, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_CR", rc);
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_CR", rc);
    // A record of length 0 holds no extent, and freeing one could store a free extent of zero
    // bytes.
    if (rec.cr_length != 0)
        return skf_cr_space_free(rec.cr_offset, rec.cr_length);
    return 0;
}

tbs_status_t skf_cr_release(const tbs_oid_t *oid, skf_cr_work *work)
{
    // A missing DO counts as success, because an earlier item of the same work list may have
    // deleted its record. A record that named its own DO takes this path too: that DO went before
    // the list was processed.
    tbs_status_t st = skf_cr_find_do(oid);
    if (st == TBS_ST_NOT_FOUND)
        return 0;
    if (st != 0)
        return st;
    if ((st = skf_cr_owner_current(nullptr)) != 0)
        return st;
    int32_t count = 0;
    int rc = dt_crread(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "CR_PARENT_REF_CNT", rc);
    // With a count of 2 the record stays and 1 is written; with 1, or a count already at 0 or
    // below, it is deleted. VOB references it still has do not prevent this and are deleted with
    // it.
    if (count - 1 <= 0)
        return skf_cr_discon_current(work, nullptr);
    --count;
    rc = dt_crwrite(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "CR_PARENT_REF_CNT", rc);
    return 0;
}

tbs_status_t skf_cr_release_all(skf_cr_work *work)
{
    while (!work->empty()) {
        // Copied because pop_front destroys the element, and the release then appends to the same
        // queue. If A named B and C, and B's deletion queues D, the queue goes from B, C to C, D
        // and then D. An error leaves the remaining oids unreleased.
        tbs_oid_t oid = work->front();
        work->pop_front();
        tbs_status_t st = skf_cr_release(&oid, work);
        if (st != 0)
            return st;
    }
    return 0;
}

namespace {

// Session 0 releases the reference at once. Another session number only marks the DO as held and
// leaves the count alone; skf_db_cr_rm_build_session makes the release later.
tbs_status_t rm_ref(const tbs_oid_t *oid, uint32_t session)
{
    if (session == 0) {
        skf_cr_work work;
        tbs_status_t st = skf_cr_release(oid, &work);
        return st != 0 ? st : skf_cr_release_all(&work);
    }
    tbs_status_t st = skf_cr_find_do(oid);
    if (st == TBS_ST_NOT_FOUND)
        return 0;
    if (st != 0)
        return st;
    uint32_t hold = 0;
    int rc = dt_crread(DO_SESSION_HOLD, &hold, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "DO_SESSION_HOLD", rc);
    // A DO carries one hold at a time. If session 7 holds it and session 9 comes here, the hold
    // stays with 7, the count is unchanged and the result is 0.
    if (hold != 0)
        return 0;
    rc = dt_crwrite(DO_SESSION_HOLD, &session, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRWRITE", "DO_SESSION_HOLD", rc);
    // The key is stored after the field has its value. The end of the session finds held DOs
    // through this key, so the field alone would not be enough.
    rc = dt_keystore(DO_SESSION_HOLD, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_KEYSTORE", "DO_SESSION_HOLD", rc);
    return 0;
}

// Makes the record of the first oid that names a DO the current owner of UNELEVATED_CR_SET;
// *cr its address.
tbs_status_t vob_ref_owner(const tbs_oid_t *oids, int count, db_address *cr)
{
    tbs_status_t st = TBS_ST_NOT_FOUND;
    // Only a missing DO moves the search on to the next oid; another error ends it and is
    // returned. With a count of 0 the result is TBS_ST_NOT_FOUND.
    for (int i = 0; i < count && st == TBS_ST_NOT_FOUND; ++i)
        st = skf_cr_find_do(&oids[i]);
    if (st != 0)
        return st;
    if ((st = skf_cr_owner_current(cr)) != 0)
        return st;
    int rc = dt_setor(UNELEVATED_CR_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "UNELEVATED_CR_SET from DO_OID_SET", rc);
    return 0;
}

// Walks UNELEVATED_CR_SET of the current owner to the member of uuid: 0 with it current,
// 1002 when there is none.
tbs_status_t find_vob_ref(const tbs_uuid_t *uuid)
{
    // The end of the set is the normal way out of this walk, also for an empty set. A match
    // returns at once, so that the member stays current for the caller to delete.
    int rc = 0;
    for (rc = dt_findfm(UNELEVATED_CR_SET, &view_db_task, SKF_DB_NO); rc == 0;
         rc = dt_findnm(UNELEVATED_CR_SET, &view_db_task, SKF_DB_NO)) {
        db_unelevated_ref ref;
        rc = dt_recread(&ref, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_UNELEVATED_REF", rc);
        if (memcmp(&ref.unelevated_vob_uuid, uuid, sizeof *uuid) == 0)
            return 0;
    }
    if (rc == DT_END_OF_SET)
        return TBS_ST_NOT_FOUND;
    return skf_ostra_err("D_FINDNM", "UNELEVATED_CR_SET", rc);
}

tbs_status_t add_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid)
{
    db_address cr = 0;
    tbs_status_t st = vob_ref_owner(oids, count, &cr);
    if (st != 0)
        return st;
    // Refusing a second reference for the same uuid keeps one member per VOB, so a single removal
    // is enough. CR_PARENT_REF_CNT takes no part in VOB references.
    st = find_vob_ref(uuid);
    if (st == 0)
        return TBS_ST_EEXIST;
    if (st != TBS_ST_NOT_FOUND)
        return st;
    db_unelevated_ref ref;
    ref.unelevated_vob_uuid = *uuid;
    int rc = dt_fillnew(DB_UNELEVATED_REF, &ref, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_UNELEVATED_REF", rc);
    // The owner is set from the saved address, and the connect then joins the newly stored
    // reference, which is the current record, to it.
    rc = dt_csoset(UNELEVATED_CR_SET, &cr, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOSET", "UNELEVATED_CR_SET", rc);
    rc = dt_connect(UNELEVATED_CR_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CONNECT", "UNELEVATED_CR_SET", rc);
    return 0;
}

tbs_status_t rm_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid)
{
    db_address cr = 0;
    tbs_status_t st = vob_ref_owner(oids, count, &cr);
    if (st != 0)
        return st;
    if ((st = find_vob_ref(uuid)) != 0)
        return st;
    int rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_UNELEVATED_REF", rc);
    rc = dt_csoset(UNELEVATED_CR_SET, &cr, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOSET", "UNELEVATED_CR_SET", rc);
    int64_t left = 0;
    rc = dt_members(UNELEVATED_CR_SET, &left, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_MEMBERS", "UNELEVATED_CR_SET", rc);
    // The last VOB reference keeps the record alive together with the count. A record with a count
    // of 3 is still deleted below once no VOB reference is left.
    if (left > 0)
        return 0;
    // skf_cr_discon_current works on the current record, which was the deleted reference, so the
    // DB_CR must be made current first.
    rc = dt_crset(&cr, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_CR", rc);
    skf_cr_work work;
    st = skf_cr_discon_current(&work, nullptr);
    return st != 0 ? st : skf_cr_release_all(&work);
}

void print_oid_failure(int msg, const tbs_oid_t *oid, tbs_status_t st)
{
    // The temporary that owns the text lives until the call has returned.
    skf_db_msg(IMSG_ERROR, msg, Skf_Oid_Text(oid).text,
               tbs_strerror(st));
}

}  // namespace

tbs_status_t skf_db_cr_add_ref(const tbs_oid_t *oid, tbs_oid_t *rep)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = skf_cr_add_ref(oid, rep);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        print_oid_failure(SKF_CAT_CR_ADD_REF, oid, st);
    return st;
}

tbs_status_t skf_db_cr_rm_ref(const tbs_oid_t *oid, uint32_t session)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    // The release moves the current record, so the caller's position is saved first and put back
    // at the end, also after a failure. If saving fails, no reference is touched.
    Skf_Saved_Currency saved;
    tbs_status_t st = saved.status() != 0 ? skf_ostra_err("D_RDCURR", "DO_OID", saved.status())
                                          : rm_ref(oid, session);
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        print_oid_failure(SKF_CAT_CR_RM_REF, oid, st);
    // A failed restore is reported by it and leaves the status as it is.
    saved.restore();
    return st;
}

// The caller must have made the DB_CR current. It is deleted whatever its count or VOB references,
// and the references it held are then released.
tbs_status_t skf_db_cr_discon(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    skf_cr_work work;
    db_address cr = 0;
    tbs_status_t st = skf_cr_discon_current(&work, &cr);
    if (st == 0)
        st = skf_cr_release_all(&work);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_DISCON,
                   static_cast<unsigned long>(cr), tbs_strerror(st));
    return st;
}

tbs_status_t skf_db_cr_add_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    // At least one oid is needed, since the failure message prints the first one, even when a
    // later oid led to the record.
    if (count <= 0)
        return TBS_ST_EINVAL;
    tbs_status_t st = add_vob_ref(oids, count, uuid);
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_EEXIST)
        print_oid_failure(SKF_CAT_CR_ADD_VOB_REF, &oids[0], st);
    return st;
}

tbs_status_t skf_db_cr_rm_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (count <= 0)
        return TBS_ST_EINVAL;
    tbs_status_t st = rm_vob_ref(oids, count, uuid);
    // TBS_ST_NOT_FOUND is returned without a message. It means either that no oid names a DO or
    // that the record has no reference from this VOB.
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        print_oid_failure(SKF_CAT_CR_RM_VOB_REF, &oids[0], st);
    return st;
}
