// File status and links: thin wrappers of stat, lstat, readlink and statvfs, and the report
// through which the walk and the copy print a failing call.
#include <errno.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/imsg.h"

// Wraps the system calls so that callers get simple results: a failed status leaves a link count
// of 0, and a link target comes back null-terminated. The wrappers print nothing themselves; a
// caller passes the error to fileutl_report, which keeps errno unchanged and is silent under
// FILEUTL_QUIET.
void fileutl_report(uint32_t flags, const char *path, int error)
{
    if (flags & FILEUTL_QUIET)
        return;
    int saved = errno;
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 5, path, imsg_strerror(error));
    errno = saved;
}

int fileutl_stat(const char *path, int follow, struct stat *record)
{
    int rc = follow ? stat(path, record) : lstat(path, record);
    if (rc != 0)
        record->st_nlink = 0;
    return rc;
}

int fileutl_exists(const char *path, int follow)
{
    struct stat st;
    return fileutl_stat(path, follow, &st) == 0;
}

int fileutl_readlink(const char *path, char *buffer, size_t size)
{
    ssize_t n = readlink(path, buffer, size);
    if (n < 0)
        return -1;
    // readlink adds no null, and a full buffer may hold a cut target. With size 8, a 7-byte target
    // fits and returns 8, the null included; an 8-byte one fails.
    if ((size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buffer[n] = '\0';
    return (int)n + 1;
}

int fileutl_statfs(const char *path, void *record, size_t length)
{
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0)
        return -1;
    fileutl_statfs_t fs;
    memset(&fs, 0, sizeof fs);
    fs.bsize = (uint32_t)vfs.f_bsize;
    fs.frsize = (uint32_t)vfs.f_frsize;
    fs.blocks = (uint64_t)vfs.f_blocks;
    fs.bfree = (uint64_t)vfs.f_bfree;
    fs.bavail = (uint64_t)vfs.f_bavail;
    fs.files = (uint64_t)vfs.f_files;
    fs.ffree = (uint64_t)vfs.f_ffree;
    // A shorter length receives just the leading fields; a longer record keeps its bytes past
    // sizeof fs.
    memcpy(record, &fs, length < sizeof fs ? length : sizeof fs);
    return 0;
}
