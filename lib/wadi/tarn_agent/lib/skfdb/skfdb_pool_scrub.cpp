// The stranded-container scrubber: a timer of the event loop that, every 60 seconds while
// stranded inodes remain, retries the removal of their containers, deletes the inodes whose
// containers went, and gives up (leaving the file) on those whose day has passed.
#include <string.h>

#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

rt_handle_t tarn_db_container_deletion_callback_pending = {nullptr, 0};
tbs_oid_t tarn_db_stranded_container_starting_inode;

namespace {

bool is_null(const tbs_oid_t &oid)
{
    return tbs_oid_eq(&oid, &TBS_OID_NULL) != 0;
}

void schedule(void)
{
    tarn_db_container_deletion_callback_pending =
        rt_sched(tarn_db_remove_stranded_containers_callback, nullptr, SKF_POOL_SCRUB_SECONDS);
}

void report_failure(void)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_SCRUB_FAILED);
}

// Whether the deadline stored in the stranded inode's creation time lies after now.
bool deadline_ahead(const tbs_fstat_db_t &fstat, const struct timeval &now)
{
    if (fstat.xtime.tv_sec != now.tv_sec)
        return fstat.xtime.tv_sec > now.tv_sec;
    return fstat.xtime.tv_usec > now.tv_usec;
}

// One stranded inode: its container removed and the inode with it, or kept for a later run
// (*again), or given up after its deadline. 0, or the status that stops the run.
tbs_status_t scrub_one(tbs_dbid_t dbid, const struct timeval &now, bool *again)
{
    char text[TBS_PATH_SIZE];
    tbs_status_t st = skf_db_inode_read_text(dbid, text, sizeof text);
    if (st != 0)
        return st;
    if (text[0] != '\0' && tarn_storage_remove(text) == TBS_ST_EACCES) {
        tbs_fstat_db_t fstat;
        st = skf_db_inode_read(dbid, nullptr, nullptr, &fstat, nullptr, nullptr);
        if (st != 0)
            return st;
        if (deadline_ahead(fstat, now)) {
            *again = true;
            return 0;
        }
        char path[TBS_PATH_SIZE];
        if (!skf_pool_join(path, text))
            snprintf(path, sizeof path, "%s", text);
        skf_db_msg(IMSG_WARNING, SKF_MSG_UNLINK_FILE, path, imsg_strerror(EACCES));
    }
    return skf_db_inode_delete(dbid, 0) != 0 ? TBS_ST_VIEW_UNKNOWN_ERR : 0;
}

// One run inside its write transaction: 0, or the status of the step that failed.
tbs_status_t scrub(bool *again)
{
    tbs_dbid_t dbids[SKF_POOL_SCRUB_BATCH];
    int count = 0;
    tbs_status_t st = skf_db_inode_inventory(0, &tarn_db_stranded_container_starting_inode, dbids,
                                             SKF_POOL_SCRUB_BATCH, &count, 1);
    if (st != 0) {
        *again = true;
        return st;
    }
    if (count == SKF_POOL_SCRUB_BATCH) {
        st = skf_db_inode_read(dbids[count - 1], nullptr,
                               &tarn_db_stranded_container_starting_inode, nullptr, nullptr,
                               nullptr);
        if (st != 0) {
            *again = true;
            return st;
        }
        *again = true;
    } else {
        *again = !is_null(tarn_db_stranded_container_starting_inode);
        tarn_db_stranded_container_starting_inode = TBS_OID_NULL;
    }
    struct timeval now;
    date_get_timeval(&now);
    for (int i = 0; i < count; ++i) {
        st = scrub_one(dbids[i], now, again);
        if (st != 0)
            break;
    }
    return st;
}

}  // namespace

void tarn_db_sched_scrubber(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    if (rt_handle_is_null(tarn_db_container_deletion_callback_pending))
        schedule();
}

void tarn_db_remove_stranded_containers_callback(void *argument)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)argument;
    if (skf_db_trans_start(1) != 0) {
        tarn_db_container_deletion_callback_pending = rt_handle_t{nullptr, 0};
        report_failure();
        return;
    }
    tarn_db_container_deletion_callback_pending = rt_handle_t{nullptr, 0};
    bool again = false;
    tbs_status_t st = scrub(&again);
    if (again)
        schedule();
    skf_db_trans_end(1);
    if (st != 0)
        report_failure();
}
