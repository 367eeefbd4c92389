// The engine's file I/O: the only place where the engine calls the system on a file (its
// data, key and overflow files, the activity file and the recovery logs, dictionaries, the
// country table, the lock table file with its lock file and mapping, the journal and its
// catalogue). Every call passes the test seam (ct/io_seam.h).
//
// Contract:
// - Each call answers as the system call it stands for: the descriptor, 0 or the byte count,
//   or -1 with errno set. Nothing is reported here; each caller reports a failure through
//   dberr_code with the message of its own place, and errno is what the system (or the seam)
//   left.
// - A call interrupted by a signal (EINTR) is made again; close is not, as the descriptor is
//   released either way.
// - Reads and writes move every byte asked for. A read stops short only at the end of the
//   file; an error during a read gives -1 even when part of it was read, so that a caller
//   never takes a partly read buffer for a short file. A write stops short only when the
//   file takes no more after part of it (the system takes nothing more, or fails with
//   ENOSPC, EDQUOT or EFBIG): the count written is returned, the way a single short write
//   would be. Any other error gives -1, even after part of the write.
// - No state is kept here: descriptors belong to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <sys/uio.h>

// Opens path with the flags (and mode when creating).
int fos_open(const char *path, int flags, mode_t mode);
// Closes the descriptor.
int fos_close(int fd);
// Sets close-on-exec on the descriptor.
int fos_cloexec(int fd);

// Full reads and writes at an offset, and at the file position.
ssize_t fos_pread(int fd, void *buf, size_t len, off_t offset);
// A full read at an offset into count buffers (at most FOS_IOV_MAX) in turn, as one transfer:
// the seam sees its attempts as reads of what is left of the whole.
enum { FOS_IOV_MAX = 64 };
ssize_t fos_preadv(int fd, const struct iovec *iov, int count, off_t offset);
ssize_t fos_pwrite(int fd, const void *buf, size_t len, off_t offset);
// A full write at an offset from count buffers (at most FOS_IOV_MAX) in turn, as one transfer.
ssize_t fos_pwritev(int fd, const struct iovec *iov, int count, off_t offset);
ssize_t fos_read(int fd, void *buf, size_t len);
ssize_t fos_write(int fd, const void *buf, size_t len);

// Flushes the file's data and metadata to the device.
int fos_sync(int fd);
// Moves the file position to offset (from the start): the new position or -1.
off_t fos_seek(int fd, off_t offset);
// Cuts or extends the file to size bytes.
int fos_truncate(int fd, off_t size);
// Byte-range lock of len bytes from the file position (cmd F_LOCK, F_TLOCK, F_ULOCK).
int fos_lock(int fd, int cmd, off_t len);
// Whole-file write lock taken without waiting (fails with EACCES or EAGAIN while another
// process holds one), and its removal.
int fos_lock_file(int fd);
int fos_unlock_file(int fd);
// The process that holds a whole-file lock that would stop ours (0 when none does).
int fos_lock_holder(int fd, pid_t *pid);

// Maps len bytes of the file shared and read-write: the address, or null with errno set.
void *fos_map(int fd, size_t len);
// Reserves len bytes of address space that nothing may touch, for maps to be placed in
// (file_map.cpp's page reads): the address, or null with errno set.
void *fos_reserve(size_t len);
// Maps len bytes of the file from offset privately (read-write, changes never reach the file)
// at addr, which lies in a reservation: 0, or -1 with errno set.
int fos_map_private_at(int fd, void *addr, size_t len, off_t offset);
int fos_unmap(void *addr, size_t len);
// Whether a test hook is on the seam.
bool fos_hooked();

// Sets the permission bits / the group of an open file.
int fos_set_mode(int fd, mode_t mode);
int fos_set_group(int fd, gid_t gid);
// Creates a directory.
int fos_mkdir(const char *path, mode_t mode);
// Gives a file another name (replacing a file of that name) / removes a file's name.
int fos_rename(const char *from, const char *to);
int fos_unlink(const char *path);

// What the engine asks of a file's status.
enum { FOS_REGULAR = 1, FOS_DIRECTORY = 2, FOS_LINK = 3, FOS_OTHER = 4 };
struct fos_info {
    off_t size;
    long block_size;   // preferred I/O block size
    int kind;          // FOS_*
    uint64_t inode, device;
    uid_t owner;
    gid_t group;
    mode_t mode;       // permission bits
    time_t mtime;      // last modification, seconds
};
// Status of an open file; of a path, following a last symbolic link or not.
int fos_stat(int fd, fos_info *out);
int fos_path_stat(const char *path, bool follow_link, fos_info *out);
