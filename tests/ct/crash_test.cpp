// Crash tests: a child program runs write transactions and is killed with SIGKILL just before
// one of its writes or syncs (every point of the commit: before the log is complete and
// synced, between the activity-file entry and the file writes, part way through the copy into
// the database files, and the transaction work in between). The database is then opened again
// (which replays a listed commit) and must hold every committed transaction in full and
// nothing of an uncommitted one; it must also take a further transaction. For the first
// replays the open itself is killed part way too, and the next open must replay again.
//
// CT_CRASH_STRIDE (default 1) and CT_CRASH_MAX (default 110 points per configuration) bound
// the points tried; CT_CRASH_SEED_OFFSET and CT_CRASH_TRANSACTIONS change the workload.
// scripts/ct_crash_sweep.sh runs every point over more seeds and longer runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/open.h"
#include "ct/trans.h"
#include "test_env.h"

namespace {

using crashtest::model;

struct child_result {
    int committed = 0;      // transactions the child saw committed
    bool killed = false;
    bool finished = false;  // ran every transaction and closed
    long points = 0;        // write and sync points of the whole run (finished runs)
};

long env_long(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atol(v) : fallback;
}

child_result run_child(const std::string &dir, uint32_t seed, int transactions, long kill_at,
                       int options, int pages)
{
    child_result r;
    int fds[2];
    if (::pipe(fds) != 0)
        return r;
    const std::string prog = tarn_test::binary_dir() + "/tests/ct_crash_child";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);
        if (fds[0] != 3)
            ::close(fds[0]);
        if (fds[1] != 3)
            ::close(fds[1]);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        std::string s = std::to_string(seed), t = std::to_string(transactions),
                    k = std::to_string(kill_at), o = std::to_string(options),
                    p = std::to_string(pages);
        ::execl(prog.c_str(), prog.c_str(), dir.c_str(), s.c_str(), t.c_str(), k.c_str(),
                o.c_str(), p.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        if (line.rfind("points ", 0) == 0)
            r.points = std::atol(line.c_str() + 7);
        else if (!line.empty())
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
    for (const char *name : {"tx.dbd", "tx.dat", "tx.key", "nemba.taf", "nemba.log"}) {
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

// Opens the database after the crash and reads it back; then runs one more transaction.
std::string reopen_and_check(const std::string &dir, const std::vector<model> &states,
                             int committed, bool *was_next)
{
    // The replay's progress lines go to standard error: kept out of the test's output.
    std::fflush(stderr);
    int saved_err = ::dup(2);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::close(devnull);
    struct restore {
        int fd;
        ~restore()
        {
            std::fflush(stderr);
            ::dup2(fd, 2);
            ::close(fd);
        }
    } restore_err{saved_err};
    dt_task task = nullptr;
    if (dt_opentask(&task) != 0)
        return "task";
    dt_set_dberr(quiet, &task);
    std::string wdir = dir + "/";
    std::string why;
    model got;
    if (dt_dbwdir(wdir.c_str(), &task) != 0 || dt_open(crashtest::kDbName, "o", &task) != 0) {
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

struct crash_config {
    const char *name;
    int options;   // added to the defaults
    int pages;     // database pages of the cache
    uint32_t seed;
    int transactions;
};

class CrashRecovery : public ::testing::TestWithParam<crash_config> {};

TEST_P(CrashRecovery, EveryCommittedTransactionSurvivesAKillAtAnyWrite)
{
    crash_config c = GetParam();
    c.seed += static_cast<uint32_t>(env_long("CT_CRASH_SEED_OFFSET", 0));
    c.transactions = static_cast<int>(env_long("CT_CRASH_TRANSACTIONS", c.transactions));
    std::vector<model> states(1);
    for (int t = 0; t < c.transactions; t++) {
        model next = states.back();
        crashtest::apply(&next, crashtest::plan(next, c.seed, t));
        states.push_back(next);
    }

    // A run without a kill tells how many points there are.
    long points;
    {
        tarn_test::TempDir dir("crash");
        ASSERT_EQ(crashtest::create_database(dir.path()), "");
        child_result full = run_child(dir.path(), c.seed, c.transactions, 0, c.options, c.pages);
        ASSERT_TRUE(full.finished);
        ASSERT_EQ(full.committed, c.transactions);
        ASSERT_GT(full.points, 10);
        points = full.points;
        bool next = false;
        ASSERT_EQ(reopen_and_check(dir.path(), states, full.committed, &next), "");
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
        child_result r = run_child(dir.path(), c.seed, c.transactions, k, c.options, c.pages);
        ASSERT_TRUE(r.killed) << "kill point " << k << " of " << points;
        bool listed = taf_lists_log(dir.path());
        tarn_test::TempDir crashed("crash");
        if (listed)
            copy_state(dir.path(), crashed.path());
        bool next = false;
        std::string why = reopen_and_check(dir.path(), states, r.committed, &next);
        ASSERT_EQ(why, "") << "kill point " << k << " of " << points << ", " << r.committed
                           << " committed, log listed: " << listed;
        tried++;
        if (listed) {
            replayed++;
            // The replay at open killed part way, a few times: the next open replays again.
            if (replayed <= 2)
                for (long j = 1; j <= 12; j++) {
                    tarn_test::TempDir again("crash");
                    copy_state(crashed.path(), again.path());
                    child_result o = run_child(again.path(), c.seed, 0, j, c.options, c.pages);
                    bool n2 = false;
                    ASSERT_EQ(reopen_and_check(again.path(), states, r.committed, &n2), "")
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
        // A listed log means the commit point was passed: the open must complete it.
        if (listed) {
            EXPECT_TRUE(next) << "kill point " << k;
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
    ::testing::Values(crash_config{"SyncSmallCache", DT_OPT_SYNC, 8, 11, 3},
                      crash_config{"NoSyncSmallCache", 0, 8, 23, 3},
                      crash_config{"SyncLargeCache", DT_OPT_SYNC, 200, 37, 3}),
    [](const ::testing::TestParamInfo<crash_config> &info) { return info.param.name; });

}  // namespace
