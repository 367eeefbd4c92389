// Crash tests: a child program runs write transactions and is killed with SIGKILL just before
// one of its writes or syncs (every point of the commit: before the log is complete and
// synced, between the activity-file entry and the file writes, part way through the copy into
// the database files, and the transaction work in between). The database is then opened again
// (which replays a listed commit) and must hold every committed transaction in full and
// nothing of an uncommitted one; it must also take a further transaction. For the first
// replays the open itself is killed part way too, and the next open must replay again.
//
// With the journal on, the child works in the shared mode and the commit point is the commit
// entry in the journal: the open after the crash (under a lock manager started afresh, as
// after a restart of the machine) rolls the journal forward, and the database must hold the
// transaction in flight exactly when its commit entry reached the journal. One configuration
// gives the journal a tiny checkpoint limit, so that the kill points fall inside checkpoints
// and truncations too.
//
// CT_CRASH_STRIDE (default 1) and CT_CRASH_MAX (default 110 points per configuration) bound
// the points tried; CT_CRASH_SEED_OFFSET and CT_CRASH_TRANSACTIONS change the workload;
// CT_CHILD_STDERR keeps the child's standard error (for diagnosis). The same child also fails
// one system call instead (the IoFaults tests below). scripts/ct_crash_sweep.sh runs every
// point over more seeds and longer runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/open.h"
#include "ct/trans.h"
#include "child_run.h"
#include "fd_capture.h"
#include "journal_fixture.h"
#include "test_env.h"
#include "case_name.h"

namespace {

using crashtest::model;

struct child_result {
    int committed = 0;      // transactions the child saw committed
    bool killed = false;
    bool finished = false;  // ran every transaction and closed
    int exit_code = -1;     // when it exited
    long points = 0;        // points of the whole run (finished runs)
    bool fired = false;     // a failed call: it was made to fail,
    int fired_in = -2;      // in this transaction (-1 the open),
    int failed_status = 0;  // and the failing transaction (or open) returned this
};

long env_long(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atol(v) : fallback;
}

// Runs the child; action "kill" kills it at the point, "fail" fails the call there. With the
// journal on, the child has a lock manager of its own (and journal_limit, when not 0, as its
// checkpoint limit).
child_result run_child(const std::string &dir, uint32_t seed, int transactions, long kill_at,
                       int options, int pages, const char *action = "kill",
                       const char *kinds = "ws", long journal_limit = 0)
{
    child_result r;
    const std::string prog = tarn_test::binary_dir() + "/tests/ct_crash_child";
    // The child reports on descriptor 3, apart from whatever it writes to the other two.
    tarn_test::TempDir reports("crashrun");
    const std::string report_path = reports.file("report");
    tarn_test::TempDir table("crashlm");
    tarn_test::EnvList env;
    if (options & DT_OPT_JOURNAL) {
        env.push_back({"LOCKMGR", table.file("lockmgr")});
        if (journal_limit > 0)
            env.push_back({"CT_CRASH_JOURNAL_LIMIT", std::to_string(journal_limit)});
    }
    tarn_test::ChildRun run = tarn_test::run_program(
        prog,
        {dir, std::to_string(seed), std::to_string(transactions), std::to_string(kill_at),
         std::to_string(options), std::to_string(pages), action, kinds},
        {.env = env, .before = [&] {
            int fd = ::open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0 && fd != 3) {
                ::dup2(fd, 3);
                ::close(fd);
            }
        }});
    if (std::getenv("CT_CHILD_STDERR") != nullptr)
        std::fputs(run.err.c_str(), stderr);
    const std::string out = tarn_test::read_file(report_path);
    r.killed = run.signalled(SIGKILL);
    r.finished = run.exited(0);
    r.exit_code = run.exit_code();
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        if (line.rfind("points ", 0) == 0) {
            r.points = std::atol(line.c_str() + 7);
        } else if (line.rfind("fired ", 0) == 0) {
            r.fired = true;
            r.fired_in = std::atoi(line.c_str() + 6);
        } else if (line.rfind("failed ", 0) == 0) {
            int t = 0;
            std::sscanf(line.c_str() + 7, "%d %d", &t, &r.failed_status);
        } else if (!line.empty())
            r.committed = std::atoi(line.c_str()) + 1;
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    return r;
}

// Whether the activity file in dir lists a log.
bool taf_lists_log(const std::string &dir)
{
    FILE *f = std::fopen((dir + "/nemba.taf").c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char b[5146] = {};
    size_t got = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    for (int i = 0; i < 5; i++) {
        size_t at = 6 + 1028 * static_cast<size_t>(i) + 2;
        if (at < got && b[at] != 0)
            return true;
    }
    return false;
}

void quiet(int, const char *) {}

// Copies the database directory's files (a crashed state) into another directory.
void copy_state(const std::string &from, const std::string &to)
{
    for (const char *name :
         {"tx.dbd", "tx.dat", "tx.key", "nemba.taf", "nemba.log", "nemba.tjf", "nemba.tcf"}) {
        FILE *in = std::fopen((from + "/" + name).c_str(), "rb");
        if (in == nullptr)
            continue;
        FILE *out = std::fopen((to + "/" + name).c_str(), "wb");
        char buf[4096];
        size_t n;
        while (out != nullptr && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
            std::fwrite(buf, 1, n, out);
        if (out != nullptr)
            std::fclose(out);
        std::fclose(in);
    }
}

// Whether the journal in dir holds, within its length, the commit entry of the id.
bool journal_commits(const std::string &dir, uint32_t id)
{
    std::string why;
    for (const journaltest::parsed &e :
         journaltest::entries_of(tarn_test::read_file(dir + "/nemba.tjf"), &why))
        if (e.type == 4 && e.id == id)
            return true;
    return false;
}

// Opens the database after the crash and reads it back; then runs one more transaction. With
// the journal, in the shared mode under a lock manager started afresh.
std::string reopen_and_check(const std::string &dir, const std::vector<model> &states,
                             int committed, bool *was_next, bool journal = false)
{
    journaltest::fresh_table table;
    // The replay's progress lines are kept out of the test's output.
    tarn_test::FdCapture replay_out(1), replay_err(2);
    dt_task task = nullptr;
    if (dt_opentask(&task) != 0)
        return "task";
    dt_set_dberr(quiet, &task);
    std::string wdir = dir + "/";
    std::string why;
    model got;
    if (journal) {
        ::setenv("DBUSERID", "after", 1);
        dt_on_opt(DT_OPT_JOURNAL, &task);
    }
    int opened = dt_dbwdir(wdir.c_str(), &task);
    if (opened == 0)
        opened = dt_open(crashtest::kDbName, journal ? "s" : "o", &task);
    ::unsetenv("DBUSERID");
    if (opened != 0) {
        why = "reopen failed: " + std::to_string(db_status);
    } else {
        why = crashtest::read_back(&got);
    }
    if (why.empty()) {
        if (got == states[committed]) {
            *was_next = false;
        } else if (committed + 1 < static_cast<int>(states.size()) &&
                   got == states[committed + 1]) {
            *was_next = true;
        } else {
            why = "state after " + std::to_string(committed) +
                  " committed transactions is neither that one nor the next (" +
                  std::to_string(got.items.size()) + " items)";
        }
    }
    if (why.empty() && taf_lists_log(dir))
        why = "activity file still lists a log after the open";
    if (why.empty()) {
        std::vector<crashtest::op> more = crashtest::plan(got, 999, 77);
        int s = crashtest::run(more, 77);
        model after;
        crashtest::apply(&got, more);
        if (s != 0)
            why = "a transaction after the crash failed: " + std::to_string(s);
        else if (!(why = crashtest::read_back(&after)).empty() || !(after == got))
            why = why.empty() ? "the transaction after the crash did not hold" : why;
    }
    dt_close(&task);
    dt_closetask(&task);
    return why;
}

// The database after each planned transaction of a seed; states[0] is the empty one.
std::vector<model> planned_states(uint32_t seed, int transactions)
{
    std::vector<model> states(1);
    for (int t = 0; t < transactions; t++) {
        model next = states.back();
        crashtest::apply(&next, crashtest::plan(next, seed, t));
        states.push_back(next);
    }
    return states;
}

// A configuration's seed and transaction count, as the environment changes them.
void from_env(uint32_t *seed, int *transactions)
{
    *seed += static_cast<uint32_t>(env_long("CT_CRASH_SEED_OFFSET", 0));
    *transactions = static_cast<int>(env_long("CT_CRASH_TRANSACTIONS", *transactions));
}

struct crash_config {
    const char *name;
    int options;   // added to the defaults
    int pages;     // database pages of the cache
    uint32_t seed;
    int transactions;
    long journal_limit;   // with the journal: its checkpoint limit (0 the default)
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const crash_config &c)
{
    return os << c.name;
}

class CrashRecovery : public ::testing::TestWithParam<crash_config> {};

TEST_P(CrashRecovery, EveryCommittedTransactionSurvivesAKillAtAnyWrite)
{
    crash_config c = GetParam();
    from_env(&c.seed, &c.transactions);
    const std::vector<model> states = planned_states(c.seed, c.transactions);
    const bool journal = (c.options & DT_OPT_JOURNAL) != 0;
    auto child = [&](const std::string &dir, int transactions, long kill_at) {
        return run_child(dir, c.seed, transactions, kill_at, c.options, c.pages, "kill", "ws",
                         c.journal_limit);
    };

    // A run without a kill tells how many points there are.
    long points;
    {
        tarn_test::TempDir dir("crash");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result full = child(dir.path(), c.transactions, 0);
        ASSERT_TRUE(full.finished);
        ASSERT_EQ(full.committed, c.transactions);
        ASSERT_GT(full.points, 10);
        points = full.points;
        if (c.journal_limit > 0) {   // the base id moves at each truncation
            ASSERT_GT(journaltest::u32(tarn_test::read_file(dir.file("nemba.tjf")), 20), 0u)
                << "the run never checkpointed (journal length "
                << journaltest::u32(tarn_test::read_file(dir.file("nemba.tjf")), 8) << ")";
        }
        bool next = false;
        ASSERT_EQ(reopen_and_check(dir.path(), states, full.committed, &next, journal), "");
    }

    const long stride = env_long("CT_CRASH_STRIDE", 1);
    const long most = env_long("CT_CRASH_MAX", 110);
    long step = stride;
    if (points / step > most)
        step = (points + most - 1) / most;
    int tried = 0, replayed = 0, completed_by_kill_point = 0, lost_in_flight = 0;
    int replays_killed = 0;
    for (long k = 1; k <= points; k += step) {
        tarn_test::TempDir dir("crash");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result r = child(dir.path(), c.transactions, k);
        ASSERT_TRUE(r.killed) << "kill point " << k << " of " << points;
        // The commit point of the transaction in flight was passed: its log is listed, or
        // with the journal its commit entry is there (transaction t has journal id t + 1).
        bool listed = journal ? journal_commits(dir.path(), static_cast<uint32_t>(r.committed) + 1)
                              : taf_lists_log(dir.path());
        tarn_test::TempDir crashed("crash");
        if (listed)
            copy_state(dir.path(), crashed.path());
        bool next = false;
        std::string why = reopen_and_check(dir.path(), states, r.committed, &next, journal);
        ASSERT_EQ(why, "") << "kill point " << k << " of " << points << ", " << r.committed
                           << " committed, commit point passed: " << listed;
        tried++;
        if (listed) {
            replayed++;
            // The replay at open killed part way, a few times: the next open replays again.
            if (replayed <= 2)
                for (long j = 1; j <= 12; j++) {
                    tarn_test::TempDir again("crash");
                    copy_state(crashed.path(), again.path());
                    child_result o = child(again.path(), 0, j);
                    bool n2 = false;
                    ASSERT_EQ(reopen_and_check(again.path(), states, r.committed, &n2, journal),
                              "")
                        << "replay killed at " << j << " after kill point " << k;
                    EXPECT_TRUE(n2);
                    if (!o.killed)
                        break;  // the replay had fewer points
                    replays_killed++;
                }
        }
        if (next)
            completed_by_kill_point++;
        else if (r.committed < c.transactions)
            lost_in_flight++;
        // Past the commit point the open must complete the transaction; with the journal,
        // short of it nothing of the transaction may show.
        if (listed || journal) {
            EXPECT_EQ(next, listed) << "kill point " << k;
        }
    }
    // The points covered both sides of the commit point and the replay.
    EXPECT_GT(tried, 20);
    EXPECT_GT(replayed, 0);
    EXPECT_GT(completed_by_kill_point, 0);
    EXPECT_GT(lost_in_flight, 0);
    EXPECT_GT(replays_killed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CrashRecovery,
    ::testing::Values(crash_config{"SyncSmallCache", DT_OPT_SYNC, 8, 11, 3, 0},
                      crash_config{"NoSyncSmallCache", 0, 8, 23, 3, 0},
                      crash_config{"SyncLargeCache", DT_OPT_SYNC, 200, 37, 3, 0},
                      crash_config{"JournalSmallCache", DT_OPT_JOURNAL, 8, 41, 3, 0},
                      crash_config{"JournalCheckpoints", DT_OPT_JOURNAL | DT_OPT_SYNC, 8, 43, 8,
                                   1}),
    tarn_test::CaseName());

// I/O errors: one system call of the kinds watched fails with EIO, every point in turn. The
// failure must reach the caller as an engine error in the very transaction it fell in (a
// negative status, or the process stopped by the engine at or after the commit point), never
// as a success or an ordinary status; and the database, opened again, must hold every
// committed transaction and nothing of the failed one, unless its commit point had been
// passed (then the open completes it). It must also take a further transaction.
struct fault_config {
    const char *name;
    const char *kinds;  // w write, s sync, r read, o open
    int options;        // added to the defaults
    int pages;
    uint32_t seed;
    int transactions;
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const fault_config &c)
{
    return os << c.name;
}

class IoFaults : public ::testing::TestWithParam<fault_config> {};

TEST_P(IoFaults, EveryFailedCallIsReportedAndLosesNothing)
{
    fault_config c = GetParam();
    from_env(&c.seed, &c.transactions);
    const std::vector<model> states = planned_states(c.seed, c.transactions);
    long points;
    {
        tarn_test::TempDir dir("iofault");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result full =
            run_child(dir.path(), c.seed, c.transactions, 0, c.options, c.pages, "fail", c.kinds);
        ASSERT_TRUE(full.finished);
        ASSERT_GT(full.points, 5);
        points = full.points;
    }
    const long most = env_long("CT_CRASH_MAX", 110);
    const long step = points > most ? (points + most - 1) / most : 1;
    int reported = 0, stopped = 0, completed_at_open = 0;
    for (long k = 1; k <= points; k += step) {
        tarn_test::TempDir dir("iofault");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result r =
            run_child(dir.path(), c.seed, c.transactions, k, c.options, c.pages, "fail", c.kinds);
        const std::string where = "call " + std::to_string(k) + " of " + std::to_string(points);
        ASSERT_TRUE(r.fired) << where;
        ASSERT_FALSE(r.finished) << where << ": the failure went unnoticed";
        ASSERT_FALSE(r.killed) << where;
        EXPECT_EQ(r.committed, r.fired_in) << where << ": reported in another transaction";
        if (r.failed_status != 0) {
            EXPECT_LT(r.failed_status, 0) << where;
            EXPECT_EQ(r.exit_code, 6) << where;
            reported++;
        } else {
            EXPECT_EQ(r.exit_code, EXIT_FAILURE) << where << ": neither reported nor stopped";
            stopped++;
        }
        bool next = false;
        ASSERT_EQ(reopen_and_check(dir.path(), states, r.committed, &next), "") << where;
        if (next) {
            EXPECT_EQ(r.failed_status, 0) << where << ": a failed commit took effect";
            completed_at_open++;
        }
    }
    EXPECT_GT(reported, 0);
    if (std::string(c.kinds).find('w') != std::string::npos) {
        // Writes fail on both sides of the commit point.
        EXPECT_GT(stopped, 0);
        EXPECT_GT(completed_at_open, 0);
    }
}

// A failed write or sync during the replay at open stops the process before the open
// succeeds, and leaves the log listed: the next open replays it in full.
TEST(IoFaultsAtReplay, AFailedReplayIsReplayedAgain)
{
    const uint32_t seed = 11;
    const int transactions = 2;
    const std::vector<model> states = planned_states(seed, transactions);
    // A crashed state with a listed log: the first kill point past the last commit point.
    tarn_test::TempDir crashed("iofault");
    int committed = -1;
    for (long k = 1; committed < 0 && k < 400; k++) {
        tarn_test::TempDir dir("iofault");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result r = run_child(dir.path(), seed, transactions, k, DT_OPT_SYNC, 8);
        ASSERT_TRUE(r.killed);
        if (r.committed == transactions - 1 && taf_lists_log(dir.path())) {
            copy_state(dir.path(), crashed.path());
            committed = r.committed;
        }
    }
    ASSERT_GE(committed, 0);
    long points;
    {
        tarn_test::TempDir dir("iofault");
        copy_state(crashed.path(), dir.path());
        child_result full = run_child(dir.path(), seed, 0, 0, DT_OPT_SYNC, 8, "fail", "ws");
        ASSERT_TRUE(full.finished);
        points = full.points;
        ASSERT_GT(points, 2);
    }
    for (long k = 1; k <= points; k++) {
        tarn_test::TempDir dir("iofault");
        copy_state(crashed.path(), dir.path());
        child_result r = run_child(dir.path(), seed, 0, k, DT_OPT_SYNC, 8, "fail", "ws");
        ASSERT_TRUE(r.fired) << "call " << k;
        EXPECT_FALSE(r.finished) << "call " << k << ": the failure went unnoticed";
        EXPECT_TRUE(r.exit_code == EXIT_FAILURE || (r.exit_code == 4 && r.failed_status < 0))
            << "call " << k << ": exit " << r.exit_code;
        bool next = false;
        ASSERT_EQ(reopen_and_check(dir.path(), states, committed, &next), "") << "call " << k;
        EXPECT_TRUE(next) << "call " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, IoFaults,
                         ::testing::Values(fault_config{"WriteOrSync", "ws", DT_OPT_SYNC, 8, 11, 3},
                                           fault_config{"Read", "r", DT_OPT_SYNC, 8, 23, 8},
                                           fault_config{"OpenCloseAfterIo", "o",
                                                        DT_OPT_SYNC | DT_OPT_CLOSE_AFTER_IO, 8, 37,
                                                        2}),
                         tarn_test::CaseName());

}  // namespace
