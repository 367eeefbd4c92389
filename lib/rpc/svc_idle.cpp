// Clean-up of idle connections for the embedding program (when it runs out of descriptors,
// say): connections silent for longer than a time-out, or the one silent longest.
#include "svc_int.h"

namespace {

bool earlier(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

void drop(ks_svc_xprt *xprt)
{
    __ks_xprt_unregister_unlocked(xprt);
    __ks_svc_vc_dodestroy(xprt);
}

}  // namespace

bool_t __ks_svc_clean_idle(const rt_fd_set_t *fds, int timeout, bool_t include_blocking)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    bool_t destroyed = FALSE;
    ks_svc_xprt *oldest = nullptr;
    struct timeval oldest_at = {0, 0};
    kvthread_rwlock_wrlock(&ks_svc_fd_lock);
    for (int fd = 0; __ks_svc_xports != nullptr && fd <= ks_svc_maxfd; fd++) {
        ks_svc_xprt *xprt = __ks_svc_xports[fd];
        // A connection a worker serves is not watched: it is in use, not idle.
        if (xprt == nullptr || !rt_fd_set_test(fds, fd) || !rt_fd_set_test(&ks_svc_fdset, fd) ||
            xprt->xp_ops->xp_recv != ks_svc_vc_recv)
            continue;
        if (!include_blocking && !ks_svc_vc_is_nonblocking(xprt))
            continue;
        struct timeval at = ks_svc_vc_last_recv(xprt);
        if (timeout > 0) {
            if ((int64_t)ts.tv_sec - (int64_t)at.tv_sec > timeout) {
                drop(xprt);
                destroyed = TRUE;
            }
        } else if (oldest == nullptr || earlier(at, oldest_at)) {
            oldest = xprt;
            oldest_at = at;
        }
    }
    if (timeout <= 0 && oldest != nullptr) {
        drop(oldest);
        destroyed = TRUE;
    }
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return destroyed;
}
