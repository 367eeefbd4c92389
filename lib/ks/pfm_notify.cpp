// Process and fault management: the notify pipe, through which a thread waiting in
// pfm_select_inhibited learns that a raise was posted. Messages are 4-byte native ints.
#include <fcntl.h>
#include <unistd.h>

#include "pfm_int.h"

// Wakes the attached thread out of a select when something is posted to it. The pipe is opened on
// first demand, its read end is watched by pfm_select_inhibited, and posting threads write a
// status to the other end. Opening and closing are serialised by pfm_crit, while writing and
// draining load the descriptors atomically without it. The bytes serve only as a wake-up; the
// raise itself is posted through kvthread_notify_raise.
#define PFM_SOURCE "lib/ks/pfm"

// Both ends are open or both are invalid whenever pfm_crit is free; a half-open pair aborts.
int pfm_notify_pipe[2] = {PFM_INVALID_CHANNEL, PFM_INVALID_CHANNEL};

static void pfm_check_both_ends(void)
{
    if (pfm_notify_pipe[0] == PFM_INVALID_CHANNEL || pfm_notify_pipe[1] == PFM_INVALID_CHANNEL)
        pfm_assert_fail("fds[0] != PFM_INVALID_CHANNEL && fds[1] != PFM_INVALID_CHANNEL",
                        PFM_SOURCE, __LINE__);
}

int pfm_get_notify_channel(void)
{
    pfm_ensure_init();
    kvthread_mutex_lock(&pfm_crit);
    if (pfm_notify_pipe[0] == PFM_INVALID_CHANNEL) {
        if (pfm_notify_pipe[1] != PFM_INVALID_CHANNEL)
            pfm_assert_fail("fds[0] == PFM_INVALID_CHANNEL && fds[1] == PFM_INVALID_CHANNEL",
                            PFM_SOURCE, __LINE__);
        int fds[2];
        // Non-blocking, so that draining stops at an empty pipe and a writer is not held up by a
        // full one.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            pfm_assert_fail("pfm_setup_pipe(pfm_notify_pipe, FALSE, FALSE) == 0", PFM_SOURCE,
                            __LINE__);
        __atomic_store_n(&pfm_notify_pipe[0], fds[0], __ATOMIC_RELEASE);
        __atomic_store_n(&pfm_notify_pipe[1], fds[1], __ATOMIC_RELEASE);
    }
    pfm_check_both_ends();
    int read_end = pfm_notify_pipe[0];
    kvthread_mutex_unlock(&pfm_crit);
    return read_end;
}

void pfm_flush_notify_channel(void)
{
    if (!kvthread_equal(kvthread_self(), kvthread_attached_tid()))
        return;
    int read_end = __atomic_load_n(&pfm_notify_pipe[0], __ATOMIC_ACQUIRE);
    if (read_end == PFM_INVALID_CHANNEL)
        return;
    // With 5 and 7 queued, two reads take them and the third fails with EAGAIN, ending the loop. A
    // status of 0 or below also ends it, leaving later messages queued.
    for (;;) {
        int value = 0;
        ssize_t n = read(read_end, &value, sizeof value);
        if (n <= 0 || value <= 0)
            break;
    }
}

void pfm_close_notify_channel(void)
{
    pfm_flush_notify_channel();
    kvthread_mutex_lock(&pfm_crit);
    int open_ends = (pfm_notify_pipe[0] != PFM_INVALID_CHANNEL) +
                    (pfm_notify_pipe[1] != PFM_INVALID_CHANNEL);
    if (open_ends == 1)
        pfm_check_both_ends();
    if (open_ends == 2) {
        close(pfm_notify_pipe[0]);
        close(pfm_notify_pipe[1]);
        __atomic_store_n(&pfm_notify_pipe[0], PFM_INVALID_CHANNEL, __ATOMIC_RELEASE);
        __atomic_store_n(&pfm_notify_pipe[1], PFM_INVALID_CHANNEL, __ATOMIC_RELEASE);
    }
    kvthread_mutex_unlock(&pfm_crit);
}

// Writes one status to the pipe when it is open; a full pipe already wakes its reader.
void pfm_write_notify(int status)
{
    int write_end = __atomic_load_n(&pfm_notify_pipe[1], __ATOMIC_ACQUIRE);
    if (write_end != PFM_INVALID_CHANNEL)
        (void)!write(write_end, &status, sizeof status);
}

void pfm_notify_kv_thread(int status)
{
    if (!pfm_get_flag(&pfm_inited))
        return;
    // Posted before the pipe is written, so the thread that wakes finds the raise already pending.
    kvthread_notify_raise(status);
    pfm_write_notify(status);
}
