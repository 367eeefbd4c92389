// Page reads through read-only maps of the engine's files (file_map.cpp).
//
// Contract: fmap_read copies len bytes at offset of the open file fd out of a map of the file
// and returns len, or returns -1 when it did not (the file is not mapped, is shorter, is too
// small to be worth a map, or a test hook is on the I/O seam): the caller then reads with
// pread. It never reads past the file's end, sets no error and reports nothing. Maps follow
// a file's growth from time to time (a look at its size after a run of reads past the map).
// fmap_forget drops the map of a descriptor; every close and every truncation of a
// descriptor calls it (fos_close, fos_truncate), so a map never outlives its file.
#pragma once

#include <cstddef>
#include <sys/types.h>

ssize_t fmap_read(int fd, void *buf, size_t len, off_t offset);
void fmap_forget(int fd);
// The bytes of the file that the descriptor's map holds (0: not mapped).
size_t fmap_length(int fd);
