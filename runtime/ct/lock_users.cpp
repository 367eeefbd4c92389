// Users and files of the lock table: registering the files of an open and their close,
// releasing a user's files, counting the live users of an activity file, closing and
// logging out a user (also one whose process died), finding dead processes, and the
// periodic housekeeping.
#include "lock_mgr_int.h"

#include "ct/dt.h"
#include "error_int.h"

namespace {

// Users closed with exclusive locks, dead in their commit or being replayed are not live, so
// usercount leaves them out.
bool live_state(int state)
{
    return state == LU_ACTIVE || state == LU_RECOVERING || state == LU_OWN_REPLAY ||
           state == LU_OPEN_RECOVERY || state == LU_CHECKPOINT || state == LU_HELD;
}

// Returns the row index, or -1. close_file sets inode and device to 0, so a row given up no longer
// matches its old file.
int find_file(uint64_t inode, uint64_t device)
{
    for (int f = 0; f < shm_hdr->files_in_use; f++)
        if (filetab[f].inode == inode && filetab[f].device == device)
            return f;
    return -1;
}

// Takes a hole left by a closed file before it extends the used part; -1 when the table is full.
// l_dbopen checks the room first, so that it does not run out halfway.
int new_file_row()
{
    for (int f = 0; f < shm_hdr->files_in_use; f++)
        if (!file_in_use(f))
            return f;
    return shm_hdr->files_in_use < shm_hdr->files ? shm_hdr->files_in_use++ : -1;
}

void take_out_of_taf_list(int user)
{
    int t = usertab[user].taf;
    if (t < 0)
        return;
    // The walk holds the address of the link, so the head and a middle entry are unlinked alike:
    // in 4, 2, 7, taking out 2 makes the next of 4 point to 7. The step count ends the walk on a
    // list that loops.
    int32_t *link = &taftab[t].first_user;
    for (int n = 0; *link >= 0 && n <= shm_hdr->users; n++) {
        if (*link == user) {
            *link = usertab[user].next;
            break;
        }
        link = &usertab[*link].next;
    }
    usertab[user].next = -1;
}

// Leaves state, taf, userid and the maps alone, because a user closed with exclusive locks keeps
// them; close_user resets the rest when the row becomes free.
void clear_row(shm_user *u)
{
    u->pid = -1;
    u->pending = 0;
    u->waiting = 0;
    u->timeout = SHM_TIMEOUT;
    u->deadline = 0;
    u->recovering = -1;
    u->logname[0] = '\0';
}

// Every lock of the user freed and every file of it closed.
void release_all(int user)
{
    for (int f = 0; f < shm_hdr->files_in_use; f++) {
        if (!has_open(user, f) && !holds(user, f))
            continue;
        // The lock goes before the close, since close_file gives the row up only when both its
        // open map and its held map are empty.
        freelock(user, f);
        close_file(user, f);
    }
}

// Opens wait while another opener runs the open-time recovery: at most the user's time-out.
bool wait_for_recoverer(int user, int16_t *status)
{
    // A time-out of 0 or less counts as 1.
    int64_t until = shm_now() + (usertab[user].timeout > 0 ? usertab[user].timeout : 1);
    while (taftab[usertab[user].taf].recovery == TR_OPEN_RUNNING) {
        if (shm_now() >= until) {
            *status = LM_TIMED_OUT;
            return false;
        }
        // The mutex is given up during the pause, or the recoverer could not get into the tables
        // to finish. The TAF state is therefore read again on each round.
        if (shm_unlock() != 0) {
            *status = LM_FAILED;
            return false;
        }
        shm_pause(1);
        if (shm_lock(0) != 0) {
            *status = LM_FAILED;
            return false;
        }
        // A recoverer that died gives its job back.
        poke_eye();
        reply_all();
    }
    return true;
}

}  // namespace

int l_dbopen(int user, lm_open_request *request, lm_open_reply *reply)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    reply->count = 0;
    reply->name[0] = '\0';
    reply->action = LM_ACT_NONE;
    shm_user *u = &usertab[user];
    // After a time-out the mutex is still held, but after a failed unlock or lock it may not be;
    // hence the test before unlocking.
    if (!wait_for_recoverer(user, &reply->status))
        return shm_mutex_held() ? shm_unlock() : 0;
    shm_taf *t = &taftab[u->taf];
    if (t->recovery == TR_DEAD_COMMIT) {
        if (chk_recover(1, user, reply->name, &reply->status) < 0)
            reply->status = LM_FAILED;
        // A nonzero status ends the open here, before any file is registered.
        if (reply->status != 0)
            return shm_unlock();
    } else if (t->recovery > TR_DEAD_COMMIT) {
        dbout_code(652, DT_OUT_ERROR, "Unexpected TAF state (%d) in \"%s\" line %d", t->recovery,
                   LM_SOURCE, __LINE__);
        reply->status = LM_FAILED;
        return shm_unlock();
    }
    // This first pass only checks. Nothing is registered until every file has passed and the room
    // is known to suffice, so a denial leaves the file table unchanged.
    lm_open_file *files = lm_open_files(request);
    int missing = 0;
    for (int i = 0; i < request->count; i++) {
        int f = find_file(files[i].inode, files[i].device);
        if (f < 0) {
            missing++;
        } else if (request->mode == 'x' || filetab[f].state == 'X') {
            // An open in mode x is denied if even one of its files is in the table already, and a
            // file in state 'X' denies every later open.
            reply->status = LM_DENIED;
            return shm_unlock();
        }
    }
    // Room is the rows never used plus the holes: with 10 rows, 6 of them in use and 2 of those
    // empty, it is 4 + 2 = 6.
    int room = shm_hdr->files - shm_hdr->files_in_use;
    for (int f = 0; f < shm_hdr->files_in_use; f++)
        room += file_in_use(f) ? 0 : 1;
    if (room < missing) {
        reply->status = LM_DENIED;
        return shm_unlock();
    }
    int16_t *ids = lm_open_ids(reply);
    for (int i = 0; i < request->count; i++) {
        // Looked up again because a file named twice in the request has its row by the second
        // time.
        int f = find_file(files[i].inode, files[i].device);
        if (f < 0) {
            f = new_file_row();
            shm_file *row = &filetab[f];
            row->inode = files[i].inode;
            row->device = files[i].device;
            row->state = request->mode == 'x' ? 'X' : 'f';
            map_zero(row->open_map, lm_userbytes);
            map_zero(row->held_map, lm_userbytes);
            row->queue = row->held_queue = -1;
            row->intent = -1;
            row->stamp = row->reply_stamp = shm_hdr->change_counter;
        }
        // The open is recorded in both directions, by file and by user; close_file clears both
        // bits, and the two maps must agree.
        bit_set(filetab[f].open_map, user);
        bit_set(u->open_map, f);
        ids[i] = static_cast<int16_t>(f);
    }
    reply->count = static_cast<int16_t>(request->count);
    // The first opener to find the recovery due takes the job. TR_OPEN_RUNNING then holds later
    // openers in wait_for_recoverer.
    if (t->recovery == TR_OPEN_DUE) {
        t->recovery = TR_OPEN_RUNNING;
        u->state = LU_OPEN_RECOVERY;
        reply->action = t->chkpoint == TC_ROLL ? LM_ACT_ROLL_FORWARD : LM_ACT_CHECK_TAF;
    }
    reply->status = LM_GRANTED;
    return shm_unlock();
}

int l_dbclose(int user, lm_packet *request)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    int16_t *files = lm_free_entries(request);
    bool freed = false;
    for (int i = 0; i < request->count; i++) {
        int f = files[i];
        // Numbers out of range and empty rows are skipped without an error.
        if (f < 0 || f >= shm_hdr->files_in_use || !file_in_use(f))
            continue;
        if (holds(user, f) && filetab[f].state == 'x')
            continue;   // an exclusive lock stays, and the file open with it
        if (holds(user, f)) {
            freelock(user, f);
            freed = true;
        }
        close_file(user, f);
    }
    // Whoever waited for the freed locks gets them now.
    if (freed) {
        grant_and_wake();
    }
    return shm_unlock();
}

void close_file(int user, int file)
{
    shm_file *f = &filetab[file];
    bit_clr(f->open_map, user);
    bit_clr(usertab[user].open_map, file);
    // The row is emptied only when no user has the file open or locked.
    if (is_map_zero(f->open_map, lm_userbytes) && is_map_zero(f->held_map, lm_userbytes)) {
        f->inode = 0;
        f->device = 0;
        f->state = 'f';
        f->intent = -1;
        map_zero(f->open_map, lm_userbytes);
        map_zero(f->held_map, lm_userbytes);
        adj_files();
    }
}

// Only empty rows at the end are cut off, as file numbers handed out are row indexes and must not
// move. With rows 1, 3 and 4 of 0 to 4 empty, the count falls from 5 to 3 and row 1 stays a hole
// for new_file_row.
void adj_files()
{
    while (shm_hdr->files_in_use > 0 && !file_in_use(shm_hdr->files_in_use - 1))
        shm_hdr->files_in_use--;
}

// A nonzero keep frees more, not less: only files locked exclusively stay. With 0, write locks
// stay as well. The result is 1 only for an exclusive lock, so a write lock left behind does not
// show in it.
int clear_locks_cond(int user, int keep)
{
    int kept = 0;
    for (int f = 0; f < shm_hdr->files_in_use; f++) {
        if (!has_open(user, f))
            continue;
        bool held = holds(user, f);
        int s = filetab[f].state;
        if (held && s == 'x') {
            kept = 1;
        } else if (!held) {
            close_file(user, f);
        } else if (keep || s == 'R' || s == 'i' || s == 'r') {
            freelock(user, f);
            close_file(user, f);
        }
        // Without keep a write lock stays, and its file open.
    }
    return kept;
}

int usercount(int taf)
{
    int n = 0, steps = 0;
    for (int u = taftab[taf].first_user; u >= 0; u = usertab[u].next) {
        if (++steps > shm_hdr->users) {
            // A list longer than the table: damaged. The next login makes the table anew.
            shm_hdr->version = -1;
            break;
        }
        if (live_state(usertab[u].state))
            n++;
    }
    return n;
}

// A dead user loses everything, exclusive locks included. A user that leaves with exclusive locks
// keeps its row, its maps and its place in the TAF list, in state LU_CLOSED_EXCL.
void close_user(int user, bool dead)
{
    shm_user *u = &usertab[user];
    if (dead)
        release_all(user);
    else if (clear_locks_cond(user, 1)) {
        clear_row(u);
        u->state = LU_CLOSED_EXCL;
        return;
    }
    // Bits left over here would outlive the row and pass to the next user given it, so they are
    // reported and released.
    if (!is_map_zero(u->open_map, lm_filebytes) || !is_map_zero(u->held_map, lm_filebytes)) {
        dbout_code(655, DT_OUT_WARNING, "Closing user with open files or locks: \"%s\" line %d",
                   LM_SOURCE, __LINE__);
        release_all(user);
    }
    // Must come before taf is set to -1, because the list to search is found through it.
    take_out_of_taf_list(user);
    clear_row(u);
    u->userid[0] = '\0';
    u->state = LU_FREE;
    u->taf = -1;
    u->start_time = 0;
    u->uid = 0;
    map_zero(u->req_map, lm_filebytes);
    while (shm_hdr->users_in_use > 0 && !user_in_use(shm_hdr->users_in_use - 1))
        shm_hdr->users_in_use--;
}

// Ends in one of three ways: a user with a log name is parked for replay while others live, any
// other user is closed alone while others live, and the last one takes the whole list of its TAF
// with it.
void logout_user(int user, bool dead)
{
    shm_user *u = &usertab[user];
    free_pending(user);
    map_zero(u->req_map, lm_filebytes);
    if (u->state == LU_RECOVERING || u->state == LU_OWN_REPLAY ||
        u->state == LU_OPEN_RECOVERY || u->state == LU_CHECKPOINT)
        recfail(user);
    int taf = u->taf;
    // The user itself is counted while its state is a live one, so more than 1 means that another
    // live user remains.
    int n = taf >= 0 ? usercount(taf) : 0;
    if (u->logname[0] != '\0' && n > 1) {
        // Died (or left) in its commit: what it writes stays locked until its log is
        // replayed by another user.
        clear_locks_cond(user, 0);
        // This state is not live, and pid -1 keeps poke_eye from finding the dead process again.
        // TR_DEAD_COMMIT sends the next l_dbopen into chk_recover.
        u->state = LU_DIED_IN_COMMIT;
        u->pid = -1;
        u->waiting = 0;
        u->deadline = 0;
        taftab[taf].recovery = TR_DEAD_COMMIT;
        lock_all();
        return;
    }
    if (n > 1 || taf < 0) {
        close_user(user, dead);
        lock_all();
        return;
    }
    // The last live user of its activity file: every user of the file goes (one holding
    // exclusive locks stays in state 6), and the next opener checks the file.
    int list[SHM_MAX_CAP];
    // The list is copied first, because close_user unlinks each row and sets its next to -1, which
    // would end a walk along the list itself.
    int count = 0;
    for (int v = taftab[taf].first_user; v >= 0 && count < shm_hdr->users; v = usertab[v].next)
        list[count++] = v;
    for (int i = 0; i < count; i++) {
        int v = list[i], s = usertab[v].state;
        if (s == LU_CLOSED_EXCL)
            continue;
        // Users that died in a commit are closed as dead, so their write and exclusive locks go
        // too; for the leaving user the caller's flag decides.
        bool gone = v == user ? dead : (s == LU_DIED_IN_COMMIT || s == LU_BEING_REPLAYED);
        close_user(v, gone);
    }
    taftab[taf].recovery = TR_OPEN_DUE;
    lock_all();
}

int l_closeuser(int user)
{
    int status = lm_enter(user);
    if (status != 0)
        return status;
    logout_user(user);
    reply_all();
    return shm_unlock();
}

// One process may have several rows, and each of them is logged out. The bound is read again on
// every round, since close_user can lower it.
void dead_user(pid_t pid)
{
    for (int u = 0; u < shm_hdr->users_in_use; u++)
        if (user_in_use(u) && usertab[u].pid == pid)
            logout_user(u, true);
}

void poke_eye()
{
    for (int u = 0; u < shm_hdr->users_in_use; u++) {
        const shm_user *r = &usertab[u];
        // Rows with pid -1 have no process to look for. The start time goes along with the pid
        // because the system can give a pid out again.
        if (user_in_use(u) && r->pid != -1 && !shm_is_live_process(r->pid, r->start_time))
            dead_user(r->pid);
    }
}

int tim()
{
    int status = shm_lock(0);
    if (status != 0)
        return status;
    int64_t now = shm_now();
    // Only a TAF in TC_NORMAL becomes due, so a checkpoint state already further on is not set
    // back; a due time of 0 means none is set.
    for (int t = 0; t < shm_hdr->tafs_in_use; t++)
        if (taftab[t].inode != 0 && taftab[t].chkpoint == TC_NORMAL && taftab[t].due != 0 &&
            taftab[t].due <= now)
            taftab[t].chkpoint = TC_DUE;
    // Request deadlines are compared in milliseconds, unlike the checkpoint times above.
    int64_t now_ms = shm_now_ms();
    for (int u = 0; u < shm_hdr->users_in_use; u++)
        if (user_in_use(u) && usertab[u].pending > 0 && usertab[u].deadline != 0 &&
            usertab[u].deadline <= now_ms)
            usertab[u].deadline = 0;
    // Dead users go before the replies, so that reply_all already sees the tables without them.
    poke_eye();
    reply_all();
    return shm_unlock();
}
