// The descriptor table of the server: the transport of every registered descriptor, the set
// of descriptors to watch and the highest one, under ks_svc_fd_lock.
#include <fcntl.h>
#include <stdlib.h>

#include "svc_int.h"

// Indexed by descriptor and allocated by the first registration, so readers must check for null. A
// null slot means that no transport is registered for that number.
ks_svc_xprt **__ks_svc_xports;
rt_fd_set_t ks_svc_fdset;
// The highest registered descriptor, or -1 when there is none.
int ks_svc_maxfd = -1;
kvthread_rwlock_t ks_svc_fd_lock = {PTHREAD_RWLOCK_INITIALIZER, KVTHREAD_RWLOCK_NORAISE,
                                    KVTHREAD_INVALID_TID};

bool_t ks_xprt_register(ks_svc_xprt *xprt)
{
    const int fd = xprt->xp_fd;
    kvthread_rwlock_wrlock(&ks_svc_fd_lock);
    if (__ks_svc_xports == nullptr) {
        __ks_svc_xports =
            static_cast<ks_svc_xprt **>(calloc(KS_SVC_FD_TABLE_SIZE, sizeof *__ks_svc_xports));
        if (__ks_svc_xports == nullptr) {
            kvthread_rwlock_unlock(&ks_svc_fd_lock);
            return FALSE;
        }
    }
    if (fd < 0 || fd >= KS_SVC_FD_TABLE_SIZE) {
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
        return FALSE;
    }
    __ks_svc_xports[fd] = xprt;
    if (fd > ks_svc_maxfd)
        ks_svc_maxfd = fd;
    rt_fd_set_add(&ks_svc_fdset, fd);
    // A wait in progress picks the new descriptor up.
    ks_wakeup_main_thread();
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return TRUE;
}

// The slot is cleared only if it still holds this very transport, so a clone or a second call
// leaves the table alone. With take_lock FALSE the caller must already hold ks_svc_fd_lock for
// writing. The locks nest in the order ks_svc_fd_lock, ks_svc_thread_lock, worker mutex; taking
// them in another order elsewhere could deadlock.
void __ks_xprt_do_unregister(ks_svc_xprt *xprt, bool_t take_lock)
{
    const int fd = xprt->xp_fd;
    if (take_lock)
        kvthread_rwlock_wrlock(&ks_svc_fd_lock);
    if (__ks_svc_xports != nullptr && fd >= 0 && fd < KS_SVC_FD_TABLE_SIZE &&
        __ks_svc_xports[fd] == xprt) {
        rt_fd_set_remove(&ks_svc_fdset, fd);
        __ks_svc_xports[fd] = nullptr;
        if (fd >= ks_svc_maxfd) {
            // Looks downwards for the next registered descriptor. With 5 and 9 registered,
            // removing 9 steps past 8, 7 and 6 and stops at 5; removing the last one ends at -1.
            int top = fd;
            while (top >= 0 && __ks_svc_xports[top] == nullptr)
                top--;
            ks_svc_maxfd = top;
        }
    }
    // A worker serving this transport must not watch it again.
    kvthread_rwlock_rdlock(&ks_svc_thread_lock);
    for (ks_svc_worker *w = ks_svc_working_threads; w != nullptr; w = w->next) {
        kvthread_mutex_lock(&w->mutex);
        bool served = w->xprt == xprt;
        if (served)
            w->xprt = nullptr;
        kvthread_mutex_unlock(&w->mutex);
        if (served)
            break;
    }
    kvthread_rwlock_unlock(&ks_svc_thread_lock);
    if (take_lock)
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
}

void ks_xprt_unregister(ks_svc_xprt *xprt) { __ks_xprt_do_unregister(xprt, TRUE); }

void __ks_xprt_unregister_unlocked(ks_svc_xprt *xprt) { __ks_xprt_do_unregister(xprt, FALSE); }
