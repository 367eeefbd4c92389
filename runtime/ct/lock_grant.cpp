// Granting locks: one grant, the readers and the intent request that may follow a granted
// head entry, the grant pass over every waiting user (strictly in queue order per file, and
// repeated until it grants nothing more), the waking of users whose requests completed or
// whose checkpoint may start, and freeing.
//
// A grant sets the file's state before its holder bits and a free clears the bits before
// the state, so a holder of the mutex that dies part way never leaves a held bit without
// the state that goes with it (the repair after it relies on this).
#include "lock_mgr_int.h"

namespace {

// The lock a queue entry asks for (an upgrade W, X, I is granted as w, x, i).
int granted_type(int type)
{
    switch (type) {
    case 'W':
        return 'w';
    case 'X':
        return 'x';
    case 'I':
        return 'i';
    default:
        return type;
    }
}

bool other_holder(int user, int file)
{
    for (int u = 0; u < shm_hdr->users_in_use; u++)
        if (u != user && is_bit_set(filetab[file].held_map, u))
            return true;
    return false;
}

shm_taf *taf_of(int user)
{
    int t = usertab[user].taf;
    return t >= 0 && t < shm_hdr->taf_cap ? &taftab[t] : nullptr;
}

// Grants the r requests that follow entry when their user's row is not above user's.
void grant_readers(int entry, int file, int user)
{
    int prev = entry;
    for (int e = req_queue[entry].next; e >= 0 && req_queue[e].type == 'r';) {
        int next = req_queue[e].next;
        int reader = req_queue[e].user;
        if (reader <= user) {
            grant_lock(reader, file, 'r');
            unlink_q(&filetab[file].queue, prev, e);
        } else {
            prev = e;
        }
        e = next;
    }
}

// Grants an i request that directly follows entry when its user's row is not above user's.
void grant_riw(int entry, int file, int user)
{
    int e = req_queue[entry].next;
    if (e >= 0 && req_queue[e].type == 'i' && req_queue[e].user <= user) {
        grant_lock(req_queue[e].user, file, 'i');
        unlink_q(&filetab[file].queue, entry, e);
    }
}

// Whether user's head entry of type t (as granted) can be granted on the file now, and
// whether readers and a following intent request go with it.
bool grantable(int user, int file, int t, bool *readers, bool *riw)
{
    int s = filetab[file].state;
    *readers = *riw = false;
    if (s == 'w' || s == 'x')
        return holds(user, file);
    switch (t) {
    case 'r':
        if (s != 'f' && s != 'r' && s != 'R' && s != 'i')
            return false;
        *readers = true;
        *riw = s == 'f' || s == 'r';
        return true;
    case 'R':
        return s == 'f' || s == 'r';
    case 'w':
    case 'x':
        if (s == 'f')
            return true;
        return (s == 'r' || s == 'i') && !other_holder(user, file);
    case 'i':
        *readers = s == 'f' || s == 'r';
        return s == 'f' || s == 'r';
    default:
        return false;
    }
}

}  // namespace

void grant_lock(int user, int file, int type)
{
    shm_file *f = &filetab[file];
    shm_user *u = &usertab[user];
    shm_taf *t = taf_of(user);
    f->reply_stamp = f->stamp;
    if (type == 'w' || type == 'x') {
        f->stamp = ++shm_hdr->change_counter;
        if (t != nullptr && t->due == 0 && t->chkpoint == TC_NORMAL)
            t->due = shm_now() + chkpoint_inv;
    }
    if (type == 'R' || type == 'i')
        f->intent = user;
    bool keep_state = f->state == 'R' || (f->state == 'i' && type == 'r' && user != f->intent);
    if (!keep_state)
        f->state = type;
    if (!holds(user, file)) {
        if (t != nullptr)
            t->holdings++;
        bit_set(u->held_map, file);
        bit_set(f->held_map, user);
    }
    u->pending--;
    if (u->pending == 0 && u->waiting)
        u->deadline = 0;
}

// One pass over the users in row order: whether it granted anything.
static bool grant_pass()
{
    bool granted = false;
    for (int user = 0; user < shm_hdr->users_in_use; user++) {
        shm_user *u = &usertab[user];
        if (!user_in_use(user) || u->state != LU_ACTIVE || u->pending == 0)
            continue;
        for (int file = 0; file < shm_hdr->files_in_use; file++) {
            if (!is_bit_set(u->req_map, file))
                continue;
            shm_file *f = &filetab[file];
            int head = f->queue;
            if (head < 0)
                continue;
            if (req_queue[head].user != user) {
                if (holds(user, file))
                    continue;
                break;
            }
            int t = granted_type(req_queue[head].type);
            bool readers, riw;
            if (!grantable(user, file, t, &readers, &riw))
                break;
            grant_lock(user, file, t);
            if (readers)
                grant_readers(head, file, user);
            if (riw)
                grant_riw(head, file, user);
            unlink_q(&f->queue, -1, head);
            granted = true;
        }
    }
    return granted;
}

void lock_all()
{
    // A grant to a later user can make an earlier one's grantable: pass again until
    // nothing more is granted.
    while (grant_pass()) {
    }
}

int reply()
{
    int counted = 0;
    for (int user = 0; user < shm_hdr->users_in_use; user++) {
        shm_user *u = &usertab[user];
        if (!user_in_use(user) || !u->waiting)
            continue;
        shm_taf *t = taf_of(user);
        if (u->pending == 0) {
            u->waiting = 0;
            shm_wakeup(user);
        } else if (u->deadline == 0) {
            u->waiting = 0;
            shm_wakeup(user);
            counted++;
        } else if (u->state == LU_HELD && t != nullptr && t->chkpoint == TC_DUE &&
                   t->holdings == 0) {
            t->chkpoint = TC_RUNNING;
            u->state = LU_CHECKPOINT;
            u->waiting = 0;
            shm_wakeup(user);
            counted++;
        }
    }
    if (counted > 0)
        lock_all();
    return counted;
}

void reply_all()
{
    while (reply() != 0) {
    }
}

void grant_and_wake()
{
    lock_all();
    reply_all();
}

void freelock(int user, int file)
{
    // A file the user does not hold keeps the state that its holders gave it.
    if (!holds(user, file))
        return;
    shm_file *f = &filetab[file];
    shm_taf *t = taf_of(user);
    if (t != nullptr && t->holdings > 0)
        t->holdings--;
    bit_clr(f->held_map, user);
    bit_clr(usertab[user].held_map, file);
    bool none_left = is_map_zero(f->held_map, lm_userbytes) != 0;
    switch (f->state) {
    case 'R':
    case 'i':
        if (none_left) {
            f->state = 'f';
            f->intent = -1;
        } else if (f->intent == user) {
            f->state = 'r';
            f->intent = -1;
        }
        break;
    case 'r':
        if (none_left)
            f->state = 'f';
        break;
    default:
        f->state = 'f';
        break;
    }
}
