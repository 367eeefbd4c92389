// Creating a child whose standard output and error the parent relays to the message system
// (GUI mode), and the relay itself: both pipes read with poll until each reaches end of file,
// each complete line handed on as one message (information for standard output, error
// continuation for standard error), the listener told at each interval.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "ks/pfm.h"
#include "sysutl_int.h"

namespace {
#define RELAY_BUFFER_SIZE 4096
#define RELAY_INDEX_TEXT 7  // _ks_ks_msg_table "%s"

struct relay_stream {
    int fd;        // -1 when not (or no longer) watched
    int type;      // message type of its text
    size_t used;   // bytes pending in text
    char text[RELAY_BUFFER_SIZE];
};

void emit(relay_stream *stream, size_t length)
{
    char saved = stream->text[length];
    stream->text[length] = '\0';
    imsg_print(stream->type, &_ks_ks_msg_table, RELAY_INDEX_TEXT, stream->text);
    stream->text[length] = saved;
    memmove(stream->text, stream->text + length, stream->used - length);
    stream->used -= length;
}

// Hands on every complete line; a line that fills the buffer goes in pieces.
void emit_lines(relay_stream *stream)
{
    for (;;) {
        char *newline = (char *)memchr(stream->text, '\n', stream->used);
        if (newline != nullptr)
            emit(stream, (size_t)(newline - stream->text) + 1);
        else if (stream->used >= RELAY_BUFFER_SIZE - 1)
            emit(stream, stream->used);
        else
            return;
    }
}

void finish(relay_stream *stream)
{
    emit_lines(stream);
    if (stream->used > 0)
        emit(stream, stream->used);
    stream->fd = -1;
}

// Reads what is there; false once the stream has ended.
bool read_stream(relay_stream *stream)
{
    ssize_t r = read(stream->fd, stream->text + stream->used,
                     RELAY_BUFFER_SIZE - 1 - stream->used);
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (r <= 0)
        return false;
    stream->used += (size_t)r;
    emit_lines(stream);
    return true;
}

void close_pipe(int fds[2])
{
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0) {
            close(fds[i]);
            fds[i] = -1;
        }
}
}  // namespace

void sysutl_redirect_select_loop(int out_fd, int err_fd, const sysutl_listener_t *listener,
                                 struct timeval *interval)
{
    static_assert(RELAY_BUFFER_SIZE > 1, "room for text and terminator");
    relay_stream streams[2];
    streams[0].fd = out_fd;
    streams[0].type = IMSG_INFO;
    streams[0].used = 0;
    streams[1].fd = err_fd;
    streams[1].type = IMSG_ERROR_CONT;
    streams[1].used = 0;

    int timeout = -1;
    if (listener != nullptr && listener->interval > 0) {
        timeout = listener->interval;
        if (interval != nullptr) {
            interval->tv_sec = listener->interval / 1000;
            interval->tv_usec = (listener->interval % 1000) * 1000;
        }
    }
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        struct pollfd watched[2];
        for (int i = 0; i < 2; i++) {
            watched[i].fd = streams[i].fd;  // a negative descriptor is not polled
            watched[i].events = POLLIN | POLLPRI;
            watched[i].revents = 0;
        }
        int n = poll(watched, 2, timeout);
        if (n == 0 || (n < 0 && errno == EINTR)) {
            if (listener != nullptr && listener->callback != nullptr)
                listener->callback(SYSUTL_EVENT_TICK, listener->user_data, 0);
            continue;
        }
        if (n < 0)
            break;
        for (int i = 0; i < 2; i++) {
            short events = watched[i].revents;
            if (streams[i].fd < 0 || events == 0)
                continue;
            if (events & (POLLIN | POLLHUP)) {
                if (!read_stream(&streams[i]))
                    finish(&streams[i]);
            } else {
                finish(&streams[i]);  // an error or exceptional condition
            }
        }
    }
    for (int i = 0; i < 2; i++)
        if (streams[i].used > 0)
            finish(&streams[i]);
}

int sysutl_pipe_above_stdio(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        return 1;
    }
    for (int i = 0; i < 2; i++) {
        if (fds[i] > 2)
            continue;
        int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            int error = errno;
            close(fds[0]);
            close(fds[1]);
            fds[0] = fds[1] = -1;
            errno = error;
            return 1;
        }
        close(fds[i]);
        fds[i] = moved;
    }
    return 0;
}

pid_t sysutl_fork_redirect_with_listener(const sysutl_listener_t *listener,
                                         struct timeval *interval)
{
    if (!imsg_in_gui())
        return kvthread_fork(1);

    pfm_inhibit();
    int out[2];
    int err[2];
    if (sysutl_pipe_above_stdio(out) != 0)
        out[0] = out[1] = -1;  // not relayed: the child keeps the parent's stream
    if (sysutl_pipe_above_stdio(err) != 0)
        err[0] = err[1] = -1;
    pid_t pid = kvthread_fork(1);
    if (pid == 0) {
        if (out[0] >= 0)
            close(out[0]);
        if (err[0] >= 0)
            close(err[0]);
        if (out[1] >= 0) {
            dup2(out[1], 1);
            close(out[1]);
        }
        if (err[1] >= 0) {
            dup2(err[1], 2);
            close(err[1]);
        }
        pfm_enable();
        return 0;
    }
    if (pid < 0) {
        int error = errno;
        close_pipe(out);
        close_pipe(err);
        pfm_enable();
        errno = error;
        return -1;
    }
    if (out[1] >= 0)
        close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    sysutl_redirect_select_loop(out[0], err[0], listener, interval);
    if (out[0] >= 0)
        close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    pfm_enable();
    return pid;
}

pid_t sysutl_fork_redirect(void)
{
    return sysutl_fork_redirect_with_listener(nullptr, nullptr);
}
