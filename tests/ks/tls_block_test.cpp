// Per-thread storage blocks: the foundation library's block and the per-library template, made
// zero-filled on a thread's first call, one per thread, and released with their area at thread end
// after the unit destructors ran in table order.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "ks/ks_tls.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "tls_impl.h"

namespace {

// A library of the test's own, built from the template.
typedef struct tt_block {
    stg_area_t *area;
    unsigned char bytes[5000];
    long marker;
} tt_block_t;

struct DtorCall {
    int which;
    void *block;
    long marker;
};
pthread_mutex_t g_calls_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<DtorCall> g_calls;

void record(int which, void *block)
{
    pthread_mutex_lock(&g_calls_mutex);
    g_calls.push_back({which, block, ((tt_block_t *)block)->marker});
    pthread_mutex_unlock(&g_calls_mutex);
}
void dtor_first(void *block) { record(1, block); }
void dtor_second(void *block) { record(2, block); }

const tls_impl_dtor_t tt_dtors[] = {dtor_first, dtor_second, nullptr};

}  // namespace

TLS_IMPL_DEFINE(tt, tt_block_t, tt_dtors);

// A second library whose key is made only after every key of the process is taken.
const tls_impl_dtor_t late_dtors[] = {nullptr};
TLS_IMPL_DEFINE(late, tt_block_t, late_dtors);

namespace {

bool all_zero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

pthread_barrier_t g_all_have_blocks;

// Gets the thread's block, checks it is fresh and marks it; ends only once every thread has its
// block, so that all blocks are alive together (and so distinct).
void *use_tt(void *arg)
{
    tt_block_t *b = tt_tls_get();
    bool fresh = b == tt_tls_get() && b->area != STG_AREA_NULL &&
                 all_zero(b->bytes, sizeof b->bytes) && b->marker == 0;
    b->marker = (long)arg;
    pthread_barrier_wait(&g_all_have_blocks);
    return fresh ? b : nullptr;
}

TEST(TlsTemplate, OneZeroFilledBlockPerThreadDestroyedInTableOrderAtThreadEnd)
{
    const int threads = 4;
    pthread_t ids[threads];
    void *blocks[threads];
    g_calls.clear();
    ASSERT_EQ(0, pthread_barrier_init(&g_all_have_blocks, nullptr, threads));
    for (long i = 0; i < threads; i++)
        ASSERT_EQ(0, pthread_create(&ids[i], nullptr, use_tt, (void *)(i + 1)));
    for (int i = 0; i < threads; i++) {
        ASSERT_EQ(0, pthread_join(ids[i], &blocks[i]));
        ASSERT_NE(nullptr, blocks[i]) << "thread " << i << " did not get a fresh block";
    }
    pthread_barrier_destroy(&g_all_have_blocks);
    EXPECT_EQ(1, tt_tls_key_created);
    EXPECT_EQ(1, tt_tls_stg_initialized.load());
    ASSERT_EQ((size_t)(2 * threads), g_calls.size());
    for (int i = 0; i < threads; i++) {
        // Each thread's block ran both destructors, first then second, and saw its own data.
        std::vector<int> order;
        for (const DtorCall &c : g_calls)
            if (c.block == blocks[i]) {
                order.push_back(c.which);
                EXPECT_EQ(i + 1, c.marker);
            }
        EXPECT_EQ((std::vector<int>{1, 2}), order);
    }
}

TEST(TlsBlock, AllocatedBlockIsZeroFilledAndNamesItsArea)
{
    for (size_t size : {sizeof(void *), (size_t)100, (size_t)4096, (size_t)200000}) {
        SCOPED_TRACE(size);
        void *block = kvthread_alloc_tls(size);
        ASSERT_NE(nullptr, block);
        stg_area_t *area = *(stg_area_t **)block;
        EXPECT_NE(STG_AREA_NULL, area);
        EXPECT_TRUE(all_zero((const unsigned char *)block + sizeof area, size - sizeof area));
        // The block's area serves the units' slots.
        char *slot = (char *)stg_alloc_nr(area, 64);
        ASSERT_NE(nullptr, slot);
        memset(slot, 1, 64);
        kvthread_free_tls(block);
    }
}

TEST(KsTls, SameBlockInOneThreadOtherBlocksInOthers)
{
    ks_tls_block_t *mine = ks_tls_get();
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(mine, ks_tls_get());
    EXPECT_EQ(1, ks_initialized());
    EXPECT_EQ(1, ks_tls_key_created);

    static ks_tls_block_t *theirs;
    static bool fresh;
    pthread_t t;
    ASSERT_EQ(0, pthread_create(&t, nullptr, [](void *) -> void * {
        ks_tls_block_t *b = ks_tls_get();
        fresh = b == ks_tls_get() && b->area != STG_AREA_NULL &&
                all_zero((const unsigned char *)b + sizeof b->area, sizeof *b - sizeof b->area);
        // Use the slots as the units do, from the block's area and the heap; the thread's end
        // releases both (the leak checker watches).
        b->strutl_num_buf = (char *)stg_alloc_nr(b->area, 33);
        theirs = b;
        return nullptr;
    }, nullptr));
    ASSERT_EQ(0, pthread_join(t, nullptr));
    EXPECT_TRUE(fresh);
    EXPECT_NE(mine, theirs);
}

// A key that cannot be made ends the process; the library never takes another key's value (a key
// of number 0 exists, and belongs to someone else) for its own.
void get_without_free_keys_child()
{
    ks_tls_get();  // the message system's block, for the panic message
    pthread_key_t k;
    int taken = 0;
    while (pthread_key_create(&k, nullptr) == 0)
        taken++;
    fprintf(stderr, "keys taken: %d\n", taken);
    tt_block_t *b = late_tls_get();
    fprintf(stderr, "got a block at %p\n", (void *)b);
    _exit(0);
}

TEST(TlsTemplateDeath, KeyThatCannotBeMadeEndsTheProcessThroughPanic)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(get_without_free_keys_child(), "keys taken: [0-9]+\n.*'include/tls_impl':[0-9]+");
}

}  // namespace
