// kvthread: the foundation library's thread layer over POSIX threads.
//
// Contract of this layer:
// - kvthread_mutex_t is a recursive mutex built over a plain (non-recursive) system mutex. It records
//   its owner and recursion count: the owner may take it again, an unlock by another thread returns 1
//   and changes nothing, and a condition wait checks that the mutex is held exactly once.
// - Kind 1 (counted, the default) adds one to the holder's inhibit count (process and fault
//   management) for as long as it is held, so raises wait; kind 2 (noraise) does not, and serves the
//   locks that the raise machinery and the thread library take themselves.
// - A static mutex is all zeros but for its kind (KVTHREAD_MUTEX_STATIC_INITIALIZER(kind)); it needs
//   no initialisation call.
// - An optional lock-order class reports, through its callback, a mutex of the class taken while a
//   mutex of the same class with a greater level is held; the lock is taken regardless.
// - All operations return the system error number (0 for success) unless told otherwise, and trace
//   what they do while thread tracing is on (environment variable TRACE_KVTHREAD = "TRUE").
// - Threads created with kvthread_create are entered in a process-wide state list that carries the
//   raise status process and fault management posts to them; an entry is removed by kvthread_exit or,
//   for a thread that ends otherwise, when the thread's per-thread values are destroyed.
// - kvthread_fork runs registered prepare (reverse order), parent and child handlers (registration
//   order); mutexes held by the forking thread belong to the child's only thread after the fork.
//   After a fork the child runs only exec-safe code unless the fork handlers took and released every
//   lock it may need.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

#include "ks/llist.h"

struct pfm_tls;  // the process-management per-thread record (ks/pfm.h)

// Thread ids: the system's thread type; 0 is the null thread.
typedef pthread_t kvthread_t;
#define KVTHREAD_INVALID_TID ((kvthread_t)0)

typedef pthread_key_t kvthread_key_t;
typedef pthread_once_t kvthread_once_t;
#define KVTHREAD_ONCE_INIT PTHREAD_ONCE_INIT

// Mutex kinds.
#define KVTHREAD_MUTEX_COUNTED 1
#define KVTHREAD_MUTEX_NORAISE 2

// Mutex flags: bit 0 keeps timing statistics.
#define KVTHREAD_MUTEX_FLAG_TIMING 0x1

// Reader-writer lock kinds: 1 counted as a held lock (inhibits raises), 2 not.
#define KVTHREAD_RWLOCK_COUNTED 1
#define KVTHREAD_RWLOCK_NORAISE 2

// A time of seconds and microseconds, kept normalised (microseconds 0 to 999,999).
typedef struct kvthread_time {
    int64_t sec;
    int64_t usec;
} kvthread_time_t;

typedef struct kvthread_mutex kvthread_mutex_t;
typedef struct kvthread_lock_class kvthread_lock_class_t;

// Called when `taking` is locked while `held`, of the same class and a greater level, is held.
typedef void (*kvthread_order_violation_fn)(kvthread_mutex_t *taking, kvthread_mutex_t *held,
                                            kvthread_lock_class_t *lock_class);

// A lock-order class. Its first word is the violation callback; users may embed it at the start of a
// larger record of their own.
struct kvthread_lock_class {
    kvthread_order_violation_fn violation;
};

struct kvthread_mutex {
    pthread_mutex_t lock;                // the system mutex (default type, not recursive)
    std::atomic<kvthread_t> owner;       // holder, 0 when free; read by other threads without `lock`
    llist_d_node_t held_node;            // link in the holder's held-lock list (classed mutexes only)
    void *locker;                        // return address of the lock call (classed mutexes only)
    kvthread_lock_class_t *lock_class;   // null: no order checks
    int16_t level;                       // order level within the class
    int16_t flags;                       // KVTHREAD_MUTEX_FLAG_*
    int32_t recursion_count;             // 0 when free
    int32_t kind;                        // KVTHREAD_MUTEX_COUNTED or KVTHREAD_MUTEX_NORAISE
    int32_t acquired_count;              // outer acquisitions and returns from condition waits
    kvthread_time_t wait_total;          // time spent waiting for `lock`
    kvthread_time_t hold_total;          // time spent holding it
    kvthread_time_t cond_wait_total;     // time spent in condition waits
    kvthread_time_t last_acquired;       // latest outer acquisition; 0 when not held or not timed
};

// A static mutex: free, unclassed, untimed, of the given kind.
#define KVTHREAD_MUTEX_STATIC_INITIALIZER(k)                                                     \
    {PTHREAD_MUTEX_INITIALIZER, 0, {NULL, NULL, NULL}, NULL, NULL, 0, 0, 0, (k), 0, {0, 0}, {0, 0}, \
     {0, 0}, {0, 0}}

typedef struct kvthread_rwlock {
    pthread_rwlock_t lock;               // the system reader-writer lock
    int32_t kind;                        // KVTHREAD_RWLOCK_COUNTED or KVTHREAD_RWLOCK_NORAISE
    std::atomic<kvthread_t> writer;      // the thread that last took it for writing, 0 when none
} kvthread_rwlock_t;

// An entry of the process-wide thread-state list (guarded by kvthread_lock).
typedef struct kvthread_state {
    uint64_t tid;                        // the thread's id
    std::atomic<int32_t> raise_status;   // 0: no raise pending; posted by other threads
    llist_d_node_t node;                 // link in the state list, data = this entry
} kvthread_state_t;

#ifdef __cplusplus
extern "C" {
#endif

// The library's own locks (static, kind 2).
extern kvthread_mutex_t kvthread_lock;                      // state list, thread creation
extern kvthread_mutex_t kvthread_critical_section_mutex;    // the process-wide critical section

// ---- Mutexes -------------------------------------------------------------------------------------

// Zeroes the record, initialises `lock` with the given system mutex type (0: default), sets level,
// flags, class and kind 1.
int kvthread_mutex_init_full(kvthread_mutex_t *mutex, int type, int16_t level, int16_t flags,
                             kvthread_lock_class_t *lock_class);
int kvthread_mutex_init(kvthread_mutex_t *mutex);
int kvthread_mutex_init_noraise(kvthread_mutex_t *mutex);
int kvthread_mutex_set_noraise(kvthread_mutex_t *mutex);       // EINVAL for a null mutex
int kvthread_mutex_destroy(kvthread_mutex_t *mutex);
int kvthread_mutex_lock(kvthread_mutex_t *mutex);
int kvthread_mutex_trylock(kvthread_mutex_t *mutex);           // EBUSY when another thread holds it
int kvthread_mutex_lock_int(kvthread_mutex_t *mutex, int try_flag);
int kvthread_mutex_unlock(kvthread_mutex_t *mutex);            // 1 when the caller is not the owner

// Condition waits. The caller holds the mutex exactly once; a broken rule ends the process.
void kvthread_cond_wait(pthread_cond_t *cond, kvthread_mutex_t *mutex);
int kvthread_cond_timedwait(pthread_cond_t *cond, kvthread_mutex_t *mutex,
                            const struct timespec *deadline);  // 0 or ETIMEDOUT

// ---- Reader-writer locks -------------------------------------------------------------------------

int kvthread_rwlock_init(kvthread_rwlock_t *rwlock, int32_t kind);
int kvthread_rwlock_destroy(kvthread_rwlock_t *rwlock);
int kvthread_rwlock_rdlock(kvthread_rwlock_t *rwlock);
int kvthread_rwlock_rdlock_trylock(kvthread_rwlock_t *rwlock);
int kvthread_rwlock_wrlock(kvthread_rwlock_t *rwlock);
int kvthread_rwlock_wrlock_trylock(kvthread_rwlock_t *rwlock);
int kvthread_rwlock_rdlock_int(kvthread_rwlock_t *rwlock, int try_flag);
int kvthread_rwlock_wrlock_int(kvthread_rwlock_t *rwlock, int try_flag);
int kvthread_rwlock_unlock(kvthread_rwlock_t *rwlock);

// ---- Threads -------------------------------------------------------------------------------------

// First call only: reads TRACE_KVTHREAD, creates the process-management key and enters the calling
// thread in the state list. Expected on the main thread before other threads exist.
void kvthread_init(void);

static inline kvthread_t kvthread_self(void) { return pthread_self(); }
static inline int kvthread_equal(kvthread_t a, kvthread_t b) { return a == b; }
int kvthread_is_null(const kvthread_t *thread);
void kvthread_set_null(kvthread_t *thread);

// Null attributes: defaults of its own. A stack size below 1 MiB (or unreadable) becomes 1 MiB, also in
// caller-supplied attributes.
int kvthread_create(kvthread_t *thread, pthread_attr_t *attributes, void *(*start)(void *),
                    void *argument);
[[noreturn]] void kvthread_exit(void *result);
int kvthread_join(kvthread_t thread, void **result);
int kvthread_kill(kvthread_t thread, int signal_number);
int kvthread_once(kvthread_once_t *control, void (*function)(void));

int kvthread_key_create(kvthread_key_t *key, void (*destructor)(void *));
int kvthread_key_delete(kvthread_key_t key);
int kvthread_set_tls(kvthread_key_t key, const void *value);
void *kvthread_get_tls(kvthread_key_t key);

// Sleeps for ms milliseconds, going on after signals; 1 when the wait completed, 0 when an
// interruption left nothing to wait.
int kvthread_sleep(unsigned int ms);

// ---- Attached thread and critical section --------------------------------------------------------

kvthread_t kvthread_attached_tid(void);
int kvthread_force_attach_lib(void);          // 0
int kvthread_try_attach_lib(void);            // 0 attached (or already the caller), 1 another thread is

void kvthread_enter_critical_section(void);
int kvthread_try_enter_critical_section(void);     // TRUE when entered
void kvthread_leave_critical_section(void);
void kvthread_release_critical_section(void);      // leaves every level the caller holds

// ---- Thread-state list and raise status ----------------------------------------------------------

kvthread_state_t *kvthread_add_thread_to_proc(kvthread_t thread);
void kvthread_notify_raise(int32_t status);                    // posts the status to every thread
int32_t kvthread_pending_raise(struct pfm_tls *record);    // null record: the caller's own
void kvthread_reset_raise(struct pfm_tls *record);

// ---- Fork ----------------------------------------------------------------------------------------

int kvthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));  // 0 or ENOMEM
pid_t kvthread_fork(int type);

// ---- Trace, assertion, dumps ---------------------------------------------------------------------

void kvthread_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void kvthread_assert_fail(const char *expression, int line);
#define KVTHREAD_ASSERT(expr) ((expr) ? (void)0 : kvthread_assert_fail(#expr, __LINE__))
void kvthread_dump_thread(void);
void kvthread_dump_fork_handlers(void);

// ---- Per-thread storage blocks -------------------------------------------------------------------

// A zero-filled block of `size` bytes in a storage area of its own; the block's first word holds the
// area's handle. Null when the block cannot be allocated.
void *kvthread_alloc_tls(size_t size);
void kvthread_free_tls(void *block);

#ifdef __cplusplus
}
#endif
