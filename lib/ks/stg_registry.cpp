// The process-wide registry of live storage areas and the dump of all of them.
//
// The registry is a growable array (ks_dynarray_t) of area pointers indexed by slot and an
// occupancy bitmap of 32-bit words; a new area takes the lowest free slot. Both come straight
// from the system allocator (the heap functions may be traced through areas' reports) and
// grow without limit: every thread and hash table owns an area. Both are guarded by
// stg_area_crit.
#include <stdlib.h>
#include <string.h>

#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "stg_int.h"

kvthread_mutex_t stg_area_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

#define STG_REGISTRY_FIRST_CAPACITY 512
#define STG_BITMAP_FIRST_WORDS 16
#define STG_BITMAP_SECOND_WORDS 32

static stg_area_t **stg_area_table;   // elements of a ks_dynarray_t
static uint32_t *stg_area_bitmap;
static uint64_t stg_area_bitmap_words;

static ks_dynarray_t *stg_table_header(void)
{
    return KS_DYNARRAY_HDR(stg_area_table);
}

static stg_area_t **stg_table_alloc(uint64_t capacity)
{
    if (capacity > (STG_MAX_REQUEST - sizeof(ks_dynarray_t) - KS_DYNARRAY_SPARE) / sizeof(void *))
        return nullptr;
    ks_dynarray_t *header = (ks_dynarray_t *)malloc(capacity * sizeof(void *) +
                                                    sizeof(ks_dynarray_t) + KS_DYNARRAY_SPARE);
    if (header == nullptr)
        return nullptr;
    header->capacity = capacity;
    header->elem_size = sizeof(void *);
    header->area = STG_AREA_HEAP;
    stg_area_t **elements = (stg_area_t **)KS_DYNARRAY_ELEMS(header);
    memset(elements, 0, capacity * sizeof(void *));
    return elements;
}

// First use: the table and the first bitmap. Called under stg_area_crit.
static int stg_registry_create(void)
{
    stg_area_t **table = stg_table_alloc(STG_REGISTRY_FIRST_CAPACITY);
    uint32_t *bitmap = (uint32_t *)calloc(STG_BITMAP_FIRST_WORDS, sizeof(uint32_t));
    if (table == nullptr || bitmap == nullptr) {
        if (table != nullptr)
            free(KS_DYNARRAY_HDR(table));
        free(bitmap);
        return -1;
    }
    stg_area_table = table;
    stg_area_bitmap = bitmap;
    stg_area_bitmap_words = STG_BITMAP_FIRST_WORDS;
    return 0;
}

// The lowest free slot, growing the bitmap when all are taken; -1 when it cannot grow.
static int64_t stg_registry_free_slot(void)
{
    for (uint64_t w = 0; w < stg_area_bitmap_words; w++)
        if (stg_area_bitmap[w] != UINT32_MAX)
            return (int64_t)(w * 32 + (uint64_t)__builtin_ctz(~stg_area_bitmap[w]));
    uint64_t words = stg_area_bitmap_words == STG_BITMAP_FIRST_WORDS ? STG_BITMAP_SECOND_WORDS
                                                                      : stg_area_bitmap_words * 2;
    if (words * 32 > INT32_MAX)
        return -1;
    uint32_t *bitmap = (uint32_t *)calloc(words, sizeof(uint32_t));
    if (bitmap == nullptr)
        return -1;
    memcpy(bitmap, stg_area_bitmap, stg_area_bitmap_words * sizeof(uint32_t));
    free(stg_area_bitmap);
    int64_t slot = (int64_t)(stg_area_bitmap_words * 32);
    stg_area_bitmap = bitmap;
    stg_area_bitmap_words = words;
    return slot;
}

// Room for index `slot` by the growable-array rule.
static int stg_registry_make_room(uint64_t slot)
{
    ks_dynarray_t *header = stg_table_header();
    if (slot < header->capacity)
        return 0;
    uint64_t capacity = header->capacity * 2 > slot + 1 ? header->capacity * 2 : slot + 1;
    stg_area_t **table = stg_table_alloc(capacity);
    if (table == nullptr)
        return -1;
    memcpy(table, stg_area_table, header->capacity * sizeof(void *));
    free(header);
    stg_area_table = table;
    return 0;
}

int stg_registry_enter(stg_area_t *area, int report)
{
    int failed = 0;
    kvthread_mutex_lock(&stg_area_crit);
    if (stg_area_table == nullptr && stg_registry_create() != 0)
        failed = 1;
    int64_t slot = failed ? -1 : stg_registry_free_slot();
    if (slot < 0 || stg_registry_make_room((uint64_t)slot) != 0) {
        failed = 1;
    } else {
        area->slot = (int32_t)slot;
        stg_area_table[slot] = area;
        stg_area_bitmap[slot / 32] |= (uint32_t)1 << (slot % 32);
    }
    kvthread_mutex_unlock(&stg_area_crit);
    // Reported after the lock is released: the report may itself create an area.
    if (failed)
        stg_no_memory(report);
    return failed ? -1 : 0;
}

void stg_registry_leave(stg_area_t *area)
{
    kvthread_mutex_lock(&stg_area_crit);
    int32_t slot = area->slot;
    if (slot >= 0 && stg_area_table != nullptr && stg_area_table[slot] == area) {
        stg_area_table[slot] = nullptr;
        stg_area_bitmap[slot / 32] &= ~((uint32_t)1 << (slot % 32));
    }
    area->slot = -1;
    kvthread_mutex_unlock(&stg_area_crit);
}

void stg_dump(void)
{
    pfm_inhibit();
    kvthread_mutex_lock(&stg_area_crit);
    // Reread the registry at every step: printing may create (per-thread) areas.
    for (uint64_t slot = 0; slot < stg_area_bitmap_words * 32; slot++)
        if (stg_area_bitmap[slot / 32] & ((uint32_t)1 << (slot % 32)))
            stg_dump_area(stg_area_table[slot]);
    kvthread_mutex_unlock(&stg_area_crit);
    pfm_enable();
}
