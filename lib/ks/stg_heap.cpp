// Heap blocks: stg_malloc, stg_realloc, stg_free, stg_strdup and their no-report forms.
//
// The block layout is decided once per process, at the first heap call, from whether
// "ks/stg" is traced at level 1: a block must be released and resized in the layout it was
// made in, and the trace setting may change while the process runs.
//  - plain: a system allocation of n bytes;
//  - traced: one system allocation of up8(n) + 16 bytes: a 64-bit word holding n, the n bytes
//    handed out (0xFF from stg_malloc), then 0xAA guard bytes up to the next multiple of 8 and
//    8 more. stg_free checks the guard and overwrites the whole allocation with a pattern
//    before releasing it, so overruns and use after release show.
// The decision asks the message system, which may allocate heap blocks itself. Blocks made
// on the deciding thread while the decision is being taken are plain system blocks kept in a
// small table, so that they are released the plain way whatever the decision turns out to be.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "stg_int.h"

enum { STG_LAYOUT_UNDECIDED = 0, STG_LAYOUT_PLAIN = 1, STG_LAYOUT_TRACED = 2, STG_LAYOUT_EARLY = 3 };

#define STG_GUARD_BYTE 0xAA
#define STG_DATA_FILL 0xFF
static const uint64_t stg_freed_pattern = 0x41EBD5B7DDE00000ULL;

static std::atomic<int> stg_heap_layout{STG_LAYOUT_UNDECIDED};
// Held while the layout is decided, and for changes of the early-block table afterwards.
static pthread_mutex_t stg_heap_layout_lock = PTHREAD_MUTEX_INITIALIZER;
static thread_local int stg_heap_deciding;

#define STG_EARLY_MAX 256
static void *stg_early_blocks[STG_EARLY_MAX];
static std::atomic<int> stg_early_count{0};

static int stg_layout(void)
{
    int layout = stg_heap_layout.load(std::memory_order_acquire);
    if (layout != STG_LAYOUT_UNDECIDED)
        return layout;
    if (stg_heap_deciding)
        return STG_LAYOUT_EARLY;
    pthread_mutex_lock(&stg_heap_layout_lock);
    layout = stg_heap_layout.load(std::memory_order_relaxed);
    if (layout == STG_LAYOUT_UNDECIDED) {
        stg_heap_deciding = 1;
        int traced = stg_trace_on(1);
        stg_heap_deciding = 0;
        layout = traced ? STG_LAYOUT_TRACED : STG_LAYOUT_PLAIN;
        stg_heap_layout.store(layout, std::memory_order_release);
    }
    pthread_mutex_unlock(&stg_heap_layout_lock);
    return layout;
}

// ---- Early blocks (only the deciding thread, which holds the layout lock, adds them) ----

static int stg_early_find(const void *p)
{
    int count = stg_early_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++)
        if (stg_early_blocks[i] == p)
            return i;
    return -1;
}

static void stg_early_drop(int i)
{
    int count = stg_early_count.load(std::memory_order_relaxed) - 1;
    stg_early_blocks[i] = stg_early_blocks[count];
    stg_early_blocks[count] = nullptr;
    stg_early_count.store(count, std::memory_order_release);
}

static void *stg_early_malloc(uint64_t n)
{
    int count = stg_early_count.load(std::memory_order_relaxed);
    void *p = count < STG_EARLY_MAX ? malloc(n) : nullptr;
    if (p == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    stg_early_blocks[count] = p;
    stg_early_count.store(count + 1, std::memory_order_release);
    return p;
}

static void *stg_early_realloc(void *p, uint64_t n)
{
    int i = stg_early_find(p);
    void *np = realloc(p, n);
    if (np == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (i >= 0)
        stg_early_blocks[i] = np;
    return np;
}

static void stg_early_free(void *p)
{
    int i = stg_early_find(p);
    if (i >= 0)
        stg_early_drop(i);
    free(p);
}

// After a traced decision: releases p the plain way when it is an early block.
static int stg_take_early(void *p)
{
    if (stg_early_count.load(std::memory_order_acquire) == 0)
        return 0;
    pthread_mutex_lock(&stg_heap_layout_lock);
    int i = stg_early_find(p);
    if (i >= 0)
        stg_early_drop(i);
    pthread_mutex_unlock(&stg_heap_layout_lock);
    return i >= 0;
}

static void *stg_find_early_realloc(void *p, uint64_t n, int *was_early)
{
    *was_early = 0;
    if (stg_early_count.load(std::memory_order_acquire) == 0)
        return nullptr;
    pthread_mutex_lock(&stg_heap_layout_lock);
    void *np = nullptr;
    int i = stg_early_find(p);
    if (i >= 0) {
        *was_early = 1;
        np = realloc(p, n);
        if (np != nullptr)
            stg_early_blocks[i] = np;
    }
    pthread_mutex_unlock(&stg_heap_layout_lock);
    return np;
}

// ---- Traced layout ----

static unsigned long stg_addr(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

static void stg_write_guard(unsigned char *data, uint64_t n)
{
    memset(data + n, STG_GUARD_BYTE, STG_UP8(n) - n + 8);
}

// Reports the first guard byte that is not 0xAA.
static void stg_check_guard(unsigned char *data, int report)
{
    uint64_t n = ((uint64_t *)(void *)data)[-1];
    uint64_t end = STG_UP8(n) + 8;
    for (uint64_t i = n; i < end; i++) {
        if (data[i] != STG_GUARD_BYTE) {
            if (report)
                stg_report(IMSG_ERROR, STG_MSG_END_OVERWRITTEN, stg_addr(data), stg_addr(data + i));
            return;
        }
    }
}

static void *stg_traced_malloc(uint64_t n)
{
    uint64_t *base = (uint64_t *)malloc(STG_UP8(n) + 16);
    if (base == nullptr)
        return nullptr;
    base[0] = n;
    unsigned char *data = (unsigned char *)(base + 1);
    memset(data, STG_DATA_FILL, n);
    stg_write_guard(data, n);
    return data;
}

static void stg_traced_free(unsigned char *data, int report)
{
    stg_check_guard(data, report);
    uint64_t *base = (uint64_t *)(void *)data - 1;
    uint64_t words = (STG_UP8(base[0]) + 16) / 8;
    for (uint64_t i = 0; i < words; i++)
        base[i] = stg_freed_pattern;
    free(base);
}

static void *stg_traced_realloc(unsigned char *data, uint64_t n, int report)
{
    stg_check_guard(data, report);
    uint64_t *base = (uint64_t *)(void *)data - 1;
    uint64_t *nbase = (uint64_t *)realloc(base, STG_UP8(n) + 16);
    if (nbase == nullptr)
        return nullptr;
    nbase[0] = n;
    unsigned char *ndata = (unsigned char *)(nbase + 1);
    stg_write_guard(ndata, n);
    return ndata;
}

// ---- The heap functions ----

void *stg_heap_malloc(uint64_t n, int report)
{
    uint64_t size = n == 0 ? 1 : n;
    int layout = stg_layout();
    void *p;
    if (layout == STG_LAYOUT_EARLY)
        return stg_early_malloc(size);
    if (size > STG_MAX_REQUEST)
        p = nullptr;
    else if (layout == STG_LAYOUT_TRACED)
        p = stg_traced_malloc(size);
    else
        p = malloc(size);
    if (p == nullptr) {
        stg_no_memory(report);
        return nullptr;
    }
    if (report && stg_trace_on(5))
        stg_report(IMSG_TRACE, STG_MSG_HEAP_ALLOCATED, stg_addr(p), (unsigned)n);
    return p;
}

void *stg_heap_realloc(void *p, uint64_t n, int report)
{
    if (p == nullptr)
        return stg_heap_malloc(n, report);
    uint64_t size = n == 0 ? 1 : n;
    int layout = stg_layout();
    void *np;
    if (layout == STG_LAYOUT_EARLY)
        return stg_early_realloc(p, size);
    if (size > STG_MAX_REQUEST) {
        np = nullptr;
    } else if (layout == STG_LAYOUT_TRACED) {
        int was_early;
        np = stg_find_early_realloc(p, size, &was_early);
        if (!was_early)
            np = stg_traced_realloc((unsigned char *)p, size, report);
    } else {
        np = realloc(p, size);
    }
    if (np == nullptr) {
        stg_no_memory(report);
        return nullptr;
    }
    if (report && stg_trace_on(5))
        stg_report(IMSG_TRACE, STG_MSG_HEAP_REALLOCATED, stg_addr(p), stg_addr(np), (unsigned)n);
    return np;
}

void stg_heap_free(void *p, int report)
{
    if (report && stg_trace_on(5))
        stg_report(IMSG_TRACE, STG_MSG_HEAP_FREEING, stg_addr(p));
    if (p == nullptr)
        return;
    int layout = stg_layout();
    if (layout == STG_LAYOUT_EARLY)
        stg_early_free(p);
    else if (layout == STG_LAYOUT_TRACED && !stg_take_early(p))
        stg_traced_free((unsigned char *)p, report);
    else
        free(p);
}

void *stg_malloc(uint64_t n)
{
    return stg_heap_malloc(n, 1);
}

void *stg_realloc(void *p, uint64_t n)
{
    return stg_heap_realloc(p, n, 1);
}

void stg_free(void *p)
{
    stg_heap_free(p, 1);
}

char *stg_strdup(const char *s)
{
    size_t length = strlen(s);
    char *copy = (char *)stg_heap_malloc(length + 1, 1);
    if (copy != nullptr)
        memcpy(copy, s, length + 1);
    return copy;
}
