// Descriptor and socket wrappers: status and descriptor flags, accept, bytes waiting,
// asynchronous notification, pipes, the count of a descriptor set, and the port uniquifier.
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "ks/sysutl.h"

namespace {
// Number of set bits of each byte value.
struct ones_table {
    uint8_t count[256];
    constexpr ones_table() : count()
    {
        // Runs at compile time. The last term needs no mask because i is at most 255; for example
        // 176 (binary 10110000) gives 1 + 1 + 1 = 3.
        for (int i = 0; i < 256; i++)
            count[i] = (uint8_t)((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                 ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + (i >> 7));
    }
};
constexpr ones_table onesperbyte;

// Reads the flags before writing them back so that the other bits survive. Returns 0 on success
// and 1 when either fcntl call fails.
int change_flag(int fd, int get, int set, int bit, int on)
{
    int flags = fcntl(fd, get);
    if (flags == -1)
        return 1;
    flags = on ? (flags | bit) : (flags & ~bit);
    return fcntl(fd, set, flags) == -1;
}
}  // namespace

int sysutl_set_socket_nonblocking(int fd, int on)
{
    return change_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK, on);
}

int sysutl_set_cloexec_file(int fd, int on)
{
    return change_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, on);
}

int sysutl_accept(int socket, struct sockaddr *address, socklen_t *length)
{
    return accept(socket, address, length);
}

int sysutl_socket_bytes_ready(int fd, int *count)
{
    return ioctl(fd, FIONREAD, count) == -1;
}

int sysutl_set_socket_interrupting(int fd)
{
    int on = 1;
    // The owner is set before notification is turned on, so the first signal already has this
    // process as its target.
    if (fcntl(fd, F_SETOWN, getpid()) == -1)
        return 1;
    return ioctl(fd, FIOASYNC, &on) == -1;
}

int sysutl_clear_socket_interrupting(int fd)
{
    int off = 0;
    if (fcntl(fd, F_SETOWN, 0) == -1)
        return 1;
    return ioctl(fd, FIOASYNC, &off) == -1;
}

int sysutl_pipe(int flag, int fds[2])
{
    if (pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return 1;
    }
    // A nonzero flag marks the read end close-on-exec, so an executed program inherits only the
    // write end; zero does the reverse. On failure both entries are -1 and nothing stays open.
    if (sysutl_set_cloexec_file(fds[flag != 0 ? 0 : 1], 1) != 0) {
        close(fds[0]);
        close(fds[1]);
        fds[0] = fds[1] = -1;
        return 1;
    }
    return 0;
}

int sysutl_pipe_close(int fd)
{
    return close(fd);
}

int sysutl_fd_set_popcount(const fd_set *set, int nfds)
{
    // An fd_set holds FD_SETSIZE descriptors; nothing beyond it is read.
    if (nfds > FD_SETSIZE)
        nfds = FD_SETSIZE;
    if (nfds <= 0)
        return 0;
    const uint8_t *bytes = (const uint8_t *)set;
    // Whole 64-bit words are counted: nfds 70 gives (70 + 63) / 64 = 2 words, so set bits from 70
    // to 127 are included in the total.
    int words = (nfds + 63) / 64;
    int total = 0;
    for (int w = 0; w < words; w++) {
        uint64_t word;
        memcpy(&word, bytes + 8 * w, sizeof word);
        if (word == 0)
            continue;
        for (int b = 0; b < 8; b++) {
            uint8_t byte = bytes[8 * w + b];
            if (byte != 0)
                total += onesperbyte.count[byte];
        }
    }
    return total;
}

int32_t sysutl_sock_port_uniquifier(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Keeps the low 32 bits of the time in microseconds, so the value can be negative and repeats
    // after 2^32 microseconds, about 72 minutes.
    return (int32_t)(uint32_t)((uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_usec);
}

int sysutl_init_security(void)
{
    return 0;
}
