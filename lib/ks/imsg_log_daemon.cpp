// Daemon logging: both output streams appended to a log file that is reopened by name every
// hour, descriptors 1 and 2 connected to pipes whose lines reach the log with a prefix and a
// date, suspension and resumption.
//
// The pipes are emptied by a relay thread into memory as soon as anything arrives, so a writer
// on descriptor 1 or 2 never finds a full pipe: its writes block only until the relay has read,
// and nothing written is lost however much comes between two messages. The relay touches no
// state of the message system; each drain (before every message, at log start and end, at a
// reopen and at exit) takes what the relay holds and what the pipes hold, in order, and writes
// it to the log.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "imsg_log_int.h"
#include "ks/imsg_term.h"
#include "ks/ks_tls.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

char *imsg_daemon_log_name = NULL;
FILE *suspended_real_stdout = NULL;
FILE *suspended_real_stderr = NULL;
time_t imsg_open_daemon_file_time = 0;
static int desire_separate_stderr_open = 1;
static int imsg_daemon_cloexec = 0;  // imsg_init_abe: the log descriptors are close-on-exec

static const int kReopenSeconds = 3600;
static const size_t kLineMax = sizeof(((ks_tls_block_t *)0)->imsg_line);  // 153,600

// ---- The relay ----

typedef struct relay_buf {
    char *data;
    size_t len;
    size_t cap;
    int error;  // a read error other than EAGAIN, 0 when none
} relay_buf_t;

static int pipe_in[2] = {-1, -1};            // read ends: standard output, standard error
static const int pipe_type[2] = {IMSG_INFO, IMSG_ERROR};
static relay_buf_t relay_bufs[2];
static pthread_mutex_t relay_lock = PTHREAD_MUTEX_INITIALIZER;
static int relay_atfork_done = 0;

static void relay_prepare(void) { pthread_mutex_lock(&relay_lock); }
static void relay_release(void) { pthread_mutex_unlock(&relay_lock); }

// Reads everything the pipe holds into its buffer. Under relay_lock. FALSE at end of file.
static int relay_fill(int which)
{
    relay_buf_t *b = &relay_bufs[which];
    for (;;) {
        if (b->cap - b->len < 65536) {
            size_t cap = b->cap == 0 ? 131072 : b->cap * 2;
            char *grown = (char *)realloc(b->data, cap);
            if (grown == NULL)
                return TRUE;  // leave the rest in the pipe until memory returns
            b->data = grown;
            b->cap = cap;
        }
        ssize_t n = read(pipe_in[which], b->data + b->len, b->cap - b->len);
        if (n > 0) {
            b->len += (size_t)n;
            continue;
        }
        if (n == 0)
            return FALSE;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            b->error = errno;
        return TRUE;
    }
}

static void *relay_main(void *argument)
{
    (void)argument;
    struct pollfd fds[2];
    for (int i = 0; i < 2; i++) {
        fds[i].fd = pipe_in[i];
        fds[i].events = POLLIN;
    }
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            pthread_mutex_lock(&relay_lock);
            int open = relay_fill(i);
            pthread_mutex_unlock(&relay_lock);
            if (!open || (fds[i].revents & (POLLERR | POLLNVAL)))
                fds[i].fd = -1;  // every writer has gone
        }
    }
    return NULL;
}

static int relay_start(void)
{
    if (!relay_atfork_done) {
        // Every fork, also one made without the thread library, finds the relay's lock free.
        if (pthread_atfork(relay_prepare, relay_release, relay_release) != 0)
            return -1;
        relay_atfork_done = 1;
    }
    // The relay takes no signals: they belong to the signal-handling thread.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, relay_main, NULL);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// ---- Draining ----

// Writes one piece of pipe output (without its newline) of the given type.
static int drain_write_piece(int type, const char *piece, size_t len)
{
    if (imsg_log_open()) {
        FILE *stream = log_info.stream;
        char *copy = (char *)malloc(len + 1);
        if (copy == NULL)
            return -1;
        memcpy(copy, piece, len);
        copy[len] = '\0';
        int rc = imsg_fputs(copy, stream);
        free(copy);
        if (rc != 0 || fputc('\n', stream) == EOF)
            return -1;
        fflush(stream);
        return 0;
    }
    ks_tls_block_t *tls = ks_tls_get();
    char *line = tls->imsg_line;
    int plen = imsg_fmt_fields(line, kLineMax, imsg_prefix_format(type, 0),
                               imsg_app_name_locked(), "");
    if (plen < 0)
        plen = 0;
    size_t used = (size_t)plen < kLineMax - 2 ? (size_t)plen : kLineMax - 2;
    size_t room = kLineMax - 2 - used;  // the newline and the NUL
    if (len > room)
        len = room;
    memcpy(line + used, piece, len);
    line[used + len] = '\n';
    line[used + len + 1] = '\0';
    FILE *dest = type == IMSG_INFO ? real_stdout : real_stderr;
    int saved_type = imsg_cur_imsg_type;
    imsg_cur_imsg_type = type;
    clearerr(dest);
    imsg_append_proc_default(NULL, line);
    imsg_cur_imsg_type = saved_type;
    return ferror(dest) ? -1 : 0;
}

// Takes what the relay holds for one pipe and what the pipe still holds, and writes it in
// pieces of at most one line buffer.
static void drain_one(int which)
{
    pthread_mutex_lock(&relay_lock);
    relay_fill(which);
    relay_buf_t taken = relay_bufs[which];
    relay_bufs[which].data = NULL;
    relay_bufs[which].len = 0;
    relay_bufs[which].cap = 0;
    relay_bufs[which].error = 0;
    pthread_mutex_unlock(&relay_lock);

    size_t at = 0;
    int failed = 0;
    while (at < taken.len && !failed) {
        size_t left = taken.len - at;
        size_t max = left < kLineMax - 1 ? left : kLineMax - 1;  // 153,599 bytes
        const char *start = taken.data + at;
        const char *nl = (const char *)memchr(start, '\n', max);
        size_t piece = nl != NULL ? (size_t)(nl - start) : max;
        at += piece + (nl != NULL ? 1 : 0);
        failed = drain_write_piece(pipe_type[which], start, piece) != 0;
    }
    free(taken.data);
    if (taken.error != 0) {
        fprintf(real_stdout, "Error while reading pipe: %s\n", strerror(taken.error));
        fflush(real_stdout);
    }
}

void imsg_drain_pipes(void)
{
    imsg_ensure_init();
    imsg_lock();
    if (imsg_daemon_active() && !imsg_daemon_suspended() && pipe_in[0] >= 0) {
        // The pipe lines' prefixes are built in the thread's prefix buffer, which holds the
        // prefix format of the message being printed when printing drains.
        ks_tls_block_t *tls = ks_tls_get();
        char saved_prefix[sizeof tls->imsg_prefix];
        memcpy(saved_prefix, tls->imsg_prefix, sizeof saved_prefix);
        fflush(stdout);
        fflush(stderr);
        drain_one(0);
        drain_one(1);
        memcpy(tls->imsg_prefix, saved_prefix, sizeof saved_prefix);
    }
    imsg_unlock();
}

static void imsg_drain_at_exit(int status, void *argument, pfm_on_exit_entry_t *entry)
{
    (void)status;
    (void)argument;
    (void)entry;
    imsg_drain_pipes();
}

// ---- Opening ----

// Points stream's descriptor at a new open of path (the stream object stays).
static int imsg_reopen_on(FILE *stream, int fd)
{
    fflush(stream);
    int rc = imsg_daemon_cloexec ? dup3(fd, fileno(stream), O_CLOEXEC)
                                 : dup2(fd, fileno(stream));
    int saved = errno;
    close(fd);
    errno = saved;
    return rc < 0 ? -1 : 0;
}

static FILE *imsg_open_stream(const char *path)
{
    int fd = imsg_log_open_path(path, 0);
    if (fd < 0)
        return NULL;
    FILE *stream = fdopen(fd, "a");
    if (stream == NULL)
        close(fd);
    return stream;
}

int imsg_open_daemon(const char *path)
{
    imsg_ensure_init();
    imsg_lock();
    // While suspended the daemon's own streams are the saved ones.
    FILE **out = imsg_daemon_suspended() ? &suspended_real_stdout : &real_stdout;
    FILE **err = imsg_daemon_suspended() ? &suspended_real_stderr : &real_stderr;
    int result = 0;
    if (*out != NULL) {
        imsg_drain_pipes();
        int fd = imsg_log_open_path(path, 0);
        if (fd < 0 || imsg_reopen_on(*out, fd) != 0) {
            result = -1;
        } else if (desire_separate_stderr_open) {
            if (*err == NULL || *err == *out) {
                *err = imsg_open_stream(path);
                if (*err == NULL) {
                    *err = *out;
                    result = -1;
                }
            } else {
                fd = imsg_log_open_path(path, 0);
                if (fd < 0 || imsg_reopen_on(*err, fd) != 0)
                    result = -1;
            }
        } else {
            if (*err != NULL && *err != *out && *err != stderr)
                fclose(*err);
            *err = *out;
        }
    } else {
        *out = imsg_open_stream(path);
        if (*out == NULL) {
            result = -1;
        } else if (desire_separate_stderr_open) {
            *err = imsg_open_stream(path);
            if (*err == NULL) {
                fclose(*out);
                *out = NULL;
                result = -1;
            }
        } else {
            *err = *out;
        }
    }
    if (result != 0) {
        if (errno != ELOOP)
            perror(path);
    } else {
        imsg_open_daemon_file_time = time(NULL) + kReopenSeconds;
    }
    imsg_unlock();
    return result;
}

void imsg_starting_process(void)
{
    imsg_ensure_init();
    imsg_lock();
    if (imsg_daemon_active() && !imsg_daemon_suspended() &&
        time(NULL) >= imsg_open_daemon_file_time)
        imsg_open_daemon(imsg_daemon_log_name);
    imsg_unlock();
}

// ---- Set-up ----

// Steps common to both set-ups; 1 when the log was opened for the first time, 0 when an active
// daemon log was only reopened, -1 on failure.
static int imsg_daemon_open_log(const char *path, int *result)
{
    imsg_output_ok_flag = 1;
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0)
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 3, "/dev/null", strerror(errno));
    else if (fd != 0)
        close(fd);
    imsg_reset_term();
    if (imsg_daemon_active()) {
        *result = imsg_open_daemon(path);
        return 0;
    }
    real_stdout = NULL;
    real_stderr = NULL;
    if (imsg_open_daemon(path) != 0) {
        real_stdout = stdout;
        real_stderr = stderr;
        *result = -1;
        return -1;
    }
    imsg_daemon_log_name = strdup(path);
    *result = 0;
    return 1;
}

static int imsg_daemon_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Connects descriptors 1 and 2 to the pipes; -1 after a perror message.
static int imsg_daemon_pipes(void)
{
    int out[2], err[2];
    if (pipe(out) != 0) {
        perror("Can't create pipe");
        return -1;
    }
    if (pipe(err) != 0) {
        perror("Can't create pipe");
        close(out[0]);
        close(out[1]);
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    int keep1 = dup(1);
    int keep2 = dup(2);
    const char *failure = NULL;
    if (keep1 < 0 || keep2 < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
        failure = "Can't dup pipes to stdout/err";
    else if (imsg_daemon_nonblocking(out[0]) != 0)
        failure = "Unable to set stdout read pipe non-blocking";
    else if (imsg_daemon_nonblocking(err[0]) != 0)
        failure = "Unable to set stderr read pipe non-blocking";
    if (failure == NULL) {
        pipe_in[0] = out[0];
        pipe_in[1] = err[0];
        if (relay_start() != 0) {
            failure = "Can't create pipe reader thread";
            pipe_in[0] = pipe_in[1] = -1;
        }
    }
    close(out[1]);
    close(err[1]);
    if (failure != NULL) {
        perror(failure);
        close(out[0]);
        close(err[0]);
        if (keep1 >= 0)
            dup2(keep1, 1);
        if (keep2 >= 0)
            dup2(keep2, 2);
    }
    if (keep1 >= 0)
        close(keep1);
    if (keep2 >= 0)
        close(keep2);
    return failure != NULL ? -1 : 0;
}

int imsg_init_daemon(const char *path)
{
    imsg_ensure_init();
    imsg_lock();
    int result;
    if (imsg_daemon_open_log(path, &result) > 0) {
        result = imsg_daemon_pipes();
        if (result == 0)
            pfm_on_exit(imsg_drain_at_exit, NULL);
    }
    imsg_unlock();
    return result;
}

int imsg_init_abe(const char *path)
{
    imsg_ensure_init();
    imsg_lock();
    desire_separate_stderr_open = 0;
    int result;
    if (imsg_daemon_open_log(path, &result) > 0) {
        sysutl_set_cloexec_file(fileno(real_stdout), 1);
        sysutl_set_cloexec_file(fileno(real_stderr), 1);
        imsg_daemon_cloexec = 1;
    }
    imsg_unlock();
    return result;
}

// ---- Suspension ----

void imsg_suspend_daemon_logging(void)
{
    imsg_ensure_init();
    imsg_lock();
    if (!imsg_daemon_active()) {
        perror("Can't suspend daemon logging, process not a daemon");
    } else if (!imsg_daemon_suspended()) {
        suspended_real_stderr = real_stderr;
        suspended_real_stdout = real_stdout;
        real_stderr = stderr;
        real_stdout = stdout;
        imsg_output_ok_flag = 0;
    }
    imsg_unlock();
}

void imsg_resume_daemon_logging(void)
{
    imsg_ensure_init();
    imsg_lock();
    if (!imsg_daemon_active()) {
        perror("Can't resume daemon logging, process not a daemon");
    } else if (imsg_daemon_suspended()) {
        real_stderr = suspended_real_stderr;
        real_stdout = suspended_real_stdout;
        suspended_real_stderr = NULL;
        suspended_real_stdout = NULL;
        imsg_output_ok_flag = 1;
    }
    imsg_unlock();
}
