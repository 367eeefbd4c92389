// Reading one line from a stream with a time-out on the wait for input; a raise can end the
// wait. Input that the stream has already buffered is read without waiting: the descriptor
// does not show it as readable, yet it is there.
#include <errno.h>
#include <stdio.h>
#include <sys/select.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"

#define FILEUTL_FGETS_EINTR_MAX 100  // the 100th interrupted read in a row is a failure

// Bytes read from the descriptor into the stream's buffer and not yet taken.
static size_t fileutl_buffered_input(FILE *stream)
{
    return stream->_IO_read_ptr != NULL && stream->_IO_read_end > stream->_IO_read_ptr
               ? (size_t)(stream->_IO_read_end - stream->_IO_read_ptr)
               : 0;
}

int fileutl_fgets_or_timeout(FILE *stream, const struct timeval *timeout, int size,
                             char *buffer, int *eof, int *timed_out)
{
    buffer[0] = '\0';
    *eof = 0;
    *timed_out = 0;
    int fd = fileno(stream);
    if (fd < 0)
        return 1;
    int ready = 1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    while (fileutl_buffered_input(stream) == 0) {
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval wait = *timeout;
        pfm_inhibit();
        ready = pfm_select_inhibited(fd + 1, &set, NULL, NULL, &wait);
        int saved = errno;
        pfm_enable();
        errno = saved;
        if (ready >= 0 || errno != EINTR)
            break;
    }
    if (ready < 0)
        return 1;
    if (ready == 0) {
        *timed_out = 1;
        return 0;
    }
    if (!FD_ISSET(fd, &set)) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 6);
        return 1;
    }
    for (int tries = 1;; tries++) {
        if (fgets(buffer, size, stream) != NULL)
            return 0;
        if (feof(stream)) {
            buffer[0] = '\0';
            *eof = 1;
            return 0;
        }
        if (errno != EINTR || tries >= FILEUTL_FGETS_EINTR_MAX)
            return 1;
        clearerr(stream);
    }
}
