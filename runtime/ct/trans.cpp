// Transactions of a task: begin, commit through the overflow file and the activity file,
// abort, and the journal's checkpoint settings.
//
// Commit order with option 0x2: every changed page and page-zero entry goes to the log, new
// pages to their own files (synced under 0x10), the log is completed and synced under 0x10,
// and a free activity-file entry is taken (a bounded wait). Only then comes the commit
// point: the log's name is written into the entry (synced under 0x10), the logged pages are
// copied into the database files, the cache is flushed and synced, and the name removed. A
// failure before the commit point leaves the transaction active; at or after it the process
// stops, and the next open replays the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ct/trans.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "key_int.h"
#include "lock_trans_int.h"
#include "overflow_int.h"
#include "path_int.h"
#include "taf_int.h"
#include "trace_int.h"
#include "trans_int.h"

void db_need_checkpoint()
{
    db_global.checkpoint_pending = 1;
}

static void checkpoint_if_pending()
{
    if (db_global.checkpoint_pending) {
        db_global.checkpoint_pending = 0;
        lmc_checkpoint();
    }
}

int dt_trbegin(const char *id, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 144, "");
    if (db_global.open_mode == DT_MODE_CLOSED)
        return dberr_code(DT_E_NOT_OPEN, 145, "");
    // An empty id would leave the transaction looking inactive.
    if (id == nullptr || id[0] == '\0')
        return dberr_code(DT_E_NO_TRANSACTION_ID, 146, "");
    if (dio_in_transaction())
        return dberr_code(DT_E_IN_TRANSACTION, 147, "");
    if (dio_flush() != 0 || taf_open() != 0 || tjf_begin() != 0 || o_init() != 0)
        return db_status;
    vpathcpy(db_global.trans_id, id, DT_TRANS_ID_CAP);
    return db_status = 0;
}

// A failure at or after the commit point: the only safe state is the one on disk, with the
// log listed in the activity file for the next open.
[[noreturn]] static void commit_failed(int status, int msg, const char *step)
{
    dberr_code(status, msg, "Trend, %s failed %s\n", step, db_global.trans_id);
    dberr_code(status, 549, "*** db_NEMBA error during commit, exiting");
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(EXIT_FAILURE);
}

static int commit_through_log()
{
    const char *id = db_global.trans_id;
    if (dio_flush() != 0) {
        std::fprintf(stderr, "Trend, dio_flush failed %s\n", id);
        return db_status;
    }
    if (dio_sync_written(0) != 0)
        return db_status;
    if (o_flush() != 0) {
        std::fprintf(stderr, "Trend, o_flush failed %s\n", id);
        return db_status;
    }
    if (tjf_save_files() != 0)
        return db_status;
    // Intent locks become write locks: nobody reads what the commit writes.
    if (lm_commit_upgrade() != 0)
        return db_status;
    // The wait for a free entry ends before the commit point.
    if (taf_access(1) != 0)
        return db_status;

    trcommit = 1;
    int status;
    if (db_global.lockmgr_used &&
        (status = lmc_trcommit(db_global.lm_user, db_global.overflow_dir)) != 0)
        commit_failed(status, 513, "lmc_trcommit");
    status = taf_put(db_global.overflow_dir);
    int released = taf_release();
    if (status == 0)
        status = released;
    if (status != 0)
        commit_failed(status, 672, "taf_add");
    if ((status = tjf_commit()) != 0)
        commit_failed(status, 673, "tjf_commit");
    if (o_in_use() && (status = o_update()) != 0)
        commit_failed(status, 674, "o_update");
    if ((status = dio_flush()) != 0)
        commit_failed(status, 675, "dio_flush(2)");
    if ((status = taf_del(db_global.overflow_dir)) != 0)
        commit_failed(status, 676, "taf_del");
    if (db_global.lockmgr_used && (status = lmc_trend(db_global.lm_user)) != 0)
        commit_failed(status, 514, "lmc_trend");
    return 0;
}

static int commit_direct()
{
    const char *id = db_global.trans_id;
    // Written straight to the files: readers must be kept out of them first.
    if (lm_commit_upgrade() != 0)
        return db_status;
    if (o_in_use() && o_update() != 0)
        return dberr_code(db_status, 677, "Trend, o_update failed %s\n", id);
    if (dio_flush() != 0)
        return dberr_code(db_status, 678, "Trend, dio_flush(2) failed %s\n", id);
    return 0;
}

int dt_trend(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (!dio_in_transaction())
        return dberr_code(DT_E_NO_TRANSACTION, 148, "");
    checkpoint_if_pending();
    if (trlog_flag)
        d_trmark();
    int status = (db_global.options & DT_OPT_OVERFLOW) ? commit_through_log() : commit_direct();
    if (status != 0)
        return db_status = status;
    trcommit = 0;
    if (trlog_flag)
        d_trbound();
    db_global.trans_id[0] = '\0';
    status = o_init();
    int locks = lm_commit_end();
    return db_status = status != 0 ? status : locks;
}

int dt_trabort(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    checkpoint_if_pending();
    if (!dio_in_transaction())
        return dberr_code(DT_E_NO_TRANSACTION, 151, "");
    tjf_abort();
    lm_abort();
    db_global.trans_id[0] = '\0';
    int status = o_init();
    dio_pzclr();
    lmc_freeall();
    dio_clear();
    dio_ixclear();
    // The key files are as they were: paths into the transaction's nodes are rebuilt on use.
    key_reset(db_global.file_count);
    return db_status = status;
}

int dt_settjfsize(long size, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED)
        return dberr_code(DT_E_NOT_OPEN, 158, "");
    return db_status = tjf_set_checkpoint_limit(size);
}
