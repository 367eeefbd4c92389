// The lock table mutex: taking it with timed attempts (and taking it over from a holder that
// died, repairing what it left half done), releasing it, waiting on a user's condition with
// it, waking a user, and the check that a row is the caller's own.
#include "lock_mgr_int.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "ct/dt.h"
#include "error_int.h"
#include "task_int.h"

namespace {

// This process's own record of whether it holds the mutex, kept beside the shared holder field. It
// turns true once the lock call succeeds and false just before an unlock, so shm_drop and
// shm_unlock can tell whether there is anything to release.
bool mutex_held = false;
int lock_attempts = 0;

struct timespec clock_after(clockid_t clock, int seconds, long nanoseconds)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += seconds;
    ts.tv_nsec += nanoseconds;
    // One carry is enough only while nanoseconds stays below a second: 0.7 s on the clock plus
    // 500000000 gives 1200000000, which becomes one more second and 200000000.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

unsigned version_bits(int64_t v)
{
    // Keeps the low 32 bits so that the value fits %x; the invalid version -1 prints as ffffffff.
    return static_cast<unsigned>(static_cast<uint64_t>(v));
}

// A holder of the mutex died: the mutex is ours and consistent again once the tables are
// put right.
void take_over(int at_msg)
{
    // Read before it is overwritten below, for the message. It is negative when the process died
    // between writing -pid and unlocking.
    int dead = shm_hdr->holder;
    // A robust mutex that is unlocked without this call becomes permanently unusable, and later
    // attempts get ENOTRECOVERABLE.
    pthread_mutex_consistent(&shm_hdr->mutex);
    dbout_code(at_msg, DT_OUT_WARNING, "Lock table mutex taken over from dead process %d",
               dead);
    // Replacing the dead pid also lets the stranded-lock test that follows in the caller pass.
    shm_hdr->holder = lmc_pid;
    shm_repair();
}

// Releases the mutex after a failed check of the table it guards (reported by the caller).
int give_up(int)
{
    // The ignored argument is the caller's dberr_code call: it is evaluated first, so the report
    // reads the header while the mutex is still held.
    shm_hdr->holder = -lmc_pid;
    mutex_held = false;
    int err = pthread_mutex_unlock(&shm_hdr->mutex);
    if (err != 0)
        dberr_code(DT_E_SHARED_LOCKS, 612, "Can't unlock mutex from pid %d: %s", lmc_pid,
                   std::strerror(err));
    return DT_E_SYSTEM;
}

}  // namespace

bool shm_mutex_held()
{
    return mutex_held;
}

// Quiet release: it neither checks the tables nor reports anything, and does nothing when the
// mutex is not held.
void shm_drop()
{
    if (!mutex_held || shm_hdr == nullptr)
        return;
    shm_hdr->holder = -lmc_pid;
    mutex_held = false;
    pthread_mutex_unlock(&shm_hdr->mutex);
}

// Returns 0 with the mutex held, or DT_E_SYSTEM without it. A nonzero login skips the version
// tests, because a login must be able to get in when the table is marked invalid.
int shm_lock(int login)
{
    if (db_global.lockmap_addr == nullptr) {
        dberr_code(DT_E_SHARED_LOCKS, 606, "Shared memory not mapped");
        return DT_E_SYSTEM;
    }
    set_shm_globals(db_global.lockmap_addr);
    // Read again on each lock, so that a forked child records its own pid and not its parent's.
    lmc_pid = ::getpid();
    if (!login) {
        if (shm_hdr->version == -1) {
            dberr_code(DT_E_SHARED_LOCKS, 607, "Shared memory version invalid.");
            return DT_E_SYSTEM;
        }
        if (shm_hdr->version != db_global.lm_version) {
            dberr_code(DT_E_SHARED_LOCKS, 608, "Shared memory version changed on lock from %x to %x.",
                       version_bits(db_global.lm_version), version_bits(shm_hdr->version));
            return DT_E_SYSTEM;
        }
    }
    for (lock_attempts = 1; lock_attempts <= SHM_LOCK_TRIES; lock_attempts++) {
        // pthread_mutex_timedlock measures its deadline on the realtime clock. Each attempt needs
        // a new one, since the old one has already passed.
        struct timespec deadline = clock_after(CLOCK_REALTIME, 2, 0);
        int err = pthread_mutex_timedlock(&shm_hdr->mutex, &deadline);
        if (err == ETIMEDOUT)
            continue;
        if (err != 0 && err != EOWNERDEAD) {
            if (err == ENOTRECOVERABLE)
                shm_hdr->version = -1;   // the next login with no live user makes it anew
            dberr_code(DT_E_SHARED_LOCKS, 643, "Problem acquiring shared-memory mutex: %s",
                       std::strerror(err));
            return DT_E_SYSTEM;
        }
        mutex_held = true;
        if (err == EOWNERDEAD)
            take_over(960);
        // Tested again under the mutex, because the version may have changed while this process
        // waited for it.
        if (!login && shm_hdr->version == -1)
            return give_up(dberr_code(DT_E_SHARED_LOCKS, 609, "Shared memory version invalid."));
        if (!login && shm_hdr->version != db_global.lm_version)
            return give_up(dberr_code(DT_E_SHARED_LOCKS, 610,
                                      "Shared memory version changed: %x found, %x expected.",
                                      version_bits(shm_hdr->version),
                                      version_bits(db_global.lm_version)));
        // A release leaves the negated pid: after process 812 unlocks, the field holds -812 and
        // passes. A positive 812 here means the mutex came free without the release steps.
        if (shm_hdr->holder > 0 && shm_hdr->holder != lmc_pid)
            return give_up(dberr_code(DT_E_SHARED_LOCKS, 611,
                                      "Shared memory corrupted, pid %d stranded lock",
                                      shm_hdr->holder));
        shm_hdr->holder = lmc_pid;
        return 0;
    }
    if (login)
        dberr_code(DT_E_SHARED_LOCKS, 616,
                   "Process %d timed out (%d tries) waiting for shared-memory lock on login.",
                   lmc_pid, SHM_LOCK_TRIES);
    else
        dberr_code(DT_E_SHARED_LOCKS, 613,
                   "Process %d timed out (%d tries) waiting for shared-memory lock.", lmc_pid,
                   SHM_LOCK_TRIES);
    return DT_E_SYSTEM;
}

int shm_unlock()
{
    if (!mutex_held) {
        dberr_code(DT_E_SHARED_LOCKS, 617, "Shared memory corrupted, pid %d smashed lock",
                   shm_hdr != nullptr ? shm_hdr->holder : 0);
        return DT_E_SYSTEM;
    }
    int status = 0;
    if (shm_hdr->holder != lmc_pid) {
        // Reported, and released all the same: nobody else could take it otherwise.
        dberr_code(DT_E_SHARED_LOCKS, 617, "Shared memory corrupted, pid %d smashed lock",
                   shm_hdr->holder);
        status = DT_E_SYSTEM;
    }
    // Done before the release, while no other process can change the tables.
    shm_check_tables();
    shm_hdr->holder = -lmc_pid;
    mutex_held = false;
    int err = pthread_mutex_unlock(&shm_hdr->mutex);
    if (err != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 618, "Can't unlock mutex from pid %d: %s", lmc_pid,
                   std::strerror(err));
        return DT_E_SYSTEM;
    }
    return status;
}

// Returns 0 with the mutex held again both on a signal and on a timeout, so the caller has to look
// at the tables to learn whether its state changed.
int shm_sleep(pthread_cond_t *cond, int64_t milliseconds)
{
    if (!mutex_held || shm_hdr->holder != lmc_pid) {
        dberr_code(DT_E_SHARED_LOCKS, 624, "Shared memory corrupted, pid %d smashed lock",
                   shm_hdr->holder);
        return DT_E_SYSTEM;
    }
    shm_check_tables();
    // The wait releases the mutex; a positive pid left here would make the next process to lock it
    // report a stranded lock.
    shm_hdr->holder = -lmc_pid;
    // A wait sleeps at least a clock tick.
    if (milliseconds < 10)
        milliseconds = 10;
    // 2500 ms becomes 2 s and 500000000 ns, within the range clock_after can carry. The condition
    // must have been initialised for the monotonic clock, as the deadline is measured on the
    // condition's own clock.
    struct timespec deadline =
        clock_after(CLOCK_MONOTONIC, static_cast<int>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000L);
    int err = pthread_cond_timedwait(cond, &shm_hdr->mutex, &deadline);
    if (err == EOWNERDEAD) {
        take_over(961);
        // From here on the takeover counts as an ordinary wakeup.
        err = 0;
    } else if (err != 0 && err != ETIMEDOUT) {
        mutex_held = err != EINVAL && err != EPERM;
        dberr_code(DT_E_SHARED_LOCKS, 645, "Problem acquiring conditional mutex: %s",
                   std::strerror(err));
        return DT_E_SYSTEM;
    }
    // Other processes had the mutex during the wait, so the checks made in shm_lock are repeated.
    if (shm_hdr->version == -1)
        return give_up(dberr_code(DT_E_SHARED_LOCKS, 625, "Shared memory version invalid"));
    if (shm_hdr->version != db_global.lm_version)
        return give_up(dberr_code(DT_E_SHARED_LOCKS, 626,
                                  "Shared memory version changed on wakeup from %x to %x.",
                                  version_bits(db_global.lm_version),
                                  version_bits(shm_hdr->version)));
    if (shm_hdr->holder > 0 && shm_hdr->holder != lmc_pid)
        return give_up(dberr_code(DT_E_SHARED_LOCKS, 627,
                                  "Shared memory corrupted, pid %d stranded lock",
                                  shm_hdr->holder));
    shm_hdr->holder = lmc_pid;
    // Nobody signalled in time, perhaps because the user waited for has died and can wake no one.
    // The cleanup runs once the holder is set again.
    if (err == ETIMEDOUT)
        clean_dead_users();
    return 0;
}

// A signal with no waiter is lost, so the change it announces must already stand in the tables.
int shm_wakeup(int user)
{
    int err = pthread_cond_signal(&usertab[user].cond);
    if (err != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 623, "pthread_cond_signal: %s", std::strerror(err));
        return DT_E_SYSTEM;
    }
    return 0;
}

int lm_enter(int user)
{
    int status = shm_lock(0);
    if (status != 0)
        return status;
    if (shm_own_row(user) != 0) {
        // Releases the mutex on this path, so a caller that gets a failure can simply return.
        shm_unlock();
        return DT_E_SYSTEM;
    }
    return 0;
}

int shm_own_row(int user)
{
    // The range tests come first because the later ones index usertab with the number. The caller
    // must hold the mutex, or the row could change between the tests.
    if (user < 0 || user >= shm_hdr->users || !user_in_use(user) ||
        usertab[user].pid != lmc_pid || usertab[user].uid != static_cast<uint32_t>(::geteuid())) {
        dberr_code(DT_E_SHARED_LOCKS, 962, "user slot %d is not this process's", user);
        return DT_E_SYSTEM;
    }
    return 0;
}
