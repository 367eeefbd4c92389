// kvthread threads: library initialisation, thread creation, exit and join, the process-wide
// thread-state list with the raise status of each thread, keys and once-calls, and the sleep that
// goes on after signals.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>

#include "kvthread_int.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/llist.h"
#include "ks/pfm.h"

kvthread_mutex_t kvthread_lock = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

std::atomic<int> kvthread_initialized;
std::atomic<int> kvthread_trace_flag;
llist_d_node_t kvthread_state_list;

// Each thread that is in the state list on its own behalf keeps its entry under this key, so that
// the entry leaves the list when the thread ends, also without kvthread_exit: a later thread with
// the same id must not find a stale raise status.
static kvthread_key_t state_key;
static int state_key_created;

static void remove_entry(kvthread_state_t *entry)
{
    // The process-management record caches the entry; it must not keep a freed one.
    pfm_tls_t *record = pfm_tls_get();
    if (record->thread_entry == entry)
        record->thread_entry = NULL;
    kvthread_mutex_lock(&kvthread_lock);
    llist_d_remove(&entry->node);
    kvthread_mutex_unlock(&kvthread_lock);
    free(entry);
}

static void state_destructor(void *value)
{
    if (value != NULL)
        remove_entry((kvthread_state_t *)value);
}

// The first call initialises; a call that the initialisation makes itself (through the keys it
// creates) returns at once, and calls from other threads wait until it is done. A thread made with
// kvthread_create before anything else initialised the library would otherwise race its creator.
static pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<int> init_done;
static std::atomic<kvthread_t> init_thread;

void kvthread_init(void)
{
    if (init_done.load(std::memory_order_acquire))
        return;
    if (kvthread_equal(init_thread.load(), kvthread_self()))
        return;
    pthread_mutex_lock(&init_mutex);
    if (kvthread_initialized.load()) {
        pthread_mutex_unlock(&init_mutex);
        return;
    }
    init_thread.store(kvthread_self());
    const char *trace = getenv("TRACE_KVTHREAD");
    kvthread_trace_flag.store(trace != NULL && trace[0] != '\0' && strcasecmp(trace, "TRUE") == 0);
    kvthread_initialized.store(1);
    // Created before the process-management key, so that at a thread's end the entry is removed
    // while the thread's process-management record still exists.
    if (pthread_key_create(&state_key, state_destructor) == 0)
        state_key_created = 1;
    pfm_tls_init();
    KVTHREAD_ASSERT(KVTHREAD_LIST_FIRST(&kvthread_state_list) == NULL &&
                    KVTHREAD_LIST_LAST(&kvthread_state_list) == NULL);
    kvthread_add_thread_to_proc(kvthread_self());
    init_done.store(1, std::memory_order_release);
    init_thread.store(KVTHREAD_INVALID_TID);
    pthread_mutex_unlock(&init_mutex);
}

// ---- thread-state list ----

kvthread_state_t *kvthread_add_thread_to_proc(kvthread_t thread)
{
    kvthread_init();
    KVT_TRACE("Adding thread %lu to process\n", (unsigned long)kvthread_self());
    kvthread_state_t *entry = (kvthread_state_t *)calloc(1, sizeof *entry);
    if (entry == NULL) {
        KVT_TRACE("Fail to add thread %lu to process", (unsigned long)kvthread_self());
        abort();
    }
    entry->tid = (uint64_t)thread;
    entry->raise_status.store(0);

    kvthread_state_t *found = NULL;
    kvthread_mutex_lock(&kvthread_lock);
    if (kvthread_state_list.next != NULL) {
        for (llist_d_node_t *n = kvthread_state_list.next; n != &kvthread_state_list; n = n->next) {
            kvthread_state_t *e = (kvthread_state_t *)n->data;
            if (e->tid == (uint64_t)thread) {
                found = e;
                break;
            }
        }
    }
    if (found == NULL)
        llist_d_insert(&kvthread_state_list, entry, &entry->node, NULL);
    kvthread_mutex_unlock(&kvthread_lock);

    if (found != NULL) {
        KVT_TRACE("thread %lu has already been in state list.\n", (unsigned long)thread);
        free(entry);
        entry = found;
    }
    if (kvthread_equal(thread, kvthread_self()) && state_key_created)
        pthread_setspecific(state_key, entry);
    return entry;
}

void kvthread_notify_raise(int32_t status)
{
    kvthread_mutex_lock(&kvthread_lock);
    if (kvthread_state_list.next != NULL) {
        for (llist_d_node_t *n = kvthread_state_list.next; n != &kvthread_state_list; n = n->next)
            ((kvthread_state_t *)n->data)->raise_status.store(status);
    }
    kvthread_mutex_unlock(&kvthread_lock);
}

int32_t kvthread_pending_raise(struct pfm_tls *record)
{
    if (record == NULL)
        record = pfm_tls_get();
    if (record->thread_entry == NULL)
        record->thread_entry = kvthread_add_thread_to_proc(kvthread_self());
    return ((kvthread_state_t *)record->thread_entry)->raise_status.load();
}

void kvthread_reset_raise(struct pfm_tls *record)
{
    if (record == NULL)
        record = pfm_tls_get();
    if (record->thread_entry != NULL)
        ((kvthread_state_t *)record->thread_entry)->raise_status.store(0);
}

void kvthread_dump_thread(void)
{
    KVT_TRACE(">>>>Start to dump thread<<<<\n");
    kvthread_mutex_lock(&kvthread_lock);
    if (kvthread_state_list.next != NULL) {
        for (llist_d_node_t *n = kvthread_state_list.next; n != &kvthread_state_list; n = n->next) {
            kvthread_state_t *e = (kvthread_state_t *)n->data;
            KVT_TRACE("thread %u, raise status %d\n", (unsigned)e->tid, e->raise_status.load());
        }
    }
    kvthread_mutex_unlock(&kvthread_lock);
    KVT_TRACE("<<<<End to dump thread>>>>\n");
}

// ---- creation, exit, join ----

typedef struct start_rec {
    void *(*start)(void *);
    void *argument;
} start_rec_t;

// Runs in the new thread: claims the thread's entry (which kvthread_create made) so that it is
// removed when the thread ends, then runs the caller's start function.
static void *thread_start(void *value)
{
    start_rec_t rec = *(start_rec_t *)value;
    free(value);
    kvthread_add_thread_to_proc(kvthread_self());
    return rec.start(rec.argument);
}

#define KVTHREAD_MIN_STACK 0x100000

int kvthread_create(kvthread_t *thread, pthread_attr_t *attributes, void *(*start)(void *),
                    void *argument)
{
    pthread_attr_t own;
    pthread_attr_t *attr = attributes;
    size_t stack = 0;
    int err;

    // Before kvthread_lock is held: the new thread's first steps initialise too.
    kvthread_init();
    if (attr == NULL) {
        err = pthread_attr_init(&own);
        if (err != 0) {
            KVT_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_attr_init",
                      imsg_strerror(err));
            return err;
        }
        attr = &own;
    }
    if (pthread_attr_getstacksize(attr, &stack) != 0 || stack < KVTHREAD_MIN_STACK) {
        err = pthread_attr_setstacksize(attr, KVTHREAD_MIN_STACK);
        if (err != 0) {
            KVT_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_attr_setstacksize",
                      imsg_strerror(err));
            if (attr == &own)
                pthread_attr_destroy(&own);
            return err;
        }
    }

    start_rec_t *rec = (start_rec_t *)malloc(sizeof *rec);
    if (rec == NULL) {
        err = ENOMEM;
        KVT_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_create",
                  imsg_strerror(err));
    } else {
        rec->start = start;
        rec->argument = argument;
        kvthread_mutex_lock(&kvthread_lock);
        err = pthread_create(thread, attr, thread_start, rec);
        if (err == 0) {
            kvthread_add_thread_to_proc(*thread);
        } else {
            free(rec);
            KVT_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_create",
                      imsg_strerror(err));
        }
        kvthread_mutex_unlock(&kvthread_lock);
    }
    if (attr == &own)
        pthread_attr_destroy(&own);
    return err;
}

void kvthread_exit(void *result)
{
    kvthread_t self = kvthread_self();
    kvthread_state_t *entry = NULL;

    kvthread_mutex_lock(&kvthread_lock);
    if (kvthread_state_list.next != NULL) {
        for (llist_d_node_t *n = kvthread_state_list.next; n != &kvthread_state_list; n = n->next) {
            kvthread_state_t *e = (kvthread_state_t *)n->data;
            if (e->tid == (uint64_t)self) {
                entry = e;
                break;
            }
        }
    }
    kvthread_mutex_unlock(&kvthread_lock);

    if (entry == NULL) {
        KVT_TRACE("thread %lu does not exist in state list.\n", (unsigned long)self);
    } else {
        if (state_key_created)
            pthread_setspecific(state_key, NULL);
        remove_entry(entry);
    }
    if (kvthread_equal(kvthread_attached_tid(), self))
        kvthread_release_critical_section();
    pthread_exit(result);
}

int kvthread_join(kvthread_t thread, void **result)
{
    int err = pthread_join(thread, result);
    if (err != 0)
        KVT_TRACE("Unable to wait for thread termination ('%s' failed): %s\n", "pthread_join",
                  imsg_strerror(err));
    return err;
}

int kvthread_kill(kvthread_t thread, int signal_number)
{
    return pthread_kill(thread, signal_number);
}

int kvthread_once(kvthread_once_t *control, void (*function)(void))
{
    return pthread_once(control, function);
}

// ---- keys ----

int kvthread_key_create(kvthread_key_t *key, void (*destructor)(void *))
{
    kvthread_init();
    *key = 0;
    return pthread_key_create(key, destructor);
}

int kvthread_key_delete(kvthread_key_t key)
{
    return pthread_key_delete(key);
}

int kvthread_set_tls(kvthread_key_t key, const void *value)
{
    return pthread_setspecific(key, value);
}

void *kvthread_get_tls(kvthread_key_t key)
{
    KVT_TRACE("kvthread_get_tls(key=%u)\n", (unsigned)key);
    return pthread_getspecific(key);
}

int kvthread_is_null(const kvthread_t *thread)
{
    return *thread == KVTHREAD_INVALID_TID;
}

void kvthread_set_null(kvthread_t *thread)
{
    *thread = KVTHREAD_INVALID_TID;
}

// ---- sleep ----

int kvthread_sleep(unsigned int ms)
{
    kvthread_time_t total = {(int64_t)(ms / 1000), (int64_t)(ms % 1000) * 1000};
    kvthread_time_t start = kvthread_time_now();
    kvthread_time_t remaining = total;

    for (;;) {
        struct timeval tv;
        tv.tv_sec = (time_t)remaining.sec;
        tv.tv_usec = (suseconds_t)remaining.usec;
        int n = select(0, NULL, NULL, NULL, &tv);
        if (n >= 0)
            return 1;
        if (errno != EINTR)
            return 0;
        // Interrupted: wait for what is left of the whole time.
        kvthread_time_t now = kvthread_time_now();
        kvthread_time_t passed = kvthread_time_diff(&now, &start);
        remaining = kvthread_time_diff(&total, &passed);
        if (remaining.sec < 0)
            return 0;
    }
}
