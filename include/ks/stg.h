// Storage areas and heap blocks: the foundation library's allocators.
//
// A storage area is an arena with a lock of its own. It hands out pieces rounded up to
// 8 bytes from chunks it adds as it needs them and gives memory back only as a whole
// (stg_free_area, stg_delete_area). Heap blocks are single blocks of the system allocator
// with a uniform out-of-memory report; while "ks/stg" is traced at level 1 or more (decided
// once per process, at the first heap call) each block carries a size word, fill patterns
// and a guard zone that catch overruns and use after release.
//
// Wherever an area is expected, STG_AREA_HEAP means "allocate from the heap" and
// STG_AREA_NULL means "no area". The "_nr" forms print nothing at all (no trace, no
// corruption report, no out-of-memory report); they serve code that runs below the
// message system. No operation validates its area handle.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stg_area stg_area_t;  // layout in ks/stg_area.h

#define STG_AREA_NULL ((stg_area_t *)0)
#define STG_AREA_HEAP ((stg_area_t *)1)

// The largest base size of a chunk (a larger request adds its own size on top).
#define STG_CHUNK_CAP 102400u

// ---- Areas ----

// A new, empty area whose first chunk (and, until stg_set_incr, every later chunk without a
// growth factor) is `size` bytes; null when the record cannot be allocated.
stg_area_t *stg_create_area(uint64_t size);
stg_area_t *stg_create_area_nr(uint64_t size);

// Fill new chunks (and the refill of a kept chunk) with 0x00 instead of 0xFF.
void stg_set_zero(stg_area_t *area);
// Grow each new chunk from the newest one's length by `factor`; only factor > 1.0 is taken.
void stg_set_growth(stg_area_t *area, double factor);
// Replace the increment and set the fixed-increment flag.
void stg_set_incr(stg_area_t *area, uint64_t increment);

// n bytes (rounded up to 8) from the area, or null with the area unchanged. For
// STG_AREA_HEAP this is stg_malloc(n). stg_alloc(area, 0) uses no space.
void *stg_alloc(stg_area_t *area, uint64_t n);
void *stg_alloc_nr(stg_area_t *area, uint64_t n);

// A copy of s (with its NUL) in the area; null for a null s or when allocation fails.
char *stg_area_strdup(stg_area_t *area, const char *s);

// Release every chunk; with keep nonzero the oldest chunk stays, refilled and emptied.
void stg_free_area(stg_area_t *area, int keep);
void stg_free_area_nr(stg_area_t *area, int keep);

// Unregister the area, release all its memory and set *area to null.
void stg_delete_area(stg_area_t **area);
void stg_delete_area_nr(stg_area_t **area);

// Print every registered area (slot order) with its chunks, as information messages.
void stg_dump(void);
void stg_dump_area(stg_area_t *area);

// ---- Heap blocks ----

// n bytes (n = 0 counts as 1), or null with errno ENOMEM after the report.
void *stg_malloc(uint64_t n);
// Resize p (null p allocates; n = 0 counts as 1); on failure null and p stays valid.
void *stg_realloc(void *p, uint64_t n);
// Release a block of stg_malloc, stg_realloc or stg_strdup; null does nothing.
void stg_free(void *p);
// A heap copy of s (which must not be null), or null.
char *stg_strdup(const char *s);

// ---- Growable arrays (ks_dynarray_t) ----
//
// A growable array is a block from an area (or the heap) that starts with this header,
// followed by the elements; users pass around the address of the first element and keep
// the element count themselves. The code that grows an array is written at each user:
//  - create with capacity c: allocate c * elem_size + 32 bytes (header and one spare word),
//    fill the header, use the address after it;
//  - make room for index i >= capacity: new capacity = max(i + 1, 2 * capacity); allocate
//    new capacity * elem_size + 32 bytes from the same area, copy the header with the new
//    capacity and the old capacity * elem_size bytes of elements; stg_free the old block only
//    when the area is STG_AREA_HEAP; on failure the array stays as it was;
//  - release: stg_free(KS_DYNARRAY_HDR(p)) for a heap array, nothing for an area array.
typedef struct ks_dynarray {
    uint64_t capacity;   // elements
    uint64_t elem_size;  // bytes per element
    stg_area_t *area;    // where the block came from (STG_AREA_HEAP for the heap)
} ks_dynarray_t;

#define KS_DYNARRAY_SPARE 8u  // the spare word allocated after the header
#define KS_DYNARRAY_HDR(p) ((ks_dynarray_t *)(void *)(p) - 1)
#define KS_DYNARRAY_ELEMS(h) ((void *)((ks_dynarray_t *)(h) + 1))

#ifdef __cplusplus
}
#endif
