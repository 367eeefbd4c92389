// The engine's file I/O and its test seam: every system call on a file, with interrupted
// calls made again and transfers completed.
#include "file_os_int.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ct/io_seam.h"

namespace {

dt_io_hook io_hook = nullptr;
void *io_hook_arg = nullptr;

// Shows one attempt to the hook: 0 to make it (with *len lowered as the hook asks), -1 with
// errno set when the hook fails it.
int seam(dt_io_kind kind, int fd, const char *path, size_t *len, off_t offset)
{
    if (io_hook == nullptr)
        return 0;
    dt_io_call call = {kind, fd, path, len != nullptr ? *len : 0, offset};
    int err = io_hook(&call, io_hook_arg);
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (len != nullptr && call.len < *len)
        *len = call.len;
    return 0;
}

// Makes a call that moves no data until it is not interrupted.
template <typename Call>
auto attempt(dt_io_kind kind, int fd, const char *path, off_t offset, Call call)
    -> decltype(call())
{
    for (;;) {
        decltype(call()) r = -1;
        if (seam(kind, fd, path, nullptr, offset) == 0)
            r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Errors that say the file takes no more.
bool out_of_space(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Moves len bytes through step(buffer, n, offset), attempt after attempt, until all are moved
// or an attempt moves nothing (a read at the end of the file, a write the file takes no more
// of). A write that fails for want of space after part of it gives the count moved; any
// other failure gives -1.
template <typename Step>
ssize_t transfer(dt_io_kind kind, int fd, char *buf, size_t len, off_t offset, Step step)
{
    size_t done = 0;
    while (done < len) {
        size_t n = len - done;
        off_t at = offset < 0 ? -1 : offset + static_cast<off_t>(done);
        ssize_t moved = -1;
        if (seam(kind, fd, nullptr, &n, at) == 0)
            moved = step(buf + done, n, at);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            bool short_write = kind == DT_IO_WRITE && done > 0 && out_of_space(errno);
            return short_write ? static_cast<ssize_t>(done) : -1;
        }
        if (moved == 0)
            break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

// A buffer to write from, for the transfer above (which never writes into it).
char *source(const void *buf)
{
    return const_cast<char *>(static_cast<const char *>(buf));
}

int kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FOS_REGULAR;
    if (S_ISDIR(mode))
        return FOS_DIRECTORY;
    if (S_ISLNK(mode))
        return FOS_LINK;
    return FOS_OTHER;
}

void fill_info(const struct stat &st, fos_info *out)
{
    out->size = st.st_size;
    out->block_size = static_cast<long>(st.st_blksize);
    out->kind = kind_of(st.st_mode);
}

}  // namespace

void dt_set_io_hook(dt_io_hook hook, void *arg)
{
    io_hook = hook;
    io_hook_arg = arg;
}

int fos_open(const char *path, int flags, mode_t mode)
{
    return attempt(DT_IO_OPEN, -1, path, -1, [&] { return ::open(path, flags, mode); });
}

int fos_close(int fd)
{
    if (seam(DT_IO_CLOSE, fd, nullptr, nullptr, -1) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

int fos_cloexec(int fd)
{
    return attempt(DT_IO_FLAGS, fd, nullptr, -1, [&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
}

ssize_t fos_pread(int fd, void *buf, size_t len, off_t offset)
{
    return transfer(DT_IO_READ, fd, static_cast<char *>(buf), len, offset,
                    [fd](char *p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

ssize_t fos_pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    return transfer(DT_IO_WRITE, fd, source(buf), len, offset,
                    [fd](const char *p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

ssize_t fos_read(int fd, void *buf, size_t len)
{
    return transfer(DT_IO_READ, fd, static_cast<char *>(buf), len, -1,
                    [fd](char *p, size_t n, off_t) { return ::read(fd, p, n); });
}

ssize_t fos_write(int fd, const void *buf, size_t len)
{
    return transfer(DT_IO_WRITE, fd, source(buf), len, -1,
                    [fd](const char *p, size_t n, off_t) { return ::write(fd, p, n); });
}

int fos_sync(int fd)
{
    return attempt(DT_IO_SYNC, fd, nullptr, -1, [&] { return ::fsync(fd); });
}

off_t fos_seek(int fd, off_t offset)
{
    return attempt(DT_IO_SEEK, fd, nullptr, offset, [&] { return ::lseek(fd, offset, SEEK_SET); });
}

int fos_truncate(int fd, off_t size)
{
    return attempt(DT_IO_TRUNCATE, fd, nullptr, size, [&] { return ::ftruncate(fd, size); });
}

int fos_lock(int fd, int cmd, off_t len)
{
    return attempt(DT_IO_LOCK, fd, nullptr, -1, [&] { return ::lockf(fd, cmd, len); });
}

int fos_stat(int fd, fos_info *out)
{
    struct stat st;
    int r = attempt(DT_IO_STAT, fd, nullptr, -1, [&] { return ::fstat(fd, &st); });
    if (r == 0)
        fill_info(st, out);
    return r;
}

int fos_path_stat(const char *path, bool follow_link, fos_info *out)
{
    struct stat st;
    int r = attempt(DT_IO_STAT, -1, path, -1, [&] {
        return follow_link ? ::stat(path, &st) : ::lstat(path, &st);
    });
    if (r == 0)
        fill_info(st, out);
    return r;
}
