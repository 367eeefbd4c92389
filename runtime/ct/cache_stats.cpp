// Cache statistics and the cache callback. These calls need no open database and do not
// go through the API entry.
#include "dio_int.h"

int64_t num_cache_accesses = 0, num_redundant_cache_accesses = 0, num_cache_misses = 0;
dt_cache_callback cache_callback_p = nullptr;
void *cache_callback_handle = nullptr;

int d_zerocachestats()
{
    num_cache_accesses = num_redundant_cache_accesses = num_cache_misses = 0;
    db_status = 0;
    return 0;
}

int d_getcachestats(int64_t *accesses, int64_t *redundant, int64_t *misses)
{
    if (accesses != nullptr)
        *accesses = num_cache_accesses;
    if (redundant != nullptr)
        *redundant = num_redundant_cache_accesses;
    if (misses != nullptr)
        *misses = num_cache_misses;
    db_status = 0;
    return 0;
}

int d_cachecallback(dt_cache_callback callback, void *handle)
{
    cache_callback_p = callback;
    cache_callback_handle = callback != nullptr ? handle : nullptr;
    db_status = 0;
    return 0;
}
