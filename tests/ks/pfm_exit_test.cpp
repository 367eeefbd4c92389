// Exits, on-exit handlers, cleanup records, assertion and panic, in real child processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "child_run.h"

using tarn_test::ChildRun;

TEST(PfmExit, HandlersRunOnceNewestFirstWithTheStatus)
{
    struct Case {
        const char *how;
        int status;
        const char *out;
    } cases[] = {
        {"exit2", 2, "handler B 2\nhandler A 2\n"},
        {"raise4", 4, "handler B 4\nhandler A 4\n"},
        // After main returns the exit hook runs them with 0.
        {"return", 0, "handler B 0\nhandler A 0\n"},
        // A handler that registers another: that one runs too, once.
        {"nested", 3, "handler C 3\nhandler late 3\nhandler B 3\nhandler A 3\n"},
        // pfm_exit on a worker thread ends only that thread.
        {"worker", 0, "worker ended 2\nhandler B 0\nhandler A 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {"exit", c.how});
        EXPECT_TRUE(run.exited(c.status)) << run.ending() << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
    }
}

TEST(PfmCleanup, RecordsUnwindInOrder)
{
    struct Case {
        const char *scenario;
        int status;
        const char *out;
    } cases[] = {
        // Each landing is one level above the count the record was armed with; with no
        // record left the raise exits with its status.
        {"cleanup-nested", 4,
         "armed count 1\ninner landed 4 count 2\nouter landed 4 count 1\n"
         "handler B 4\nhandler A 4\n"},
        // A signal's raise lands at the enable that leaves the last level; a reset carries on
        // with the count the record was armed with.
        {"cleanup-reset", 0,
         "posted\nlanded 4 count 1\nreset count 0\nreleased landings 1\n"
         "handler B 0\nhandler A 0\n"},
        {"cleanup-inhibit", 0, "start 0 count 0 -> 1\nreleased count 1\nenabled count 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {c.scenario});
        EXPECT_TRUE(run.exited(c.status)) << run.ending() << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
    }
}

TEST(PfmAssert, BrokenInvariantsAbortNamingTheirPlace)
{
    ChildRun assert_run = tarn_test::run_program(PFM_PROBE_PATH, {"assert"});
    ASSERT_EQ(assert_run.out.rfind("line ", 0), 0u) << assert_run.out;
    std::string line = assert_run.out.substr(5, assert_run.out.find('\n') - 5);

    struct Case {
        const char *scenario;
        std::string err;  // must appear in the standard error
        const char *out;
    } cases[] = {
        {"assert", "PFM_ASSERT:(1 + 1 == 3) failed: '", ""},
        {"assert", "pfm_probe.cpp':" + line + "\n", ""},
        {"panic", "***ABORT***  'lib/ks/some_unit':143\n", ""},
        {"enable-unmatched", "PFM_ASSERT:(inh_count >=0) failed: 'lib/ks/pfm':", ""},
        {"cleanup-release-outer",
         "PFM_ASSERT:(cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET) failed: "
         "'lib/ks/pfm':",
         "armed\n"},
        {"cleanup-arm-twice", "PFM_ASSERT:(cl_tmp != cl_rec) failed: 'lib/ks/pfm':", "armed\n"},
        {"safe-mode",
         "PFM_ASSERT:(!pfm_in_safe_mode() || pfm_is_safemode_signal(sig)) failed: "
         "'lib/ks/pfm':",
         "pipe accepted\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        ChildRun run = tarn_test::run_program(PFM_PROBE_PATH, {c.scenario});
        EXPECT_TRUE(run.signalled(SIGABRT)) << run.ending() << "\n" << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (std::string(c.scenario) != "assert") {
            EXPECT_EQ(run.out, c.out);
        }
    }
}
