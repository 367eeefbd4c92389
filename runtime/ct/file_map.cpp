// Page reads served from read-only maps of the files, within a budget of mapped bytes: the bytes
// are copied out of the system's page cache without a system call. Writes never go through a map; they go to the file, and
// the map (shared with the system's cache) shows them at once.
//
// A file that grew past its map is read with pread until it has grown enough to be mapped
// again; a file that another process cut short faults the copy with SIGBUS, which the copy
// catches: the map is dropped and the read made with pread, which sees the file's end. With a
// test hook on the I/O seam installed nothing is mapped, so that every read reaches the hook.
#include "file_map_int.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

#include "file_os_int.h"

namespace {

enum {
    MAP_FDS = 1024,          // descriptors below this are mapped
    MAP_MIN_BYTES = 65536,   // smaller files are read with pread
    MAP_LATE_READS = 64,     // reads past the map between two looks at the file's size
};

struct file_map {
    char *base;
    size_t len;
    uint32_t wait;           // reads past the map before the file's size is looked at again
};
file_map maps[MAP_FDS];
// The bytes the maps may hold together, and what they hold.
uint64_t budget = 0;
uint64_t mapped_bytes = 0;

// The copy in progress, for the SIGBUS handler: where it reads and where to go back to. The
// handler reads them, so the compiler must neither drop nor move their stores around the copy.
thread_local sigjmp_buf *volatile copy_jump = nullptr;
thread_local const char *volatile copy_from = nullptr;
thread_local volatile size_t copy_len = 0;

struct sigaction previous_bus;
bool handler_installed = false;

void on_bus(int sig, siginfo_t *info, void *context)
{
    const char *at = static_cast<const char *>(info->si_addr);
    if (copy_jump != nullptr && at >= copy_from && at < copy_from + copy_len)
        siglongjmp(*copy_jump, 1);
    // Not a fault of a copy out of a map: whatever handled the signal before does.
    if (previous_bus.sa_flags & SA_SIGINFO) {
        if (previous_bus.sa_sigaction != nullptr) {
            previous_bus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN) {
        previous_bus.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

bool install_handler()
{
    if (handler_installed)
        return true;
    struct sigaction sa = {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &previous_bus) != 0)
        return false;
    handler_installed = true;
    return true;
}

void drop(file_map &m)
{
    if (m.base != nullptr) {
        fos_unmap(m.base, m.len);
        mapped_bytes -= m.len;
    }
    m.base = nullptr;
    m.len = 0;
    m.wait = 0;
}

// Maps the file whole when it holds at least the bytes up to end; false when it does not or
// cannot be mapped.
bool remap(int fd, file_map &m, size_t end)
{
    m.wait = MAP_LATE_READS;
    fos_info info;
    if (fos_stat(fd, &info) != 0 || info.kind != FOS_REGULAR || info.size < 0)
        return false;
    size_t size = static_cast<size_t>(info.size);
    if (size < end || size < MAP_MIN_BYTES)
        return false;
    // A file that grew by less than an eighth stays as it is mapped; its new end is read.
    if (m.base != nullptr && size - m.len < m.len / 8)
        return false;
    if (size > budget - (mapped_bytes - m.len))
        return false;
    if (!install_handler())
        return false;
    drop(m);
    void *addr = fos_map_read(fd, size);
    if (addr == nullptr)
        return false;
    m.base = static_cast<char *>(addr);
    m.len = size;
    mapped_bytes += size;
    m.wait = 0;
    return true;
}

// Copies len bytes from the map; false when the file no longer has them.
[[gnu::noinline]] bool guarded_copy(void *buf, const char *from, size_t len)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        copy_jump = nullptr;
        return false;
    }
    copy_from = from;
    copy_len = len;
    copy_jump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buf, from, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_jump = nullptr;
    return true;
}

}  // namespace

ssize_t fmap_read(int fd, void *buf, size_t len, off_t offset)
{
    if (budget == 0 || fd < 0 || fd >= MAP_FDS || offset < 0 || fos_hooked())
        return -1;
    file_map &m = maps[fd];
    size_t at = static_cast<size_t>(offset);
    if (m.base == nullptr || at > m.len || len > m.len - at) {
        if (m.wait > 0) {
            m.wait--;
            return -1;
        }
        if (!remap(fd, m, at + len) || at > m.len || len > m.len - at)
            return -1;
    }
    if (!guarded_copy(buf, m.base + at, len)) {
        // Cut short under the map: pread tells how much is left.
        drop(m);
        return -1;
    }
    return static_cast<ssize_t>(len);
}

ssize_t fmap_readv(int fd, const struct iovec *iov, int count, off_t offset)
{
    off_t at = offset;
    for (int i = 0; i < count; i++) {
        if (fmap_read(fd, iov[i].iov_base, iov[i].iov_len, at) < 0)
            return i == 0 ? -1 : at - offset;
        at += static_cast<off_t>(iov[i].iov_len);
    }
    return at - offset;
}

void fmap_forget(int fd)
{
    if (fd >= 0 && fd < MAP_FDS)
        drop(maps[fd]);
}

void fmap_set_budget(uint64_t bytes)
{
    for (int fd = 0; fd < MAP_FDS && mapped_bytes > 0; fd++)
        drop(maps[fd]);
    budget = bytes;
}

size_t fmap_length(int fd)
{
    return fd >= 0 && fd < MAP_FDS ? maps[fd].len : 0;
}
