// Growable arrays of pointers in the ks_dynarray_t convention, as the directory listings of
// the file and path-name units use them.
#include <string.h>

#include "fileutl_int.h"

// Allocates one block holding a header, the pointer slots and spare bytes, and hands out the
// address of the slots, so the header is found again from the array pointer. The room function may
// move the array, and callers must go on with the pointer it returns.
char **fileutl_ptr_array_new(stg_area_t *area, uint64_t capacity)
{
    uint64_t bytes = capacity * sizeof(char *) + sizeof(ks_dynarray_t) + KS_DYNARRAY_SPARE;
    ks_dynarray_t *h = (ks_dynarray_t *)stg_alloc(area, bytes);
    if (h == NULL)
        return NULL;
    h->capacity = capacity;
    h->elem_size = sizeof(char *);
    h->area = area;
    return (char **)KS_DYNARRAY_ELEMS(h);
}

char **fileutl_ptr_array_room(char **array, uint64_t index)
{
    ks_dynarray_t *h = KS_DYNARRAY_HDR(array);
    if (index < h->capacity)
        return array;
    // Doubles, or jumps straight to the index if that is further: from 512, index 512 gives 1024
    // and index 2000 gives 2001.
    uint64_t capacity = h->capacity * 2 > index + 1 ? h->capacity * 2 : index + 1;
    char **grown = fileutl_ptr_array_new(h->area, capacity);
    if (grown == NULL)
        return NULL;
    memcpy(grown, array, h->capacity * sizeof(char *));
    if (h->area == STG_AREA_HEAP)
        stg_free(h);
    return grown;
}

void fileutl_ptr_array_free(char **array)
{
    if (array == NULL)
        return;
    ks_dynarray_t *h = KS_DYNARRAY_HDR(array);
    if (h->area == STG_AREA_HEAP)
        stg_free(h);
}
