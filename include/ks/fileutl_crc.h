// The library's 32-bit check value over buffers, descriptors and files. It is a stored format
// (kept beside each compressed configuration record): a left-shifting register over the table
// of the reflected polynomial 0xEDB88320 whose entry 0 is 0x7FFFFFFF, with a zero-index counter
// standing in for a table index of 0. It is NOT the usual CRC-32.
//
// State is a running value (starts at 0) and a counter (0..255, starts at 0), both kept in the
// caller's words; nothing is shared between calls. Values are stored into 64-bit words whose
// high 32 bits are zero.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of fileutl_crc_fd and fileutl_crc when a read or the open fails (errno in *error).
#define FILEUTL_CRC_ERROR (-4)

// The check value of length bytes from a fresh state. Length 0 gives 0.
void fileutl_crc_buffer(const void *data, size_t length, uint64_t *value);

// Continues a running check value over one more buffer: the low 32 bits of *value are the
// running value and *counter the zero-index counter, both read and updated.
void fileutl_crc_buffer_step(const void *data, size_t length, uint32_t *counter,
                             uint64_t *value);

// Reads fd from its current position to its end (8,192 bytes at a time) and stores the check
// value and the byte count; returns 0. A failed read (EINTR is retried; five in a row fail)
// stores errno in *error and returns FILEUTL_CRC_ERROR, leaving *value and *size unwritten.
// The descriptor is neither closed nor repositioned.
int fileutl_crc_fd(int fd, uint64_t *value, uint64_t *size, int32_t *error);

// Opens path read-only (EINTR retried, five opens at most), runs fileutl_crc_fd on it and
// closes it; returns what fileutl_crc_fd returned, or FILEUTL_CRC_ERROR with errno in *error
// when the open fails.
int fileutl_crc(const char *path, uint64_t *value, int32_t *error);

#ifdef __cplusplus
}
#endif
