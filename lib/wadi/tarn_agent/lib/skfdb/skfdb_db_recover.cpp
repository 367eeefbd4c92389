// Recovery and reformatting of the view database (a dump with the dumper of its own schema
// version, a load into a fresh database of the current one, the consistency checks, and only then
// the old database removed), and the agent's recover, dump and load requests.
#include <errno.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_fsck.h"
#include "skfdb/skfdb_load.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_startup.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_service_int.h"
#include "skfdb_startup_int.h"

namespace {

bool database_missing(void)
{
    struct stat status;
    return lstat(SKF_DB_DIR, &status) != 0 && errno == ENOENT;
}

// The dump step of a recovery: the database dumped and moved aside (its new name in moved),
// leaving the letter d. Where "db" is gone already but a whole dump is there, a recovery was
// stopped between the rename and the letter: the dump is the view's data and the letter d
// is set for it.
tbs_status_t dump(char *moved, size_t size)
{
    if (!database_missing())
        return skf_db_dump_db(moved, size);
    tbs_status_t st = skf_db_dump_complete();
    return st != 0 ? st : skf_db_state_change('d');
}

// The dump loaded into a fresh database and the checks that follow a load: consistency pass 1
// and pass 2, then the configuration-record file against the database in a write transaction
// of its own. The first failure.
tbs_status_t load_and_check(void)
{
    tbs_status_t st = skf_db_load_db();
    if (st == 0)
        st = fsck_pass_1();
    if (st == 0)
        st = fsck_pass_2();
    if (st == 0)
        st = tarn_db_in_trans(TARN_DB_WRITE, [] { return skf_db_fsck_crs(); });
    return st;
}

tbs_status_t recover(int force)
{
    tbs_status_t st = 0;
    int letter = db_state[0];
    if (letter == 'm') {
        // Written since the last sync: by this process (synced now), or by one that is gone.
        if (!skf_db_open) {
            letter = 'r';
        } else {
            if ((st = skf_db_state_vexa()) != 0)
                return st;
            letter = 'i';
        }
    }
    if (letter == 'i' || letter == 'n') {
        if (!force)
            return TBS_ST_DIR_NOT_SELECTED;
        letter = '\0';
    }
    char moved[TBS_PATH_SIZE] = "";
    if (letter == '\0' || letter == 'r') {
        if ((st = dump(moved, sizeof moved)) != 0)
            return st;
        letter = 'd';
    }
    if (letter != 'd') {
        skf_db_int_error(__LINE__, SKF_MSG_UNEXPECTED_STATE, letter);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    // The letter stays d and the old database where it was moved until the new one is loaded
    // and checked: a crash meanwhile has the next start-up load the dump again.
    if ((st = load_and_check()) != 0)
        return st;
    if (moved[0] == '\0')
        return 0;
    if ((st = skf_db_state_change('m')) != 0)
        return st;
    fileutl_rm(moved, FILEUTL_WALK_DESCEND);
    return 0;
}

// Whether a forced load can replace the current database: a whole dump must be there (1052
// quietly when there is no dump at all). The current database is then moved aside with the
// letter d, so that it is kept and a load that fails is loaded again later.
tbs_status_t prepare_forced_load(void)
{
    struct stat status;
    if (lstat(SKF_DB_DUMP_FILE, &status) != 0 && errno == ENOENT)
        return TBS_ST_ENOENT;
    tbs_status_t st = skf_db_dump_complete();
    if (st != 0)
        return st;
    char moved[TBS_PATH_SIZE];
    return skf_db_set_aside(moved, sizeof moved);
}

}  // namespace

tbs_status_t tarn_db_recover_db(int force)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // No other thread's transaction runs from the dump to the end of the checks.
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);
    return recover(force);
}

tbs_status_t tarn_db_recover(struct tarn_server_handle *handle, int force)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    cache_flush();
    skf_db_state_file_open();
    return tarn_db_recover_db(force);
}

tbs_status_t tarn_db_dump(struct tarn_server_handle *handle, int force)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    skf_db_state_file_open();
    if (db_state[0] == 'd')
        return TBS_ST_EEXIST;
    if (!force) {
        int version = 0;
        if (skf_db_read_schema(&version) != 0)
            return TBS_ST_VIEW_UNKNOWN_ERR;
        if (version == SKF_DB_SCHEMA_VERSION)
            return TBS_ST_DIR_NOT_SELECTED;
    }
    char moved[TBS_PATH_SIZE];
    tbs_status_t st = skf_db_dump_db(moved, sizeof moved);
    if (st != 0)
        return st;
    Skf_View_Path home;
    skf_db_msg(IMSG_WARNING, SKF_MSG_DUMP_SUCCEEDED, home.text, moved);
    return 0;
}

tbs_status_t tarn_db_load(struct tarn_server_handle *handle, int force)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)handle;
    cache_flush();
    skf_db_state_file_open();
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);
    tbs_status_t st = 0;
    if (db_state[0] != 'd') {
        if (!force)
            return TBS_ST_ENOENT;
        if ((st = prepare_forced_load()) != 0)
            return st;
    }
    if ((st = load_and_check()) != 0)
        return st;
    Skf_View_Path home;
    skf_db_msg(IMSG_WARNING, SKF_MSG_LOAD_SUCCEEDED, home.text);
    return 0;
}
