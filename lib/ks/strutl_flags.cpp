// Naming the bits of a flag word from a caller's table of {name, mask} entries.
#include "ks/strutl.h"

#include <stdio.h>
#include <string.h>

#include "ks/stg.h"
#include "strutl_int.h"

// Turns a 32-bit flag word into names by walking the table in order and clearing each entry's bits
// from the remainder, so later entries see only the bits still left and table order matters where
// masks overlap. Bits left over at the end are shown in hex. One form writes a single text into
// the calling thread's shared buffer, which the next call on that thread overwrites; the other
// builds a heap array of copied names that the caller then owns.
const char *strutl_flags_to_str(uint32_t flags, const char *separator,
                                const strutl_flag_name_t *table, int count)
{
    char *buf = strutl_tls_flag_buf();
    if (buf == NULL)
        return NULL;
    if (separator == NULL || separator[0] == '\0')
        separator = " ";
    buf[0] = '\0';
    uint32_t remaining = flags;
    int named = 0;
    for (int i = 0; i < count; i++) {
        uint32_t mask = (uint32_t)table[i].value;
        // One shared bit is enough here: an entry with mask 6 is named for flags 2.
        if ((mask & remaining) != 0) {
            if (named)
                strutl_concat(buf, STRUTL_FLAG_BUF_SIZE, 3, buf, separator, table[i].name);
            else
                strutl_concat(buf, STRUTL_FLAG_BUF_SIZE, 2, buf, table[i].name);
            named = 1;
        }
        remaining &= ~mask;
    }
    if (remaining != 0) {
        char unknown[32];
        // The text brings its own leading space, whatever the separator: flags 7 with A=1, B=2 and
        // separator | gives A|B UNKNOWN(0x4).
        snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", remaining);
        strutl_concat(buf, STRUTL_FLAG_BUF_SIZE, 2, buf, unknown);
    }
    return buf;
}

namespace {

// A heap array of char * in the growable-array convention.
struct name_array {
    char **elems;
    uint64_t n;
};

bool array_create(name_array *a)
{
    // The header sits in front of the elements in the same block, and elems points past it.
    void *block = stg_malloc(1 * sizeof(char *) + sizeof(ks_dynarray_t) + KS_DYNARRAY_SPARE);
    if (block == NULL)
        return false;
    ks_dynarray_t *hdr = (ks_dynarray_t *)block;
    hdr->capacity = 1;
    hdr->elem_size = sizeof(char *);
    hdr->area = STG_AREA_HEAP;
    a->elems = (char **)KS_DYNARRAY_ELEMS(hdr);
    a->n = 0;
    return true;
}

// On failure the old block is untouched and s still belongs to the caller.
bool array_append(name_array *a, char *s)
{
    ks_dynarray_t *hdr = KS_DYNARRAY_HDR(a->elems);
    uint64_t i = a->n;
    if (i >= hdr->capacity) {
        // Capacity doubles as the array fills: 1, 2, 4, 8.
        uint64_t cap = i + 1 > 2 * hdr->capacity ? i + 1 : 2 * hdr->capacity;
        void *block = stg_malloc(cap * sizeof(char *) + sizeof(ks_dynarray_t) + KS_DYNARRAY_SPARE);
        if (block == NULL)
            return false;
        ks_dynarray_t *nh = (ks_dynarray_t *)block;
        *nh = *hdr;
        nh->capacity = cap;
        memcpy(KS_DYNARRAY_ELEMS(nh), a->elems, hdr->capacity * sizeof(char *));
        stg_free(hdr);
        a->elems = (char **)KS_DYNARRAY_ELEMS(nh);
    }
    a->elems[a->n++] = s;
    return true;
}

void array_release(name_array *a)
{
    for (uint64_t i = 0; i < a->n; i++)
        stg_free(a->elems[i]);
    // The block starts at the header, so that address, not elems, is what must be freed.
    stg_free(KS_DYNARRAY_HDR(a->elems));
    a->elems = NULL;
    a->n = 0;
}

bool append_copy(name_array *a, const char *s)
{
    char *copy = stg_strdup(s);
    if (copy == NULL)
        return false;
    // The array owns a copy only once it is stored, so a failed append frees it here.
    if (!array_append(a, copy)) {
        stg_free(copy);
        return false;
    }
    return true;
}

}  // namespace

int strutl_flags_to_str_list(uint32_t flags, const strutl_flag_name_t *table, int count,
                             char ***array, int *n)
{
    *array = NULL;
    *n = 0;
    name_array a;
    if (!array_create(&a))
        return 1;
    uint32_t remaining = flags;
    for (int i = 0; i < count; i++) {
        // All of the entry's bits must still be set; bits above the low 32 never are.
        if ((table[i].value & ~(uint64_t)remaining) == 0 && !append_copy(&a, table[i].name)) {
            array_release(&a);
            return 1;
        }
        remaining &= ~(uint32_t)table[i].value;
    }
    if (remaining != 0) {
        char unknown[32];
        snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", remaining);
        if (!append_copy(&a, unknown)) {
            array_release(&a);
            return 1;
        }
    }
    *array = a.elems;
    *n = (int)a.n;
    return 0;
}
