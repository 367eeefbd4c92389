// The event loop itself: the wait on the registered descriptors and the dispatch of what is
// ready, the loop that runs timers between waits, the non-blocking poll and shutdown.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "rt_int.h"

// The working sets: read, write, exception and the scratch set of set handlers.
static rt_fd_set_t *rt_sets = NULL;

// Checks for EBADF in particular, so that another fcntl failure does not count as a closed
// descriptor.
static int rt_fd_closed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

static int rt_set_highest(const rt_fd_set_t *set)
{
    // Gives an upper bound, not the exact descriptor: the last bit number of the highest non-zero
    // word. With just descriptor 70 set, word 1 is found and the result is 127; an empty set gives
    // -1.
    for (int word = RT_FD_SET_NUM - 1; word >= 0; word--) {
        if (set->bits[word] != 0)
            return word * 64 + 63;
    }
    return -1;
}

// Builds the working set of one kind; FALSE when the kind has no handler at all.
static int rt_build_set(int which, rt_fd_set_t *set, int *highest)
{
    // The read set is built even without handlers, because rt_wait passes it to select
    // unconditionally. The other two kinds can be left out as NULL.
    if (which != 0 && rt_fd_lists[which] == NULL && rt_fd_set_lists[which] == NULL)
        return FALSE;
    memset(set, 0, sizeof *set);
    for (rt_fd_handler_t *h = rt_fd_lists[which]; h != NULL; h = h->next) {
        rt_fd_set_add(set, h->fd);
        if (h->fd > *highest)
            *highest = h->fd;
    }
    for (rt_fd_set_handler_t *h = rt_fd_set_lists[which]; h != NULL; h = h->next) {
        for (int word = 0; word < RT_FD_SET_NUM; word++)
            set->bits[word] |= h->fd_set_fds->bits[word];
        int top = rt_set_highest(h->fd_set_fds);
        if (top > *highest)
            *highest = top;
    }
    return TRUE;
}

// A wait that failed with EBADF: every handler of a descriptor that is no longer open is
// reported and dropped, so that the next wait can go on with the others.
static void rt_drop_closed(void)
{
    // Numbers are collected under the lock and printed after it is released. Past 64 the handlers
    // are still dropped, but without a message.
    int dropped[64];
    int ndropped = 0;
    kvthread_mutex_lock(&rt_crit);
    for (int which = 0; which < 3; which++) {
        rt_fd_handler_t **link = &rt_fd_lists[which];
        while (*link != NULL) {
            rt_fd_handler_t *h = *link;
            if (rt_fd_closed(h->fd)) {
                *link = h->next;
                rt_fd_counts[which]--;
                rt_fd_removed = 1;
                if (ndropped < 64)
                    dropped[ndropped++] = h->fd;
                stg_free(h);
            } else {
                link = &h->next;
            }
        }
        rt_fd_set_handler_t **slink = &rt_fd_set_lists[which];
        while (*slink != NULL) {
            rt_fd_set_handler_t *h = *slink;
            int closed = -1;
            int top = rt_set_highest(h->fd_set_fds);
            // Stops at the first closed member. One closed descriptor is enough to drop the whole
            // set handler, including its open descriptors, and just that one is reported.
            for (int fd = 0; fd <= top && closed < 0; fd++) {
                if (rt_fd_set_test(h->fd_set_fds, fd) && rt_fd_closed(fd))
                    closed = fd;
            }
            if (closed >= 0) {
                *slink = h->next;
                rt_fd_removed = 1;
                if (ndropped < 64)
                    dropped[ndropped++] = closed;
                stg_free(h);
            } else {
                slink = &h->next;
            }
        }
    }
    kvthread_mutex_unlock(&rt_crit);
    for (int i = 0; i < ndropped; i++)
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_FD_CLOSED, dropped[i]);
}

// Calls the descriptor handlers whose bit is set in ready (clearing it). Under rt_crit.
static void rt_dispatch_fds(int which, rt_fd_set_t *ready)
{
restart:
    for (rt_fd_handler_t *h = rt_fd_lists[which]; h != NULL; h = h->next) {
        if (!rt_fd_set_test(ready, h->fd))
            continue;
        // The bit is consumed before the call, so a restart of the walk does not call the same
        // handler again for this wait.
        rt_fd_set_remove(ready, h->fd);
        // Copied out because the lock is released during the call, and the callback may unregister
        // its own handler, which frees h.
        rt_fd_callback_t callback = h->callback;
        int fd = h->fd;
        void *argument = h->argument;
        kvthread_mutex_unlock(&rt_crit);
        callback(fd, argument);
        kvthread_mutex_lock(&rt_crit);
        // A removal may have freed h or the record its next pointer names, so the walk begins
        // again at the head. Bits already consumed keep the repeat from redoing work.
        if (rt_fd_removed) {
            rt_fd_removed = 0;
            goto restart;
        }
    }
}

// Calls the set handlers with their share of ready (which loses those bits). Under rt_crit.
static void rt_dispatch_sets(int which, rt_fd_set_t *ready, int words)
{
    rt_fd_set_t *scratch = &rt_sets[3];
restart:
    for (rt_fd_set_handler_t *h = rt_fd_set_lists[which]; h != NULL; h = h->next) {
        int any = 0;
        memset(scratch, 0, sizeof *scratch);
        for (int word = 0; word < words; word++) {
            scratch->bits[word] = h->fd_set_fds->bits[word] & ready->bits[word];
            // Takes the matched bits away from later handlers. With ready 0110 and a handler's set
            // 0010, the handler receives 0010 and ready keeps 0100. When two sets share a
            // descriptor, the one nearer the head, registered later, gets it.
            ready->bits[word] &= ~h->fd_set_fds->bits[word];
            any |= scratch->bits[word] != 0;
        }
        if (!any)
            continue;
        rt_fd_set_callback_t callback = h->callback;
        void *argument = h->argument;
        kvthread_mutex_unlock(&rt_crit);
        callback(scratch, argument);
        kvthread_mutex_lock(&rt_crit);
        if (rt_fd_removed) {
            rt_fd_removed = 0;
            goto restart;
        }
    }
}

// Must be entered with pfm_inhibit in force, as rt_run and rt_poll arrange; each path that returns
// calls pfm_enable once to balance it. A NULL timeout waits without limit. Descriptor handlers run
// before set handlers of the same kind, so a descriptor registered both ways goes to the former.
void rt_wait(struct timeval *timeout)
{
    if (rt_sets == NULL) {
        rt_sets = (rt_fd_set_t *)stg_malloc(4 * sizeof(rt_fd_set_t));
        if (rt_sets == NULL) {
            imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_MALLOC_FAILED, RT_SOURCE, __LINE__);
            pfm_panic(RT_SOURCE, __LINE__);
        }
    }
    int highest = -1;
    kvthread_mutex_lock(&rt_crit);
    rt_build_set(0, &rt_sets[0], &highest);
    int have_write = rt_build_set(1, &rt_sets[1], &highest);
    int have_except = rt_build_set(2, &rt_sets[2], &highest);
    kvthread_mutex_unlock(&rt_crit);

    int result = pfm_select_inhibited(highest + 1, (fd_set *)&rt_sets[0],
                                      have_write ? (fd_set *)&rt_sets[1] : NULL,
                                      have_except ? (fd_set *)&rt_sets[2] : NULL, timeout);
    if (result == 0 || (result < 0 && errno == EINTR)) {
        pfm_enable();
        return;
    }
    if (result < 0 && errno == EBADF) {
        pfm_enable();
        rt_drop_closed();
        return;
    }
    if (result < 0)
        pfm_assert_fail("errno == EINTR", RT_SOURCE, __LINE__);

    pfm_enable();
    // Limits the set walk to the words that select could have filled: highest 63 gives 1 word, 64
    // gives 2, and -1 still gives 1.
    int words = highest / 64 + 1;
    kvthread_mutex_lock(&rt_crit);
    // Forgets removals made before this point; the walks below start from the list heads and hold
    // no older pointers.
    rt_fd_removed = 0;
    rt_dispatch_fds(0, &rt_sets[0]);
    rt_dispatch_sets(0, &rt_sets[0], words);
    if (have_write) {
        rt_dispatch_fds(1, &rt_sets[1]);
        rt_dispatch_sets(1, &rt_sets[1], words);
    }
    if (have_except) {
        rt_dispatch_fds(2, &rt_sets[2]);
        rt_dispatch_sets(2, &rt_sets[2], words);
    }
    kvthread_mutex_unlock(&rt_crit);
}

void rt_run(void)
{
    PFM_ASSERT(KVTHREAD_IS_MAIN_THREAD());
    rt_init();
    for (;;) {
        kvthread_mutex_lock(&rt_crit);
        if (rt_shutdown_flag) {
            // The request is used up here, so rt_run can be called again later. A shutdown
            // requested before the loop starts makes it return at once.
            rt_shutdown_flag = 0;
            kvthread_mutex_unlock(&rt_crit);
            return;
        }
        kvthread_mutex_unlock(&rt_crit);

        // Stays in force until rt_wait or the timer branch below enables again, so each pass
        // leaves the count balanced.
        pfm_inhibit();
        kvthread_mutex_lock(&rt_crit);
        rt_event_t *first = rt_event_list;
        if (first == NULL) {
            kvthread_mutex_unlock(&rt_crit);
            rt_wait(NULL);
            continue;
        }
        int64_t sec, usec;
        rt_now(&sec, &usec);
        sec = first->due_sec - sec;
        usec = first->due_usec - usec;
        // Borrows a second so that the sign of sec alone tells whether the timer is overdue. Due
        // 10.2 s at time 10.5 s gives 0 s and -300000 us, which becomes -1 s and 700000 us, and
        // the timer fires. An exact tie gives a zero wait and another pass.
        if (usec < 0) {
            usec += 1000000;
            sec -= 1;
        }
        // Capping a distant timer is harmless: when the shortened wait ends, the loop computes the
        // remaining time afresh.
        if (sec > 100000000)
            sec = 100000000;
        if (sec < 0) {
            rt_event_callback_t callback = first->callback;
            void *argument = first->argument;
            // Released before the call, with callback and argument already copied, so that the
            // callback can schedule again, even reusing this record.
            rt_event_release(first);
            kvthread_mutex_unlock(&rt_crit);
            pfm_enable();
            callback(argument);
            continue;
        }
        kvthread_mutex_unlock(&rt_crit);
        struct timeval remaining;
        remaining.tv_sec = (time_t)sec;
        remaining.tv_usec = (suseconds_t)usec;
        rt_wait(&remaining);
    }
}

// Makes one pass over the descriptors without blocking. Timers are not looked at here; they run
// from rt_run.
void rt_poll(void)
{
    PFM_ASSERT(KVTHREAD_IS_MAIN_THREAD());
    rt_init();
    pfm_inhibit();
    struct timeval zero = {0, 0};
    rt_wait(&zero);
}

// Just sets the flag, which rt_run reads at the top of its next pass; a callback or wait under way
// finishes first.
void rt_shutdown(void)
{
    kvthread_mutex_lock(&rt_crit);
    rt_shutdown_flag = 1;
    kvthread_mutex_unlock(&rt_crit);
}
