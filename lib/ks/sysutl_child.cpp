// Child processes run and waited for: SIGCHLD held for the caller, the child created (with its
// output relayed in GUI mode), executed with every descriptor from 3 up closed, its exec failure
// reported through a close-on-exec pipe, and its end collected by a waiter thread while the
// caller's listener is told at each interval.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ks/date.h"
#include "ks/evutl.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "sysutl_int.h"

namespace {
// Exit status of a child whose exec failed (after it has reported the error).
#define SYSUTL_EXEC_FAILED_STATUS 255

void tell(const sysutl_listener_t *listener, int event, int32_t value)
{
    if (listener != nullptr && listener->callback != nullptr)
        listener->callback(event, listener->user_data, value);
}

void print_error(int index, int error)
{
    imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, index, imsg_strerror(error));
}

// Closes descriptors [low, high] in the child, with no allocation and no lock.
void close_range_raw(unsigned low, unsigned high)
{
    if (low > high)
        return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, low, high, 0) == 0)
        return;
#endif
    struct rlimit limits;
    unsigned last = 65535;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY &&
        limits.rlim_cur > 0 && limits.rlim_cur - 1 < last)
        last = (unsigned)(limits.rlim_cur - 1);
    if (high > last)
        high = last;
    for (unsigned fd = low; fd <= high && fd >= low; fd++)
        close((int)fd);
}

// The child's side: only exec-safe calls from here on (other threads of the parent may have
// held any lock at the fork). Never returns.
[[noreturn]] void run_child(int argv_mode, const char *program, char *const argv[],
                            const sigset_t *mask, bool close_stdin, int report)
{
    pthread_sigmask(SIG_SETMASK, mask, nullptr);
    if (close_stdin)
        close(0);
    // Database files, sockets and the parent's pipes do not leak into the program.
    close_range_raw(3, (unsigned)report - 1);
    close_range_raw((unsigned)report + 1, ~0u);
    if (argv_mode)
        execv(program, argv);
    else
        execl("/bin/sh", "sh", "-c", program, (char *)nullptr);
    int error = errno;
    ssize_t written;
    do
        written = write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    _exit(SYSUTL_EXEC_FAILED_STATUS);
}

// The exec error the child reported, or 0 when it executed its program.
int read_exec_report(int report)
{
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        ssize_t r = read(report, (char *)&error + got, sizeof error - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    return got == sizeof error ? (error != 0 ? error : EIO) : 0;
}

struct timespec deadline_after(int32_t milliseconds)
{
    struct timeval now;
    date_get_timeval(&now);
    int64_t usec = (int64_t)now.tv_usec + (int64_t)(milliseconds % 1000) * 1000;
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + milliseconds / 1000 + usec / 1000000;
    deadline.tv_nsec = (long)(usec % 1000000) * 1000;
    return deadline;
}

// Waits for the child through the waiter thread; 0 with the record filled, or -1 with *error.
int wait_for_child(sysutl_child_wait_t *record, const sysutl_listener_t *listener, int *error)
{
    bool timed = listener != nullptr && listener->callback != nullptr && listener->interval > 0;
    int rc = pthread_cond_init(&record->cond, nullptr);
    if (rc != 0) {
        print_error(SYSUTL_MSG_NO_WAITER, rc);
        *error = rc;
        return -1;
    }
    rc = kvthread_mutex_init(&record->mutex);
    if (rc != 0) {
        pthread_cond_destroy(&record->cond);
        print_error(SYSUTL_MSG_NO_WAITER, rc);
        *error = rc;
        return -1;
    }
    kvthread_mutex_lock(&record->mutex);
    kvthread_t waiter;
    rc = kvthread_create(&waiter, nullptr, sysutl_pid_waiter, record);
    if (rc != 0) {
        kvthread_mutex_unlock(&record->mutex);
        kvthread_mutex_destroy(&record->mutex);
        pthread_cond_destroy(&record->cond);
        print_error(SYSUTL_MSG_NO_WAITER, rc);
        *error = rc;
        return -1;
    }
    struct timespec deadline = {0, 0};
    if (timed)
        deadline = deadline_after(listener->interval);
    int result = 0;
    while (!record->done) {
        if (!timed) {
            kvthread_cond_wait(&record->cond, &record->mutex);
            continue;
        }
        rc = kvthread_cond_timedwait(&record->cond, &record->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            tell(listener, SYSUTL_EVENT_TICK, 0);
            deadline = deadline_after(listener->interval);
        } else if (rc != 0) {
            print_error(SYSUTL_MSG_WAITER_WAIT, rc);
            *error = rc;
            result = -1;
            break;
        }
    }
    kvthread_mutex_unlock(&record->mutex);
    kvthread_join(waiter, nullptr);
    kvthread_mutex_destroy(&record->mutex);
    pthread_cond_destroy(&record->cond);
    return result;
}

// The result and *error of a child that was waited for.
int child_result(const sysutl_child_wait_t *record, int exec_error, const char *program,
                 int *error)
{
    if (record->failed != 0) {
        *error = record->wait_errno;
        return -1;
    }
    int status = record->status;
    if (exec_error != 0) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_CANT_EXEC, program,
                   imsg_strerror(exec_error));
        *error = exec_error;
        return SYSUTL_CHILD_NOT_EXECUTED;
    }
    if (WIFSIGNALED(status)) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_ABORTED_SIGNAL, WTERMSIG(status));
        *error = -1;
        return SYSUTL_CHILD_SIGNALED(WTERMSIG(status));
    }
    if (!WIFEXITED(status)) {
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_EXIT_UNEXPECTED);
        *error = -1;
        return -1;
    }
    *error = WEXITSTATUS(status) == 255 ? -1 : 0;
    return WEXITSTATUS(status);
}
}  // namespace

void *sysutl_pid_waiter(void *argument)
{
    sysutl_child_wait_t *record = (sysutl_child_wait_t *)argument;
    int status = 0;
    pid_t pid;
    do
        pid = waitpid(record->pid, &status, 0);
    while (pid == -1 && errno == EINTR);
    int error = pid == -1 ? errno : 0;
    if (pid == -1)
        print_error(SYSUTL_MSG_WAIT_FAILED, error);
    kvthread_mutex_lock(&record->mutex);
    record->status = status;
    record->wait_errno = error;
    record->failed = pid != record->pid ? -1 : 0;
    record->done = 1;
    pthread_cond_signal(&record->cond);
    kvthread_mutex_unlock(&record->mutex);
    return nullptr;
}

int sysutl_invoke_general_redirect_with_listener(int argv_mode, const char *program,
                                                 char *const argv[],
                                                 const sysutl_listener_t *listener, int *error)
{
    int ignored;
    if (error == nullptr)
        error = &ignored;
    sigset_t block;
    sigset_t old_mask;
    if (sigemptyset(&block) != 0 || sigaddset(&block, SIGCHLD) != 0) {
        int e = errno;
        print_error(SYSUTL_MSG_SIGSET, e);
        *error = e;
        return -1;
    }
    int rc = pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    if (rc != 0) {
        print_error(SYSUTL_MSG_SIGMASK, rc);
        *error = rc;
        return -1;
    }

    tell(listener, SYSUTL_EVENT_START, 0);

    // Everything the child needs is decided here: after the fork it runs only exec-safe code.
    char patch[16];
    bool close_stdin = ks_web_gui() &&
                       getenv_safe("KVNE_KVPORTAL_PERLIO_PATCH", patch, (int)sizeof patch,
                                   nullptr) == nullptr;
    // A child that cannot be created also ends with event 3, so that a listener that was told
    // of the start always hears the end.
    int result = -1;
    int report[2];
    if (sysutl_pipe_above_stdio(report) != 0) {
        *error = errno;
    } else {
        struct timeval interval;
        pid_t pid = sysutl_fork_redirect_with_listener(listener, &interval);
        if (pid == 0)
            run_child(argv_mode, program, argv, &old_mask, close_stdin, report[1]);
        if (pid < 0) {
            *error = errno;
            close(report[0]);
            close(report[1]);
        } else {
            close(report[1]);
            int exec_error = read_exec_report(report[0]);
            close(report[0]);
            sysutl_child_wait_t record{};
            record.pid = (int32_t)pid;
            result = wait_for_child(&record, listener, error);
            if (result == 0)
                result = child_result(&record, exec_error, program, error);
        }
    }

    tell(listener, SYSUTL_EVENT_END, *error);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}

int sysutl_invoke_general_redirect(int argv_mode, const char *program, char *const argv[],
                                   int *error)
{
    return sysutl_invoke_general_redirect_with_listener(argv_mode, program, argv, nullptr, error);
}

int sysutl_invokev_redirect(const char *program, char *const argv[], int *error)
{
    return sysutl_invoke_general_redirect_with_listener(1, program, argv, nullptr, error);
}

int sysutl_system_redirect_with_listener(const char *command, const sysutl_listener_t *listener,
                                         int *error)
{
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, listener, error);
}

int sysutl_system_redirect(const char *command, int *error)
{
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, nullptr, error);
}

int sysutl_system_no_window(const char *command)
{
    return system(command);
}
