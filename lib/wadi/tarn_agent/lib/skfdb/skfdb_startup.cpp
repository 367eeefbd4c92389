// Start-up of the view database: the state machine over the state letter and the marker
// ".new_db" that creates a new database, recovers one a crash left behind or reformats one of an
// older schema before opening it; the read transaction in which the scrubber is scheduled; the
// exit hook's registration; and the re-initialisation that closes and starts up again.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ks/pfm.h"
#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_startup.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_startup_int.h"

namespace {

bool exists(const char *path)
{
    struct stat status;
    return lstat(path, &status) == 0 || errno != ENOENT;
}

// A state file that is missing beside an existing database is made empty (no letter): the
// state file routine would make it n, and n empties the database.
tbs_status_t keep_existing_database(void)
{
    if (db_state_file != nullptr || exists(SKF_DB_STATE_FILE) || !exists(SKF_DB_DIR))
        return 0;
    int fd = open(SKF_DB_STATE_FILE, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CREATE_FILE, SKF_DB_STATE_FILE, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (fd >= 0)
        close(fd);
    return 0;
}

tbs_status_t remove_marker(void)
{
    if (unlink(SKF_DB_NEW_DB_MARKER) == 0 || errno == ENOENT)
        return 0;
    skf_db_msg(IMSG_ERROR, SKF_MSG_REMOVE, SKF_DB_NEW_DB_MARKER, imsg_strerror(errno));
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

// No letter: a new database only when the marker asks for one and there is none yet; *create
// tells whether start-up goes on as for n.
tbs_status_t take_marker(bool *create)
{
    *create = false;
    if (!exists(SKF_DB_NEW_DB_MARKER) || exists(SKF_DB_DIR))
        return 0;
    tbs_status_t st = remove_marker();
    if (st != 0)
        return st;
    *create = true;
    return skf_db_state_change('n');
}

// Letter n: the new database, left open with the letter m. A marker still there (the state file
// was missing, and made n) asks for what is done now: it goes first, so that it never asks
// again once the database holds data.
tbs_status_t create(int32_t *created)
{
    tbs_status_t st = remove_marker();
    if (st == 0)
        st = skf_db_init_schema();
    if (st == 0)
        st = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
    if (st == 0)
        st = skf_db_init_db();
    if (st != 0)
        return st;
    *created = 1;
    if ((st = skf_db_state_change('m')) != 0)
        return st;
    skf_db_msg(IMSG_INFO, SKF_MSG_DB_INITIALIZED);
    return 0;
}

// Letters r and d: the automatic recovery.
tbs_status_t recover(void)
{
    Skf_View_Path home;
    skf_db_msg(IMSG_WARNING, SKF_MSG_RECOVERY_NEEDED, home.text);
    tbs_status_t st = tarn_db_recover_db(0);
    if (st != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_RECOVERY_FAILED, home.text);
        return st;
    }
    skf_db_msg(IMSG_WARNING, SKF_MSG_RECOVERY_SUCCEEDED, home.text);
    return 0;
}

// The database opened (and reformatted when it is of an older schema and no recovery ran).
tbs_status_t open_for_service(bool recovered)
{
    tbs_status_t st = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
    if (st == TBS_ST_VIEW_NEEDS_REFORMAT && !recovered) {
        Skf_View_Path home;
        skf_db_msg(IMSG_WARNING, SKF_MSG_REFORMATTING, home.text);
        if (tarn_db_recover_db(1) != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_REFORMAT_FAILED, home.text);
            return TBS_ST_VIEW_NEEDS_REFORMAT;
        }
        st = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
    }
    if (st != 0)
        return st;
    tarn_db_rm_build_session(0);
    skf_db_msg(IMSG_INFO, SKF_MSG_DB_INITIALIZED);
    return 0;
}

}  // namespace

tbs_status_t tarn_db_init_int(int32_t *created)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *created = 0;
    tbs_status_t st = keep_existing_database();
    if (st == 0)
        st = skf_db_state_file_open();
    if (st != 0)
        return st;
    bool recovered = false;
    switch (db_state[0]) {
    case '\0': {
        bool make = false;
        if ((st = take_marker(&make)) != 0 || !make)
            return st;
        return create(created);
    }
    case 'n':
        return create(created);
    case 'm':
        if ((st = skf_db_state_change('r')) != 0)
            return st;
        [[fallthrough]];
    case 'r':
    case 'd':
        if ((st = recover()) != 0)
            return st;
        recovered = true;
        break;
    case 'i':
        break;
    default:
        skf_db_msg(IMSG_ERROR, SKF_MSG_UNEXPECTED_STATE, db_state[0]);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return open_for_service(recovered);
}

tbs_status_t tarn_db_init(int32_t *created)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { pfm_on_exit(tarn_db_on_exit, nullptr); });
    tbs_status_t st = tarn_db_init_int(created);
    // Start-up that leaves the database closed (no letter, no marker) has nothing to serve.
    if (st != 0 || !skf_db_open)
        return st;
    if ((st = skf_db_trans_start(0)) != 0)
        return st;
    tarn_db_sched_scrubber();
    return skf_db_trans_end(0);
}

tbs_status_t tarn_db_reset(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = skf_db_close_db();
    if (st != 0)
        return st;
    int32_t created = 0;
    return tarn_db_init_int(&created);
}
