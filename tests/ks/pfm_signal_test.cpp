// Signals turned into raises, in real child processes: interrupt, hang-up and terminate
// become exit status 4 only where the process is not inhibited; stops wait for the last
// inhibited level; a raise ends an interruptible select; a fork gets its own signal thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "child_run.h"

using tarn_test::ChildRun;

TEST(PfmSignal, QuitSignalWhileInhibitedExitsFourAtLastEnable)
{
    // Also when each signal is handled on a thread of its own (process type 4).
    for (const char *scenario : {"quit-inhibited", "quit-inhibited-thread-per-signal"}) {
        for (const char *sig : {"INT", "TERM", "HUP"}) {
            SCOPED_TRACE(std::string(scenario) + " " + sig);
            ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {scenario, sig});
            EXPECT_TRUE(run.exited(4)) << run.ending() << "\n" << run.err;
            // Nothing happened at the inner enable; the handlers saw status 4, newest first.
            EXPECT_EQ(run.out, "posted\ninner enable count 1\nhandler B 4\nhandler A 4\n");
        }
    }
}

TEST(PfmSignal, WhereTheRaiseIsTaken)
{
    struct Case {
        const char *scenario;
        const char *out;
    } cases[] = {
        // Ignored at start: stays ignored; hang-up still raises.
        {"quit-ignored", "interrupt ignored\nhandler B 4\nhandler A 4\n"},
        // A counted mutex defers the raise; its release does not take it, the next check does.
        {"quit-mutex", "held\nreleased\nhandler B 4\nhandler A 4\n"},
        // The interruptible select fails with EINTR and leaves the notify pipe empty; the raise
        // is taken when the caller leaves its level.
        {"select", "select -1 EINTR, channel empty\nhandler B 4\nhandler A 4\n"},
        // A fork through the thread library: the child takes its own raise, the parent goes on.
        {"fork", "handler B 4\nhandler A 4\nchild exit 4\nhandler B 0\nhandler A 0\n"},
        // A plain fork: the child's pfm_exit runs its handlers and ends without a signal thread.
        {"plain-fork", "handler B 3\nhandler A 3\nchild exit 3\nhandler B 0\nhandler A 0\n"},
        // A suspend-inhibited level does not hold raises off: the count query takes it.
        {"suspend-inhibit", "handler B 4\nhandler A 4\n"},
        // Start-up blocked the asynchronous set first (the crash signals stay deliverable).
        {"blocked-first", "blocked INT 1 TERM 1 USR1 1 SEGV 0\nhandler B 4\nhandler A 4\n"},
        // The raise goes to every thread; a worker without records that takes it ends alone.
        {"raise-threads", "worker ended 4\nhandler B 4\nhandler A 4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {c.scenario});
        EXPECT_EQ(run.out, c.out) << run.err;
        bool parent_returns = std::string(c.scenario).find("fork") != std::string::npos;
        EXPECT_TRUE(run.exited(parent_returns ? 0 : 4)) << run.ending() << "\n" << run.err;
    }
}

TEST(PfmSignal, StopWaitsForLastInhibitedLevel)
{
    tarn_test::RunningChild probe(PFM_PROBE_PATH, {"stop-deferred"});
    ASSERT_TRUE(probe.started());
    // The stop was dispatched while the level was held, and the probe still ran.
    ASSERT_TRUE(probe.read_until("deferred\n"));
    int status = 0;
    ASSERT_EQ(waitpid(probe.pid(), &status, WUNTRACED), probe.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(probe.out(), "deferred\n");  // stopped inside pfm_enable, before "resumed"
    kill(probe.pid(), SIGCONT);
    ChildRun run = probe.finish();
    EXPECT_TRUE(run.exited(0)) << run.ending() << "\n" << run.err;
    EXPECT_EQ(run.out, "deferred\nresumed\n");
}

TEST(PfmSignal, SignalsWithoutLibraryHandlerActAsWithoutTheLibrary)
{
    // A handler installed around the library runs; a default action still ends the process
    // (and no on-exit handler runs, as without the library).
    ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {"default-actions"});
    EXPECT_TRUE(run.signalled(SIGUSR1)) << run.ending() << "\n" << run.err;
    EXPECT_EQ(run.out, "host handler ran off the main thread\n");

    // Inside a foreign process the host's handler is honoured and pfm_exit returns to it.
    ChildRun foreign = tarn_test::run_program(PFM_PROBE_PATH, {"foreign"});
    EXPECT_TRUE(foreign.exited(0)) << foreign.ending() << "\n" << foreign.err;
    EXPECT_EQ(foreign.out, "host handler ran\nhandler B 2\nhandler A 2\npfm_exit returned\n");
}
