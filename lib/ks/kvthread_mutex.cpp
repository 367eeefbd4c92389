// kvthread mutexes: initialisation, lock, unlock and condition waits of the owner-tracked recursive
// mutex, with its lock-order checks and timing statistics.
#include <errno.h>
#include <string.h>
#include <sys/time.h>

#include "kvthread_int.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/llist.h"
#include "ks/pfm.h"

// ---- time arithmetic of the timing statistics ----

kvthread_time_t kvthread_time_now(void)
{
    struct timeval tv;
    date_get_timeval(&tv);
    kvthread_time_t t = {tv.tv_sec, tv.tv_usec};
    return t;
}

// Both parts are added first, then usec is brought back into 0..999999: {1, 700000} plus {2,
// 600000} gives {3, 1300000} and ends as {4, 300000}.
void kvthread_time_add(kvthread_time_t *sum, const kvthread_time_t *a)
{
    sum->sec += a->sec;
    sum->usec += a->usec;
    while (sum->usec >= 1000000) {
        sum->usec -= 1000000;
        sum->sec++;
    }
    while (sum->usec < 0) {
        sum->usec += 1000000;
        sum->sec--;
    }
}

// One borrow is enough because both usec values lie in 0..999999: {5, 200000} minus {3, 900000}
// gives {2, -700000}, then {1, 300000}. When a is earlier than b the result has a negative sec and
// a usec that is still not negative, so the sign is read from sec alone.
kvthread_time_t kvthread_time_diff(const kvthread_time_t *a, const kvthread_time_t *b)
{
    kvthread_time_t d = {a->sec - b->sec, a->usec - b->usec};
    if (d.usec < 0) {
        d.usec += 1000000;
        d.sec--;
    }
    return d;
}

static int timed(const kvthread_mutex_t *mutex)
{
    return (mutex->flags & KVTHREAD_MUTEX_FLAG_TIMING) != 0;
}

// Adds the time since the latest acquisition to the hold total and clears the acquisition time.
static void account_hold(kvthread_mutex_t *mutex)
{
    if (!timed(mutex))
        return;
    kvthread_time_t now = kvthread_time_now();
    kvthread_time_t held = kvthread_time_diff(&now, &mutex->last_acquired);
    kvthread_time_add(&mutex->hold_total, &held);
    mutex->last_acquired.sec = 0;
    mutex->last_acquired.usec = 0;
}

// A counted mutex adds one when it is first taken and removes it at the last unlock; recursive
// levels do not touch the count. A condition wait drops it for the length of the wait.
static void inhibit_adjust(int32_t delta)
{
    pfm_tls_get()->inh_count += delta;
}

// ---- initialisation ----

int kvthread_mutex_init_full(kvthread_mutex_t *mutex, int type, int16_t level, int16_t flags,
                             kvthread_lock_class_t *lock_class)
{
    pthread_mutexattr_t attr;
    int err;

    // The whole record starts from zeros: owner, counts, list node, statistics.
    memset((void *)mutex, 0, sizeof *mutex);

    err = pthread_mutexattr_init(&attr);
    if (err != 0) {
        KVT_TRACE("Unable to initialize mutex attribute ('%s' failed): %s\n",
                  "pthread_mutexattr_init", imsg_strerror(err));
        return err;
    }
    err = pthread_mutexattr_settype(&attr, type);
    if (err != 0) {
        KVT_TRACE("Unable to set type for mutex ('%s' failed): %s\n", "pthread_mutexattr_settype",
                  imsg_strerror(err));
        pthread_mutexattr_destroy(&attr);
        return err;
    }
    err = pthread_mutex_init(&mutex->lock, &attr);
    // The attributes are needed only while the mutex is being initialised, so they are destroyed
    // here whether or not that succeeded.
    pthread_mutexattr_destroy(&attr);
    if (err != 0) {
        KVT_TRACE("Unable to initialize mutex ('%s' failed): %s\n", "pthread_mutex_init",
                  imsg_strerror(err));
        return err;
    }
    // Filled in only after the system mutex exists; a failed initialisation leaves these fields
    // zero.
    mutex->level = level;
    mutex->flags = flags;
    mutex->kind = KVTHREAD_MUTEX_COUNTED;
    mutex->lock_class = lock_class;
    return 0;
}

int kvthread_mutex_init(kvthread_mutex_t *mutex)
{
    // lock_int counts recursion itself and does not lock the system mutex again for its owner, so
    // recursion does not depend on the system mutex type.
    return kvthread_mutex_init_full(mutex, 0, 0, 0, NULL);
}

int kvthread_mutex_init_noraise(kvthread_mutex_t *mutex)
{
    int err = kvthread_mutex_init(mutex);
    if (err == 0)
        err = kvthread_mutex_set_noraise(mutex);
    return err;
}

// Change the kind only while the mutex is free: lock and unlock each read it to decide whether to
// adjust the inhibit count, and a change in between would leave that count unbalanced.
int kvthread_mutex_set_noraise(kvthread_mutex_t *mutex)
{
    if (mutex == NULL)
        return EINVAL;
    mutex->kind = KVTHREAD_MUTEX_NORAISE;
    return 0;
}

int kvthread_mutex_destroy(kvthread_mutex_t *mutex)
{
    int err = pthread_mutex_destroy(&mutex->lock);
    if (err != 0)
        KVT_TRACE("Unable to destroy mutex %u\n", (unsigned)(uintptr_t)mutex);
    return err;
}

// ---- lock and unlock ----

// Reports every held mutex of the same class with a greater level than the one being taken.
static void check_order(kvthread_mutex_t *mutex, llist_d_node_t *held)
{
    if (held->next == NULL)
        return;
    for (llist_d_node_t *n = held->next; n != held; n = n->next) {
        kvthread_mutex_t *other = (kvthread_mutex_t *)n->data;
        // With a mutex of level 5 held, taking one of level 3 in the same class is reported, while
        // taking level 5 or 7 is not. The callback's return does not stop the lock attempt.
        if (other->lock_class == mutex->lock_class && other->level > mutex->level)
            mutex->lock_class->violation(mutex, other, mutex->lock_class);
    }
}

// Shared body of the lock calls. A thread that already owns the mutex only raises recursion_count;
// otherwise the system mutex is taken and the record filled in while it is held. Returns 0 or the
// pthread error code, which for a try on a busy mutex is EBUSY.
static int lock_int(kvthread_mutex_t *mutex, int try_flag, void *locker)
{
    kvthread_t self = kvthread_self();

    if (try_flag)
        KVT_TRACE("pthread_mutex_trylock mutex %p\n", (void *)mutex);
    kvthread_fork_rewrite_owner(&mutex->owner);

    // The relaxed read is enough: other threads store their own id or 0, so a thread finds its own
    // id here only if it holds the mutex.
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        mutex->recursion_count++;
        KVT_TRACE("Mutex %p is locked for %d times\n", (void *)mutex, mutex->recursion_count);
        return 0;
    }

    // Stays NULL for an unclassed mutex that is not counted; the uses of record below are under
    // the same conditions.
    pfm_tls_t *record = NULL;
    if (mutex->lock_class != NULL || mutex->kind == KVTHREAD_MUTEX_COUNTED)
        record = pfm_tls_get();
    // A try cannot block, so it cannot complete a deadlock and skips the order check.
    if (mutex->lock_class != NULL && !try_flag)
        check_order(mutex, &record->held_locks);
    // Raised before the mutex is requested, so there is no moment when it is held but not yet
    // counted.
    if (mutex->kind == KVTHREAD_MUTEX_COUNTED)
        record->inh_count++;

    kvthread_time_t before = {0, 0};
    if (timed(mutex))
        before = kvthread_time_now();

    int err = try_flag ? pthread_mutex_trylock(&mutex->lock) : pthread_mutex_lock(&mutex->lock);
    if (err != 0) {
        KVT_TRACE("Unable to lock mutex ('%s' failed): %s\n",
                  try_flag ? "pthread_mutex_trylock" : "pthread_mutex_lock", imsg_strerror(err));
        // Takes back the increment made before the attempt; a busy try comes through here too.
        if (mutex->kind == KVTHREAD_MUTEX_COUNTED)
            record->inh_count--;
        return err;
    }

    // The statistics are updated only once the mutex is held, which keeps other threads from
    // changing them at the same time.
    if (timed(mutex)) {
        kvthread_time_t after = kvthread_time_now();
        kvthread_time_t waited = kvthread_time_diff(&after, &before);
        mutex->last_acquired = after;
        kvthread_time_add(&mutex->wait_total, &waited);
    }
    mutex->acquired_count++;
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->recursion_count = 1;
    if (mutex->lock_class != NULL) {
        mutex->locker = locker;
        llist_d_insert(&record->held_locks, mutex, &mutex->held_node, NULL);
    }
    KVT_TRACE("Mutex %p is locked\n", (void *)mutex);
    return 0;
}

int kvthread_mutex_lock_int(kvthread_mutex_t *mutex, int try_flag)
{
    // The return address is read in each public entry rather than in lock_int, so that locker
    // names the place that called the library.
    return lock_int(mutex, try_flag, __builtin_return_address(0));
}

int kvthread_mutex_lock(kvthread_mutex_t *mutex)
{
    return lock_int(mutex, 0, __builtin_return_address(0));
}

int kvthread_mutex_trylock(kvthread_mutex_t *mutex)
{
    return lock_int(mutex, 1, __builtin_return_address(0));
}

// Returns 0 when a level was given up, 1 when the caller is not the owner, or the pthread error
// code when the release failed.
int kvthread_mutex_unlock(kvthread_mutex_t *mutex)
{
    kvthread_t self = kvthread_self();

    kvthread_fork_rewrite_owner(&mutex->owner);
    if (mutex->owner.load(std::memory_order_relaxed) != self) {
        KVT_TRACE("Fail to unlock mutex %u, for it's not the owner\n", (unsigned)(uintptr_t)mutex);
        return 1;
    }
    // After three locks the count is 3: two unlocks bring it to 1 and return here, and the third
    // goes on to the real release.
    if (mutex->recursion_count > 1) {
        mutex->recursion_count--;
        KVT_TRACE("Mutex %p recursion count decrease to %d\n", (void *)mutex,
                  mutex->recursion_count);
        return 0;
    }

    // Last level. The record is cleared before `lock` is released (the next holder fills it in
    // after acquiring), and put back as it was when the release fails.
    pfm_tls_t *record = NULL;
    llist_d_node_t *held_next = NULL;
    void *locker = mutex->locker;
    kvthread_time_t hold_total = mutex->hold_total;
    kvthread_time_t last_acquired = mutex->last_acquired;

    mutex->recursion_count = 0;
    mutex->owner.store(0, std::memory_order_relaxed);
    if (mutex->lock_class != NULL) {
        record = pfm_tls_get();
        // Classed mutexes may be released in any order, so the neighbour is remembered to put the
        // node back in its old place if the release fails. For the last node this is the list
        // head.
        held_next = mutex->held_node.next;
        llist_d_remove(&mutex->held_node);
        mutex->locker = NULL;
    }
    // Must come before the release, because hold_total and last_acquired belong to whoever holds
    // the mutex.
    account_hold(mutex);

    int err = pthread_mutex_unlock(&mutex->lock);
    if (err != 0) {
        mutex->hold_total = hold_total;
        mutex->last_acquired = last_acquired;
        if (mutex->lock_class != NULL) {
            llist_d_insert_before(&record->held_locks, mutex, &mutex->held_node, held_next);
            mutex->locker = locker;
        }
        mutex->owner.store(self, std::memory_order_relaxed);
        mutex->recursion_count = 1;
        KVT_TRACE("Unable to unlock mutex ('%s' failed): %s\n", "pthread_mutex_unlock",
                  imsg_strerror(err));
        return err;
    }
    // Dropped only after the release succeeded, so the count covers the whole time the mutex is
    // held; a failed release leaves it raised.
    if (mutex->kind == KVTHREAD_MUTEX_COUNTED)
        inhibit_adjust(-1);
    KVT_TRACE("Mutex %p is unlocked\n", (void *)mutex);
    return 0;
}

// ---- condition waits ----

// Gives up the mutex for a wait; returns the time the wait started.
static kvthread_time_t before_wait(pthread_cond_t *cond, kvthread_mutex_t *mutex)
{
    kvthread_t self = kvthread_self();

    kvthread_fork_rewrite_owner(&mutex->owner);
    KVTHREAD_ASSERT(mutex->owner == self);
    // The wait cannot keep a deeper recursion: after_wait sets the count to 1, so further levels
    // would be lost.
    KVTHREAD_ASSERT(mutex->recursion_count == 1);
    KVT_TRACE("Waiting for condition %u\n", (unsigned)(uintptr_t)cond);
    // Cleared while the system mutex is still held; once the wait releases it, these fields belong
    // to the next holder.
    mutex->recursion_count = 0;
    mutex->owner.store(0, std::memory_order_relaxed);
    if (mutex->kind == KVTHREAD_MUTEX_COUNTED)
        inhibit_adjust(-1);
    kvthread_time_t start = {0, 0};
    if (timed(mutex)) {
        start = kvthread_time_now();
        account_hold(mutex);
    }
    return start;
}

// Takes the mutex back after a wait. A classed mutex stayed in the held-lock list meanwhile.
static void after_wait(pthread_cond_t *cond, kvthread_mutex_t *mutex, const kvthread_time_t *start)
{
    if (timed(mutex)) {
        // Taken after the wait has the mutex back, so cond_wait_total also includes the time spent
        // getting it again.
        kvthread_time_t now = kvthread_time_now();
        kvthread_time_t waited = kvthread_time_diff(&now, start);
        mutex->last_acquired = now;
        kvthread_time_add(&mutex->cond_wait_total, &waited);
    }
    if (mutex->kind == KVTHREAD_MUTEX_COUNTED)
        inhibit_adjust(1);
    mutex->recursion_count = 1;
    mutex->acquired_count++;
    mutex->owner.store(kvthread_self(), std::memory_order_relaxed);
    KVT_TRACE("Got condition %u\n", (unsigned)(uintptr_t)cond);
}

// The wait may end without a signal, as POSIX allows, so callers must test their condition again
// in a loop.
void kvthread_cond_wait(pthread_cond_t *cond, kvthread_mutex_t *mutex)
{
    kvthread_time_t start = before_wait(cond, mutex);
    KVTHREAD_ASSERT(pthread_cond_wait(cond, &(mutex->lock)) == 0);
    after_wait(cond, mutex, &start);
}

// The deadline is an absolute time, not a duration. Returns 0 or ETIMEDOUT, and the caller owns
// the mutex again in both cases.
int kvthread_cond_timedwait(pthread_cond_t *cond, kvthread_mutex_t *mutex,
                            const struct timespec *deadline)
{
    kvthread_time_t start = before_wait(cond, mutex);
    int err = pthread_cond_timedwait(cond, &mutex->lock, deadline);
    KVTHREAD_ASSERT(err == 0 || err == ETIMEDOUT);
    // Also needed after a timeout, since the system call takes the mutex back before it reports
    // one.
    after_wait(cond, mutex, &start);
    return err;
}
