// Page reads through private maps of the engine's files (file_map.cpp).
//
// Contract: fmap_read copies len bytes at offset of the open file fd out of a map of the file
// and returns len, or returns -1 when it did not (the file is not mapped, is shorter, is too
// small to be worth a map, does not fit in what is left of the maps' budget, or a test hook is
// on the I/O seam): the caller then reads with pread. It never reads past the file's end, sets
// no error and reports nothing. Maps follow a file's growth from time to time (a look at its
// size after a run of reads past the map).
//
// fmap_page hands out a page in place: the address of len bytes at offset in the map, which
// stays valid, at the same address, until the page is let go with fmap_let_go, even when the
// descriptor is closed, the file grows or the budget changes meanwhile. The map is private and
// writable: bytes written there never reach the file (the caller writes the page out itself)
// and the kernel keeps a private copy of each page written; a page never written shows the
// file's current bytes. Letting go of a page that was written drops its private copy, so that
// the map shows the file again; a page never written costs nothing to let go.
//
// fmap_forget drops the map of a descriptor (pages handed out keep what they point into until
// they are let go); every close and every truncation of a descriptor calls it (fos_close,
// fos_truncate), so a map is never used for another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

// One map of a file, shared by the pages handed out of it.
struct fmap_area;

ssize_t fmap_read(int fd, void *buf, size_t len, off_t offset);
// The same into count buffers in turn: the bytes copied into the leading buffers that the map
// holds, or -1 when it holds none of them.
ssize_t fmap_readv(int fd, const struct iovec *iov, int count, off_t offset);
// The page of len bytes at offset in place (offset and len whole pages of the system), its map
// in *area; null when the map does not hold it (the caller then reads it into a buffer).
char *fmap_page(int fd, size_t len, off_t offset, fmap_area **area);
// Lets go of a page handed out by fmap_page; written: the page may have been written in place.
void fmap_let_go(fmap_area *area, char *page, size_t len, bool written);
// Whether any of the len bytes at page in a map holds a private copy, that is was written in
// place (for the checks of debug builds: it reads the process's page table).
bool fmap_written(const char *page, size_t len);
void fmap_forget(int fd);
// The bytes all maps together may hold (d_setmapbytes); the maps made so far are dropped.
void fmap_set_budget(uint64_t bytes);
// The bytes of the file that the descriptor's map holds (0: not mapped).
size_t fmap_length(int fd);
