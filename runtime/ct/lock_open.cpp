// The lock manager's part in open and close: the login at the first open, the registration
// of each open's new files (with the recovery the lock manager asks the opener to make), the
// undoing of both when the open fails, and at close the freeing of the closed files' locks,
// their deregistration and, after the last database, the logout.
#include "lock_client_int.h"
#include "lock_tables_int.h"
#include "lock_trans_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ct/dt.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "journal_int.h"
#include "key_int.h"
#include "memory_int.h"
#include "taf_int.h"
#include "task_int.h"

namespace {

int64_t monotonic_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Open-time recovery after a roll-forward of the journal: the activity file's names are
// done with and go.
int roll_forward()
{
    int status = tjf_roll_forward(1);
    if (status == 0)
        status = taf_open();
    if (status == 0 && taf_access(0) == 0) {
        status = taf_release();
        for (int i = 0; status == 0 && i < TAF_ENTRIES; i++) {
            if (taf_files[i][0] == '\0')
                continue;
            char name[TAF_NAME_CAP];
            std::memcpy(name, taf_files[i], sizeof name);
            status = taf_del(name);
        }
    }
    if (status == 0) {
        int code = lmc_recovered(db_global.lm_user);
        if (code != 0)
            status = dberr_code(code, 502, "");
    }
    return status;
}

// The recovery the lock manager asked for.
int open_recovery(int action)
{
    int status = 0;
    if (action == LM_ACT_ROLL_FORWARD) {
        // Without the journal nothing can be rolled forward: each listed commit is replayed
        // from its own log instead, which is what completes it.
        status = (db_global.options & DT_OPT_JOURNAL) ? roll_forward() : recovery_check();
    } else if (action == LM_ACT_CHECK_TAF) {
        status = recovery_check();
    }
    if (status != 0) {
        int code = lmc_recovery_failed(db_global.lm_user);
        if (code != 0)
            dberr_code(code, 503, "");
        db_status = status;
    }
    return status;
}

// Registers the new files; the reply holds their lock-manager numbers.
int register_files(int first_new, lm_open_request *req, lm_open_reply *reply)
{
    int n = db_global.file_count - first_new;
    lm_open_file *files = lm_open_files(req);
    for (int i = 0; i < n; i++) {
        fos_info st;
        const char *name = db_global.files[first_new + i].name;
        if (fos_path_stat(name, true, &st) != 0)
            return dberr_code(DT_E_OPEN_FILE, 100, "%s: %s", name, std::strerror(errno));
        files[i] = {st.inode, st.device};
    }
    req->count = n;
    req->mode = db_global.mode_letter;
    int wait = db_global.lock_wait > 0 ? db_global.lock_wait : 1;
    int64_t until = monotonic_now() + wait;
    for (;;) {
        int code = lmc_dbopen(db_global.lm_user, req, 0, reply, 0);
        if (code != 0)
            return dberr_code(code, 505, "");
        if (reply->status != LM_RECOVER)
            break;
        // A dead user's commit is completed first.
        char name[TAF_NAME_CAP];
        lm_copy(name, sizeof name, reply->name);
        recover_dead_user(name);
        code = lmc_recovered(db_global.lm_user);
        if (code != 0)
            return dberr_code(code, 506, "");
        if (monotonic_now() >= until)
            return dberr_code(DT_NOT_GRANTED, 0, "");
    }
    if (reply->status != LM_GRANTED)
        return dberr_code(DT_NOT_GRANTED, 0, "");
    db_global.lm_open_files = reply->count;
    int16_t *ids = lm_open_ids(reply);
    for (int i = 0; i < n && i < reply->count; i++)
        db_global.lm_ids[first_new + i] = ids[i];
    return 0;
}

}  // namespace

int lm_open_register(int first_new)
{
    db_global.lm_open_login = 0;
    db_global.lm_open_files = 0;
    if (!db_global.lm_logged_in) {
        int user = -1;
        int code = lmc_login(db_global.lockmgr_name, db_global.user_id, &user);
        if (code != 0)
            return dberr_code(code, 504, "");
        db_global.lm_user = user;
        db_global.lm_logged_in = 1;
        db_global.lm_open_login = 1;
        db_global.lock_wait = 10;
    }
    int n = db_global.file_count - first_new;
    size_t req_size = sizeof(lm_open_request) + sizeof(lm_open_file) * static_cast<size_t>(n);
    size_t reply_size = sizeof(lm_open_reply) + sizeof(int16_t) * static_cast<size_t>(n);
    lm_open_request *req = static_cast<lm_open_request *>(d_calloc(1, req_size));
    lm_open_reply *reply = static_cast<lm_open_reply *>(d_calloc(1, reply_size));
    int status = 0;
    if (req == nullptr || reply == nullptr || lm_grow_reply() != 0)
        status = dberr_code(DT_E_NO_MEMORY, 99, "");
    if (status == 0)
        status = register_files(first_new, req, reply);
    if (status == 0)
        status = open_recovery(reply->action);
    // The same file twice: under another name, or in two databases.
    for (int f = first_new; status == 0 && f < db_global.file_count; f++)
        for (int g = 0; status == 0 && g < f; g++)
            if (db_global.lm_ids[g] == db_global.lm_ids[f])
                status = dberr_code(DT_E_NOT_CLOSED, 101, "%s", db_global.files[f].name);
    std::free(req);
    std::free(reply);
    return db_status = status;
}

void lm_open_failed(int first_new)
{
    if (!db_global.lockmgr_used)
        return;
    int saved = db_status;
    if (db_global.lm_open_login) {
        lmc_logout(db_global.lm_user);
        db_global.lm_logged_in = 0;
    } else if (db_global.lm_logged_in && db_global.lm_open_files > 0) {
        // Only the files this open registered: a file the task had open already stays.
        int n = db_global.lm_open_files;
        lm_packet *p = static_cast<lm_packet *>(
            d_calloc(1, sizeof(lm_packet) + sizeof(int16_t) * static_cast<size_t>(n)));
        if (p != nullptr) {
            int16_t *ids = lm_free_entries(p);
            for (int f = first_new; f < first_new + n && f < db_global.lm_id_count; f++) {
                bool earlier = false;
                for (int g = 0; g < first_new; g++)
                    earlier = earlier || db_global.lm_ids[g] == db_global.lm_ids[f];
                bool listed = false;
                for (int k = 0; k < p->count; k++)
                    listed = listed || ids[k] == db_global.lm_ids[f];
                if (!earlier && !listed)
                    ids[p->count++] = db_global.lm_ids[f];
            }
            lmc_dbclose(db_global.lm_user, p);
            std::free(p);
        }
    }
    db_global.lm_open_login = 0;
    db_global.lm_open_files = 0;
    db_status = saved;
}

int lm_close(int first_file, int file_count, bool all)
{
    int first_failure = 0;
    if (db_global.open_mode == DT_MODE_SHARED && db_global.lm_files != nullptr) {
        lm_clear_requests();
        for (int f = first_file; f < first_file + file_count && f < db_global.lm_file_count; f++) {
            lm_file_lock *fl = &db_global.lm_files[f];
            if (fl->state == 0)
                continue;
            fl->state = 0;
            if (fl->excl == 0)
                lm_free_file(f);
        }
        if (send_free() != 0)
            first_failure = db_status;
        if (all)
            reset_locks();
        key_reset(db_global.file_count);
    }
    if (db_global.lockmgr_used && db_global.lm_logged_in) {
        lm_packet *p = static_cast<lm_packet *>(
            d_calloc(1, sizeof(lm_packet) + sizeof(int16_t) * static_cast<size_t>(file_count)));
        if (p == nullptr) {
            dberr_code(DT_E_NO_MEMORY, 106, "");
            if (first_failure == 0)
                first_failure = DT_E_NO_MEMORY;
        } else {
            int16_t *ids = lm_free_entries(p);
            for (int f = first_file; f < first_file + file_count && f < db_global.lm_id_count; f++)
                ids[p->count++] = db_global.lm_ids[f];
            int code = lmc_dbclose(db_global.lm_user, p);
            if (code != 0) {
                dberr_code(code, 507, "");
                if (first_failure == 0)
                    first_failure = code;
            }
            std::free(p);
        }
        if (all) {
            lmc_logout(db_global.lm_user);
            db_global.lm_logged_in = 0;
        }
    }
    return first_failure;
}
