// Read and write transactions of the view database: one at a time per process under
// skiff_ostra_mutex, with raises held off from start to end, the state kept process-wide and per
// thread, and the state letter consulted (and set to m by a write start in i).
#include "ct/dio.h"
#include "ct/trans.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_trace.h"

int32_t skf_ostra_db_trans_state = DB_TRANS_NULL;
int db_state_modified_flag;

// The status a start gives while no database is open, from the last open attempt.
static tbs_status_t skf_db_closed_status(void)
{
    tbs_status_t last = skf_db_open_fail_st;
    if (last == 0 || last == TBS_ST_NOT_FOUND)
        return db_state[0] == 'd' ? TBS_ST_VIEW_NEEDS_REFORMAT : TBS_ST_VIEW_UNKNOWN_ERR;
    if (last == TBS_ST_VIEW_NEEDS_REFORMAT)
        return TBS_ST_VIEW_NEEDS_REFORMAT;
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

static tbs_status_t skf_db_trans_fail(tbs_status_t status)
{
    kvthread_mutex_unlock(&skiff_ostra_mutex);
    pfm_enable();
    return status;
}

tbs_status_t skf_db_trans_start_int(int write_flag, int check_flag)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skiff_ostra_tls_t *tls = skiff_ostra_tls_get();
    kvthread_mutex_lock(&skiff_ostra_mutex);
    PFM_ASSERT(skf_ostra_db_trans_state == DB_TRANS_NULL);
    PFM_ASSERT(tls->tls_db_trans_state == DB_TRANS_NULL);

    if (!skf_db_open) {
        tbs_status_t status = skf_db_closed_status();
        kvthread_mutex_unlock(&skiff_ostra_mutex);
        return status;
    }
    pfm_inhibit();

    if (check_flag) {
        switch (db_state[0]) {
        case '\0':
        case 'd':
        case 'r':
            if (write_flag)
                return skf_db_trans_fail(TBS_ST_VIEW_NEEDS_RECOVERY);
            break;
        case 'i':
            if (write_flag) {
                tbs_status_t status = skf_db_state_change('m');
                if (status != 0)
                    return skf_db_trans_fail(status);
            }
            break;
        case 'm':
            break;
        default:
            return skf_db_trans_fail(TBS_ST_VIEW_UNKNOWN_ERR);
        }
    }

    if (write_flag) {
        db_state_modified_flag = 1;
        int rc = dt_trbegin("tid", &view_db_task);
        if (rc != 0) {
            skf_ostra_err("D_TRBEGIN", "", rc);
            return skf_db_trans_fail(TBS_ST_VIEW_UNKNOWN_ERR);
        }
        skf_ostra_db_trans_state = DB_TRANS_WRITE;
        tls->tls_db_trans_state = DB_TRANS_WRITE;
    } else {
        skf_ostra_db_trans_state = DB_TRANS_READ;
        tls->tls_db_trans_state = DB_TRANS_READ;
    }
    return 0;
}

tbs_status_t skf_db_trans_start(int write_flag)
{
    return skf_db_trans_start_int(write_flag, 1);
}

// Both states back to none, the mutex and the inhibit released (a raise that waited acts here).
static void skf_db_trans_finish(skiff_ostra_tls_t *tls)
{
    skf_ostra_db_trans_state = DB_TRANS_NULL;
    tls->tls_db_trans_state = DB_TRANS_NULL;
    kvthread_mutex_unlock(&skiff_ostra_mutex);
    pfm_enable();
}

tbs_status_t skf_db_trans_end(int write_flag)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skiff_ostra_tls_t *tls = skiff_ostra_tls_get();
    tbs_status_t result = 0;
    if (write_flag) {
        PFM_ASSERT(skf_ostra_db_trans_state == DB_TRANS_WRITE);
        PFM_ASSERT(tls->tls_db_trans_state == DB_TRANS_WRITE);
        int rc = dt_trend(&view_db_task);
        if (rc != 0) {
            skf_ostra_err("D_TREND", "", rc);
            rc = dt_trabort(&view_db_task);
            if (rc != 0)
                skf_ostra_err("D_TRABORT", "", rc);
            result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
    } else {
        PFM_ASSERT(skf_ostra_db_trans_state == DB_TRANS_READ);
    }
    skf_db_trans_finish(tls);
    return result;
}

tbs_status_t skf_db_trans_abort(int write_flag)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skiff_ostra_tls_t *tls = skiff_ostra_tls_get();
    tbs_status_t result = 0;
    if (write_flag) {
        // A rollback or a flush that fails leaves the files in doubt: the caller must know.
        int rc = dt_trabort(&view_db_task);
        if (rc != 0) {
            skf_ostra_err("D_TRABORT", "", rc);
            result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
        rc = dt_syncfiles(&view_db_task);
        if (rc != 0) {
            skf_ostra_err("D_SYNCFILES", SKF_DB_NAME, rc);
            result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
    } else {
        PFM_ASSERT(skf_ostra_db_trans_state == DB_TRANS_READ);
        PFM_ASSERT(tls->tls_db_trans_state == DB_TRANS_READ);
    }
    skf_db_trans_finish(tls);
    return result;
}

void skf_db_trans_read_check(void)
{
    // Called for every record the layer reads: the thread's block is looked up once (it stays
    // the thread's until the thread ends).
    static thread_local skiff_ostra_tls_t *tls = nullptr;
    if (tls == nullptr)
        tls = skiff_ostra_tls_get();
    PFM_ASSERT(tls->tls_db_trans_state != DB_TRANS_NULL);
}

void skf_db_trans_write_check(void)
{
    skiff_ostra_tls_t *tls = skiff_ostra_tls_get();
    PFM_ASSERT(tls->tls_db_trans_state == DB_TRANS_WRITE);
}
