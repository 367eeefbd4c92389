// Per-library thread-local storage: one zero-filled block of a fixed size per thread.
//
// Each library that keeps per-thread state defines its get function once, in one of its own source
// files, with
//
//     TLS_IMPL_DEFINE(prefix, block_type, destructor_table)
//
// which defines
//
//     kvthread_key_t prefix_tls_key;             the library's key, created once
//     int prefix_tls_key_created;                1 once the key exists (a valid key may be 0)
//     std::atomic<int> prefix_tls_stg_initialized;  1 once any thread got its block
//     block_type *prefix_tls_get(void);
//     void prefix_tls_thread_destructor(void *block);
//
// Contract:
// - block_type's first member is the handle of the block's own storage area (stg_area_t *); the block
//   is made by kvthread_alloc_tls, so it is zero-filled at the thread's first prefix_tls_get call.
// - prefix_tls_get returns the calling thread's block, the same one on every call in that thread. When
//   the key cannot be created or the block cannot be had or stored, the process ends through pfm_panic.
// - destructor_table is a null-ended array of tls_impl_dtor_t. When a thread that has a block ends,
//   each destructor is called in table order with the block, then the block's area is deleted (which
//   releases the block and everything the units took from that area).
#pragma once

#include <stddef.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "ks/kvthread.h"
#include "ks/pfm.h"

// A unit's per-thread destructor: releases what the unit keeps outside the block's area.
typedef void (*tls_impl_dtor_t)(void *block);

// The body of prefix_tls_thread_destructor.
static inline void tls_impl_destroy(void *block, const tls_impl_dtor_t *dtors)
{
    if (block == NULL)
        return;
    for (; *dtors != NULL; dtors++)
        (*dtors)(block);
    kvthread_free_tls(block);
}

// The body of prefix_tls_get.
inline void *tls_impl_get(kvthread_key_t *key, const int *key_created, kvthread_once_t *once,
                          void (*make_key)(void), size_t size, std::atomic<int> *stg_initialized)
{
    // pfm_panic prints a message, and printing uses the per-thread block: a failure met again while
    // reporting one must not recurse.
    static thread_local int failing = 0;

    kvthread_once(once, make_key);
    if (*key_created) {
        void *block = kvthread_get_tls(*key);
        if (block != NULL)
            return block;
        if (!failing) {
            block = kvthread_alloc_tls(size);
            if (block != NULL) {
                if (kvthread_set_tls(*key, block) == 0) {
                    stg_initialized->store(1, std::memory_order_relaxed);
                    return block;
                }
                kvthread_free_tls(block);
            }
        }
    }
    if (failing) {
        static const char text[] = "Unable to allocate per-thread storage\n";
        ssize_t written = write(2, text, sizeof text - 1);
        (void)written;
        abort();
    }
    failing = 1;
    pfm_panic("include/tls_impl", __LINE__);
}

#define TLS_IMPL_DEFINE(PFX, BLOCK_T, DTORS)                                                      \
    kvthread_key_t PFX##_tls_key;                                                                 \
    int PFX##_tls_key_created;                                                                    \
    std::atomic<int> PFX##_tls_stg_initialized;                                                   \
    static kvthread_once_t PFX##_tls_once = KVTHREAD_ONCE_INIT;                                   \
    void PFX##_tls_thread_destructor(void *block) { tls_impl_destroy(block, DTORS); }             \
    static void PFX##_tls_make_key(void)                                                          \
    {                                                                                             \
        if (!PFX##_tls_key_created &&                                                             \
            kvthread_key_create(&PFX##_tls_key, PFX##_tls_thread_destructor) == 0)                \
            PFX##_tls_key_created = 1;                                                            \
    }                                                                                             \
    BLOCK_T *PFX##_tls_get(void)                                                                  \
    {                                                                                             \
        return (BLOCK_T *)tls_impl_get(&PFX##_tls_key, &PFX##_tls_key_created, &PFX##_tls_once,   \
                                       PFX##_tls_make_key, sizeof(BLOCK_T),                       \
                                       &PFX##_tls_stg_initialized);                               \
    }                                                                                             \
    static_assert(offsetof(BLOCK_T, area) == 0, "the area handle is the block's first word")
