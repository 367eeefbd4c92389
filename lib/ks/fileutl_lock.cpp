// Byte-range write locks on descriptors (non-blocking).
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "ks/fileutl.h"

// Returns 0 or the errno value itself, not -1; a range locked by another process gives EACCES or
// EAGAIN at once. For fcntl, length 0 means up to the end of the file, however far it grows.
static int fileutl_setlk(int fd, short type, int64_t start, int64_t length)
{
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = (off_t)start;
    lk.l_len = (off_t)length;
    if (fcntl(fd, F_SETLK, &lk) != 0)
        return errno;
    return 0;
}

int fileutl_lockfd(int fd, int64_t start, int64_t length)
{
    return fileutl_setlk(fd, F_WRLCK, start, length);
}

int fileutl_unlockfd(int fd, int64_t start, int64_t length)
{
    return fileutl_setlk(fd, F_UNLCK, start, length);
}
