// The event loop: descriptor handlers, descriptor-set handlers and one-shot timers, run by
// rt_run on the thread attached to the library.
//
// Contract of this layer:
// - Registration, removal and timer scheduling may be done from any thread and from inside
//   callbacks; callbacks always run without the loop's lock. rt_run and rt_poll run only on
//   the attached thread (asserted).
// - Descriptors 0 to RT_NUM_FDS - 1 are accepted; a larger one is reported and refused.
//   Descriptor sets given to rt_handle_fd_set are rt_fd_set_t (RT_FD_SET_SIZE bytes; bit fd mod
//   64 of word fd / 64). The loop reads the caller's set at every wait.
// - A descriptor that is closed while registered is reported (message 12 of the loop's table)
//   and its handlers are dropped; the loop goes on.
// - Timers run one per turn of rt_run, in due-time order; timers due at the same time run in
//   the order they were scheduled. Relative timers (rt_sched, rt_sched_rel, rt_sched_int and
//   rt_resched) are measured on the monotonic clock; rt_sched_abs takes a wall-clock time and
//   converts it to the monotonic clock with the two clocks' difference as first taken in the
//   process, so one wall-clock time always gives one due time.
// - A schedule returns a handle that carries the generation of that one schedule. rt_unsched
//   tests and changes the timer's state under the loop's lock and cancels only when the handle's
//   generation is the record's current one: a stale handle (a timer that already ran or was
//   cancelled, even when its record has been reused since) never cancels another timer.
// - Raises are taken between callbacks (the wait holds one inhibited level; callbacks run
//   with the caller's level).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RT_NUM_FDS 16384
#define RT_FD_SET_NUM 256                 // 64-bit words of a descriptor set
#define RT_FD_SET_SIZE (RT_FD_SET_NUM * 8)  // 2048 bytes

// A descriptor set of the loop's size.
typedef struct rt_fd_set {
    uint64_t bits[RT_FD_SET_NUM];
} rt_fd_set_t;

static inline void rt_fd_set_add(rt_fd_set_t *set, int fd)
{
    set->bits[fd / 64] |= (uint64_t)1 << (fd % 64);
}
static inline void rt_fd_set_remove(rt_fd_set_t *set, int fd)
{
    set->bits[fd / 64] &= ~((uint64_t)1 << (fd % 64));
}
static inline int rt_fd_set_test(const rt_fd_set_t *set, int fd)
{
    return (set->bits[fd / 64] >> (fd % 64)) & 1;
}

// Handler kinds of rt_handle_fd: 0 and 3 read, 1 and 4 write, 2 exception, 5 ignored.
#define RT_READ 0
#define RT_WRITE 1
#define RT_EXCEPT 2

typedef void (*rt_fd_callback_t)(int fd, void *argument);
typedef void (*rt_fd_set_callback_t)(rt_fd_set_t *ready, void *argument);
typedef void (*rt_event_callback_t)(void *argument);

// Timer states.
#define RT_EVENT_SCHEDULED 0x7ACE
#define RT_EVENT_NOT_SCHEDULED 0x8531

// A timer record. Due times are monotonic-clock seconds and microseconds.
typedef struct rt_event {
    struct rt_event *next;   // due-time list, or the free list
    struct rt_event *prev;
    int64_t due_sec;
    int64_t due_usec;
    rt_event_callback_t callback;
    void *argument;
    uint16_t state;          // RT_EVENT_SCHEDULED or RT_EVENT_NOT_SCHEDULED
    uint16_t caller_owned;   // 1: the caller's memory (rt_sched_int), 0: the loop's
    uint32_t pad;
    uint64_t generation;     // the schedule this record currently carries
} rt_event_t;

// The handle of one schedule; the null handle has a null event.
typedef struct rt_handle {
    rt_event_t *event;
    uint64_t generation;
} rt_handle_t;

static inline int rt_handle_is_null(rt_handle_t handle) { return handle.event == NULL; }

void rt_init(void);
int rt_fd_validate_max_fd(int fd);

int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *argument);
int rt_unhandle_fd(int kind, int fd);
int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, rt_fd_set_t *set, void *argument);
int rt_unhandle_fd_set(int kind, rt_fd_set_t *set);

rt_handle_t rt_sched(rt_event_callback_t callback, void *argument, long seconds);
rt_handle_t rt_sched_abs(rt_event_callback_t callback, void *argument, const struct timeval *time);
rt_handle_t rt_sched_rel(rt_event_callback_t callback, void *argument,
                         const struct timeval *timeout);
// Like rt_sched, in the caller's record of `size` bytes (at least sizeof(rt_event_t)).
rt_handle_t rt_sched_int(rt_event_callback_t callback, void *argument, long seconds,
                         rt_event_t *event, size_t size);
// TRUE when the handle's schedule was pending and is now cancelled.
int rt_unsched(rt_handle_t handle);
// Cancels the schedule and schedules its callback again in `seconds`; null when it was not
// pending.
rt_handle_t rt_resched(rt_handle_t handle, long seconds);

void rt_run(void);
void rt_poll(void);
void rt_shutdown(void);
// One wait and dispatch; null timeout waits without limit. The caller holds exactly one
// inhibited level (pfm_inhibit), which the wait leaves.
void rt_wait(struct timeval *timeout);

struct imsg_msg_table;
extern const struct imsg_msg_table _rt_ks_msg_table;

#ifdef __cplusplus
}
#endif
