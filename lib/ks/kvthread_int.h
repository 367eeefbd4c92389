// kvthread internals shared by the thread library's own source files: the fork state that the mutex
// operations read, the trace switch, the thread-state list and the attached thread.
#pragma once

#include <atomic>

#include "ks/kvthread.h"
#include "ks/llist.h"

// Set by kvthread_init; kvthread_trace writes nothing before.
extern std::atomic<int> kvthread_initialized;
// On when TRACE_KVTHREAD is "TRUE" (any case).
extern std::atomic<int> kvthread_trace_flag;

// Trace without building the arguments' text when tracing is off.
#define KVT_TRACE(...)                                                                             \
    do {                                                                                           \
        if (kvthread_trace_flag.load(std::memory_order_relaxed))                                   \
            kvthread_trace(__VA_ARGS__);                                                           \
    } while (0)

// Fork state: while kvthread_mutex_update is 1 (in a child whose thread id differs from the forking
// thread's), a mutex owned by kvthread_fork_thread_id belongs to kvthread_post_fork_thread_id.
extern int kvthread_mutex_update;
extern kvthread_t kvthread_fork_thread_id;
extern kvthread_t kvthread_post_fork_thread_id;

// The process-wide thread-state list (guarded by kvthread_lock).
extern llist_d_node_t kvthread_state_list;
#define KVTHREAD_LIST_FIRST(head)                                                                  \
    (((head)->next == NULL || (head)->next == (head)) ? NULL : (head)->next)
#define KVTHREAD_LIST_LAST(head)                                                                   \
    (((head)->prev == NULL || (head)->prev == (head)) ? NULL : (head)->prev)

// The thread attached to the library (0: none).
extern std::atomic<kvthread_t> kvthread_lib_attached_tid;

// Fork rewrite of a mutex owner (see kvthread_fork).
void kvthread_fork_rewrite_owner(std::atomic<kvthread_t> *owner);

// Adds a, b (each normalised) into *sum and normalises it; kvthread_time_diff gives a - b.
void kvthread_time_add(kvthread_time_t *sum, const kvthread_time_t *a);
kvthread_time_t kvthread_time_diff(const kvthread_time_t *a, const kvthread_time_t *b);
kvthread_time_t kvthread_time_now(void);
