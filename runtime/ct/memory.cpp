// Heap allocation wrappers of the engine.
#include "memory_int.h"

void *d_alloc(size_t size)
{
    return std::malloc(size == 0 ? 1 : size);
}

void *d_calloc(size_t count, size_t size)
{
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}
