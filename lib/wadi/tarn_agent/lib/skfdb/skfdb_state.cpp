// The state file "tarn_db.state" beside the database: its one letter (whether the database files
// can be trusted), the process's copy of it, and the idle sync that sets m back to i once the
// writes have stopped for a while.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ct/dio.h"
#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"

// Keeps one state letter on disk and in db_state, both changed under skiff_ostra_mutex. A change
// reaches the file durably before the copy in memory follows, so db_state never runs ahead of the
// disk. Setting or reading m arms one idle callback, which either finds that writes went on and
// waits again, or syncs the database and sets i. The mutex is taken again by functions whose
// callers hold it already, so it must allow relocking by its owner. Closing drops both the stream
// and the waiting callback.
char db_state[3];
FILE *db_state_file;
rt_handle_t db_state_callback_pending;

static void skf_db_state_schedule(void)
{
    // A handle that is not null means a callback is waiting, so repeated changes to m never stack
    // a second one.
    if (rt_handle_is_null(db_state_callback_pending))
        db_state_callback_pending =
            rt_sched(skf_db_state_idle_callback, NULL, SKF_DB_IDLE_SECONDS);
}

// Writes the text at offset 0 and makes it durable; the letter none leaves the file empty.
// 0, or the errno of the first failure.
static int skf_db_state_write(const char *text)
{
    if (db_state_file == NULL)
        return EBADF;
    // The flush moves the text from the stdio buffer to the descriptor; without it the fsync below
    // would have nothing new to make durable.
    if (fseek(db_state_file, 0L, SEEK_SET) != 0 || fputs(text, db_state_file) < 0 ||
        fflush(db_state_file) != 0)
        return errno != 0 ? errno : EIO;
    int fd = fileno(db_state_file);
    // Empty text writes no byte, so the old letter would survive without the truncation. A letter
    // with its newline is two bytes each time and simply covers the last one.
    if (text[0] == '\0' && ftruncate(fd, 0) != 0)
        return errno;
    if (fsync(fd) != 0)
        return errno;
    return 0;
}

tbs_status_t skf_db_state_change(int letter)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    char text[3] = {0, 0, 0};
    if (letter != 0) {
        text[0] = (char)letter;
        text[1] = '\n';
    }
    // Cleared so that an old errno is not reported; a failure that sets none becomes EIO.
    errno = 0;
    int error = skf_db_state_write(text);
    if (error != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, SKF_DB_STATE_FILE, imsg_strerror(error));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    memcpy(db_state, text, sizeof db_state);
    if (letter == 'm')
        skf_db_state_schedule();
    return 0;
}

tbs_status_t skf_db_state_file_open(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    if (db_state_file == NULL) {
        db_state_file = fopen(SKF_DB_STATE_FILE, "r+");
        if (db_state_file == NULL && errno == ENOENT) {
            // "w+" empties a file, so it is used only once ENOENT has shown that there is none.
            db_state_file = fopen(SKF_DB_STATE_FILE, "w+");
            if (db_state_file != NULL)
                return skf_db_state_change('n') == 0 ? 0 : TBS_ST_VIEW_UNKNOWN_ERR;
        }
        if (db_state_file == NULL) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, SKF_DB_STATE_FILE, imsg_strerror(errno));
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
    }

    memset(db_state, 0, sizeof db_state);
    // With a buffer of three, fgets takes at most the letter and its newline: "m\n" gives 'm',
    // '\n', 0.
    if (fseek(db_state_file, 0L, SEEK_SET) != 0 ||
        fgets(db_state, (int)sizeof db_state, db_state_file) == NULL) {
        if (ferror(db_state_file))
            skf_db_msg(IMSG_ERROR, SKF_MSG_READ_FILE, SKF_DB_STATE_FILE, imsg_strerror(errno));
        clearerr(db_state_file);
        memset(db_state, 0, sizeof db_state);
        if (skf_db_state_change(0) != 0)
            return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (db_state[0] == 'm')
        skf_db_state_schedule();
    return 0;
}

tbs_status_t skf_db_state_vexa(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (db_state[0] != 'm')
        return 0;
    // The sync comes before the letter: i written first would vouch for files whose data might not
    // be on disk yet.
    int rc = dt_syncfiles(&view_db_task);
    if (rc != 0)
        return skf_ostra_err("D_SYNCFILES", SKF_DB_NAME, rc);
    return skf_db_state_change('i');
}

tbs_status_t skf_db_state_file_close(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    tbs_status_t result = 0;
    if (db_state_file != NULL) {
        if (fclose(db_state_file) != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, SKF_DB_STATE_FILE, imsg_strerror(errno));
            result = TBS_ST_VIEW_UNKNOWN_ERR;
        }
        db_state_file = NULL;
    }
    if (!rt_handle_is_null(db_state_callback_pending)) {
        rt_unsched(db_state_callback_pending);
        db_state_callback_pending = rt_handle_t{NULL, 0};
    }
    return result;
}

void skf_db_state_idle_callback(void *argument)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    (void)argument;
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);

    int modified = db_state_modified_flag;
    // This callback has fired, so its handle is cleared first; otherwise the schedule call below
    // would take it for a waiting one and do nothing.
    db_state_callback_pending = rt_handle_t{NULL, 0};
    if (!modified) {
        tbs_status_t status = skf_db_state_vexa();
        if (status == 0)
            return;
        skf_db_msg(IMSG_ERROR, SKF_MSG_OP_FAILED, "skf_db_state_vexa", tbs_strerror(status));
    }
    // A write sets the flag, one tick clears it and the next one syncs, so the sync comes one to
    // two intervals after the last write. A failed sync keeps m and is tried again at the next
    // tick.
    db_state_modified_flag = 0;
    skf_db_state_schedule();
}
