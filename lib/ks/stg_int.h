// Internals shared by the storage units: the report/trace helpers, the no-report heap
// calls and the area registry.
#pragma once

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"

extern const imsg_msg_table_t _stg_ks_msg_table;

// Message indexes of _stg_ks_msg_table.
enum {
    STG_MSG_CORRUPTED = 0,
    STG_MSG_NO_MEMORY = 1,
    STG_MSG_END_OVERWRITTEN = 2,
    STG_MSG_HEAP_ALLOCATED = 3,
    STG_MSG_HEAP_FREEING = 4,
    STG_MSG_AREA_ALLOCATED = 5,
    STG_MSG_CHUNK_CREATED = 6,
    STG_MSG_CHUNK_FREEING = 7,
    STG_MSG_AREA_CLEARING = 8,
    STG_MSG_AREA_CREATED = 9,
    STG_MSG_AREA_DELETING = 10,
    STG_MSG_DUMP_AREA = 11,
    STG_MSG_DUMP_CHUNK = 12,
    STG_MSG_HEAP_REALLOCATED = 13,
};

#define STG_UP8(x) (((x) + (uint64_t)7) & ~(uint64_t)7)

// The largest request whose rounding and block header cannot overflow.
#define STG_MAX_REQUEST (UINT64_MAX - 64)

// True when "ks/stg" is traced at `level`. Always false while this thread is already inside
// a storage report or trace decision, so the message system's own allocations never print
// (or decide) recursively.
int stg_trace_on(long level);
// Prints message `index` of _stg_ks_msg_table with the given type (no recursion, as above).
void stg_report(int type, int index, ...);
// The out-of-memory path: the report (when `report`), then errno ENOMEM.
void stg_no_memory(int report);

// Heap blocks with and without reports (the public forms pass report = 1).
void *stg_heap_malloc(uint64_t n, int report);
void *stg_heap_realloc(void *p, uint64_t n, int report);
void stg_heap_free(void *p, int report);

// Enters the area in the registry (sets area->slot). 0, or -1 when the registry cannot be
// allocated or grown (then out of memory, reported when `report`).
int stg_registry_enter(stg_area_t *area, int report);
void stg_registry_leave(stg_area_t *area);
