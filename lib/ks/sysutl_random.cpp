// Random bytes from the system's random device (at most 32 per call), with traces of each
// failing step.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sysutl_int.h"

int sysutl_get_random_bytes(void *buffer, int n)
{
    if (n < 0 || n > SYSUTL_RANDOM_MAX) {
        if (sysutl_trace_on())
            imsg_print_shared(IMSG_TRACE, "ks", "sysutl_get_random_bytes: nbytes=%d too big.\n",
                              -1, n);
        return 1;
    }
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (sysutl_trace_on())
            imsg_print_shared(IMSG_TRACE, "ks", "sysutl_get_random_bytes: open errno=%d.\n", -1,
                              error);
        return 1;
    }
    int result = 0;
    int got = 0;
    while (got < n) {
        ssize_t r = read(fd, (char *)buffer + got, (size_t)(n - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            int error = r < 0 ? errno : 0;
            // End of file cannot bring the rest either: a failure like a failing read.
            if (sysutl_trace_on())
                imsg_print_shared(
                    IMSG_TRACE, "ks",
                    "sysutl_get_random_bytes: read errno=%d bytes read=%d bytes req=%d\n", -1,
                    error, (int)r, n);
            result = 1;
            break;
        }
        got += (int)r;
    }
    if (close(fd) != 0) {
        int error = errno;
        if (sysutl_trace_on())
            imsg_print_shared(IMSG_TRACE, "ks", "sysutl_get_random_bytes: close errno=%d.\n",
                              -1, error);
    }
    return result;
}
