// Internals of the event loop shared by its sources: the lock, the handler lists, the timer
// lists and the messages.
#pragma once

#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/strutl.h"

#define RT_SOURCE "lib/ks/rt"
#define KVTHREAD_IS_MAIN_THREAD() kvthread_equal(kvthread_attached_tid(), kvthread_self())

// Messages of _rt_ks_msg_table.
#define RT_MSG_MALLOC_FAILED 2
#define RT_MSG_FD_TOO_LARGE 7
#define RT_MSG_FD_CLOSED 8

// The most handlers one descriptor list holds.
#define RT_MAX_HANDLERS 16383

typedef struct rt_fd_handler {
    struct rt_fd_handler *next;
    rt_fd_callback_t callback;
    int32_t fd;
    void *argument;
} rt_fd_handler_t;

typedef struct rt_fd_set_handler {
    struct rt_fd_set_handler *next;
    rt_fd_set_callback_t callback;
    rt_fd_set_t *fd_set_fds;
    void *argument;
} rt_fd_set_handler_t;

// All of the following is guarded by rt_crit.
extern kvthread_mutex_t rt_crit;
extern int rt_inited;
extern int rt_shutdown_flag;
extern int rt_fd_removed;
extern int rt_num_fds;
extern int rt_fd_set_num;
extern int rt_fd_set_size;
extern rt_fd_handler_t *rt_fd_lists[3];          // read, write, exception; newest first
extern int rt_fd_counts[3];
extern rt_fd_set_handler_t *rt_fd_set_lists[3];  // read, write, exception; newest first
extern rt_event_t *rt_event_list;                // due-time order, earliest first
extern rt_event_t *rt_free_list;

// The monotonic clock now.
void rt_now(int64_t *sec, int64_t *usec);
// Unlinks the event from the due-time list, marks it not scheduled and, unless the caller owns
// it, puts it on the free list. Under rt_crit.
void rt_event_release(rt_event_t *event);
