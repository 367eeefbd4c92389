// The end of a build session: each DO held for it (or for any session) gives up its hold, which
// releases the one reference the hold deferred.
#include "skfdb/skfdb_trace.h"
#include "skfdb_cr_int.h"

namespace {

// Makes the next held DO current: of session, or of any session when it is 0. 1002 when none.
tbs_status_t next_held(uint32_t session)
{
    int rc = 0;
    if (session != 0) {
        rc = dt_keyfind(DO_SESSION_HOLD, &session, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_NOT_FOUND)
            return skf_ostra_err("D_KEYFIND", "DO_SESSION_HOLD", rc);
    } else {
        rc = dt_keyfind(DO_SESSION_HOLD, nullptr, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_KEYFIND", "DO_SESSION_HOLD", rc);
        rc = dt_keynext(DO_SESSION_HOLD, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_NOT_FOUND)
            return skf_ostra_err("D_KEYNEXT", "DO_SESSION_HOLD", rc);
    }
    return rc == DT_NOT_FOUND ? TBS_ST_NOT_FOUND : 0;
}

tbs_status_t rm_build_session(uint32_t session)
{
    // Each round removes one hold, and the releases can delete other held DOs with their
    // records: the next hold is searched afresh every time.
    for (;;) {
        tbs_status_t st = next_held(session);
        if (st == TBS_ST_NOT_FOUND)
            return 0;
        if (st != 0)
            return st;
        db_do d;
        int rc = dt_recread(&d, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_DO", rc);
        rc = dt_keydel(DO_SESSION_HOLD, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_KEYDEL", "DO_SESSION_HOLD", rc);
        // Cleared, so that a later session can hold the DO again.
        uint32_t none = 0;
        rc = dt_crwrite(DO_SESSION_HOLD, &none, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRWRITE", "DO_SESSION_HOLD", rc);
        skf_cr_work work;
        st = skf_cr_release(&d.do_oid, &work);
        if (st == 0)
            st = skf_cr_release_all(&work);
        if (st != 0)
            return st;
    }
}

}  // namespace

tbs_status_t skf_db_cr_rm_build_session(uint32_t session)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = rm_build_session(session);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_RM_BUILD_SESSION,
                   static_cast<unsigned>(session), tbs_strerror(st));
    return st;
}
