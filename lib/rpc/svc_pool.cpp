// The worker pool of multithread mode: its setup, the main thread's hand-over of a ready
// transport (a datagram as a clone read in the main thread, a connection or listener with its
// descriptor unwatched) to an idle worker, and the workers' loop, which watches a connection
// again when it is done with it.
#include <stdlib.h>

#include "ks/pfm.h"
#include "svc_int.h"

kvthread_rwlock_t ks_svc_thread_lock = {PTHREAD_RWLOCK_INITIALIZER, KVTHREAD_RWLOCK_NORAISE,
                                        KVTHREAD_INVALID_TID};
ks_svc_worker *ks_svc_waiting_threads;
ks_svc_worker *ks_svc_working_threads;

namespace {

// The main thread's wait for an idle worker.
kvthread_mutex_t ks_svc_main_thread_wait_lock =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
pthread_cond_t ks_svc_main_thread_wait_event = PTHREAD_COND_INITIALIZER;
bool ks_svc_main_thread_waiting;

void *worker_start(void *argument)
{
    ks_svc_worker_thread_main(static_cast<ks_svc_worker *>(argument));
    return nullptr;
}

// Unlinks w from a list; false when it is not there. Under the thread lock.
bool unlink_worker(ks_svc_worker **list, ks_svc_worker *w)
{
    for (ks_svc_worker **p = list; *p != nullptr; p = &(*p)->next) {
        if (*p == w) {
            *p = w->next;
            w->next = nullptr;
            return true;
        }
    }
    return false;
}

bool idle_worker_exists()
{
    kvthread_rwlock_rdlock(&ks_svc_thread_lock);
    bool any = ks_svc_waiting_threads != nullptr;
    kvthread_rwlock_unlock(&ks_svc_thread_lock);
    return any;
}

void wait_for_idle_worker()
{
    kvthread_mutex_lock(&ks_svc_main_thread_wait_lock);
    while (!idle_worker_exists()) {
        ks_svc_main_thread_waiting = true;
        kvthread_cond_wait(&ks_svc_main_thread_wait_event, &ks_svc_main_thread_wait_lock);
        ks_svc_main_thread_waiting = false;
    }
    kvthread_mutex_unlock(&ks_svc_main_thread_wait_lock);
}

void signal_main_thread()
{
    kvthread_mutex_lock(&ks_svc_main_thread_wait_lock);
    if (ks_svc_main_thread_waiting)
        pthread_cond_signal(&ks_svc_main_thread_wait_event);
    kvthread_mutex_unlock(&ks_svc_main_thread_wait_lock);
}

// Gives the transport to the first idle worker; false when none is idle any more.
bool assign(ks_svc_xprt *xprt)
{
    kvthread_rwlock_wrlock(&ks_svc_thread_lock);
    ks_svc_worker *w = ks_svc_waiting_threads;
    if (w != nullptr) {
        ks_svc_waiting_threads = w->next;
        w->next = ks_svc_working_threads;
        ks_svc_working_threads = w;
        kvthread_mutex_lock(&w->mutex);
        w->xprt = xprt;
        w->state = KS_SVC_WORKER_WORK;
        pthread_cond_signal(&w->cond);
        kvthread_mutex_unlock(&w->mutex);
    }
    kvthread_rwlock_unlock(&ks_svc_thread_lock);
    return w != nullptr;
}

// Tells every idle worker to end and joins it. Under the thread lock (written), which is let
// go while a worker ends (it unlinks itself).
void end_idle_workers()
{
    while (ks_svc_waiting_threads != nullptr) {
        ks_svc_worker *w = ks_svc_waiting_threads;
        kvthread_t tid = w->tid;
        kvthread_mutex_lock(&w->mutex);
        w->state = KS_SVC_WORKER_EXIT;
        pthread_cond_signal(&w->cond);
        kvthread_mutex_unlock(&w->mutex);
        kvthread_rwlock_unlock(&ks_svc_thread_lock);
        kvthread_join(tid, nullptr);
        kvthread_rwlock_wrlock(&ks_svc_thread_lock);
    }
}

bool_t start_workers(int count)
{
    kvthread_rwlock_wrlock(&ks_svc_thread_lock);
    bool_t ok = TRUE;
    for (int i = 0; i < count && ok; i++) {
        ks_svc_worker *w = static_cast<ks_svc_worker *>(calloc(1, sizeof *w));
        if (w == nullptr) {
            ok = FALSE;
            break;
        }
        pthread_cond_init(&w->cond, nullptr);
        kvthread_mutex_init_noraise(&w->mutex);
        w->state = KS_SVC_WORKER_IDLE;
        // On the list before it runs: an ending worker finds itself there.
        w->next = ks_svc_waiting_threads;
        ks_svc_waiting_threads = w;
        if (kvthread_create(&w->tid, nullptr, worker_start, w) != 0) {
            ks_svc_waiting_threads = w->next;
            pthread_cond_destroy(&w->cond);
            kvthread_mutex_destroy(&w->mutex);
            free(w);
            ok = FALSE;
        }
    }
    if (!ok)
        end_idle_workers();
    kvthread_rwlock_unlock(&ks_svc_thread_lock);
    return ok;
}

// Watches a connection that a worker is done with again, unless it went meanwhile.
void watch_again(ks_svc_worker *w)
{
    kvthread_rwlock_wrlock(&ks_svc_fd_lock);
    kvthread_mutex_lock(&w->mutex);
    ks_svc_xprt *xprt = w->xprt;
    if (xprt != nullptr && __ks_svc_xports != nullptr && xprt->xp_fd >= 0 &&
        xprt->xp_fd < KS_SVC_FD_TABLE_SIZE && __ks_svc_xports[xprt->xp_fd] == xprt) {
        rt_fd_set_add(&ks_svc_fdset, xprt->xp_fd);
        ks_wakeup_main_thread();
    }
    kvthread_mutex_unlock(&w->mutex);
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
}

ks_svc_xprt *take_xprt(ks_svc_worker *w)
{
    kvthread_mutex_lock(&w->mutex);
    ks_svc_xprt *xprt = w->xprt;
    w->xprt = nullptr;
    kvthread_mutex_unlock(&w->mutex);
    return xprt;
}

// Serves the worker's transport once.
void serve(ks_svc_worker *w, ks_svc_xprt *xprt)
{
    if (ks_svc_control(xprt, KS_SVC_CTL_IS_CLONE, nullptr)) {
        ks_svc_process_clone(xprt);
        take_xprt(w);  // destroyed
        kvthread_rwlock_wrlock(&ks_svc_fd_lock);
        ks_wakeup_main_thread();
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
        return;
    }
    ks_svc_process_request(xprt);
    watch_again(w);
}

// A raise ended the request: its clone or connection goes (a connection in an unknown state
// cannot be served on), the worker stays.
void after_raise(ks_svc_worker *w)
{
    ks_svc_xprt *xprt = take_xprt(w);
    if (xprt != nullptr)
        ks_svc_destroy(xprt);
}

// Serves under a cleanup record when raises can happen in this process.
void serve_guarded(ks_svc_worker *w, ks_svc_xprt *xprt)
{
    if (!pfm_is_initialized()) {
        serve(w, xprt);
        return;
    }
    pfm_cleanup_rec_t rec;
    if (PFM_CLEANUP_START(&rec, 0) != 0) {
        after_raise(w);
        pfm_enable();  // the landing left one inhibited level
        return;
    }
    serve(w, xprt);
    pfm_cleanup_rls(&rec);
}

}  // namespace

bool_t ks_svc_setup_threads(void)
{
    int mode, threads;
    if (!ks_svc_pool_claim(&mode, &threads))
        return FALSE;
    if (mode == 0)
        return TRUE;
    if (!start_workers(threads))
        return FALSE;
    ks_svc_make_wakeup_pipe();
    ks_svc_pool_publish();
    return TRUE;
}

void ks_svc_getreq_common(ks_svc_xprt *xprt)
{
    if (!ks_svc_mt_serving() || xprt == ks_svc_wakeup_xprt) {
        ks_svc_process_request(xprt);
        return;
    }
    wait_for_idle_worker();
    ks_svc_xprt *target = nullptr;
    if (ks_svc_control(xprt, KS_SVC_CTL_MAKE_CLONE, &target)) {
        if (!target->xp_ops->xp_recv(target, nullptr)) {
            ks_svc_destroy(target);
            return;
        }
    } else {
        // Not watched while a worker reads from it; a transport already with a worker (or
        // gone) is left alone.
        kvthread_rwlock_wrlock(&ks_svc_fd_lock);
        const int fd = xprt->xp_fd;
        bool watched = __ks_svc_xports != nullptr && fd >= 0 && fd < KS_SVC_FD_TABLE_SIZE &&
                       __ks_svc_xports[fd] == xprt && rt_fd_set_test(&ks_svc_fdset, fd);
        if (watched)
            rt_fd_set_remove(&ks_svc_fdset, fd);
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
        if (!watched)
            return;
        target = xprt;
    }
    while (!assign(target))
        wait_for_idle_worker();
}

int ks_svc_worker_thread_main(ks_svc_worker *w)
{
    for (;;) {
        kvthread_mutex_lock(&w->mutex);
        int state = w->state;
        if (state == KS_SVC_WORKER_IDLE) {
            w->working = 0;
            kvthread_mutex_unlock(&w->mutex);
            signal_main_thread();
            kvthread_mutex_lock(&w->mutex);
            while (w->state == KS_SVC_WORKER_IDLE)
                kvthread_cond_wait(&w->cond, &w->mutex);
            kvthread_mutex_unlock(&w->mutex);
            continue;
        }
        if (state == KS_SVC_WORKER_WORK) {
            ks_svc_xprt *xprt = w->xprt;
            w->working = 1;
            kvthread_mutex_unlock(&w->mutex);
            if (xprt != nullptr)
                serve_guarded(w, xprt);
            kvthread_rwlock_wrlock(&ks_svc_thread_lock);
            bool found = unlink_worker(&ks_svc_working_threads, w);
            if (found) {
                w->next = ks_svc_waiting_threads;
                ks_svc_waiting_threads = w;
            }
            kvthread_mutex_lock(&w->mutex);
            w->xprt = nullptr;
            w->state = found ? KS_SVC_WORKER_IDLE : KS_SVC_WORKER_EXIT;
            kvthread_mutex_unlock(&w->mutex);
            kvthread_rwlock_unlock(&ks_svc_thread_lock);
            continue;
        }
        kvthread_mutex_unlock(&w->mutex);
        kvthread_rwlock_wrlock(&ks_svc_thread_lock);
        unlink_worker(w->working ? &ks_svc_working_threads : &ks_svc_waiting_threads, w);
        kvthread_rwlock_unlock(&ks_svc_thread_lock);
        pthread_cond_destroy(&w->cond);
        kvthread_mutex_destroy(&w->mutex);
        free(w);
        return 0;
    }
}

void ks_svc_process_clone(ks_svc_xprt *clone)
{
    ks_rpc_msg *msg = nullptr;
    ks_svc_control(clone, KS_SVC_CTL_CLONE_MSG, &msg);
    ks_svc_clntcred_area clntcred;
    ks_svc_req req{};
    req.rq_clntcred = clntcred.bytes;
    if (msg != nullptr)
        ks_svc_handle_message(clone, msg, &req);
    ks_svc_destroy(clone);
}
