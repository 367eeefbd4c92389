// Heap allocation wrappers of the engine.
#pragma once

#include <cstddef>
#include <cstdlib>

void *d_alloc(size_t size);
void *d_calloc(size_t count, size_t size);

// Frees *p when it is not null and sets it to null.
template <typename T>
inline void d_free(T **p)
{
    if (*p != nullptr) {
        std::free(static_cast<void *>(*p));
        *p = nullptr;
    }
}
