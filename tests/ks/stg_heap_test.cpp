// Heap blocks: plain behaviour in this process, and the traced layout (guards, release
// pattern, resize) and the once-per-process layout in fresh probe processes.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ks/stg.h"
#include "fd_capture.h"
#include "stg_test_support.h"

using stg_test::keyed_lines;
using stg_test::run_probe;
using stg_test::stg_tracing;
using tarn_test::count_of;

namespace {

std::string hex08(unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

// "B A" lines of the probe: a block and the address of its first bad guard byte.
std::string overwritten_report(const std::string &pair)
{
    unsigned long block = 0, at = 0;
    sscanf(pair.c_str(), "%lX %lX", &block, &at);
    return "Heap block " + hex08(block) + ": end overwritten at " + hex08(at) + ".";
}

TEST(StgHeap, ZeroSizedBlocksAreUsable)
{
    char *p = (char *)stg_malloc(0);
    ASSERT_NE(p, nullptr);
    p[0] = 'x';
    char *q = (char *)stg_realloc(p, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 'x');
    stg_free(q);
    stg_free(nullptr);
}

TEST(StgHeap, ReallocKeepsContentsThroughGrowthAndShrinking)
{
    const uint64_t sizes[] = {1, 7, 64, 4096, 3, 100000, 9};
    unsigned char *p = (unsigned char *)stg_realloc(nullptr, 1);
    ASSERT_NE(p, nullptr);
    p[0] = 0;
    uint64_t valid = 1;
    for (uint64_t size : sizes) {
        p = (unsigned char *)stg_realloc(p, size);
        ASSERT_NE(p, nullptr) << size;
        uint64_t kept = valid < size ? valid : size;
        for (uint64_t i = 0; i < kept; i++)
            ASSERT_EQ(p[i], (unsigned char)(i * 31)) << "size " << size << " byte " << i;
        for (uint64_t i = 0; i < size; i++)
            p[i] = (unsigned char)(i * 31);
        valid = size;
    }
    stg_free(p);
}

TEST(StgHeap, StrdupCopiesWithTheTerminator)
{
    const char *texts[] = {"", "a", "storage area text with some length"};
    for (const char *text : texts) {
        char *copy = stg_strdup(text);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        stg_free(copy);
    }
}

// Sizes whose rounding or block header would wrap take the out-of-memory path.
TEST(StgHeap, WrappingSizesFailWithTheReport)
{
    const uint64_t sizes[] = {UINT64_MAX, UINT64_MAX - 7, UINT64_MAX - 15, UINT64_MAX - 23};
    char *keep = stg_strdup("kept");
    tarn_test::FdCapture err(2);
    for (uint64_t size : sizes) {
        errno = 0;
        EXPECT_EQ(stg_malloc(size), nullptr) << size;
        EXPECT_EQ(errno, ENOMEM);
        errno = 0;
        EXPECT_EQ(stg_realloc(keep, size), nullptr) << size;
        EXPECT_EQ(errno, ENOMEM);
    }
    std::string text = err.finish();
    EXPECT_EQ(count_of(text, "No more memory available."), 8) << text;
    EXPECT_STREQ(keep, "kept");
    stg_free(keep);
}

TEST(StgHeapProbe, AllocatorFailuresAreReportedAndLeaveBlocksValid)
{
    auto env = stg_tracing(0);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":allocator_may_return_null=1"});
    auto run = run_probe("oom", env);
    ASSERT_EQ(run.exit_code(), 0) << run.err;
    EXPECT_EQ(keyed_lines(run.out, "malloc"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(keyed_lines(run.out, "realloc"), std::vector<std::string>{"1 1 1"});
    EXPECT_EQ(keyed_lines(run.out, "alloc"), std::vector<std::string>{"1 1 1"});
    EXPECT_EQ(keyed_lines(run.out, "after"), std::vector<std::string>{"1"});
    EXPECT_EQ(keyed_lines(run.out, "alloc_nr"), std::vector<std::string>{"1 1"});
    // malloc, realloc and the area allocation report; the no-report form does not.
    EXPECT_EQ(count_of(run.err, "No more memory available."), 3) << run.err;
}

TEST(StgHeapTraced, GuardOverwritesAreReportedAtTheFirstBadByte)
{
    auto run = run_probe("guard", stg_tracing(1));
    ASSERT_EQ(run.exit_code(), 0) << run.err;
    auto layouts = keyed_lines(run.out, "layout");
    ASSERT_EQ(layouts.size(), 6u) << run.out;
    for (const auto &layout : layouts)
        EXPECT_EQ(layout.back(), '1') << "bad traced layout for size " << layout;
    auto overruns = keyed_lines(run.out, "overrun");
    ASSERT_EQ(overruns.size(), 10u) << run.out;
    // A freed block's address may be handed out again, so two trials can name the same block and
    // byte: each report appears as often as the trials that predict it.
    for (const auto &overrun : overruns)
        EXPECT_EQ(count_of(run.err, overwritten_report(overrun)),
                  static_cast<int>(std::count(overruns.begin(), overruns.end(), overrun)))
            << overrun << "\n" << run.err;
    // Untouched blocks give no report.
    EXPECT_EQ(count_of(run.err, "end overwritten"), 10) << run.err;
}

TEST(StgHeapTraced, ReleasedBlocksHoldTheReleasePattern)
{
    auto run = run_probe("scrub", stg_tracing(1));
    ASSERT_EQ(run.exit_code(), 0) << run.err;
    EXPECT_EQ(keyed_lines(run.out, "scrubbed"), std::vector<std::string>{"1"}) << run.out;
}

TEST(StgHeapTraced, ReallocChecksTheGuardAndWritesAFreshOne)
{
    auto run = run_probe("resize", stg_tracing(1));
    ASSERT_EQ(run.exit_code(), 0) << run.err;
    EXPECT_EQ(keyed_lines(run.out, "grown"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(keyed_lines(run.out, "shrunk"), std::vector<std::string>{"1"});
    auto overruns = keyed_lines(run.out, "overrun");
    ASSERT_EQ(overruns.size(), 1u);
    // Reported by the resize; the block released afterwards has a clean guard.
    EXPECT_EQ(count_of(run.err, overwritten_report(overruns[0])), 1) << run.err;
    EXPECT_EQ(count_of(run.err, "end overwritten"), 1) << run.err;
}

// The layout chosen at the first heap call holds for the whole process, whatever the trace
// setting becomes later (a wrong-layout release would crash or be caught by the sanitizer).
TEST(StgHeapTraced, LayoutIsFixedAtTheFirstCall)
{
    auto on = run_probe("switch-on", stg_tracing(0));
    ASSERT_EQ(on.exit_code(), 0) << on.err;
    EXPECT_EQ(keyed_lines(on.out, "kept"), std::vector<std::string>{"1"});
    EXPECT_EQ(count_of(on.err, "end overwritten"), 0) << on.err;

    auto off = run_probe("switch-off", stg_tracing(1));
    ASSERT_EQ(off.exit_code(), 0) << off.err;
    EXPECT_EQ(keyed_lines(off.out, "layout"), std::vector<std::string>{"10 1"});
    auto overruns = keyed_lines(off.out, "overrun");
    ASSERT_EQ(overruns.size(), 1u);
    EXPECT_EQ(count_of(off.err, overwritten_report(overruns[0])), 1) << off.err;
}

}  // namespace
