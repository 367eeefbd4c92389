// Joining strings into one exactly sized block from a storage area or the heap.
#include "ks/strutl.h"

#include <string.h>

#include "ks/stg.h"

namespace {

// Remembers each length from the measuring pass, so the argument list is walked once and the copy
// needs no second strlen.
struct piece {
    const char *s;
    size_t len;
};

// Measures every string once, allocates once and copies.
char *int_concat(stg_area_t *area, int count, va_list ap)
{
    // Refused before an argument is read, as pieces has a fixed size. A negative count joins
    // nothing and still yields an allocated empty string.
    if (count > STRUTL_CONCAT_MAX)
        return NULL;
    if (count < 0)
        count = 0;
    piece pieces[STRUTL_CONCAT_MAX];
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        const char *s = va_arg(ap, const char *);
        pieces[i].s = s;
        pieces[i].len = s != NULL ? strlen(s) : 0;
        total += pieces[i].len;
    }
    // For "ab", NULL, "c" the total is 3 and the block 4 bytes.
    char *block = (char *)stg_alloc(area, total + 1);
    if (block == NULL)
        return NULL;
    size_t pos = 0;
    for (int i = 0; i < count; i++) {
        // Skips NULL strings, which memcpy must not be given even for zero bytes.
        if (pieces[i].len > 0)
            memcpy(block + pos, pieces[i].s, pieces[i].len);
        pos += pieces[i].len;
    }
    block[pos] = '\0';
    return block;
}

}  // namespace

char *strutl_concat_area(stg_area_t *area, int count, ...)
{
    va_list ap;
    va_start(ap, count);
    char *r = int_concat(area, count, ap);
    va_end(ap);
    return r;
}

char *strutl_concat_heap(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    char *r = int_concat(STG_AREA_HEAP, count, ap);
    va_end(ap);
    return r;
}
