// The engine's file I/O and its test seam: every system call on a file, with interrupted
// calls made again and transfers completed.
#include "file_os_int.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ct/io_seam.h"
#include "file_map_int.h"

namespace {

// Sends file system calls through one of two loops: attempt for calls that move no data, and
// transfer for reads and writes, which advances through the buffer until the length is reached.
// Both show each try to the hook through seam, so a test can fail or shorten any single one.
// Closing and mapping calls consult the hook once and are not repeated. Closing or truncating a
// descriptor first drops its read map in file_map.cpp. Results follow the system's convention, -1
// or null with the cause in errno.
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
    // The hook can only shorten: of 4096 bytes asked, 1000 is obeyed and 9000 ignored. A length of
    // 0 makes the attempt move nothing, which ends a transfer as an end of file or a full disk
    // would.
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
        // Starting at -1 makes a refusal by the hook look like a failed call, with the hook's
        // errno.
        decltype(call()) r = -1;
        if (seam(kind, fd, path, nullptr, offset) == 0)
            r = call();
        // The hook is asked again on every retry, so one that answers EINTR forever keeps this
        // loop running.
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Errors that say the file takes no more.
bool out_of_space(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Moves len bytes through step(done, n, offset) (n bytes from byte done of the transfer on),
// attempt after attempt, until all are moved or an attempt moves nothing (a read at the end of
// the file, a write the file takes no more of). A write that fails for want of space after part
// of it gives the count moved; any other failure gives -1.
template <typename Step>
ssize_t transfer(dt_io_kind kind, int fd, size_t len, off_t offset, Step step)
{
    size_t done = 0;
    while (done < len) {
        size_t n = len - done;
        // -1 stands for the descriptor's own position, which the kernel advances between attempts.
        off_t at = offset < 0 ? -1 : offset + static_cast<off_t>(done);
        ssize_t moved = -1;
        // n is computed afresh each time round, so a length lowered by the hook applies to this
        // attempt only.
        if (seam(kind, fd, nullptr, &n, at) == 0)
            moved = step(done, n, at);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            // If 4096 of 8192 bytes are written and the next attempt gives ENOSPC, the result is
            // 4096; with EIO it is -1. ENOSPC on the very first attempt is also -1, since nothing
            // was moved.
            bool short_write = kind == DT_IO_WRITE && done > 0 && out_of_space(errno);
            return short_write ? static_cast<ssize_t>(done) : -1;
        }
        // Without this stop, a read at the end of the file would repeat forever.
        if (moved == 0)
            break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

// FOS_LINK can come only from an lstat, as the other calls look through the link.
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
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->owner = st.st_uid;
    out->group = st.st_gid;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    out->mode = st.st_mode & 07777;
    out->mtime = st.st_mtime;
}

// A whole-file lock request of that type.
struct flock whole_file(short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 reaches to the end of the file however far it grows.
    fl.l_len = 0;
    return fl;
}

}  // namespace

// A null hook switches the seam off. Hook and argument are two plain variables set without a lock,
// so no other thread may be doing file I/O meanwhile.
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
    // The system may give this number to the next file opened, which must not be read through the
    // old map.
    fmap_forget(fd);
    if (seam(DT_IO_CLOSE, fd, nullptr, nullptr, -1) != 0) {
        // A failure asked for by the hook still closes the descriptor, so tests do not run out of
        // them.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // Not retried after EINTR: Linux has released the number by then, and a second close could hit
    // a file another thread just opened.
    return ::close(fd);
}

int fos_cloexec(int fd)
{
    return attempt(DT_IO_FLAGS, fd, nullptr, -1, [&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
}

// A count below len means the end of the file was reached. An error gives -1 even if some bytes
// already arrived in buf.
ssize_t fos_pread(int fd, void *buf, size_t len, off_t offset)
{
    char *b = static_cast<char *>(buf);
    return transfer(DT_IO_READ, fd, len, offset,
                    [fd, b](size_t done, size_t n, off_t at) { return ::pread(fd, b + done, n, at); });
}

namespace {

// A transfer at an offset over count buffers in turn as one: each attempt moves what is left
// of them, at most the count the seam lets through, through call(fd, iov, n, offset).
template <typename Call>
ssize_t vector_transfer(dt_io_kind kind, int fd, const struct iovec *iov, int count, off_t offset,
                        Call call)
{
    // The limit also bounds the array built for each attempt.
    if (count < 0 || count > FOS_IOV_MAX) {
        errno = EINVAL;
        return -1;
    }
    size_t len = 0;
    for (int i = 0; i < count; i++)
        len += iov[i].iov_len;
    return transfer(kind, fd, len, offset,
                    [fd, iov, count, call](size_t done, size_t n, off_t at) -> ssize_t {
                        // Finds the place in the buffers where the last attempt stopped. For
                        // buffers of 100, 200 and 300 bytes with 150 done, the first is passed
                        // over, the second enters at byte 50 with 150 bytes and the third whole.
                        // If the hook lowers n to 200, the third gets only 50.
                        size_t skip = done;
                        struct iovec rest[FOS_IOV_MAX];
                        int used = 0;
                        for (int i = 0; i < count && n > 0; i++) {
                            size_t l = iov[i].iov_len;
                            if (skip >= l) {
                                skip -= l;
                                continue;
                            }
                            size_t take = l - skip < n ? l - skip : n;
                            // The remainder is built in a local array because the caller's buffers
                            // are const and every attempt starts from them again.
                            rest[used].iov_base = static_cast<char *>(iov[i].iov_base) + skip;
                            rest[used].iov_len = take;
                            used++;
                            n -= take;
                            skip = 0;
                        }
                        return call(fd, rest, used, at);
                    });
}

}  // namespace

ssize_t fos_preadv(int fd, const struct iovec *iov, int count, off_t offset)
{
    return vector_transfer(DT_IO_READ, fd, iov, count, offset,
                           [](int f, const struct iovec *v, int c, off_t at) {
                               return ::preadv(f, v, c, at);
                           });
}

ssize_t fos_pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    return vector_transfer(DT_IO_WRITE, fd, iov, count, offset,
                           [](int f, const struct iovec *v, int c, off_t at) {
                               return ::pwritev(f, v, c, at);
                           });
}

// Returns len, or a smaller count when the file takes no more, or -1. Callers must therefore
// compare with len and not just test for a negative result.
ssize_t fos_pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    const char *b = static_cast<const char *>(buf);
    return transfer(DT_IO_WRITE, fd, len, offset, [fd, b](size_t done, size_t n, off_t at) {
        return ::pwrite(fd, b + done, n, at);
    });
}

// Keeps reading until len bytes have come or the input ends, so on a pipe it waits for the full
// length.
ssize_t fos_read(int fd, void *buf, size_t len)
{
    char *b = static_cast<char *>(buf);
    return transfer(DT_IO_READ, fd, len, -1,
                    [fd, b](size_t done, size_t n, off_t) { return ::read(fd, b + done, n); });
}

ssize_t fos_write(int fd, const void *buf, size_t len)
{
    const char *b = static_cast<const char *>(buf);
    return transfer(DT_IO_WRITE, fd, len, -1,
                    [fd, b](size_t done, size_t n, off_t) { return ::write(fd, b + done, n); });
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
    // The map goes first, since touching mapped pages beyond the new end would raise SIGBUS.
    fmap_forget(fd);
    return attempt(DT_IO_TRUNCATE, fd, nullptr, size, [&] { return ::ftruncate(fd, size); });
}

// lockf counts len from the descriptor's current position, so the caller has to seek to the start
// of the range first.
int fos_lock(int fd, int cmd, off_t len)
{
    return attempt(DT_IO_LOCK, fd, nullptr, -1, [&] { return ::lockf(fd, cmd, len); });
}

// F_SETLK does not wait: a conflicting lock gives -1 with EACCES or EAGAIN. Such locks belong to
// the process, and closing any descriptor of the same file releases them.
int fos_lock_file(int fd)
{
    struct flock fl = whole_file(F_WRLCK);
    return attempt(DT_IO_LOCK, fd, nullptr, -1, [&] { return ::fcntl(fd, F_SETLK, &fl); });
}

int fos_unlock_file(int fd)
{
    struct flock fl = whole_file(F_UNLCK);
    return attempt(DT_IO_LOCK, fd, nullptr, -1, [&] { return ::fcntl(fd, F_SETLK, &fl); });
}

// Asks whether a write lock could be set without setting it. *pid becomes 0 when nothing stands in
// the way, which includes locks of the calling process itself, and stays untouched on failure.
int fos_lock_holder(int fd, pid_t *pid)
{
    struct flock fl = whole_file(F_WRLCK);
    int r = attempt(DT_IO_LOCK, fd, nullptr, -1, [&] { return ::fcntl(fd, F_GETLK, &fl); });
    if (r == 0)
        *pid = fl.l_type == F_UNLCK ? 0 : fl.l_pid;
    return r;
}

namespace {

void *map_shared(int fd, size_t len, int prot)
{
    // A copy for the hook to see: a lowered length is ignored, as a mapping is made whole or not
    // at all.
    size_t n = len;
    if (seam(DT_IO_MAP, fd, nullptr, &n, -1) != 0)
        return nullptr;
    void *addr = ::mmap(nullptr, len, prot, MAP_SHARED, fd, 0);
    return addr == MAP_FAILED ? nullptr : addr;
}

}  // namespace

void *fos_map(int fd, size_t len)
{
    return map_shared(fd, len, PROT_READ | PROT_WRITE);
}

// Claims address space without access rights; fos_map_private_at then lays parts of a file over
// it.
void *fos_reserve(size_t len)
{
    size_t n = len;
    if (seam(DT_IO_MAP, -1, nullptr, &n, -1) != 0)
        return nullptr;
    void *addr = ::mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                        0);
    return addr == MAP_FAILED ? nullptr : addr;
}

// MAP_FIXED replaces whatever is mapped at addr, so the range must lie within a reservation the
// caller owns. addr and offset have to be multiples of the system's page size.
int fos_map_private_at(int fd, void *addr, size_t len, off_t offset)
{
    size_t n = len;
    if (seam(DT_IO_MAP, fd, nullptr, &n, offset) != 0)
        return -1;
    void *got = ::mmap(addr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, offset);
    return got == MAP_FAILED ? -1 : 0;
}

bool fos_hooked()
{
    return io_hook != nullptr;
}

int fos_unmap(void *addr, size_t len)
{
    size_t n = len;
    // When the hook refuses, the range stays mapped.
    if (seam(DT_IO_MAP, -1, nullptr, &n, -1) != 0)
        return -1;
    return ::munmap(addr, len);
}

int fos_set_mode(int fd, mode_t mode)
{
    return attempt(DT_IO_FLAGS, fd, nullptr, -1, [&] { return ::fchmod(fd, mode); });
}

int fos_set_group(int fd, gid_t gid)
{
    // An owner of -1 tells fchown to leave the owner as it is.
    return attempt(DT_IO_FLAGS, fd, nullptr, -1,
                   [&] { return ::fchown(fd, static_cast<uid_t>(-1), gid); });
}

int fos_mkdir(const char *path, mode_t mode)
{
    return attempt(DT_IO_MKDIR, -1, path, -1, [&] { return ::mkdir(path, mode); });
}

// An existing file at to is replaced in one step. The hook sees only the old name.
int fos_rename(const char *from, const char *to)
{
    return attempt(DT_IO_RENAME, -1, from, -1, [&] { return ::rename(from, to); });
}

int fos_unlink(const char *path)
{
    return attempt(DT_IO_UNLINK, -1, path, -1, [&] { return ::unlink(path); });
}

int fos_stat(int fd, fos_info *out)
{
    struct stat st;
    int r = attempt(DT_IO_STAT, fd, nullptr, -1, [&] { return ::fstat(fd, &st); });
    // *out is filled only on success.
    if (r == 0)
        fill_info(st, out);
    return r;
}

// Without follow_link a symbolic link is described itself and not its target.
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
