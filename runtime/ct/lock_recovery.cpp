// Recovery and checkpoints in the lock table: handing a dead user's commit (or a user's own
// earlier one) to a live user, the end of a recovery or checkpoint (well or not), and the
// login by request record that takes a kept row back.
#include "lock_mgr_int.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ct/dt.h"
#include "error_int.h"

namespace {

void send_recover(const char *logname, char *name_out, int16_t *status_out)
{
    lm_copy(name_out, LM_NAME_CAP, logname);
    *status_out = LM_RECOVER;
}

// The states in which a row should still have a running process behind it. LU_CLOSED_EXCL,
// LU_DIED_IN_COMMIT and LU_BEING_REPLAYED are left out, so l_login treats those rows without a
// process check.
bool live_state(int state)
{
    return state == LU_ACTIVE || state == LU_RECOVERING || state == LU_OWN_REPLAY ||
           state == LU_OPEN_RECOVERY || state == LU_CHECKPOINT || state == LU_HELD;
}

// Moves the held requests of the checkpoint's held-back users to the main queues.
void release_held(int taf)
{
    // The count n ends the walk even if the next links form a loop.
    for (int v = taftab[taf].first_user, n = 0; v >= 0 && n <= shm_hdr->users;
         v = usertab[v].next, n++) {
        if (usertab[v].state != LU_HELD)
            continue;
        for (int f = 0; f < shm_hdr->files_in_use; f++) {
            // A held queue can carry entries of several users. The first held user with this file
            // in its map moves the whole list, and later ones find it empty and skip it.
            if (!is_bit_set(usertab[v].req_map, f) || filetab[f].held_queue < 0)
                continue;
            append_q(&filetab[f].queue, filetab[f].held_queue);
            // The entries now hang on the main queue; keeping this head would leave them reachable
            // from two lists.
            filetab[f].held_queue = -1;
        }
        // Nothing is granted here, so the caller has to run grant_and_wake afterwards.
        usertab[v].state = LU_ACTIVE;
    }
}

}  // namespace

// Returns 0 both when there is nothing to do and when a replay is handed out. Only LM_RECOVER in
// *status_out tells the two apart, and it is otherwise left untouched, so callers set it to 0
// first. A recovery state other than TR_NONE and TR_DEAD_COMMIT gives -1.
int chk_recover(int, int user, char *name_out, int16_t *status_out)
{
    shm_user *u = &usertab[user];
    shm_taf *t = &taftab[u->taf];
    if (t->recovery == TR_NONE)
        return 0;
    if (t->recovery != TR_DEAD_COMMIT) {
        dbout_code(657, DT_OUT_ERROR, "Unexpected taf status (%d) from entry %d in \"%s\" line %d",
                   t->recovery, u->taf, LM_SOURCE, __LINE__);
        return -1;
    }
    if (u->state == LU_OWN_REPLAY) {
        // Naming itself here is what makes l_recovered take the branch for a user's own commit.
        u->recovering = user;
        send_recover(u->logname, name_out, status_out);
        return 0;
    }
    for (int v = t->first_user, n = 0; v >= 0 && n <= shm_hdr->users; v = usertab[v].next, n++) {
        if (usertab[v].state != LU_DIED_IN_COMMIT)
            continue;
        u->state = LU_RECOVERING;
        u->recovering = v;
        // Leaving LU_DIED_IN_COMMIT keeps the scan of another user from handing out the same log
        // twice.
        usertab[v].state = LU_BEING_REPLAYED;
        send_recover(usertab[v].logname, name_out, status_out);
        return 0;
    }
    // No row waits for a replay any more. If one already under way fails, recfail raises the flag
    // again.
    t->recovery = TR_NONE;
    return 0;
}

int l_recovered(int user)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    shm_user *u = &usertab[user];
    shm_taf *t = &taftab[u->taf];
    switch (u->state) {
    case LU_RECOVERING:
    case LU_OWN_REPLAY:
        if (u->recovering == user) {
            clear_locks_cond(user, 1);
            // An emptied name means no commit is pending; l_login tests it before it asks for a
            // replay.
            u->logname[0] = '\0';
        } else if (u->recovering >= 0) {
            // The dead user's commit is complete: its locks go with it.
            close_user(u->recovering, true);
        }
        u->recovering = -1;
        u->state = LU_ACTIVE;
        grant_and_wake();
        break;
    case LU_OPEN_RECOVERY:
        t->recovery = TR_NONE;
        if (t->chkpoint == TC_ROLL)
            t->chkpoint = TC_NORMAL;
        u->state = LU_ACTIVE;
        break;
    case LU_CHECKPOINT:
        u->state = LU_ACTIVE;
        t->chkpoint = TC_NORMAL;
        // With due at 0, lm_enqueue starts no timed checkpoint until a new time is set.
        t->due = 0;
        release_held(u->taf);
        grant_and_wake();
        break;
    default:
        dbout_code(661, DT_OUT_ERROR, "Unexpected status (%d) from entry %d in \"%s\" line %d",
                   u->state, user, LM_SOURCE, __LINE__);
        break;
    }
    return shm_unlock();
}

// Takes no lock itself: l_recfail calls it between lm_enter and shm_unlock. Each case restores the
// state that lets the work be handed out again.
void recfail(int user)
{
    shm_user *u = &usertab[user];
    shm_taf *t = &taftab[u->taf];
    switch (u->state) {
    case LU_RECOVERING:
        // Must come before recovering is reset, or the dead row would stay in LU_BEING_REPLAYED
        // and no scan would find it.
        if (u->recovering >= 0)
            usertab[u->recovering].state = LU_DIED_IN_COMMIT;
        u->recovering = -1;
        u->state = LU_ACTIVE;
        t->recovery = TR_DEAD_COMMIT;
        break;
    case LU_OWN_REPLAY:
        // The state stays LU_OWN_REPLAY, so the next chk_recover offers this user its own log
        // again.
        u->recovering = -1;
        t->recovery = TR_DEAD_COMMIT;
        break;
    case LU_OPEN_RECOVERY:
        u->state = LU_ACTIVE;
        t->recovery = TR_OPEN_DUE;
        break;
    case LU_CHECKPOINT:
        u->state = LU_ACTIVE;
        // The next request from a user without locks starts the checkpoint anew once the holdings
        // are 0.
        t->chkpoint = TC_DUE;
        break;
    default:
        dbout_code(662, DT_OUT_ERROR, "Unexpected status (%d) from entry %d in \"%s\" line %d",
                   u->state, user, LM_SOURCE, __LINE__);
        break;
    }
}

int l_recfail(int user)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    recfail(user);
    reply_all();
    return shm_unlock();
}

// The return value reports only trouble with the mutex; a refused login returns normally with
// LM_DENIED in the reply.
int l_login(const lm_login_request *request, lm_login_reply *reply)
{
    reply->status = LM_DENIED;
    reply->user = -1;
    int status = shm_lock(0);
    if (status != 0)
        return status;
    uint32_t uid = static_cast<uint32_t>(::geteuid());
    uint32_t start = shm_start_time(request->pid);
    char userid[SHM_USERID_CAP];
    lm_copy(userid, sizeof userid, request->userid);
    // The length is measured on the request's string, since the copy has room for only
    // SHM_USERID_CAP bytes and a shortened name could match another user's row.
    bool ok = userid[0] != '\0' && std::strlen(request->userid) < SHM_USERID_CAP &&
              shm_is_live_process(request->pid, start);
    int row = -1;
    // Ends in one of three ways: row set (a kept row taken back), ok false (refused), or neither,
    // which leads to a new row below.
    for (int u = 0; ok && row < 0 && u < shm_hdr->users_in_use; u++) {
        shm_user *r = &usertab[u];
        if (!user_in_use(u) || !streq(r->userid, userid) || r->taf < 0)
            continue;
        const shm_taf *t = &taftab[r->taf];
        if (t->inode != request->inode || t->device != request->device ||
            t->taf_time != request->taf_time)
            continue;
        // A row is taken back only by its own user, and only from a process that is gone.
        if (r->uid != uid || r->state >= 10) {
            ok = false;
            break;
        }
        if (live_state(r->state)) {
            if (shm_is_live_process(r->pid, r->start_time)) {
                ok = false;
                break;
            }
            // This can change the row's state, so the tests from here on read it afresh.
            logout_user(u, true);
            if (!user_in_use(u) || (r->state != LU_CLOSED_EXCL && r->state != LU_DIED_IN_COMMIT))
                break;   // freed: a new row is taken below
        }
        if (r->state == LU_CLOSED_EXCL) {
            r->state = LU_ACTIVE;
        } else if (r->state == LU_DIED_IN_COMMIT) {
            if (r->logname[0] != '\0') {
                r->state = LU_OWN_REPLAY;
                // Needed because chk_recover returns at once on TR_NONE and would never offer the
                // log.
                taftab[r->taf].recovery = TR_DEAD_COMMIT;
            }
        } else {
            ok = false;
            break;
        }
        r->pid = request->pid;
        r->start_time = start;
        row = u;
    }
    if (ok && row < 0) {
        // The lowest free row is reused before the range grows. With 3 rows in use out of 8 and
        // none free among them, row 3 is taken; with 3 out of 3, row stays -1 and the login is
        // refused.
        for (int u = 0; u < shm_hdr->users_in_use && row < 0; u++)
            if (!user_in_use(u))
                row = u;
        if (row < 0 && shm_hdr->users_in_use < shm_hdr->users)
            row = shm_hdr->users_in_use;
        int taf = row >= 0 ? shm_taf_row(request->inode, request->device, request->taf_time) : -1;
        if (taf < 0)
            row = -1;
        else
            shm_fill_user(row, userid, request->pid, start, uid, taf);
    }
    if (row >= 0) {
        reply->status = 0;
        reply->user = static_cast<int16_t>(row);
    }
    reply_all();
    return shm_unlock();
}
