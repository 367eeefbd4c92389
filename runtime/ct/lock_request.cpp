// Lock requests: queueing a request (after the recovery check, the room check, the
// checkpoint gate and the refusal of deadlock-prone upgrades), waiting for the grant with a
// time-out, giving back a request that failed, and the reply; freeing, the time-out
// setting, the recovery log of a commit and the request for a checkpoint.
#include "lock_mgr_int.h"

#include <initializer_list>

#include <cctype>
#include <cstdio>

#include "ct/dt.h"
#include "error_int.h"

namespace {

bool is_upgrade(int type)
{
    return type == 'W' || type == 'X' || type == 'I';
}

bool valid_type(int type)
{
    return type == 'r' || type == 'w' || type == 'x' || type == 'i' || type == 'R';
}

// Every entry names a file row in use once, with a lock type: the current-request bitmap is
// left set for the files. False (the bitmap clear again) otherwise.
bool well_formed(int user, lm_packet *request)
{
    shm_user *u = &usertab[user];
    lm_lock_entry *e = lm_lock_entries(request);
    map_zero(u->req_map, lm_filebytes);
    if (request->count < 0 || request->count > shm_hdr->queue_cap)
        return false;
    for (int i = 0; i < request->count; i++) {
        int file = e[i].file;
        if (file < 0 || file >= shm_hdr->files_in_use || !file_in_use(file) ||
            !valid_type(e[i].type) || is_bit_set(u->req_map, file)) {
            map_zero(u->req_map, lm_filebytes);
            return false;
        }
        bit_set(u->req_map, file);
    }
    return true;
}

// The waiting user's TAF has a dead user's commit to replay: hand it to this user.
bool recovery_waits(int user, lm_lock_reply *reply)
{
    int t = usertab[user].taf;
    if (t < 0 || taftab[t].recovery != TR_DEAD_COMMIT)
        return false;
    int16_t status = 0;
    chk_recover(3, user, lm_reply_name(reply), &status);
    if (status != LM_RECOVER)
        return false;
    reply->status = LM_RECOVER;
    return true;
}

// The end of a request: its bitmap and deadline cleared, a held-back user back to active.
void finish(int user)
{
    shm_user *u = &usertab[user];
    map_zero(u->req_map, lm_filebytes);
    u->deadline = 0;
    if (u->state == LU_HELD)
        u->state = LU_ACTIVE;
}

}  // namespace

bool lm_enqueue(int user, lm_packet *request, lm_lock_reply *reply)
{
    shm_user *u = &usertab[user];
    int ti = u->taf;
    shm_taf *t = ti >= 0 ? &taftab[ti] : nullptr;
    reply->count = 0;
    if (!well_formed(user, request)) {
        reply->status = LM_FAILED;
        return true;
    }
    lm_lock_entry *e = lm_lock_entries(request);
    int16_t status = 0;
    if (chk_recover(3, user, lm_reply_name(reply), &status) < 0 || status == LM_RECOVER) {
        reply->status = status == LM_RECOVER ? LM_RECOVER : LM_FAILED;
        return true;
    }
    if (!room_q(request->count)) {
        reply->status = LM_BUSY;
        return true;
    }
    bool holds_any = is_map_zero(u->held_map, lm_filebytes) == 0;
    if (!holds_any && t != nullptr) {
        if (t->inode != 0 && t->chkpoint == TC_NORMAL && t->due != 0 && t->due <= shm_now())
            t->chkpoint = TC_DUE;
        if (t->chkpoint == TC_DUE) {
            if (t->holdings == 0) {
                t->chkpoint = TC_RUNNING;
                u->state = LU_CHECKPOINT;
                reply->status = LM_CHECKPOINT;
                return true;
            }
            u->state = LU_HELD;
        } else if (t->chkpoint == TC_RUNNING) {
            u->state = LU_HELD;
        }
    }
    if (holds_any) {
        for (int i = 0; i < request->count; i++) {
            const shm_file *f = &filetab[e[i].file];
            if (!holds(user, e[i].file))
                continue;
            bool intent_elsewhere = f->state == 'i' && f->intent != user;
            bool upgrade_waits = f->state == 'r' && e[i].type != 'r' && e[i].type != 'R' &&
                                 f->queue >= 0 && is_upgrade(req_queue[f->queue].type);
            if (intent_elsewhere || upgrade_waits) {
                reply->status = LM_DENIED;
                return true;
            }
        }
    }
    u->pending = request->count;
    for (int i = 0; i < request->count; i++) {
        int file = e[i].file, type = e[i].type;
        shm_file *f = &filetab[file];
        bool held = holds(user, file);
        if (held && ((f->state == 'r' && type != 'r' && type != 'R') ||
                     (f->state == 'i' && (type == 'w' || type == 'x')))) {
            int q = get_q();
            req_queue[q].type = std::toupper(type);
            req_queue[q].user = user;
            ins_head(&f->queue, q);
        } else if (held && (f->state == 'w' || f->state == 'R' || f->state == 'x') &&
                   type == 'r') {
            // The sole holder goes back to read at once (queued, it would wait behind the
            // requests that wait for it).
            f->state = 'r';
            grant_lock(user, file, 'r');
        } else {
            int q = get_q();
            req_queue[q].type = type;
            req_queue[q].user = user;
            int32_t *queue = u->state == LU_HELD ? &f->held_queue : &f->queue;
            if (type == 'R')
                ins_Record(queue, q);
            else
                ins_tail(queue, q);
        }
    }
    return false;
}

void free_partial(int user)
{
    shm_user *u = &usertab[user];
    for (int file = 0; file < shm_hdr->files_in_use; file++) {
        if (!is_bit_set(u->req_map, file) || !holds(user, file))
            continue;
        bool upgrade_queued = false;
        for (int e = filetab[file].queue; e >= 0; e = req_queue[e].next)
            if (req_queue[e].user == user && is_upgrade(req_queue[e].type))
                upgrade_queued = true;
        if (!upgrade_queued)
            freelock(user, file);
    }
}

void free_pending(int user)
{
    shm_user *u = &usertab[user];
    for (int file = 0; file < shm_hdr->files_in_use; file++) {
        if (!is_bit_set(u->req_map, file))
            continue;
        for (int32_t *q : {&filetab[file].queue, &filetab[file].held_queue}) {
            for (;;) {
                int before = u->pending;
                remove_q(q, user);
                if (u->pending == before)
                    break;
            }
        }
    }
    u->pending = 0;
}

void fill_lock_reply(int user, lm_lock_reply *reply)
{
    shm_user *u = &usertab[user];
    lm_reply_entry *e = lm_reply_entries(reply);
    reply->counter = shm_hdr->change_counter;
    int n = 0;
    for (int file = 0; file < shm_hdr->files_in_use; file++)
        if (is_bit_set(u->req_map, file))
            e[n++] = {static_cast<int16_t>(file), 0, filetab[file].reply_stamp};
    reply->count = static_cast<int16_t>(n);
}

int l_lock(int user, lm_packet *request, lm_lock_reply *reply)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    shm_user *u = &usertab[user];
    if (lm_enqueue(user, request, reply)) {
        finish(user);
        return shm_unlock();
    }
    lock_all();
    if (u->pending > 0)
        u->deadline = shm_now_ms() + 1000 * static_cast<int64_t>(u->timeout);
    reply_all();
    reply->status = LM_GRANTED;
    while (u->pending > 0) {
        if (u->state == LU_CHECKPOINT) {
            reply->status = LM_CHECKPOINT;
        } else if (u->deadline == 0 || shm_now_ms() >= u->deadline) {
            dberr_code(DT_E_SHARED_LOCKS, 656, "Process %d timed out waiting for lock.", u->pid);
            u->deadline = 0;
            u->waiting = 0;
            reply->status = LM_TIMED_OUT;
        } else if (!recovery_waits(user, reply)) {
            // Looks for dead users every time-out / DEADUSER_FACTOR seconds, and wakes at
            // the deadline.
            int64_t wait = 1000 * static_cast<int64_t>(u->timeout / DEADUSER_FACTOR);
            int64_t left = u->deadline - shm_now_ms();
            u->waiting = 1;
            status = shm_sleep(&u->cond, wait < left ? wait : left);
            if (status != 0) {
                // The table is damaged or was made anew: this process lets go of it.
                shm_drop();
                return status;
            }
            u->waiting = 0;
            continue;
        }
        free_partial(user);
        free_pending(user);
        reply_all();
        break;
    }
    if (reply->status == LM_GRANTED)
        fill_lock_reply(user, reply);
    finish(user);
    return shm_unlock();
}

int l_freelock(int user, lm_packet *request)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    int16_t *files = lm_free_entries(request);
    for (int i = 0; i < request->count; i++)
        if (files[i] >= 0 && files[i] < shm_hdr->files_in_use)
            freelock(user, files[i]);
    grant_and_wake();
    return shm_unlock();
}

// Runs fn on the caller's own row under the mutex.
template <typename Fn>
static int on_own_row(int user, Fn fn)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    fn(&usertab[user]);
    return shm_unlock();
}

int l_settime(int user, int seconds)
{
    return on_own_row(user, [&](shm_user *u) { u->timeout = seconds > 0 ? seconds : 0; });
}

int l_trcommit(int user, const char *logname)
{
    return on_own_row(user, [&](shm_user *u) {
        lm_copy(u->logname, LM_NAME_CAP, logname);
    });
}

int l_trend(int user)
{
    return on_own_row(user, [](shm_user *u) { u->logname[0] = '\0'; });
}

int l_force_chkpoint(int user)
{
    return on_own_row(user, [](shm_user *u) {
        if (u->taf >= 0 && taftab[u->taf].chkpoint == TC_NORMAL)
            taftab[u->taf].chkpoint = TC_DUE;
    });
}
