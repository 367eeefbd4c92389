// Transactions: the refusals of begin, commit and abort; random commits and aborts against a
// model (with a cache small enough that changed pages go to the overflow file, and with the
// overflow option off), reopening now and then; abort leaving the files as committed; a full
// activity file; and the overflow file's layout (one copy per page, areas, header, mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/dio.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "dio_int.h"
#include "overflow_int.h"
#include "taf_int.h"
#include "task_int.h"
#include "trans_fixture.h"
#include "case_name.h"

namespace {

using crashtest::model;
using transtest::tx_db;

// Next slot of the item data file (file 0) as page zero on disk gives it.
std::string slurp_file(const std::string &path)
{
    return transtest::slurp(path);
}

int32_t next_slot_on_disk(const tx_db &db)
{
    std::string f = transtest::slurp(db.path("tx.dat"));
    int32_t next = 0;
    if (f.size() >= 8)
        std::memcpy(&next, f.data() + 4, 4);
    return next;
}

TEST(TransCalls, RefusalsLeaveTheTaskAsItWas)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    // Without an open database.
    EXPECT_EQ(dt_trbegin("a", &db.task), DT_E_NOT_OPEN);
    EXPECT_EQ(dt_trend(&db.task), DT_E_NO_TRANSACTION);
    EXPECT_EQ(dt_trabort(&db.task), DT_E_NO_TRANSACTION);
    EXPECT_EQ(dt_settjfsize(1000, &db.task), DT_E_NOT_OPEN);
    EXPECT_EQ(dt_checkpoint(&db.task), DT_E_NOT_OPEN);
    ASSERT_EQ(db.open(), 0);
    struct refusal {
        const char *id;
        int expected;
    } cases[] = {{nullptr, DT_E_NO_TRANSACTION_ID}, {"", DT_E_NO_TRANSACTION_ID}};
    for (const refusal &c : cases) {
        EXPECT_EQ(dt_trbegin(c.id, &db.task), c.expected) << (c.id ? c.id : "null");
        EXPECT_EQ(dt_trend(&db.task), DT_E_NO_TRANSACTION);
    }
    EXPECT_EQ(dt_trend(&db.task), DT_E_NO_TRANSACTION);
    EXPECT_EQ(dt_trabort(&db.task), DT_E_NO_TRANSACTION);
    // A long id keeps its first 20 characters; a second begin is refused.
    ASSERT_EQ(dt_trbegin("abcdefghijklmnopqrstuvwxy", &db.task), 0);
    EXPECT_STREQ(db_global.trans_id, "abcdefghijklmnopqrst");
    EXPECT_EQ(dt_trbegin("again", &db.task), DT_E_IN_TRANSACTION);
    EXPECT_STREQ(db_global.trans_id, "abcdefghijklmnopqrst");
    EXPECT_EQ(dt_iopen("tx", &db.task), DT_E_IN_TRANSACTION);
    EXPECT_EQ(dt_trabort(&db.task), 0);
    EXPECT_EQ(dt_trabort(&db.task), DT_E_NO_TRANSACTION);
    // Under the read-only option nothing begins.
    dt_on_opt(DT_OPT_READ_ONLY, &db.task);
    EXPECT_EQ(dt_trbegin("ro", &db.task), DT_E_READ_ONLY);
    dt_off_opt(DT_OPT_READ_ONLY, &db.task);
    EXPECT_EQ(dt_settjfsize(1000, &db.task), 0);
}

struct config {
    const char *name;
    int pages;       // database pages of the cache
    bool overflow;   // option 0x2
    bool log_used;   // pages go to the overflow file (always with 0x2, else when the cache fills)
    int options = 0; // added to the defaults
    int files = 8;   // open-file limit
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const config &c)
{
    return os << c.name;
}

class TransModel : public ::testing::TestWithParam<config> {};

// Random transactions, each committed or aborted, against a model; the database is closed
// and opened again every few transactions, and read back after every one.
TEST_P(TransModel, CommitsHoldAndAbortsLeaveNothing)
{
    const config c = GetParam();
    ASSERT_EQ(d_setpages(c.pages, 2), 0);
    tx_db db;
    ASSERT_EQ(db.create(), "");
    if (!c.overflow)
        dt_off_opt(DT_OPT_OVERFLOW, &db.task);
    dt_on_opt(c.options, &db.task);
    ASSERT_EQ(db.open(), 0);
    ASSERT_EQ(dt_setfiles(c.files, &db.task), 0);
    model m;
    size_t log_size = 0;
    for (int t = 0; t < 24; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, 5, t);
        bool commit = t % 3 != 1;
        int32_t before = next_slot_on_disk(db);
        ASSERT_EQ(crashtest::run(ops, t, commit), 0) << "transaction " << t;
        log_size = std::max(log_size, transtest::slurp(db.path("nemba.log")).size());
        if (commit)
            crashtest::apply(&m, ops);
        else
            EXPECT_EQ(next_slot_on_disk(db), before) << "abort changed page zero";
        model got;
        ASSERT_EQ(crashtest::read_back(&got), "") << "transaction " << t;
        ASSERT_TRUE(got == m) << "transaction " << t << (commit ? " committed" : " aborted");
        if (t % 8 == 7) {
            ASSERT_EQ(dt_close(&db.task), 0);
            ASSERT_EQ(db.open(), 0);
            ASSERT_EQ(dt_setfiles(c.files, &db.task), 0);
        }
    }
    const size_t header = 6 + 1027 * 2;
    if (c.log_used)
        EXPECT_GT(log_size, header);
    else
        EXPECT_EQ(log_size, header);
}

INSTANTIATE_TEST_SUITE_P(Caches, TransModel,
                         ::testing::Values(config{"SmallCache", 8, true, true},
                                           config{"LargeCache", 300, true, true},
                                           config{"SmallCacheNoOverflow", 8, false, true},
                                           config{"LargeCacheNoOverflow", 300, false, false},
                                           config{"CloseAfterIOOneFile", 8, true, true,
                                                  DT_OPT_CLOSE_AFTER_IO | DT_OPT_SYNC, 1}),
                         tarn_test::CaseName());

// A commit through the overflow file needs a free activity-file entry and waits for one only
// a bounded time, before its commit point; without the overflow option it needs none.
TEST(TransCommit, FullActivityFileRefusesOnlyTheOverflowCommit)
{
    struct variant {
        bool overflow;
        int expected;
    } variants[] = {{true, DT_E_TAF_ACCESS}, {false, 0}};
    for (const variant &v : variants) {
        tx_db db;
        ASSERT_EQ(db.create(), "");
        if (!v.overflow)
            dt_off_opt(DT_OPT_OVERFLOW, &db.task);
        ASSERT_EQ(db.open(), 0);
        model m;
        std::vector<crashtest::op> first = crashtest::plan(m, 9, 0);
        ASSERT_EQ(crashtest::run(first, 0), 0);
        crashtest::apply(&m, first);
        // Another program's commits fill every entry.
        transtest::spit(db.path("nemba.taf"),
                        transtest::taf_image({"a.log", "b.log", "c.log", "d.log", "e.log"}));
        int saved_delay = taf_delay;
        taf_delay = 0;
        std::vector<crashtest::op> ops = crashtest::plan(m, 9, 1);
        ASSERT_EQ(dt_trbegin("full", &db.task), 0);
        for (const crashtest::op &o : ops)
            if (o.what == crashtest::op::create) {
                char data[256] = {};
                std::memcpy(data + 2, &o.id, 4);  // the id field's place in the data part
                ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 0), 0);
            }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(dt_trend(&db.task), v.expected) << "overflow " << v.overflow;
        std::string err = ::testing::internal::GetCapturedStderr();
        taf_delay = saved_delay;
        if (v.expected != 0) {
            EXPECT_NE(err.find("KQDBM0740E"), std::string::npos) << err;
            // Still in the transaction: the caller aborts, and nothing of it remains.
            EXPECT_STRNE(db_global.trans_id, "");
            ASSERT_EQ(dt_trabort(&db.task), 0);
        }
        size_t created = 0;
        for (const crashtest::op &o : ops)
            created += o.what == crashtest::op::create;
        model got;
        ASSERT_EQ(crashtest::read_back(&got), "");
        EXPECT_EQ(got.items.size(), m.items.size() + (v.expected == 0 ? created : 0));
        db.finish();
    }
}

// Closing every file of the task inside a transaction (a new open-file limit) closes the log
// and the activity file too; the transaction goes on and commits.
TEST(TransCommit, FilesClosedInsideATransaction)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    ASSERT_EQ(dt_trbegin("closeall", &db.task), 0);
    for (int32_t id = 1; id <= 40; id++) {
        char data[256] = {};
        std::memcpy(data + 2, &id, 4);  // the id field's place in the data part
        ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 0), 0);
        if (id % 10 == 0) {
            ASSERT_EQ(dio_flush(), 0);  // pages into the log
            ASSERT_EQ(dt_setfiles(1 + id % 3, &db.task), 0);
        }
    }
    ASSERT_EQ(dt_trend(&db.task), 0);
    ASSERT_EQ(dt_close(&db.task), 0);
    ASSERT_EQ(db.open(), 0);
    model got;
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_EQ(got.items.size(), 40u);
}

// A commit that fails before its commit point (here the log cannot be written) returns the
// failure with the transaction still active; the abort that follows leaves nothing of it.
TEST(TransCommit, FailureBeforeTheCommitPointLeavesTheTransactionActive)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    model m;
    std::vector<crashtest::op> first = crashtest::plan(m, 4, 0);
    ASSERT_EQ(crashtest::run(first, 0), 0);
    crashtest::apply(&m, first);
    const std::string data = slurp_file(db.path("tx.dat"));
    ASSERT_EQ(dt_trbegin("fails", &db.task), 0);
    for (int32_t id = 500; id < 520; id++) {
        char buf[256] = {};
        std::memcpy(buf + 2, &id, 4);  // the id field's place in the data part
        ASSERT_EQ(dt_fillnew(crashtest::kItem, buf, &db.task, 0), 0);
    }
    // The log is closed and a directory takes its place.
    ASSERT_EQ(dt_setfiles(8, &db.task), 0);
    ASSERT_EQ(::rename(db.path("nemba.log").c_str(), db.path("nemba.log.away").c_str()), 0);
    ASSERT_EQ(::mkdir(db.path("nemba.log").c_str(), 0700), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dt_trend(&db.task), DT_E_OPEN_FILE);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trend, dio_flush failed fails"), std::string::npos) << err;
    EXPECT_STREQ(db_global.trans_id, "fails");
    // What the file held stays as it was; new pages may have gone past its old end.
    EXPECT_EQ(slurp_file(db.path("tx.dat")).substr(0, data.size()), data);
    ASSERT_EQ(dt_trabort(&db.task), 0);
    model got;
    ASSERT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m);
    ASSERT_EQ(::rmdir(db.path("nemba.log").c_str()), 0);
}

// Overflow file layout during a transaction.
class Overflow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.create(), "");
        ASSERT_EQ(db.open(), 0);
        ASSERT_EQ(dt_trbegin("layout", &db.task), 0);
    }
    tx_db db;
};

// A page written to the log twice in a transaction keeps one copy.
TEST_F(Overflow, PageWrittenTwiceHasOneCopy)
{
    char data[256] = {};
    ASSERT_EQ(dt_fillnew(crashtest::kItem, data, &db.task, 0), 0);
    ASSERT_EQ(dio_flush(), 0);  // inside the transaction: to the log
    int32_t end = db_global.o_end, first = 0;
    ASSERT_EQ(o_search(0, 1, &first), 0);
    ASSERT_NE(first, 0);
    int32_t id = 7;
    std::memcpy(data + 2, &id, 4);
    ASSERT_EQ(dt_recwrite(data, &db.task, 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    int32_t second = 0;
    ASSERT_EQ(o_search(0, 1, &second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(db_global.o_end, end);
    ASSERT_EQ(dt_trend(&db.task), 0);
}

// A file's area: bitmap, index blocks and page zero, sized by its page count.
TEST_F(Overflow, AreaOfAFileFollowsItsPageCount)
{
    const int slots = db_global.files[0].slots;
    struct area_case {
        int32_t next;      // next slot of the data file
        int32_t pages;     // its page count
        int32_t area_len;  // bitmap + index blocks + 12
    } cases[] = {
        {1, 1, 4 + 1024 + 12},
        {2, 1, 4 + 1024 + 12},
        {2 + slots, 2, 4 + 1024 + 12},
        {2 + 256 * slots, 257, 4 + 2 * 1024 + 12},
        {2 + 32 * 256 * slots, 32 * 256 + 1, 8 + 33 * 1024 + 12},
    };
    for (const area_case &c : cases) {
        ASSERT_EQ(o_init(), 0);
        db_global.pgzero[0].next = c.next;  // as page zero would give it
        int32_t start = db_global.o_end;
        ASSERT_EQ(o_fileinit(0), 0);
        EXPECT_EQ(o_pages(0), c.pages) << "next slot " << c.next;
        EXPECT_EQ(db_global.o_recs[0].area, start);
        EXPECT_EQ(db_global.o_end - start, c.area_len) << "next slot " << c.next;
    }
    // A key file counts its nodes below the next node.
    ASSERT_EQ(o_init(), 0);
    db_global.pgzero[1].next = 40;
    ASSERT_EQ(o_fileinit(1), 0);
    EXPECT_EQ(o_pages(1), 39);
    db_global.pgzero[0].next = 0;
    db_global.pgzero[1].next = 0;
    ASSERT_EQ(dt_trabort(&db.task), 0);
}

// The log is the task's own: created 0600 in the working directory, its header naming every
// file without the working directory.
TEST_F(Overflow, LogHeaderNamesTheFilesAndIsPrivate)
{
    struct stat st;
    ASSERT_EQ(::stat(db.path("nemba.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string log = transtest::slurp(db.path("nemba.log"));
    ASSERT_GE(log.size(), 6u + 2 * 1027u);
    int16_t n, ps0, ps1;
    std::memcpy(&n, log.data(), 2);
    std::memcpy(&ps0, log.data() + 6, 2);
    std::memcpy(&ps1, log.data() + 6 + 1027, 2);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ps0, 512);
    EXPECT_EQ(ps1, 512);
    EXPECT_STREQ(log.data() + 8, "tx.dat");
    EXPECT_STREQ(log.data() + 8 + 1027, "tx.key");
    ASSERT_EQ(dt_trabort(&db.task), 0);
}

}  // namespace
