// Storage areas: creation, the setters, allocation from chunks, freeing and deletion.
//
// An area hands out pieces rounded up to 8 bytes, carved from the front of its chunks; the
// newest chunk serves the common case with a bump of its fill offset. Memory goes back only
// as a whole. Each area has its own counted mutex, so one area may be shared by threads and a
// raise waits until an area operation is over.
#include <errno.h>
#include <string.h>

#include "ks/stg_area.h"
#include "stg_int.h"

static unsigned long stg_addr(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

static unsigned char stg_fill_byte(const stg_area_t *area)
{
    return area->zero_fill ? 0x00 : 0xFF;
}

// ---- Creation ----

static stg_area_t *stg_area_create(uint64_t size, int report)
{
    stg_area_t *area = (stg_area_t *)stg_heap_malloc(sizeof(stg_area_t), report);
    if (area == nullptr)
        return nullptr;
    area->chunks = nullptr;
    area->first_size = size;
    area->incr = size;
    area->alloc_total = 0;
    area->desired_total = 0;
    area->growth = 0.0f;
    area->slot = -1;
    area->zero_fill = 0;
    area->fixed_incr = 0;
    int error = kvthread_mutex_init(&area->mutex);
    if (error != 0) {
        stg_heap_free(area, report);
        errno = error;
        return nullptr;
    }
    if (stg_registry_enter(area, report) != 0) {
        kvthread_mutex_destroy(&area->mutex);
        stg_heap_free(area, report);
        errno = ENOMEM;
        return nullptr;
    }
    if (report && stg_trace_on(4))
        stg_report(IMSG_TRACE, STG_MSG_AREA_CREATED, stg_addr(area));
    return area;
}

stg_area_t *stg_create_area(uint64_t size)
{
    return stg_area_create(size, 1);
}

stg_area_t *stg_create_area_nr(uint64_t size)
{
    return stg_area_create(size, 0);
}

// ---- Setters ----

void stg_set_zero(stg_area_t *area)
{
    kvthread_mutex_lock(&area->mutex);
    area->zero_fill = 1;
    kvthread_mutex_unlock(&area->mutex);
}

void stg_set_growth(stg_area_t *area, double factor)
{
    if (!(factor > 1.0))
        return;
    kvthread_mutex_lock(&area->mutex);
    area->growth = (float)factor;
    kvthread_mutex_unlock(&area->mutex);
}

void stg_set_incr(stg_area_t *area, uint64_t increment)
{
    kvthread_mutex_lock(&area->mutex);
    area->fixed_incr = 1;
    area->incr = increment;
    kvthread_mutex_unlock(&area->mutex);
}

// ---- Chunks ----

// The base size of the area's next chunk, before the cap.
static uint64_t stg_chunk_base(const stg_area_t *area)
{
    const stg_chunk_t *newest = area->chunks;
    if (newest == nullptr)
        return area->first_size;
    if (area->growth > 0.0f) {
        if (area->fixed_incr && newest->next == nullptr)
            return area->incr;
        float grown = (float)newest->length * area->growth;
        // Anything at or above the cap is capped anyway; this also keeps the conversion defined.
        return grown >= (float)STG_CHUNK_CAP ? STG_CHUNK_CAP : (uint64_t)grown;
    }
    return area->incr;
}

// Makes a new newest chunk with room for c bytes; null (area unchanged) when out of memory.
static stg_chunk_t *stg_chunk_make(stg_area_t *area, uint64_t c, int report)
{
    int first = area->chunks == nullptr;
    uint64_t base = stg_chunk_base(area);
    uint64_t capped = base < STG_CHUNK_CAP ? base : STG_CHUNK_CAP;
    uint64_t length;
    if ((double)c > 0.7 * (double)capped) {
        if (c > STG_MAX_REQUEST - capped) {
            stg_no_memory(report);
            return nullptr;
        }
        length = STG_UP8(capped + c);
    } else {
        length = STG_UP8(capped);
    }

    stg_chunk_t *chunk = (stg_chunk_t *)stg_heap_malloc(sizeof(stg_chunk_t), report);
    if (chunk == nullptr)
        return nullptr;
    chunk->data = (unsigned char *)stg_heap_malloc(length, report);
    if (chunk->data == nullptr) {
        stg_heap_free(chunk, report);
        errno = ENOMEM;
        return nullptr;
    }
    chunk->fill = 0;
    chunk->length = length;
    area->alloc_total += length;
    if (!(first && area->fixed_incr))
        area->desired_total += capped;
    memset(chunk->data, stg_fill_byte(area), length);
    if (report && stg_trace_on(4))
        stg_report(IMSG_TRACE, STG_MSG_CHUNK_CREATED, stg_addr(area), stg_addr(chunk),
                   (unsigned)length);
    chunk->next = area->chunks;
    area->chunks = chunk;
    return chunk;
}

// The chunk a piece of c bytes comes from: the newest if it has room, else the oldest that
// has, else a new one.
static stg_chunk_t *stg_chunk_choose(stg_area_t *area, uint64_t c, int report)
{
    stg_chunk_t *newest = area->chunks;
    if (newest != nullptr && c <= newest->length - newest->fill)
        return newest;
    stg_chunk_t *found = nullptr;
    for (stg_chunk_t *chunk = newest ? newest->next : nullptr; chunk; chunk = chunk->next)
        if (c <= chunk->length - chunk->fill)
            found = chunk;
    return found ? found : stg_chunk_make(area, c, report);
}

// While "ks/stg" is traced: the bytes about to be handed out (at level 2, the whole free
// rest of the chunk) must still hold the fill byte; the first that does not is reported.
static void stg_fill_check(stg_area_t *area, const stg_chunk_t *chunk, uint64_t c)
{
    if (!stg_trace_on(1))
        return;
    uint64_t end = stg_trace_on(2) ? chunk->length : chunk->fill + c;
    unsigned char fill = stg_fill_byte(area);
    for (uint64_t i = chunk->fill; i < end; i++) {
        if (chunk->data[i] != fill) {
            stg_report(IMSG_ERROR, STG_MSG_CORRUPTED, stg_addr(area), stg_addr(chunk->data + i));
            return;
        }
    }
}

// ---- Allocation ----

static void *stg_area_alloc(stg_area_t *area, uint64_t n, int report)
{
    if (area == STG_AREA_HEAP)
        return stg_heap_malloc(n, report);
    if (n > STG_MAX_REQUEST) {
        stg_no_memory(report);
        return nullptr;
    }
    uint64_t c = STG_UP8(n);
    kvthread_mutex_lock(&area->mutex);
    stg_chunk_t *chunk = stg_chunk_choose(area, c, report);
    if (chunk == nullptr) {
        kvthread_mutex_unlock(&area->mutex);
        return nullptr;
    }
    if (report)
        stg_fill_check(area, chunk, c);
    void *piece = chunk->data + chunk->fill;
    chunk->fill += c;
    if (report && stg_trace_on(5))
        stg_report(IMSG_TRACE, STG_MSG_AREA_ALLOCATED, stg_addr(area), stg_addr(piece), (unsigned)c);
    kvthread_mutex_unlock(&area->mutex);
    return piece;
}

void *stg_alloc(stg_area_t *area, uint64_t n)
{
    return stg_area_alloc(area, n, 1);
}

void *stg_alloc_nr(stg_area_t *area, uint64_t n)
{
    return stg_area_alloc(area, n, 0);
}

char *stg_area_strdup(stg_area_t *area, const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t length = strlen(s);
    char *copy = (char *)stg_alloc(area, length + 1);
    if (copy != nullptr)
        memcpy(copy, s, length + 1);
    return copy;
}

// ---- Freeing and deletion ----

static void stg_area_release(stg_area_t *area, int keep, int report)
{
    kvthread_mutex_lock(&area->mutex);
    if (report && stg_trace_on(4))
        stg_report(IMSG_TRACE, STG_MSG_AREA_CLEARING, stg_addr(area));
    stg_chunk_t *kept = nullptr;
    stg_chunk_t *chunk = area->chunks;
    while (chunk != nullptr) {
        stg_chunk_t *older = chunk->next;
        if (keep && older == nullptr) {
            kept = chunk;
            break;
        }
        if (report && stg_trace_on(4))
            stg_report(IMSG_TRACE, STG_MSG_CHUNK_FREEING, stg_addr(area), stg_addr(chunk));
        stg_heap_free(chunk->data, report);
        stg_heap_free(chunk, report);
        chunk = older;
    }
    if (kept != nullptr) {
        memset(kept->data, stg_fill_byte(area), kept->length);
        kept->fill = 0;
    }
    area->chunks = kept;
    area->alloc_total = kept ? kept->length : 0;
    area->desired_total = kept && !area->fixed_incr ? area->first_size : 0;
    kvthread_mutex_unlock(&area->mutex);
}

void stg_free_area(stg_area_t *area, int keep)
{
    stg_area_release(area, keep, 1);
}

void stg_free_area_nr(stg_area_t *area, int keep)
{
    stg_area_release(area, keep, 0);
}

static void stg_area_delete(stg_area_t **handle, int report)
{
    stg_area_t *area = *handle;
    if (report && stg_trace_on(4))
        stg_report(IMSG_TRACE, STG_MSG_AREA_DELETING, stg_addr(area));
    stg_registry_leave(area);
    stg_area_release(area, 0, report);
    kvthread_mutex_destroy(&area->mutex);
    stg_heap_free(area, report);
    *handle = nullptr;
}

void stg_delete_area(stg_area_t **area)
{
    stg_area_delete(area, 1);
}

void stg_delete_area_nr(stg_area_t **area)
{
    stg_area_delete(area, 0);
}

// ---- Dump ----

void stg_dump_area(stg_area_t *area)
{
    kvthread_mutex_lock(&area->mutex);
    uint64_t length_sum = 0;
    uint64_t fill_sum = 0;
    int count = 0;
    for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next) {
        length_sum += chunk->length;
        fill_sum += chunk->fill;
        count++;
    }
    stg_report(IMSG_INFO, STG_MSG_DUMP_AREA, stg_addr(area), (unsigned long)length_sum,
               (unsigned long)fill_sum, count, (unsigned long)area->first_size,
               (unsigned long)area->incr, (unsigned long)area->desired_total,
               (double)area->growth);
    for (const stg_chunk_t *chunk = area->chunks; chunk; chunk = chunk->next)
        stg_report(IMSG_INFO, STG_MSG_DUMP_CHUNK, stg_addr(chunk), (unsigned long)chunk->length,
                   (unsigned long)chunk->fill, stg_addr(chunk->data), stg_addr(chunk->next));
    kvthread_mutex_unlock(&area->mutex);
}
