// Database open and close: refused opens leave the task closed and the cache free, several
// databases in one open and one by one, closing one of them, a full open over an open task,
// a user id used by two tasks, the recovery check skipped in mode c, and a close that rolls
// back an active transaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "ct/dio.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "task_int.h"
#include "trans_fixture.h"

namespace {

using crashtest::model;
using transtest::slurp;
using transtest::spit;
using transtest::tx_db;

// A second database "b" (files b.dat and b.key) beside tx in the same directory.
std::string write_second(const tx_db &db)
{
    dt_schema s = *crashtest::schema();
    static const dt_schema_file files[] = {{"b.dat", 'd', 0, 0}, {"b.key", 'k', 0, 0}};
    s.files = files;
    char err[256] = "";
    if (dt_dict_write_schema(db.path("b.dbd").c_str(), &s, err, sizeof err) != 0)
        return err;
    return "";
}

// Commits one planned transaction on the task's current database and returns the model.
model commit_one(uint32_t seed)
{
    model m;
    std::string why = crashtest::read_back(&m);
    EXPECT_EQ(why, "");
    std::vector<crashtest::op> ops = crashtest::plan(m, seed, 0);
    EXPECT_EQ(crashtest::run(ops, 0), 0);
    crashtest::apply(&m, ops);
    return m;
}

TEST(Open, RefusedOpensLeaveTheTaskClosedAndNoCache)
{
    ::setenv("DBUSERID", "tester", 1);
    struct refused {
        const char *names;
        const char *mode;
        int expected;
        bool no_lock_manager;   // the lock manager cannot be reached (no boot marker)
    } cases[] = {
        {"nodb", "o", DT_E_BAD_DATABASE, false},    // no dictionary
        {"tx", "y", DT_E_BAD_LOCK_VALUE, false},    // no such mode
        {"tx", "s", DT_E_SYSTEM, true},             // the login to the lock manager fails
        {"tx", "x", DT_E_SYSTEM, true},
        {"tx;nodb", "o", DT_E_BAD_DATABASE, false}, // the second of two fails
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(std::string(c.names) + " mode " + c.mode);
        tx_db db;
        ASSERT_EQ(db.create(), "");
        const char *marker = std::getenv("TARN_LOCK_MARKER_DIR");
        std::string kept = marker != nullptr ? marker : "";
        if (c.no_lock_manager)  // a directory that cannot be made: under a file
            ::setenv("TARN_LOCK_MARKER_DIR", db.path("tx.dbd/subsys").c_str(), 1);
        EXPECT_EQ(dt_open(c.names, c.mode, &db.task), c.expected);
        if (marker != nullptr)
            ::setenv("TARN_LOCK_MARKER_DIR", kept.c_str(), 1);
        else
            ::unsetenv("TARN_LOCK_MARKER_DIR");
        EXPECT_EQ(dt_iopen("tx", &db.task), DT_E_NOT_OPEN);
        EXPECT_EQ(db_global.db_count, 0);
        EXPECT_EQ(db_global.file_count, 0);
        // No cache is left behind: other sizes may be set before trying again.
        EXPECT_EQ(d_setpages(40, 4), 0);
        EXPECT_EQ(db.open("o"), 0);
    }
    ::unsetenv("DBUSERID");
}

TEST(Open, TwoDatabasesInOneOpenThenTheFirstClosed)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(write_second(db), "");
    ASSERT_EQ(dt_open("tx;b", "o", &db.task), 0);
    ASSERT_EQ(db_global.db_count, 2);
    ASSERT_EQ(dt_initialize(&db.task, 1), 0);
    model a = commit_one(1);  // database 0 is current
    crashtest::use_database(1);
    model b = commit_one(2);
    // One transaction over both databases.
    ASSERT_EQ(dt_trbegin("both", &db.task), 0);
    char data[256] = {};
    int32_t id = 900;
    std::memcpy(data + 2, &id, 4);
    ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 0), 0);
    ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 1), 0);
    ASSERT_EQ(dt_trend(&db.task), 0);
    a.items[900] = crashtest::item{0, ""};
    b.items[900] = crashtest::item{0, ""};

    ASSERT_EQ(dt_iclose(&db.task, 0), 0);
    EXPECT_EQ(db_global.db_count, 1);
    EXPECT_EQ(db_global.curr_db, 0);
    model got;
    crashtest::use_database(0);
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == b);
    // Still works after the cut: a transaction, then an incremental open of the first again.
    model b2 = commit_one(3);
    ASSERT_EQ(dt_iopen("tx", &db.task), 0);
    ASSERT_EQ(db_global.db_count, 2);
    crashtest::use_database(1);
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == a);
    crashtest::use_database(0);
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == b2);
    crashtest::use_database(0);
}

TEST(Open, IncrementalAndRepeatedOpens)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(write_second(db), "");
    EXPECT_EQ(dt_iopen("b", &db.task), DT_E_NOT_OPEN);
    ASSERT_EQ(db.open(), 0);
    ASSERT_EQ(dt_iopen("b", &db.task), 0);
    EXPECT_EQ(db_global.db_count, 2);
    // A failed incremental open keeps the databases open before it.
    EXPECT_EQ(dt_iopen("nodb", &db.task), DT_E_BAD_DATABASE);
    EXPECT_EQ(db_global.db_count, 2);
    ASSERT_EQ(dt_initialize(&db.task, 1), 0);
    model m = commit_one(4);
    // A full open closes what is open first.
    ASSERT_EQ(dt_open("b", "o", &db.task), 0);
    EXPECT_EQ(db_global.db_count, 1);
    model got;
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got.items.empty());
    ASSERT_EQ(dt_open("tx", "o", &db.task), 0);
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m);
    EXPECT_EQ(dt_close(&db.task), 0);
    EXPECT_EQ(dt_close(&db.task), 0);  // nothing open: 0
}

TEST(Open, SecondTaskWithTheSameUserIdIsRefused)
{
    tx_db one, two;
    ASSERT_EQ(one.create(), "");
    ASSERT_EQ(two.create(), "");
    ASSERT_EQ(one.open(), 0);
    EXPECT_EQ(two.open(), DT_E_USER_ID_IN_USE);
    ASSERT_EQ(dt_close(&one.task), 0);
    EXPECT_EQ(two.open(), 0);
}

TEST(Open, ModeCSkipsTheRecoveryCheckAndModeOReplays)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    commit_one(5);
    ASSERT_EQ(dt_close(&db.task), 0);
    const std::string data = slurp(db.path("tx.dat"));
    std::string page = data.substr(512, 512);
    page[510] = static_cast<char>(page[510] ^ 0x11);
    spit(db.path("nemba.log"), transtest::log_image({{512, "tx.dat"}}, 0, page));
    spit(db.path("nemba.taf"), transtest::taf_image({"nemba.log"}));
    ASSERT_EQ(db.open("c"), 0);
    EXPECT_EQ(slurp(db.path("tx.dat")), data);
    ASSERT_EQ(dt_close(&db.task), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(db.open("o"), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Auto-recovery of "), std::string::npos);
    EXPECT_NE(err.find("KQDBM0498I"), std::string::npos);
    EXPECT_EQ(slurp(db.path("tx.dat")).substr(512, 512), page);
}

// After an open in mode c that left a listed log alone, the task's next commit writes the
// log anew: the old listing must not survive it, or a later open would replay that new log's
// leftovers.
TEST(Open, CommitAfterModeCLeavesNoStaleListing)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    commit_one(7);
    ASSERT_EQ(dt_close(&db.task), 0);
    const std::string data = slurp(db.path("tx.dat"));
    spit(db.path("nemba.log"), transtest::log_image({{512, "tx.dat"}}, 0, data.substr(512, 512)));
    spit(db.path("nemba.taf"), transtest::taf_image({"nemba.log"}));
    ASSERT_EQ(db.open("c"), 0);
    model m = commit_one(8);
    std::string taf = slurp(db.path("nemba.taf"));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(taf[6 + 1028 * static_cast<size_t>(i) + 2], '\0') << "entry " << i;
    // A transaction that is thrown away after writing to the log, then an open in mode o.
    ASSERT_EQ(crashtest::run(crashtest::plan(m, 8, 1), 1, false), 0);
    ASSERT_EQ(dt_close(&db.task), 0);
    ASSERT_EQ(db.open("o"), 0);
    model got;
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m);
}

TEST(Open, CloseRollsBackAnActiveTransaction)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    model m = commit_one(6);
    model got;
    ASSERT_EQ(dt_trbegin("open", &db.task), 0);
    char data[256] = {};
    int32_t id = 4242;
    std::memcpy(data + 2, &id, 4);
    ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 0), 0);
    ASSERT_EQ(dt_close(&db.task), 0);
    ASSERT_EQ(db.open(), 0);
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m);
}

}  // namespace
