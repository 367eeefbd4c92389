// The storage area record and its chunks: the layout behind stg_area_t, for the storage
// unit itself and for code that inspects an area's state (the tests, the dump).
#pragma once

#include <stdint.h>

#include "ks/kvthread.h"
#include "ks/stg.h"

typedef struct stg_chunk {
    uint64_t fill;           // bytes handed out; the free space starts here
    struct stg_chunk *next;  // the next older chunk, null for the oldest
    uint64_t length;         // bytes of data
    unsigned char *data;     // a heap block of `length` bytes
} stg_chunk_t;

struct stg_area {
    stg_chunk_t *chunks;     // newest first
    uint64_t first_size;     // size asked for at creation
    uint64_t incr;           // creation size until stg_set_incr replaces it
    uint64_t alloc_total;    // sum of the lengths of the chunks made since creation or last free
    uint64_t desired_total;  // sum of their capped base sizes
    float growth;            // 0 = none, else above 1
    int32_t slot;            // registry slot
    int32_t zero_fill;       // 0: new memory holds 0xFF, else 0x00
    int32_t fixed_incr;      // set by stg_set_incr
    kvthread_mutex_t mutex;  // kind 1 (counted)
};

// Guards the process-wide registry of live areas (static, kind 2). Lock order: this
// before an area's mutex.
extern kvthread_mutex_t stg_area_crit;
