// The check of the configuration records: every record whose reference count is 0 or below or
// that has no VOB reference left is deleted, with what it holds.
#include <vector>

#include "skfdb/skfdb_trace.h"
#include "skfdb_cr_int.h"

namespace {

tbs_status_t fsck_crs(void)
{
    // The records are listed first: deleting one releases references that may delete others.
    std::vector<db_address> crs;
    int rc = 0;
    for (rc = dt_recfrst(DB_CR, &view_db_task, SKF_DB_NO); rc == 0;
         rc = dt_recnext(&view_db_task, SKF_DB_NO)) {
        db_address dba = 0;
        if ((rc = dt_crget(&dba, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", "DB_CR", rc);
        crs.push_back(dba);
    }
    if (rc != DT_NOT_FOUND)
        return skf_ostra_err("D_RECNEXT", "DB_CR", rc);
    for (db_address dba : crs) {
        tbs_status_t st = skf_base_current(dba, DB_CR, "DB_CR");
        if (st == TBS_ST_ESTALE)
            continue;   // deleted with an earlier one
        if (st != 0)
            return st;
        int32_t count = 0;
        rc = dt_crread(CR_PARENT_REF_CNT, &count, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", "CR_PARENT_REF_CNT", rc);
        rc = dt_setor(UNELEVATED_CR_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_SETOR", "UNELEVATED_CR_SET", rc);
        int64_t vobs = 0;
        rc = dt_members(UNELEVATED_CR_SET, &vobs, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_MEMBERS", "UNELEVATED_CR_SET", rc);
        if (count > 0 && vobs > 0)
            continue;
        rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRSET", "DB_CR", rc);
        skf_cr_work work;
        st = skf_cr_discon_current(&work, nullptr);
        if (st == 0)
            st = skf_cr_release_all(&work);
        if (st != 0)
            return st;
    }
    return 0;
}

}  // namespace

tbs_status_t skf_db_fsck_crs(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = fsck_crs();
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_FSCK_CRS, tbs_strerror(st));
    return st;
}
