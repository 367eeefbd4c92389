// kvthread per-thread storage blocks: a zero-filled block in a storage area of its own, whose first
// word is the area's handle. Only the storage functions that print nothing are used, so making a
// block never prints (printing itself uses these blocks).
#include "kvthread_int.h"
#include "ks/kvthread.h"
#include "ks/stg.h"

void *kvthread_alloc_tls(size_t size)
{
    KVT_TRACE("kvthread_alloc_tls(size=%u)\n", (unsigned)size);
    stg_area_t *area = stg_create_area_nr(1024);
    KVTHREAD_ASSERT(area != STG_AREA_NULL);
    stg_set_zero(area);
    void *block = stg_alloc_nr(area, size < sizeof area ? sizeof area : size);
    if (block == NULL) {
        stg_delete_area_nr(&area);
        return NULL;
    }
    *(stg_area_t **)block = area;
    return block;
}

void kvthread_free_tls(void *block)
{
    KVT_TRACE("kvthread_free_tls(tls=%u)\n", (unsigned)(uintptr_t)block);
    stg_area_t *area = *(stg_area_t **)block;
    stg_delete_area_nr(&area);
}
