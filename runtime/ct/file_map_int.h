// Page reads through read-only maps of the engine's files (file_map.cpp).
//
// Contract: fmap_read copies len bytes at offset of the open file fd out of a map of the file
// and returns len, or returns -1 when it did not (the file is not mapped, is shorter, is too
// small to be worth a map, does not fit in what is left of the maps' budget, or a test hook is
// on the I/O seam): the caller then reads with
// pread. It never reads past the file's end, sets no error and reports nothing. Maps follow
// a file's growth from time to time (a look at its size after a run of reads past the map).
// fmap_forget drops the map of a descriptor; every close and every truncation of a
// descriptor calls it (fos_close, fos_truncate), so a map never outlives its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

ssize_t fmap_read(int fd, void *buf, size_t len, off_t offset);
// The same into count buffers in turn: the bytes copied into the leading buffers that the map
// holds, or -1 when it holds none of them.
ssize_t fmap_readv(int fd, const struct iovec *iov, int count, off_t offset);
void fmap_forget(int fd);
// The bytes all maps together may hold (d_setmapbytes); the maps made so far are dropped.
void fmap_set_budget(uint64_t bytes);
// The bytes of the file that the descriptor's map holds (0: not mapped).
size_t fmap_length(int fd);
