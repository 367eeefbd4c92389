// The output of the open dump file: lines gathered into a large buffer, which a thread of its own
// writes to the file while the dump goes on (the next lines fill a second buffer meanwhile).
#pragma once

#include <stddef.h>

// Starts the output to the file open at fd (nothing else writes to it until the end): 0, or the
// errno when the buffers or the thread cannot be had.
int skf_dump_out_begin(int fd);
// Appends the bytes: 0, or the errno of a write that failed before (the bytes are then dropped).
int skf_dump_out_put(const char *data, size_t size);
// Writes out what is gathered, waits for every write and ends the thread: 0, or the errno of the
// first write that failed. Without a begin it does nothing.
int skf_dump_out_end(void);
