// Heap growable arrays of the base object services: creation, growth and release in the
// foundation library's ks_dynarray_t convention.
#include <string.h>

#include "ks/stg.h"
#include "tbs_int.h"

namespace {

// Bytes of a block for capacity elements: the header, the spare word and the elements; 0 when
// that does not fit 64 bits.
uint64_t block_size(uint64_t capacity, uint64_t elem_size)
{
    const uint64_t overhead = sizeof(ks_dynarray_t) + KS_DYNARRAY_SPARE;
    if (elem_size != 0 && capacity > (UINT64_MAX - overhead) / elem_size)
        return 0;
    return overhead + capacity * elem_size;
}

void *new_block(stg_area_t *area, uint64_t capacity, uint64_t elem_size)
{
    uint64_t size = block_size(capacity, elem_size);
    if (size == 0)
        return nullptr;
    void *block = stg_alloc(area, size);
    if (block == nullptr)
        return nullptr;
    memset(block, 0, size);
    ks_dynarray_t *h = static_cast<ks_dynarray_t *>(block);
    h->capacity = capacity;
    h->elem_size = elem_size;
    h->area = area;
    return KS_DYNARRAY_ELEMS(h);
}

}  // namespace

void *tbs_dynarray_new(uint64_t capacity, uint64_t elem_size)
{
    return new_block(STG_AREA_HEAP, capacity, elem_size);
}

int tbs_dynarray_reserve(void **elems, uint64_t needed)
{
    ks_dynarray_t *h = KS_DYNARRAY_HDR(*elems);
    if (needed <= h->capacity)
        return 1;
    uint64_t capacity = h->capacity > UINT64_MAX / 2 ? needed : 2 * h->capacity;
    if (capacity < needed)
        capacity = needed;
    void *grown = new_block(h->area, capacity, h->elem_size);
    if (grown == nullptr)
        return 0;
    memcpy(grown, *elems, h->capacity * h->elem_size);
    if (h->area == STG_AREA_HEAP)
        stg_free(h);
    *elems = grown;
    return 1;
}

uint64_t tbs_dynarray_capacity(const void *elems)
{
    return elems != nullptr ? KS_DYNARRAY_HDR(const_cast<void *>(elems))->capacity : 0;
}

void tbs_dynarray_free(void *elems)
{
    if (elems == nullptr)
        return;
    ks_dynarray_t *h = KS_DYNARRAY_HDR(elems);
    if (h->area == STG_AREA_HEAP)
        stg_free(h);
}
