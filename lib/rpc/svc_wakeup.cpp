// The wake-up pipe of multithread mode: a registered transport over its read end, so that
// the main thread's wait for input returns when a worker has a connection to be watched
// again; at most one byte is pending at any time.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "svc_int.h"

kvthread_rwlock_t ks_svc_pipe_lock = {PTHREAD_RWLOCK_INITIALIZER, KVTHREAD_RWLOCK_NORAISE,
                                      KVTHREAD_INVALID_TID};
ks_svc_xprt *ks_svc_wakeup_xprt;

namespace {

// Under ks_svc_pipe_lock.
int ks_svc_pipe_write_fd = -1;
// True while a byte waits in the pipe. Further wake-ups are then dropped, as one byte is enough to
// end the wait.
bool ks_svc_pipe_written;
// Starts at 1, so wake-ups are sent until ks_svc_set_main_in_select says that the main thread is
// not waiting.
int ks_svc_main_thread_in_select = 1;

// Runs when the pipe's read end is ready. The flag is cleared only after the byte has been taken
// out; the other way round, a worker could add a second byte before the first was read.
bool_t update_select_request(ks_svc_xprt *xprt, ks_rpc_msg *)
{
    char byte;
    ssize_t n;
    while ((n = read(xprt->xp_fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1)
        fputs("update_select_request: bad read count\n", stderr);
    kvthread_rwlock_wrlock(&ks_svc_pipe_lock);
    ks_svc_pipe_written = false;
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
    return FALSE;  // nothing to dispatch
}

void update_select_destroy(ks_svc_xprt *xprt)
{
    ks_xprt_unregister(xprt);
    close(xprt->xp_fd);
    kvthread_rwlock_wrlock(&ks_svc_pipe_lock);
    if (ks_svc_pipe_write_fd >= 0)
        close(ks_svc_pipe_write_fd);
    // Stops further writes and lets ks_svc_make_wakeup_pipe build a new pipe.
    ks_svc_pipe_write_fd = -1;
    if (ks_svc_wakeup_xprt == xprt)
        ks_svc_wakeup_xprt = nullptr;
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
    // The transport came from a plain calloc and has no private data, so a plain free is enough.
    free(xprt);
}

bool_t update_select_control(ks_svc_xprt *, u_int, void *) { return FALSE; }

const ks_xp_ops svcpipe_update_select_op = {
    update_select_request, ks_svc_always_idle, ks_svc_refuse_args,    ks_svc_refuse_reply,
    ks_svc_refuse_stream,  ks_svc_refuse_reply, ks_svc_refuse_args, update_select_destroy,
};
const ks_xp_ops2 svcpipe_control = {update_select_control};

}  // namespace

// Does nothing if the pipe exists already. Any failure aborts the process, so callers need not
// check for one.
void ks_svc_make_wakeup_pipe(void)
{
    kvthread_rwlock_wrlock(&ks_svc_pipe_lock);
    if (ks_svc_pipe_write_fd >= 0) {
        kvthread_rwlock_unlock(&ks_svc_pipe_lock);
        return;
    }
    int fds[2];
    // Non-blocking, so that neither a read nor a write made under the lock can hang.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fputs("ks_mk_update_select_pipe: problem creating pipe\n", stderr);
        abort();
    }
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(calloc(1, sizeof *xprt));
    if (xprt == nullptr) {
        fputs("ks_mk_update_select_pipe: out of memory\n", stderr);
        abort();
    }
    xprt->xp_fd = fds[0];
    xprt->xp_ops = &svcpipe_update_select_op;
    xprt->xp_ops2 = &svcpipe_control;
    ks_svc_pipe_write_fd = fds[1];
    ks_svc_wakeup_xprt = xprt;
    // Released first, so that ks_xprt_register runs without this lock held.
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
    if (!ks_xprt_register(xprt))
        abort();
}

// The first test takes only the read lock, so workers with nothing to do don't shut each other
// out. Two workers can both pass it, hence the second test under the write lock: the first one
// writes, the other finds ks_svc_pipe_written set and leaves.
void ks_wakeup_main_thread(void)
{
    kvthread_rwlock_rdlock(&ks_svc_pipe_lock);
    bool wanted = ks_svc_main_thread_in_select && !ks_svc_pipe_written && ks_svc_pipe_write_fd >= 0;
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
    if (!wanted)
        return;
    kvthread_rwlock_wrlock(&ks_svc_pipe_lock);
    if (ks_svc_main_thread_in_select && !ks_svc_pipe_written && ks_svc_pipe_write_fd >= 0) {
        const char zero = 0;
        ssize_t n;
        while ((n = write(ks_svc_pipe_write_fd, &zero, 1)) < 0 && errno == EINTR) {
        }
        // Set only when the byte went in; after a failed write the next caller tries again.
        if (n == 1)
            ks_svc_pipe_written = true;
    }
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
}

// Outside multithread serving the call has no effect and the flag keeps its value.
void ks_svc_set_main_in_select(int in_select)
{
    if (!ks_svc_mt_serving())
        return;
    kvthread_rwlock_wrlock(&ks_svc_pipe_lock);
    ks_svc_main_thread_in_select = in_select;
    kvthread_rwlock_unlock(&ks_svc_pipe_lock);
}
