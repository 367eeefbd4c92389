// The shared mode across processes: eight processes run thousands of short transactions on
// the same accounts, sets and keys, and afterwards the database agrees with every process's
// ledger (no lost update, no torn set, no deadlock: every process finishes); a process killed
// while it holds locks, or in the middle of its commit, or while it holds the lock table's
// mutex, is recovered by the others, which go on: its committed work is there and its
// uncommitted work is not.
//
// CT_LOCK_STRESS_TRANSACTIONS (default 250 per process) sets the stress run's length.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_run.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "lock_fixture.h"
#include "test_env.h"

namespace {

std::string child_program()
{
    return tarn_test::binary_dir() + "/tests/ct_lock_child";
}

int stress_transactions()
{
    const char *v = std::getenv("CT_LOCK_STRESS_TRANSACTIONS");
    return v != nullptr && *v != '\0' ? std::atoi(v) : 250;
}

// Checks the database (opened exclusively) against the ledger.
std::string check_database(const std::string &dir, const std::map<int, int> &committed,
                           int accounts)
{
    dt_task task = nullptr;
    std::string why;
    if (lockload::open_task(&task, dir, "checker", "o") != 0)
        why = "the check's open failed: " + std::to_string(db_status);
    else
        why = lockload::check(committed, accounts);
    lockload::close_task(&task);
    return why;
}

TEST(LockProcesses, EightProcessesKeepEveryLedger)
{
    const int procs = 8, accounts = 4, n = stress_transactions();
    locktest::shared_db db;
    ASSERT_EQ(db.create(accounts), "");
    std::vector<std::unique_ptr<tarn_test::RunningChild>> children;
    for (int p = 1; p <= procs; p++) {
        std::vector<std::string> args = {db.dir.path(), "user" + std::to_string(p), "stress",
                                         std::to_string(p), std::to_string(n),
                                         std::to_string(1000 + p), std::to_string(accounts)};
        children.push_back(std::make_unique<tarn_test::RunningChild>(child_program(), args));
        ASSERT_TRUE(children.back()->started());
    }
    std::map<int, int> committed;
    for (int p = 1; p <= procs; p++) {
        tarn_test::ChildRun run = children[static_cast<size_t>(p - 1)]->finish();
        ASSERT_TRUE(tarn_test::exited_with(run, 0)) << "process " << p;
        int done = -1, retries = -1;
        ASSERT_EQ(std::sscanf(run.out.c_str(), "committed %d retries %d", &done, &retries), 2)
            << run.out;
        EXPECT_GT(done, n / 2);
        committed[p] = done;
    }
    EXPECT_EQ(check_database(db.dir.path(), committed, accounts), "");
}

// What the killed process does when it dies, and what must hold afterwards.
struct killed_case {
    const char *name;
    std::vector<std::string> command;
    bool survivor_first;   // the survivor is logged in before the process dies
    bool commits;          // its transaction committed (its entry must be there)
    bool new_table;        // the lock table is gone after the death (a new start)
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const killed_case &c) { return os << c.name; }

// Whether the activity file in dir lists a log.
bool taf_lists_log(const std::string &dir)
{
    std::string taf = tarn_test::read_file(dir + "/nemba.taf");
    for (size_t i = 0; i < 5; i++) {
        size_t at = 6 + 1028 * i + 2;
        if (at < taf.size() && taf[at] != '\0')
            return true;
    }
    return false;
}

class LockKilledHolder : public ::testing::TestWithParam<killed_case> {};

TEST_P(LockKilledHolder, TheOthersRecoverItAndGoOn)
{
    const killed_case &c = GetParam();
    locktest::shared_db db;
    ASSERT_EQ(db.create(2), "");
    // Dead users are looked for every second of a wait.
    ::setenv("SMLM_DEADUSER_FACTOR", "10", 1);
    dt_task survivor = nullptr;
    if (c.survivor_first) {
        ASSERT_EQ(lockload::open_task(&survivor, db.dir.path(), "survivor"), 0);
    }
    {
        std::vector<std::string> args = {db.dir.path(), "victim"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        tarn_test::RunningChild child(child_program(), args);
        ASSERT_TRUE(child.started());
        if (c.command[0].rfind("hold-", 0) == 0 && c.command[0] != "hold-mutex") {
            ASSERT_TRUE(child.read_until("ready")) << child.out();
            ::kill(child.pid(), SIGKILL);
        }
        EXPECT_TRUE(tarn_test::killed_by(child.finish(), SIGKILL));
    }
    // Killed in its commit, its log is listed in the activity file.
    EXPECT_EQ(taf_lists_log(db.dir.path()), c.commits);
    if (c.new_table) {
        ::unlink(locktest::table_path().c_str());
        ::unlink((locktest::table_path() + ".lck").c_str());
    }
    if (!c.survivor_first) {
        ASSERT_EQ(lockload::open_task(&survivor, db.dir.path(), "survivor"), 0);
    }
    // The survivor reads and writes the accounts the dead process had locked; whoever
    // completed the dead process's commit took it out of the activity file.
    ASSERT_EQ(dt_timeout(10, &survivor), 0);
    std::string why;
    EXPECT_EQ(lockload::read_account(1, &why), 0);
    EXPECT_EQ(why, "");
    EXPECT_FALSE(taf_lists_log(db.dir.path()));
    EXPECT_EQ(lockload::add_entry(1, 1, 1, 'w'), 0);
    EXPECT_EQ(lockload::add_entry(2, 1, 2, 'i'), 0);
    lockload::close_task(&survivor);
    // A new process works beside what is left.
    tarn_test::ChildRun after = tarn_test::run_program(
        child_program(), {db.dir.path(), "later", "stress", "2", "20", "7", "2"});
    EXPECT_TRUE(tarn_test::exited_with(after, 0));
    int later = 0, retries = 0;
    std::sscanf(after.out.c_str(), "committed %d retries %d", &later, &retries);
    std::map<int, int> committed = {{1, 2}, {2, later}};
    if (c.commits)
        committed[99] = 1;
    EXPECT_EQ(check_database(db.dir.path(), committed, 2), "");
    ::unsetenv("SMLM_DEADUSER_FACTOR");
}

TEST(LockProcesses, AWaiterLetsTheMutexGoWhenTheTableChangesUnderIt)
{
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task a = nullptr;
    ASSERT_EQ(lockload::open_task(&a, db.dir.path(), "alice"), 0);
    ASSERT_EQ(dt_reclock(lockload::kAccount, "x", &a, 0), 0);
    tarn_test::RunningChild waiter(child_program(), {db.dir.path(), "bob", "lock-r", "10"});
    ASSERT_TRUE(waiter.read_until("asking")) << waiter.out();
    ::usleep(300000);
    locktest::table_image img;
    ASSERT_TRUE(img.read());
    int64_t version = img.header()->version, other = version + 1;
    int fd = ::open(locktest::table_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &other, sizeof other, 16), 8);
    // The waiter sees it at its next look, fails and lets the mutex go.
    ASSERT_TRUE(waiter.read_until("status")) << waiter.out();
    EXPECT_NE(waiter.out().find("status -901"), std::string::npos) << waiter.out();
    ASSERT_EQ(::pwrite(fd, &version, sizeof version, 16), 8);
    ::close(fd);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dt_recfree(lockload::kAccount, &a, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    waiter.finish();
    lockload::close_task(&a);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, LockKilledHolder,
    ::testing::Values(
        killed_case{"HoldingAnExclusiveLock", {"hold-x"}, true, false, false},
        killed_case{"InATransactionBeforeItsCommit", {"hold-tx", "1"}, true, false, false},
        killed_case{"InItsCommitWithAnotherUserLoggedIn", {"kill-commit", "1"}, true, true, false},
        killed_case{"InItsCommitAsTheLastUser", {"kill-commit", "1"}, false, true, false},
        killed_case{"InItsCommitBeforeANewStart", {"kill-commit", "1"}, false, true, true},
        killed_case{"HoldingTheTableMutex", {"hold-mutex"}, true, false, false},
        killed_case{"HoldingTheTableMutexAsTheLastUser", {"hold-mutex"}, false, false, false}),
    tarn_test::CaseName());

}  // namespace
