// Writes to a connection's descriptor, shared by the client and server transports: never a
// broken-pipe signal (a closed connection is a failed write), and descriptors that are not
// sockets (pipes, in tests) written as files.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

// One write of up to n bytes; interrupted writes are repeated. The count, or -1 with errno.
static inline ssize_t ks_rpc_write_some(int fd, const void *p, size_t n)
{
    for (;;) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK)
            w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        return w;
    }
}
