// Page reads served from private maps of the files, within a budget of mapped bytes: pages are
// handed out in place, or copied out of the system's page cache, without a system call. Writes
// never reach a file through its map; they go to the file, and the map shows them at once in
// every page not written in place (Linux maps those to the system's cache, private or not).
//
// Each map lies in an address reservation of its own as large as the budget allows: a file that
// grew has only its new tail mapped after the old end, so that the pages handed out keep their
// addresses and their private copies. A map dropped (its descriptor closed or cut, the budget
// changed, a fault) stays in place while pages handed out of it remain, and goes with the last.
//
// A file that grew past its map is read with pread until a look at its size finds it longer; a
// file that another process cut short faults the copy (or the first touch of a page handed out)
// with SIGBUS, which is caught: the map is dropped and the read made with pread, which sees the
// file's end. With a test hook on the I/O seam installed nothing is mapped, so that every read
// reaches the hook.
#include "file_map_int.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "file_os_int.h"

struct fmap_area {
    char *base;
    size_t reserved;         // bytes of address space held for the map
    size_t len;              // bytes of the file mapped
    size_t mapped;           // len rounded up to whole pages of the system
    int32_t pages_out;       // pages handed out in place and not let go yet
    bool dropped;            // no descriptor reads through it any more
};

namespace {

enum {
    MAP_FDS = 1024,          // descriptors below this are mapped
    MAP_MIN_BYTES = 65536, // smaller files are read with pread
    MAP_LATE_READS = 64,     // reads past the map between two looks at the file's size
};
// The largest reservation of one map.
constexpr uint64_t MAP_MAX_RESERVE = uint64_t{1} << 36;

fmap_area *maps[MAP_FDS];
uint32_t waits[MAP_FDS];     // reads past the map before the file's size is looked at again
// The bytes the maps may hold together, and what they hold.
uint64_t budget = 0;
uint64_t mapped_bytes = 0;
size_t system_page = 0;

// The access in progress, for the SIGBUS handler: where it reads and where to go back to. The
// handler reads them, so the compiler must neither drop nor move their stores around the access.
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
    // Not a fault of an access to a map: whatever handled the signal before does.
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

size_t page_of_system()
{
    if (system_page == 0) {
        long n = sysconf(_SC_PAGESIZE);
        system_page = n > 0 ? static_cast<size_t>(n) : 4096;
    }
    return system_page;
}

size_t round_up(size_t n)
{
    size_t page = page_of_system();
    return (n + page - 1) / page * page;
}

void release(fmap_area *m)
{
    fos_unmap(m->base, m->reserved);
    mapped_bytes -= m->len;
    std::free(m);
}

// The descriptor reads without its map from now on; the map goes once no page points into it.
void drop(int fd)
{
    fmap_area *m = maps[fd];
    maps[fd] = nullptr;
    waits[fd] = 0;
    if (m == nullptr)
        return;
    m->dropped = true;
    if (m->pages_out == 0)
        release(m);
}

// A new map of size bytes of the file, in a reservation of its own.
fmap_area *map_new(int fd, size_t size)
{
    if (mapped_bytes > budget || size > budget - mapped_bytes)
        return nullptr;
    uint64_t limit = budget < MAP_MAX_RESERVE ? budget : MAP_MAX_RESERVE;
    size_t reserved = round_up(static_cast<size_t>(limit));
    size_t mapped = round_up(size);
    if (mapped > reserved)
        return nullptr;
    auto *m = static_cast<fmap_area *>(std::calloc(1, sizeof(fmap_area)));
    if (m == nullptr)
        return nullptr;
    void *base = fos_reserve(reserved);
    if (base == nullptr) {
        std::free(m);
        return nullptr;
    }
    if (fos_map_private_at(fd, base, mapped, 0) != 0) {
        fos_unmap(base, reserved);
        std::free(m);
        return nullptr;
    }
    *m = {static_cast<char *>(base), reserved, size, mapped, 0, false};
    mapped_bytes += size;
    return m;
}

// The map grown to size bytes of the file: the new whole pages mapped after its end.
bool map_grow(int fd, fmap_area *m, size_t size)
{
    size_t mapped = round_up(size);
    if (mapped > m->reserved || mapped_bytes > budget || size - m->len > budget - mapped_bytes)
        return false;
    if (mapped > m->mapped && fos_map_private_at(fd, m->base + m->mapped, mapped - m->mapped,
                                                 static_cast<off_t>(m->mapped)) != 0) {
        // A failed fixed map may have given up the reservation past the end: the map never
        // grows, nor is unmapped, past its end again.
        m->reserved = m->mapped;
        return false;
    }
    mapped_bytes += size - m->len;
    m->len = size;
    m->mapped = mapped;
    return true;
}

// Maps the file, or the part of it the map lacks, when it holds at least the bytes up to end;
// false when it does not or cannot be mapped.
bool remap(int fd, size_t end)
{
    waits[fd] = MAP_LATE_READS;
    fos_info info;
    if (fos_stat(fd, &info) != 0 || info.kind != FOS_REGULAR || info.size < 0)
        return false;
    size_t size = static_cast<size_t>(info.size);
    if (size < end || size < MAP_MIN_BYTES || !install_handler())
        return false;
    fmap_area *m = maps[fd];
    if (m == nullptr) {
        m = map_new(fd, size);
        if (m == nullptr)
            return false;
        maps[fd] = m;
    } else if (size <= m->len || !map_grow(fd, m, size)) {
        return false;
    }
    waits[fd] = 0;
    return true;
}

// The map of the descriptor when it holds len bytes at offset, mapped or grown now if need be.
fmap_area *map_holding(int fd, size_t len, off_t offset)
{
    if (budget == 0 || fd < 0 || fd >= MAP_FDS || offset < 0 || fos_hooked())
        return nullptr;
    fmap_area *m = maps[fd];
    size_t at = static_cast<size_t>(offset);
    if (m != nullptr && at <= m->len && len <= m->len - at)
        return m;
    if (waits[fd] > 0) {
        waits[fd]--;
        return nullptr;
    }
    if (!remap(fd, at + len))
        return nullptr;
    m = maps[fd];
    return at <= m->len && len <= m->len - at ? m : nullptr;
}

// Copies len bytes from the map (buf null: touches each page of the system in them); false
// when the file no longer has them.
[[gnu::noinline]] bool guarded(void *buf, const char *from, size_t len)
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
    if (buf != nullptr) {
        std::memcpy(buf, from, len);
    } else {
        size_t step = page_of_system();
        for (size_t k = 0; k < len; k += step)
            static_cast<void>(*static_cast<const volatile char *>(from + k));
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_jump = nullptr;
    return true;
}

}  // namespace

ssize_t fmap_read(int fd, void *buf, size_t len, off_t offset)
{
    fmap_area *m = map_holding(fd, len, offset);
    if (m == nullptr)
        return -1;
    if (!guarded(buf, m->base + offset, len)) {
        // Cut short under the map: pread tells how much is left.
        drop(fd);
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

char *fmap_page(int fd, size_t len, off_t offset, fmap_area **area)
{
    *area = nullptr;
    size_t page = page_of_system();
    if (len == 0 || len % page != 0 || offset < 0 || static_cast<size_t>(offset) % page != 0)
        return nullptr;
    fmap_area *m = map_holding(fd, len, offset);
    if (m == nullptr)
        return nullptr;
    char *at = m->base + offset;
    // A fault now, not while the caller uses the page.
    if (!guarded(nullptr, at, len)) {
        drop(fd);
        return nullptr;
    }
    m->pages_out++;
    *area = m;
    return at;
}

void fmap_let_go(fmap_area *area, char *page, size_t len, bool written)
{
    if (area == nullptr)
        return;
    if (written && !area->dropped)
        ::madvise(page, len, MADV_DONTNEED);
    if (--area->pages_out == 0 && area->dropped)
        release(area);
}

bool fmap_written(const char *page, size_t len)
{
    int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = false;
    size_t step = page_of_system();
    for (size_t k = 0; k < len && !written; k += step) {
        uint64_t entry = 0;
        off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(page + k) / step * 8);
        if (::pread(fd, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry))
            break;
        bool present = (entry >> 63) & 1, swapped = (entry >> 62) & 1, file = (entry >> 61) & 1;
        written = swapped || (present && !file);
    }
    ::close(fd);
    return written;
}

void fmap_forget(int fd)
{
    if (fd >= 0 && fd < MAP_FDS)
        drop(fd);
}

void fmap_set_budget(uint64_t bytes)
{
    for (int fd = 0; fd < MAP_FDS; fd++)
        drop(fd);
    budget = bytes;
}

size_t fmap_length(int fd)
{
    return fd >= 0 && fd < MAP_FDS && maps[fd] != nullptr ? maps[fd]->len : 0;
}
