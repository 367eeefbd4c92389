// The process's hold on its view database: the engine task, the open state and the status of the
// last open, the schema-version check, the page-cache size, the configuration-record file's
// descriptor, re-initialisation of a fresh database, and the close.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ct/dio.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ks/evutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_open_seam.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_open_int.h"
#include "skfdb_view_file_int.h"
#include "tbs/fstat.h"
#include "tbs/product.h"

// Opening, checking, re-initialising and closing the view database all work on one process-wide
// engine task and one open flag. An open compares the schema file's number first, then starts the
// engine with a page count that may shrink, compares the dictionary with the code's record
// layouts, and last opens the configuration-record file. Open and close hold skiff_ostra_mutex
// while they change this state. Re-initialisation works on a task and a file descriptor that are
// already open, so it has to come after a successful open.
dt_task view_db_task;
int skf_db_open;
tbs_status_t skf_db_open_fail_st;
// Negative means not open; both the open and the close test for that, so 0 counts as a valid
// descriptor.
int db_cr_file_fd = -1;

static const char skf_db_cr_path[] = SKF_DB_STORAGE_DIR "/" SKF_DB_CR_FILE;

static int skf_db_dt_open(int, const char *name, const char *mode, dt_task *task)
{
    return dt_open(name, mode, task);
}

// The engine open goes through this pointer, so it can be replaced; the default ignores the page
// count, which d_setpages has already been given.
skf_db_engine_open_fn skf_db_engine_open = skf_db_dt_open;

// The environment value wins over default_pages only when it starts with a number, and it is then
// clamped to the allowed range: "0" or "-5" gives at most SKF_DB_MIN_PAGES. The default is
// returned without clamping.
int skf_db_cache_pages(int default_pages)
{
    char value[64];
    int pages;
    if (getenv_safe(SKF_DB_CACHE_SIZE_ENV, value, (int)sizeof value, NULL) == NULL ||
        sscanf(value, "%d", &pages) != 1)
        return default_pages;
    if (pages < SKF_DB_MIN_PAGES)
        return SKF_DB_MIN_PAGES;
    if (pages > SKF_DB_MAX_PAGES)
        return SKF_DB_MAX_PAGES;
    return pages;
}

tbs_status_t skf_db_read_schema(int *version)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    char path[1024];
    if (strutl_concat(path, sizeof path, 3, SKF_DB_DIR, "/", SKF_DB_SCHEMA_FILE) != 0) {
        skf_db_int_error(__LINE__, SKF_MSG_STRING_TOO_SMALL);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        // errno is saved before the message calls, which could change it, so that the message and
        // the returned status describe the same failure.
        int error = errno;
        skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, path, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    // fscanf need not set errno when the text does not match, so an old value left here would be
    // reported as the cause.
    errno = 0;
    if (fscanf(file, "%d", version) != 1) {
        // Text that is not a number leaves errno clear: say what is wrong with it.
        int error = errno != 0 ? errno : EINVAL;
        skf_db_msg(IMSG_ERROR, SKF_MSG_READ_FILE, path, imsg_strerror(error));
        fclose(file);
        return TBS_ST_ERR;
    }
    if (fclose(file) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CLOSE_FILE, path, imsg_strerror(errno));
        return TBS_ST_ERR;
    }
    return 0;
}

tbs_status_t skf_db_mkdb_dir(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    struct stat status;
    if (stat(SKF_DB_DIR, &status) == 0)
        return 0;
    // Only a missing directory leads on to mkdir; another stat failure, such as a denied search of
    // a parent, is reported as it is.
    if (errno != ENOENT) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, SKF_DB_DIR, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (mkdir(SKF_DB_DIR, 0777) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CREATE_DIR, SKF_DB_DIR, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

tbs_status_t skf_db_get_mtime(long *seconds)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_fstat_db_t status;
    int error = 0;
    if (tbs_get_fstat_db(SKF_DB_STATE_FILE, 1, &status, &error) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, SKF_DB_STATE_FILE, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    *seconds = (long)status.mtime.tv_sec;
    return 0;
}

// The engine side of the open: task, working directory, cache size and the open itself, with
// fewer pages while the engine runs out of memory. Each attempt starts on a fresh task (a
// refused open may leave its cache behind, which would refuse the next page count), and on
// failure the task is released, so that a later open starts from nothing.
static tbs_status_t skf_db_open_engine(int pages)
{
    for (;;) {
        int rc = dt_opentask(&view_db_task);
        if (rc != 0) {
            view_db_task = NULL;
            return skf_ostra_err("D_OPENTASK", SKF_DB_NAME, rc);
        }
        const char *operation = "D_DBWDIR";
        rc = dt_dbwdir(SKF_DB_DIR, &view_db_task);
        if (rc == 0) {
            operation = "D_SETPAGES";
            // The two arguments add up to pages: the overflow and index share is taken out of the
            // total, not added to it.
            rc = d_setpages(pages - SKF_DB_OVERFLOW_INDEX_PAGES, SKF_DB_OVERFLOW_INDEX_PAGES);
        }
        if (rc == 0) {
            operation = "D_OPEN";
            rc = skf_db_engine_open(pages, SKF_DB_NAME, "o", &view_db_task);
        }
        if (rc == 0)
            return 0;
        // Only an out-of-memory result is tried again, and only while the halved count stays at or
        // above the minimum. With a minimum of 30, for example, 200 pages would go to 100 and then
        // 50, and a failure at 50 would be final, since 25 is too few.
        bool retry = rc == DT_E_NO_MEMORY && (pages >> 1) >= SKF_DB_MIN_PAGES;
        // Only the final failure is reported, under the name of the step that failed, and before
        // the task is closed; attempts that will be repeated stay silent.
        tbs_status_t status = retry ? 0 : skf_ostra_err(operation, SKF_DB_NAME, rc);
        dt_closetask(&view_db_task);
        view_db_task = NULL;
        if (!retry)
            return status;
        pages >>= 1;
    }
}

// The record layouts of the code against the loaded dictionary: as many record types, each
// with the data length of its struct. A dictionary of another schema would have every record
// operation read and write the wrong bytes, so it is refused.
static tbs_status_t skf_db_check_layout(void)
{
    int count = 0;
    int rc = dt_reccount(&count, &view_db_task, -1);
    if (rc != 0)
        return skf_ostra_err("D_RECCOUNT", SKF_DB_NAME, rc);
    if (count != SKF_DB_RECORD_TYPES) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_DICT_RECORD_TYPES, count, SKF_DB_RECORD_TYPES);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    for (int i = 0; i < SKF_DB_RECORD_TYPES; i++) {
        int length = 0;
        // Record types are numbered consecutively from DB_VOB, and skf_db_record_lengths must list
        // the struct lengths in that same order. A record type added to the schema needs its entry
        // at the matching position.
        rc = dt_reclen(DB_VOB + i, &length, &view_db_task, -1);
        if (rc != 0)
            return skf_ostra_err("D_RECLEN", SKF_DB_NAME, rc);
        if (length != skf_db_record_lengths[i]) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_DICT_RECORD_LENGTH, DB_VOB + i, length,
                       (int)skf_db_record_lengths[i]);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }
    return 0;
}

// Calling this on an open database skips the engine work and only opens the configuration-record
// file if its descriptor is missing. quiet_flag silences just the wrong-version message; the
// status is returned either way.
tbs_status_t skf_db_open_db(int quiet_flag, int pages)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    pages = skf_db_cache_pages(pages);
    // Taken before skf_db_open is tested, so that two threads cannot both find the database closed
    // and open it.
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    tbs_status_t result = 0;
    if (!skf_db_open) {
        int version = 0;
        result = skf_db_read_schema(&version);
        // The version must match exactly, newer or older, and is compared before the engine
        // touches the database.
        if (result == 0 && version != SKF_DB_SCHEMA_VERSION) {
            if (!quiet_flag)
                skf_db_msg(IMSG_ERROR, SKF_MSG_WRONG_SCHEMA, version, SKF_DB_SCHEMA_VERSION);
            result = TBS_ST_VIEW_NEEDS_REFORMAT;
        }
        if (result == 0)
            result = skf_db_open_engine(pages);
        if (result == 0) {
            result = skf_db_check_layout();
            if (result != 0) {
                // The engine is already open here and skf_db_open is still 0, so skf_db_close_db
                // would not release it; it has to be undone on the spot.
                dt_close(&view_db_task);
                dt_closetask(&view_db_task);
                view_db_task = NULL;
            }
        }
        if (result == 0) {
            // Only the variable's presence counts, so even an empty value or "0" switches the
            // options.
            if (getenv(SKF_DB_ZFS_ENV) != NULL) {
                dt_off_opt(2, &view_db_task);
                dt_on_opt(0x10, &view_db_task);
            }
            skf_db_open = 1;
        }
    }
    // If this open fails, the engine stays open with skf_db_open at 1, and the next call tries
    // only this file again.
    if (result == 0 && db_cr_file_fd < 0) {
        // Neither ".s" nor the file is followed when it is a symbolic link.
        db_cr_file_fd = skf_db_view_open(skf_db_cr_path, O_RDWR | O_CREAT, 0600);
        if (db_cr_file_fd < 0) {
            skf_db_view_open_failed(skf_db_cr_path, errno);
            result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }
    // Written on success too, so it describes the latest open and not the latest failure.
    skf_db_open_fail_st = result;
    return result;
}

// Every step runs even when an earlier one failed, and result keeps the first failure. Closing
// what is not open does nothing and returns 0.
tbs_status_t skf_db_close_db(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    tbs_status_t result = 0;
    if (skf_db_open) {
        tbs_status_t status = 0;
        if (db_state[0] == 'm')
            status = skf_db_state_vexa();
        if (result == 0)
            result = status;
        // The state steps come before dt_close, while the database is still open.
        status = skf_db_state_file_close();
        if (result == 0)
            result = status;
        int rc = dt_close(&view_db_task);
        if (rc != 0) {
            status = skf_ostra_err("D_CLOSE", SKF_DB_NAME, rc);
            if (result == 0)
                result = status;
        }
        rc = dt_closetask(&view_db_task);
        if (rc != 0) {
            status = skf_ostra_err("D_CLOSETASK", SKF_DB_NAME, rc);
            if (result == 0)
                result = status;
        } else {
            view_db_task = NULL;
        }
        // Cleared even after a failed step, so a later open goes through the engine again.
        skf_db_open = 0;
    }
    if (db_cr_file_fd >= 0) {
        if (close(db_cr_file_fd) != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_CLOSE_FILE, SKF_DB_CR_FILE, imsg_strerror(errno));
            if (result == 0)
                result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
        // Reset even when close fails, so the descriptor is not closed a second time and the next
        // open gets a new one.
        db_cr_file_fd = -1;
    }
    skf_db_open_fail_st = 0;
    return result;
}

tbs_status_t skf_db_init_db(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The same task is used throughout: the data is initialised, the free records are set up, and
    // the database is then closed and opened again without a new dt_opentask. The first failure
    // ends the sequence.
    int rc = dt_initialize(&view_db_task, -1);
    if (rc != 0)
        return skf_ostra_err("D_INIT", SKF_DB_NAME, rc);
    tbs_status_t status = skf_db_cr_init_free();
    if (status != 0)
        return status;
    rc = dt_close(&view_db_task);
    if (rc != 0)
        return skf_ostra_err("D_CLOSE", SKF_DB_NAME, rc);
    // The directory is named again before dt_open, in the same order as in skf_db_open_engine.
    rc = dt_dbwdir(SKF_DB_DIR, &view_db_task);
    if (rc != 0)
        return skf_ostra_err("D_DBWDIR", SKF_DB_NAME, rc);
    rc = dt_open(SKF_DB_NAME, "o", &view_db_task);
    if (rc != 0)
        return skf_ostra_err("D_OPEN", SKF_DB_NAME, rc);
    // Emptied last, so a failure in an earlier step leaves the file's contents alone. The
    // descriptor stays open for further use.
    if (ftruncate(db_cr_file_fd, 0) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CREATE_FILE, SKF_DB_CR_FILE, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}
