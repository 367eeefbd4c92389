// The seam between the engine's file I/O and the system. Every system call that the engine
// makes on a file passes here first; with no hook installed the call simply goes ahead.
// Tests install a hook to fail a chosen call, to shorten a transfer, to interrupt a call as a
// signal would, or to stop the process at a chosen point.
//
// Contract: the hook sees each attempt of a system call (a retry after EINTR and the rest of
// a partial transfer are attempts of their own) and returns 0 to let it go ahead, or an errno
// value to make it fail with that error without being made. For reads and writes it may lower
// len first (to 0 too): the call then moves at most that many bytes, as a short transfer by
// the system would. A failed close still releases the descriptor, as the system's does. The
// hook is read without a lock: install it before any engine call of another thread.
#pragma once

#include <cstddef>
#include <sys/types.h>

enum dt_io_kind {
    DT_IO_OPEN,       // opening a file (path set)
    DT_IO_CLOSE,
    DT_IO_READ,       // a read at an offset or at the file position
    DT_IO_WRITE,      // a write at an offset or at the file position
    DT_IO_SYNC,
    DT_IO_SEEK,
    DT_IO_STAT,       // the status of an open file (fd) or of a path (path set, fd -1)
    DT_IO_TRUNCATE,
    DT_IO_LOCK,       // a byte-range lock or unlock
    DT_IO_FLAGS,      // a descriptor flag (close-on-exec), the mode or the group of a file
    DT_IO_MAP,        // mapping a file into memory (fd set; len the size) or unmapping it (fd -1)
    DT_IO_MKDIR,      // creating a directory (path set)
    DT_IO_RENAME,     // renaming a file (path: the old name)
    DT_IO_UNLINK,     // removing a file (path set)
    DT_IO_KINDS
};

struct dt_io_call {
    dt_io_kind kind;
    int fd;            // -1 for an open and a path's status
    const char *path;  // open and a path's status, else null
    size_t len;        // read and write: the bytes this attempt asks for; may be lowered;
                       // a mapping: its size
    off_t offset;      // read and write at an offset, seek, truncate: the offset; else -1
};

typedef int (*dt_io_hook)(dt_io_call *call, void *arg);

// Installs the hook (null removes it) with the argument it is called with.
void dt_set_io_hook(dt_io_hook hook, void *arg);
