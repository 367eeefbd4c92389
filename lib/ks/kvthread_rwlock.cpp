// kvthread reader-writer locks: a system reader-writer lock with a kind (counted locks hold off
// raises while held) and the id of the thread that last took it for writing, so that a writer that
// asks again gets an error instead of a deadlock.
#include "kvthread_int.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"

// Wraps the system reader-writer lock so that a counted lock raises the caller's inhibit count for
// each hold, read or write, and a failed attempt takes it back. The two _int functions do the
// locking, and the public calls choose between blocking and trying. The writer field is set after
// a write lock is obtained and cleared before a release; both lock paths compare it with the
// caller to decide whether blocking is possible. Each successful lock needs one unlock by the same
// thread, because the count lives in a per-thread record.
static void inhibit_adjust(const kvthread_rwlock_t *rwlock, int32_t delta)
{
    if (rwlock->kind == KVTHREAD_RWLOCK_COUNTED)
        pfm_tls_get()->inh_count += delta;
}

int kvthread_rwlock_init(kvthread_rwlock_t *rwlock, int32_t kind)
{
    int err = pthread_rwlock_init(&rwlock->lock, NULL);
    if (err != 0) {
        KVT_TRACE("Unable to initialize rwlock ('%s' failed): %s\n", "pthread_rwlock_init",
                  imsg_strerror(err));
        return err;
    }
    // Set only when the system lock exists; after a failed initialisation kind and writer are left
    // untouched.
    rwlock->kind = kind;
    rwlock->writer.store(KVTHREAD_INVALID_TID);
    return 0;
}

int kvthread_rwlock_destroy(kvthread_rwlock_t *rwlock)
{
    int err = pthread_rwlock_destroy(&rwlock->lock);
    if (err != 0)
        KVT_TRACE("Unable to destroy rwlock ('%s' failed): %s\n", "pthread_rwlock_destroy",
                  imsg_strerror(err));
    return err;
}

int kvthread_rwlock_wrlock_int(kvthread_rwlock_t *rwlock, int try_flag)
{
    kvthread_t self = kvthread_self();
    // True only when the caller itself holds the write lock, since other threads store their own
    // id or the invalid one.
    int again = kvthread_equal(rwlock->writer.load(), self);

    KVT_TRACE(try_flag ? "pthread_rwlock_trywrlock rwlock %p\n" : "pthread_rwlock_wrlock rwlock %p\n",
              (void *)rwlock);
    // Raised before a possible block, so the lock is not held for a moment without being counted.
    inhibit_adjust(rwlock, 1);
    // A thread that is already the writer would wait for itself, so its request becomes a try,
    // which fails at once even when try_flag is 0.
    int err = (try_flag || again) ? pthread_rwlock_trywrlock(&rwlock->lock)
                                  : pthread_rwlock_wrlock(&rwlock->lock);
    if (err != 0) {
        inhibit_adjust(rwlock, -1);
        KVT_TRACE("Unable to wrlock rwlock ('%s' failed): %s\n", "pthread_rwlock_wrlock",
                  imsg_strerror(err));
        return err;
    }
    rwlock->writer.store(self);
    KVT_TRACE("Got WRITE rwlock: rwlock: %p, type %d, owner %lu\n", (void *)rwlock, rwlock->kind,
              (unsigned long)self);
    return 0;
}

int kvthread_rwlock_rdlock_int(kvthread_rwlock_t *rwlock, int try_flag)
{
    // Only a write hold is recorded. A thread that already has a read lock is not recognised here
    // and takes the ordinary path.
    int again = kvthread_equal(rwlock->writer.load(), kvthread_self());

    KVT_TRACE(try_flag ? "pthread_rwlock_tryrdlock rwlock %p\n" : "pthread_rwlock_rdlock rwlock %p\n",
              (void *)rwlock);
    inhibit_adjust(rwlock, 1);
    int err = (try_flag || again) ? pthread_rwlock_tryrdlock(&rwlock->lock)
                                  : pthread_rwlock_rdlock(&rwlock->lock);
    if (err != 0) {
        inhibit_adjust(rwlock, -1);
        KVT_TRACE("Unable to rdlock rwlock ('%s' failed): %s\n", "pthread_rwlock_rdlock",
                  imsg_strerror(err));
        return err;
    }
    KVT_TRACE("Got READ rwlock: rwlock: %p, type %d, owner %lu\n", (void *)rwlock, rwlock->kind,
              (unsigned long)rwlock->writer.load());
    return 0;
}

int kvthread_rwlock_rdlock(kvthread_rwlock_t *rwlock)
{
    return kvthread_rwlock_rdlock_int(rwlock, 0);
}

int kvthread_rwlock_rdlock_trylock(kvthread_rwlock_t *rwlock)
{
    return kvthread_rwlock_rdlock_int(rwlock, 1);
}

int kvthread_rwlock_wrlock(kvthread_rwlock_t *rwlock)
{
    return kvthread_rwlock_wrlock_int(rwlock, 0);
}

int kvthread_rwlock_wrlock_trylock(kvthread_rwlock_t *rwlock)
{
    return kvthread_rwlock_wrlock_int(rwlock, 1);
}

int kvthread_rwlock_unlock(kvthread_rwlock_t *rwlock)
{
    // The writer is cleared before the release (a new writer records itself after acquiring) and
    // put back when the release fails.
    kvthread_t writer = rwlock->writer.exchange(KVTHREAD_INVALID_TID);
    // For a reader's release the saved writer is already the invalid id, so clearing it or putting
    // it back changes nothing.
    int err = pthread_rwlock_unlock(&rwlock->lock);
    if (err != 0) {
        rwlock->writer.store(writer);
        KVT_TRACE("Unable to unlock rwlock ('%s' failed): %s\n", "pthread_rwlock_unlock",
                  imsg_strerror(err));
        return err;
    }
    // Only a successful release gives up the count; after a failure the caller is still treated as
    // holding the lock.
    inhibit_adjust(rwlock, -1);
    KVT_TRACE("Unlocked rwlock: %p\n", (void *)rwlock);
    return 0;
}
