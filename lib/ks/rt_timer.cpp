// The event loop's timers: scheduling into the due-time list, cancelling by handle and
// rescheduling. Due times are kept on the monotonic clock; each schedule carries a generation
// so that a handle of an earlier schedule of the same record cancels nothing.
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "rt_int.h"

rt_event_t *rt_event_list = NULL;
rt_event_t *rt_free_list = NULL;
static uint64_t rt_generation = 0;

static const rt_handle_t rt_null_handle = {NULL, 0};

void rt_now(int64_t *sec, int64_t *usec)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *sec = now.tv_sec;
    *usec = now.tv_nsec / 1000;
}

// sec/usec normalised so that usec lies in 0..999,999.
static void rt_normalise(int64_t *sec, int64_t *usec)
{
    *sec += *usec / 1000000;
    *usec %= 1000000;
    if (*usec < 0) {
        *usec += 1000000;
        *sec -= 1;
    }
}

void rt_event_release(rt_event_t *event)
{
    if (event->prev != NULL)
        event->prev->next = event->next;
    else
        rt_event_list = event->next;
    if (event->next != NULL)
        event->next->prev = event->prev;
    event->state = RT_EVENT_NOT_SCHEDULED;
    event->prev = NULL;
    event->next = NULL;
    if (!event->caller_owned) {
        event->next = rt_free_list;
        rt_free_list = event;
    }
}

// Every form of scheduling ends here. A null record takes one from the free list or the heap.
static rt_handle_t rt_sched_locked(rt_event_callback_t callback, void *argument, int64_t due_sec,
                                   int64_t due_usec, rt_event_t *own)
{
    rt_init();
    kvthread_mutex_lock(&rt_crit);
    rt_event_t *event = own;
    if (event != NULL) {
        event->caller_owned = 1;
    } else if (rt_free_list != NULL) {
        event = rt_free_list;
        rt_free_list = event->next;
        event->caller_owned = 0;
    } else {
        event = (rt_event_t *)stg_malloc(sizeof(rt_event_t));
        if (event == NULL) {
            kvthread_mutex_unlock(&rt_crit);
            imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_MALLOC_FAILED, RT_SOURCE, __LINE__);
            return rt_null_handle;
        }
        event->caller_owned = 0;
    }
    event->callback = callback;
    event->argument = argument;
    event->due_sec = due_sec;
    event->due_usec = due_usec;
    event->state = RT_EVENT_SCHEDULED;
    event->pad = 0;
    event->generation = ++rt_generation;

    // After every event due at the same time or earlier.
    rt_event_t *prev = NULL;
    rt_event_t *next = rt_event_list;
    while (next != NULL && (next->due_sec < due_sec ||
                            (next->due_sec == due_sec && next->due_usec <= due_usec))) {
        prev = next;
        next = next->next;
    }
    event->prev = prev;
    event->next = next;
    if (prev != NULL)
        prev->next = event;
    else
        rt_event_list = event;
    if (next != NULL)
        next->prev = event;
    rt_handle_t handle = {event, event->generation};
    kvthread_mutex_unlock(&rt_crit);
    return handle;
}

static rt_handle_t rt_sched_in(rt_event_callback_t callback, void *argument, int64_t sec,
                               int64_t usec, rt_event_t *own)
{
    int64_t due_sec, due_usec;
    rt_now(&due_sec, &due_usec);
    due_sec += sec;
    due_usec += usec;
    rt_normalise(&due_sec, &due_usec);
    return rt_sched_locked(callback, argument, due_sec, due_usec, own);
}

rt_handle_t rt_sched(rt_event_callback_t callback, void *argument, long seconds)
{
    return rt_sched_in(callback, argument, seconds, 0, NULL);
}

// The wall clock's lead over the monotonic clock, taken once per process so that one wall-clock
// time always gives one due time (and timers given the same time keep their order).
static int64_t rt_wall_lead_sec, rt_wall_lead_usec;
static pthread_once_t rt_wall_lead_once = PTHREAD_ONCE_INIT;

static void rt_take_wall_lead(void)
{
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t sec, usec;
    rt_now(&sec, &usec);
    rt_wall_lead_sec = (int64_t)wall.tv_sec - sec;
    rt_wall_lead_usec = (int64_t)(wall.tv_nsec / 1000) - usec;
    rt_normalise(&rt_wall_lead_sec, &rt_wall_lead_usec);
}

rt_handle_t rt_sched_abs(rt_event_callback_t callback, void *argument, const struct timeval *time)
{
    pthread_once(&rt_wall_lead_once, rt_take_wall_lead);
    int64_t sec = (int64_t)time->tv_sec - rt_wall_lead_sec;
    int64_t usec = (int64_t)time->tv_usec - rt_wall_lead_usec;
    rt_normalise(&sec, &usec);
    return rt_sched_locked(callback, argument, sec, usec, NULL);
}

rt_handle_t rt_sched_rel(rt_event_callback_t callback, void *argument,
                         const struct timeval *timeout)
{
    PFM_ASSERT(timeout->tv_sec >= 0 && timeout->tv_sec < INT64_MAX / 2);
    return rt_sched_in(callback, argument, timeout->tv_sec, timeout->tv_usec, NULL);
}

rt_handle_t rt_sched_int(rt_event_callback_t callback, void *argument, long seconds,
                         rt_event_t *event, size_t size)
{
    size_t max_event_size = size;
    if (max_event_size < sizeof(struct rt_event))
        pfm_assert_fail("max_event_size >= sizeof(struct rt_event)", RT_SOURCE, __LINE__);
    return rt_sched_in(callback, argument, seconds, 0, event);
}

// Cancels under rt_crit (held by the caller); stores the callback and argument.
static int rt_unsched_locked(rt_handle_t handle, rt_event_callback_t *callback, void **argument)
{
    rt_event_t *event = handle.event;
    if (event == NULL || event->state != RT_EVENT_SCHEDULED ||
        event->generation != handle.generation)
        return FALSE;
    if (callback != NULL)
        *callback = event->callback;
    if (argument != NULL)
        *argument = event->argument;
    rt_event_release(event);
    return TRUE;
}

int rt_unsched(rt_handle_t handle)
{
    kvthread_mutex_lock(&rt_crit);
    int cancelled = rt_unsched_locked(handle, NULL, NULL);
    kvthread_mutex_unlock(&rt_crit);
    return cancelled;
}

rt_handle_t rt_resched(rt_handle_t handle, long seconds)
{
    rt_event_callback_t callback;
    void *argument;
    kvthread_mutex_lock(&rt_crit);  // recursive: the new schedule is made under the same hold
    rt_handle_t result = rt_null_handle;
    if (rt_unsched_locked(handle, &callback, &argument))
        result = rt_sched(callback, argument, seconds);
    kvthread_mutex_unlock(&rt_crit);
    return result;
}
