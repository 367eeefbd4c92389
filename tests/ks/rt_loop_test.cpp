// The event loop in real processes: timer order and firing, cancelling (also through stale
// handles of reused records), rescheduling, shutdown from a callback; descriptor and set
// handlers woken by pipes, removal during dispatch, the descriptor range, closed descriptors,
// duplicate registration and a raise that ends a loop waiting without timeout.
#include <stdio.h>

#include <gtest/gtest.h>

#include <string>

#include "child_run.h"

namespace {

TEST(RtLoop, TimersRunInDueOrderAndCancelledOnesNever)
{
    tarn_test::ChildRun r = tarn_test::run_program(RT_PROBE_PATH, {"timers"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    // C was due earliest; A and B share a due time and keep their scheduling order; the
    // zero-second timers follow in scheduling order, the rescheduled R at its new place; S shuts
    // the loop down right after itself, so T (and the timer another thread scheduled) wait for
    // the next rt_run.
    EXPECT_EQ(r.out,
              "unsched 1 0\n"
              "reused 1 stale 0\n"
              "resched 1 old 0\n"
              "resched cancelled 0\n"
              "C\nA\nB\nZ\nown\nrel\nR\nS\n"
              "returned\n"
              "T\nfrom a thread\nlater\nlast\n"
              "returned again\n");
    EXPECT_EQ(r.err, "");
}

TEST(RtLoop, DescriptorHandlersWokenByPipes)
{
    tarn_test::ChildRun r = tarn_test::run_program(RT_PROBE_PATH, {"fds"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out,
              "range 0 1 1\n"
              "unhandle missing 0, kind 5 1 1\n"
              "read a by p\n"
              "phase write\n"
              "writable by w4, removed 1\n"  // newest handler first
              "writable by w, removed 1\n"
              "phase sets\n"
              "set s2 ready 1\n"  // a descriptor in two sets goes to the newest only
              "unhandle sets 1 1 0\n"
              "phase removal\n"
              "read 1 by a, removing the other: 1\n"  // b is ready but was removed
              "phase run\n"
              "read q by w\n"
              "returned\n");
    EXPECT_EQ(r.err, "noname: Error: File descriptor (16384) too large for rt\n");
}

TEST(RtLoop, ClosedDescriptorIsReportedAndDroppedWhileTheLoopGoesOn)
{
    tarn_test::ChildRun r = tarn_test::run_program(RT_PROBE_PATH, {"closed"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    int read_end = -1, write_end = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "closing %d %d\n", &read_end, &write_end), 2) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "read q by w\nreturned; left 0 0 1\n");
    // The read handler and the write-set handler, each reported once.
    EXPECT_EQ(r.err, "noname: Error: File descriptor (" + std::to_string(read_end) +
                         ") was closed while registered with rt; its handler is dropped\n"
                         "noname: Error: File descriptor (" + std::to_string(write_end) +
                         ") was closed while registered with rt; its handler is dropped\n");
}

TEST(RtLoop, SameDescriptorTwiceInOneListAsserts)
{
    tarn_test::ChildRun r = tarn_test::run_program(RT_PROBE_PATH, {"duplicate"});
    EXPECT_NE(r.signal(), 0) << r.ending();
    EXPECT_EQ(r.out, "read 1 write 1\n");
    EXPECT_NE(r.err.find("(elem->fd != fd)"), std::string::npos) << r.err;
}

TEST(RtLoop, RaiseEndsALoopWaitingWithoutTimeout)
{
    tarn_test::ChildRun r = tarn_test::run_program(RT_PROBE_PATH, {"raise"});
    EXPECT_TRUE(r.exited(4)) << r.ending() << r.err;
    EXPECT_EQ(r.out, "waiting\n");
}

}  // namespace
