// Engine tasks and the API entry: defaults, database numbers, per-database current records,
// several tasks side by side, closing tasks, the options word and the cursor list.
#include <gtest/gtest.h>

#include <string>

#include "ct/dt.h"
#include "dict_support.h"
#include "error_int.h"
#include "list_int.h"
#include "task_int.h"
#include "test_env.h"
#include "trace_int.h"

namespace {

// Calls the task API and then looks straight at the engine's globals: db_global holds the live
// state of the active task, Nembatask points to that task, Orgtask to the built-in one, and
// Db_task_table lists the opened ones. Entering with another task's handle swaps that task's state
// into db_global. The fixture writes two dictionaries and resets the engine before and after each
// test, because the globals outlive a test. A test that loads them sets the working directory
// first. The cursor list test stands apart and needs no engine state.
struct Tasks : ::testing::Test {
    tarn_test::TempDir dir{"ct-task"};
    void SetUp() override
    {
        ct_test::reset_engine();
        for (const char *name : {"alpha", "beta"}) {
            dt_schema schema = ct_test::sample_schema(name);
            ASSERT_EQ(ct_test::write_dictionary(dir.file(std::string(name) + ".dbd"), schema), "");
        }
    }
    void TearDown() override { ct_test::reset_engine(); }
};

TEST_F(Tasks, FirstEntryMakesTheBuiltInTaskActiveWithDefaults)
{
    EXPECT_EQ(db_enter(DT_DB_TASK, nullptr), 0);
    EXPECT_EQ(db_glob_init, 1);
    // The built-in task's handle is the address of db_global itself.
    EXPECT_EQ(Nembatask, &db_global);
    EXPECT_EQ(Orgtask, &db_global);
    EXPECT_EQ(db_global.curr_db, -1);
    EXPECT_EQ(db_global.default_db, -1);
    // The value 3 is DT_OPT_OVERFLOW and DT_OPT_REUSE_SLOTS, both on by default.
    EXPECT_EQ(db_global.options, 3);
    EXPECT_EQ(db_global.ofile_limit, 8);
    EXPECT_EQ(db_global.ofile_last, 19);
    EXPECT_EQ(db_global.lock_sleep, 1);
    EXPECT_EQ(db_global.lock_wait, 10);
    EXPECT_EQ(db_global.lockmgr_used, 1);
    EXPECT_EQ(db_global.taf_fd, -1);
    EXPECT_EQ(db_global.tjf_fd, -1);
    EXPECT_EQ(db_global.tcf_fd, -1);
    EXPECT_EQ(db_global.taf_retry_ms, 10);
    EXPECT_EQ(db_global.taf_tries, 50);
}

TEST_F(Tasks, DatabaseNumbersResolveOrFail)
{
    testing::internal::CaptureStderr();
    // Nothing is loaded yet, so neither the default nor a plain number can resolve, and each
    // failed entry prints its own message.
    EXPECT_EQ(db_enter(DT_DB_DEFAULT, nullptr), DT_E_NOT_OPEN);
    EXPECT_EQ(db_enter(0, nullptr), DT_E_NOT_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0496E *** db_NEMBA database error -1 - database not opened\n"
              "KQDBM0496E *** db_NEMBA database error -1 - database not opened\n");

    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    ASSERT_EQ(ct_test::load("alpha;beta"), 0);
    struct Case {
        int db;
        int status;
        int current;  // current database afterwards (when status is 0)
    };
    // The rows run in order and build on each other: 1 makes the second database current, so the
    // default row after it proves a switch back to 0. With two databases loaded, 2 is the first
    // number out of range.
    const Case cases[] = {
        {DT_DB_TASK, 0, 0}, {1, 0, 1}, {DT_DB_DEFAULT, 0, 0}, {0, 0, 0},
        {2, DT_E_BAD_DATABASE, 0}, {-3, DT_E_BAD_DATABASE, 0}, {32767, DT_E_BAD_DATABASE, 0},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(db_enter(c.db, nullptr), c.status) << c.db;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(db_global.curr_db, c.current);
            // The row and scan pointers have to move together with the number, or code that goes
            // through them would still work on the previous database.
            EXPECT_EQ(db_global.curr_db_row, &db_global.dbs[c.current]);
            EXPECT_EQ(db_global.curr_scan, &db_global.scans[c.current]);
        } else {
            EXPECT_EQ(err, "KQDBM0497E *** db_NEMBA database error -4 - invalid database\n");
        }
    }
}

TEST_F(Tasks, EachDatabaseKeepsItsCurrentRecord)
{
    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    ASSERT_EQ(ct_test::load("alpha;beta"), 0);
    ASSERT_EQ(db_enter(0, nullptr), 0);
    EXPECT_EQ(db_global.curr_rec, 0x00000001u);  // alpha's system record
    // An arbitrary value, different from the one given to beta below, so that a mix-up between the
    // two would show.
    db_global.curr_rec = 0x00000105u;
    ASSERT_EQ(db_enter(1, nullptr), 0);
    EXPECT_EQ(db_global.curr_rec, 0x00000001u);  // beta's system record
    db_global.curr_rec = 0x00000209u;
    // Coming back must restore the value left here and not start again at the system record.
    ASSERT_EQ(db_enter(0, nullptr), 0);
    EXPECT_EQ(db_global.curr_rec, 0x00000105u);
    ASSERT_EQ(db_enter(1, nullptr), 0);
    EXPECT_EQ(db_global.curr_rec, 0x00000209u);
}

TEST_F(Tasks, TwoTasksKeepTheirStateApart)
{
    dt_task one = nullptr, two = nullptr;
    const int earlier = task_count;  // tasks that other tests of the process left
    ASSERT_EQ(dt_opentask(&one), 0);
    ASSERT_EQ(dt_opentask(&two), 0);
    ASSERT_EQ(task_count, earlier + 2);
    // New tasks are appended to the table in the order in which they were opened.
    EXPECT_EQ(Db_task_table[earlier], one);
    EXPECT_EQ(Db_task_table[earlier + 1], two);

    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), &one), 0);
    ASSERT_EQ(ct_test::load("alpha"), 0);
    ASSERT_EQ(dt_on_opt(DT_OPT_SYNC, &one), 0);
    // Written to the live state only. The later entry with &two has to save it in the record of
    // task one, or the check after the return to one fails.
    db_global.curr_rec = 0x00000033u;

    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), &two), 0);
    EXPECT_EQ(db_global.db_count, 0) << "a new task starts with nothing open";
    ASSERT_EQ(ct_test::load("beta;alpha"), 0);
    db_global.curr_rec = 0x00000044u;

    // Switching back brings in one's database, options and current record, and must save those of
    // two for the checks that follow.
    ASSERT_EQ(db_enter(DT_DB_DEFAULT, &one), 0);
    EXPECT_EQ(Nembatask, one);
    EXPECT_EQ(db_global.db_count, 1);
    EXPECT_STREQ(db_global.dbs[0].name, "alpha");
    EXPECT_EQ(db_global.options, 3 | DT_OPT_SYNC);
    EXPECT_EQ(db_global.curr_rec, 0x00000033u);

    ASSERT_EQ(db_enter(DT_DB_DEFAULT, &two), 0);
    EXPECT_EQ(db_global.db_count, 2);
    EXPECT_STREQ(db_global.dbs[0].name, "beta");
    // DT_OPT_SYNC was set for task one alone and must not leak into this one.
    EXPECT_EQ(db_global.options, 3);
    EXPECT_EQ(db_global.curr_rec, 0x00000044u);

    // Closing is refused while a database is open: judged by the live state of the active
    // task (its own record is stale) and by the record of any other task.
    testing::internal::CaptureStderr();
    // Task two is active with two databases open and task one is inactive with one, so these calls
    // cover both ways of judging.
    EXPECT_EQ(dt_closetask(&two), DT_E_NOT_CLOSED);
    EXPECT_EQ(dt_closetask(&one), DT_E_NOT_CLOSED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0276E *** db_NEMBA database error -48 - database not closed\n"
              "KQDBM0276E *** db_NEMBA database error -48 - database not closed\n");
    EXPECT_NE(two, nullptr);
    EXPECT_EQ(task_count, earlier + 2);
    EXPECT_EQ(db_global.db_count, 2) << "a refused close leaves the live task alone";

    // Unloading works on the active task, which is still two, and so clears the way for its close.
    ct_test::unload(-1);
    ASSERT_EQ(dt_closetask(&two), 0);
    EXPECT_EQ(two, nullptr);
    EXPECT_EQ(task_count, earlier + 1);
    EXPECT_EQ(Db_task_table[earlier], one);
    EXPECT_EQ(Nembatask, Orgtask) << "closing the active task makes the built-in one active";
    EXPECT_EQ(db_global.curr_db, -1);
    EXPECT_EQ(db_global.options, 3);

    // Task one has to be active while its database is unloaded. Entering the built-in task
    // afterwards means that one is closed while inactive, whereas two was closed while active.
    ASSERT_EQ(db_enter(DT_DB_TASK, &one), 0);
    ct_test::unload(-1);
    ASSERT_EQ(db_enter(DT_DB_TASK, nullptr), 0);
    ASSERT_EQ(dt_closetask(&one), 0);
    EXPECT_EQ(task_count, earlier);
    // Tasks left by other tests keep the table in use, so it is expected to be gone only when
    // there were none.
    if (earlier == 0) {
        EXPECT_EQ(Db_task_table, nullptr);
    }
}

TEST_F(Tasks, BadHandlesAreRefused)
{
    dt_task none = nullptr;
    dt_task builtin = Orgtask;
    int local = 0;
    // A non-null handle that dt_opentask never returned.
    dt_task stray = reinterpret_cast<dt_task>(&local);
    testing::internal::CaptureStderr();
    // A pointer to a null handle is an error, whereas a null pointer selects the built-in task.
    EXPECT_EQ(db_enter(DT_DB_TASK, &none), DT_E_NULL_POINTER);
    // Closing has no such default: a null pointer is refused, and so is the built-in task's own
    // handle.
    EXPECT_EQ(dt_closetask(nullptr), DT_E_NULL_POINTER);
    EXPECT_EQ(dt_closetask(&none), DT_E_NULL_POINTER);
    EXPECT_EQ(dt_closetask(&builtin), DT_E_NULL_POINTER);
    EXPECT_EQ(dt_closetask(&stray), DT_E_NULL_POINTER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0272E *** db_NEMBA database error -49 - invalid pointer\n"
              "KQDBM0275E *** db_NEMBA database error -49 - invalid pointer\n"
              "KQDBM0275E *** db_NEMBA database error -49 - invalid pointer\n"
              "KQDBM0275E *** db_NEMBA database error -49 - invalid pointer\n"
              "KQDBM0275E *** db_NEMBA database error -49 - invalid pointer\n");
    EXPECT_EQ(builtin, Orgtask);
}

TEST_F(Tasks, OptionBitsAndTheirSideEffects)
{
    ASSERT_EQ(dt_on_opt(DT_OPT_PAGE_TRACE | DT_OPT_READ_ONLY, nullptr), 0);
    EXPECT_EQ(trlog_flag, 1);
    EXPECT_EQ(db_global.options, 3 | DT_OPT_PAGE_TRACE | DT_OPT_READ_ONLY);
    // One call clears a bit set above and a default bit; the read-only bit has to survive it.
    ASSERT_EQ(dt_off_opt(DT_OPT_PAGE_TRACE | DT_OPT_REUSE_SLOTS, nullptr), 0);
    EXPECT_EQ(trlog_flag, 0);
    EXPECT_EQ(db_global.options, DT_OPT_OVERFLOW | DT_OPT_READ_ONLY);

    // Ignore case makes a country table (none before) in which a-z sort as A-Z.
    ASSERT_EQ(db_global.country, nullptr);
    ASSERT_EQ(dt_on_opt(DT_OPT_IGNORE_CASE, nullptr), 0);
    ASSERT_NE(db_global.country, nullptr);
    EXPECT_EQ(db_global.country_loaded, 1);
    EXPECT_EQ(db_global.country[(unsigned char)'a'].sort1, 'A');
    EXPECT_EQ(db_global.country[(unsigned char)'z'].sort1, 'Z');
    // Folding is entered on the lower-case side; the entry of A itself stays at 0.
    EXPECT_EQ(db_global.country[(unsigned char)'A'].sort1, 0);
    ASSERT_EQ(dt_off_opt(DT_OPT_IGNORE_CASE, nullptr), 0);
    // Switching the option off keeps the table and makes the letters sort as themselves.
    EXPECT_EQ(db_global.country[(unsigned char)'a'].sort1, 'a');
    EXPECT_EQ(db_global.country[(unsigned char)'m'].sort1, 'm');
}

TEST(CursorList, WalksAppendsPrependsAndFrees)
{
    ll_list list = {};
    EXPECT_FALSE(ll_access(&list));
    EXPECT_EQ(ll_first(&list), nullptr);
    EXPECT_EQ(ll_next(&list), nullptr);
    int a = 1, b = 2, c = 3;
    ASSERT_EQ(ll_append(&list, &b), 0);
    ASSERT_EQ(ll_append(&list, &c), 0);
    ASSERT_EQ(ll_prepend(&list, &a), 0);
    ASSERT_TRUE(ll_access(&list));
    std::string order;
    // With no current item ll_next starts at the first one, and it returns null after the last,
    // which ends the loop.
    for (void **item = ll_next(&list); item != nullptr; item = ll_next(&list)) {
        // The result points to the list's slot, which in turn holds the stored pointer, hence the
        // two dereferences.
        order += std::to_string(*static_cast<int *>(*item));
    }
    EXPECT_EQ(order, "123");
    // Restarts a walk that has run off the end; ll_next then continues from the first item.
    void **first = ll_first(&list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, &a);
    void **second = ll_next(&list);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, &b);
    // The items are locals of this test, so the list may release its nodes but not what they point
    // to.
    ll_free(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_FALSE(ll_access(&list));
}

}  // namespace
