// The lock client at the engine's interface, with tasks of one process as the lock
// manager's users: the exclusive modes do no locking; the mode changes of an item; requests
// merged per file; frees that go back to read; dt_freeall leaving exclusive locks; a lock
// not granted in time (status 5, message 656, what the call got given back); the record
// lock bit; a second opener in mode x; one database opened twice; and every failed open
// after the login leaving nothing in the lock table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>

#include "child_run.h"
#include "ct/io_seam.h"
#include "ct/key.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/trans.h"
#include "lock_client_int.h"
#include "lock_fixture.h"
#include "task_int.h"
#include "trans_fixture.h"

namespace {

using lockload::kAccount;
using lockload::kAccountId;
using lockload::kEntry;
using lockload::kHolds;
using locktest::table_image;

// Task file indexes of the workload's files.
enum { ACCT = 0, KEY = 1, ENTRY = 2 };

// The active task's lock request: "file:type" per entry, by task file index.
std::string lock_request()
{
    std::string out;
    lm_packet *p = db_global.lm_req;
    for (int i = 0; i < p->count; i++) {
        lm_lock_entry e = lm_lock_entries(p)[i];
        for (int f = 0; f < db_global.file_count; f++)
            if (db_global.lm_ids[f] == e.file)
                out += (out.empty() ? "" : " ") + std::to_string(f) + ":" +
                       static_cast<char>(e.type);
    }
    return out;
}

std::string free_request()
{
    std::string out;
    lm_packet *p = db_global.lm_free;
    for (int i = 0; i < p->count; i++)
        for (int f = 0; f < db_global.file_count; f++)
            if (db_global.lm_ids[f] == lm_free_entries(p)[i])
                out += (out.empty() ? "" : " ") + std::to_string(f);
    return out;
}

// The lock manager's state of one of the active task's files.
char table_state(int file)
{
    set_shm_globals(db_global.lockmap_addr);
    return static_cast<char>(filetab[db_global.lm_ids[file]].state);
}

char record_mode(int record, dt_task *task)
{
    char mode = '?';
    EXPECT_EQ(dt_reclstat(record, &mode, task, 0), 0);
    return mode;
}

// A second database "m2" beside the workload's, of the same schema and files of its own
// (empty: they are only opened).
std::string write_second(const locktest::shared_db &db)
{
    dt_schema s = *lockload::schema();
    static const dt_schema_file files[] = {{"m2.acct", 'd', DT_SCHEMA_ALIGNED, 0},
                                           {"m2.key", 'k', 0, 0},
                                           {"m2.entry", 'd', DT_SCHEMA_ALIGNED, 0}};
    s.files = files;
    char err[256] = "";
    if (dt_dict_write_schema(db.path("m2.dbd").c_str(), &s, err, sizeof err) != 0)
        return err;
    for (const char *f : {"m2.acct", "m2.key", "m2.entry"})
        transtest::spit(db.path(f), "");
    return "";
}

struct open_db {
    locktest::shared_db db;
    dt_task task = nullptr;
    explicit open_db(const char *mode = "s")
    {
        EXPECT_EQ(db.create(), "");
        EXPECT_EQ(lockload::open_task(&task, db.dir.path(), "alice", mode), 0);
    }
    ~open_db() { lockload::close_task(&task); }
};

TEST(LockClient, ExclusiveModesDoNoLocking)
{
    for (const char *mode : {"o", "x"}) {
        SCOPED_TRACE(mode);
        open_db o(mode);
        dt_task *t = &o.task;
        EXPECT_EQ(dt_reclock(kAccount, "?", t, 0), 0);   // not even checked
        dt_lock_item items[] = {{kAccount, 'w'}, {99, 'z'}};
        EXPECT_EQ(dt_lock(2, items, t, 0), 0);
        EXPECT_EQ(dt_recfree(kAccount, t, 0), 0);
        EXPECT_EQ(dt_freeall(t), 0);
        EXPECT_EQ(dt_timeout(3, t), 0);
        EXPECT_EQ(record_mode(kAccount, t), 'f');
        char mode_out = '?';
        EXPECT_EQ(dt_setlstat(kHolds, &mode_out, t, 0), 0);
        EXPECT_EQ(mode_out, 'f');
        EXPECT_EQ(dt_keylstat(kAccountId, &mode_out, t, 0), 0);
        EXPECT_EQ(mode_out, 'f');
    }
}

TEST(LockClient, ModeChangesOfAnItem)
{
    struct change {
        bool in_transaction;
        char before;      // lock taken first, '-' none
        char requested;
        int status;
        char after;
    } cases[] = {
        {false, '-', 'i', DT_E_UPDATE_OUTSIDE, 'f'}, {true, '-', 'i', 0, 'i'},
        {true, 'r', 'i', 0, 'i'},                    {true, 'w', 'i', DT_E_ALREADY_LOCKED, 'w'},
        {false, '-', 'k', DT_E_UPDATE_OUTSIDE, 'f'}, {true, '-', 'k', DT_E_UNLOCKED_ACCESS, 'f'},
        {true, 'r', 'k', 0, 'r'},                    {true, 'x', 'k', 0, 'x'},
        {false, '-', 'r', 0, 'r'},                   {false, 'r', 'r', DT_E_ALREADY_LOCKED, 'r'},
        {false, '-', 'w', DT_E_UPDATE_OUTSIDE, 'f'}, {true, 'r', 'w', 0, 'w'},
        {true, 'x', 'w', DT_E_ALREADY_LOCKED, 'x'},  {false, 'r', 'x', 0, 'x'},
        {false, 'x', 'x', DT_E_ALREADY_LOCKED, 'x'}, {false, '-', 'q', DT_E_BAD_LOCK_VALUE, 'f'},
    };
    open_db o;
    locktest::quiet(&o.task);
    for (const change &c : cases) {
        SCOPED_TRACE(std::string(c.in_transaction ? "in" : "outside") + " a transaction, " +
                     c.before + " then " + c.requested);
        if (c.in_transaction) {
            ASSERT_EQ(dt_trbegin("t", &o.task), 0);
        }
        if (c.before != '-') {
            char first[2] = {c.before, 0};
            ASSERT_EQ(dt_reclock(kAccount, first, &o.task, 0), 0);
        }
        char mode[2] = {c.requested, 0};
        EXPECT_EQ(dt_reclock(kAccount, mode, &o.task, 0), c.status);
        EXPECT_EQ(record_mode(kAccount, &o.task), c.after);
        if (c.in_transaction) {
            ASSERT_EQ(dt_trabort(&o.task), 0);
        }
        ASSERT_EQ(dt_freeall(&o.task), 0);
        if (record_mode(kAccount, &o.task) == 'x') {
            ASSERT_EQ(dt_recfree(kAccount, &o.task, 0), 0);
        }
        ASSERT_EQ(record_mode(kAccount, &o.task), 'f');
    }
    // Item numbers out of range.
    EXPECT_EQ(dt_reclock(9999, "r", &o.task, 0), DT_E_BAD_NUMBER);
    EXPECT_EQ(dt_reclock(10099, "r", &o.task, 0), DT_E_BAD_RECORD);
    EXPECT_EQ(dt_setlock(20099, "r", &o.task, 0), DT_E_BAD_SET);
    dt_lock_item key = {30099, 'r'};
    EXPECT_EQ(dt_lock(1, &key, &o.task, 0), DT_E_BAD_FIELD);
    EXPECT_EQ(dt_keylock(1001, "r", &o.task, 0), DT_E_NOT_A_KEY);
}

TEST(LockClient, RequestsAreMergedPerFile)
{
    open_db o;
    // A set read and a type of it exclusive in one call: one entry per file, the exclusive
    // one in place of the read one.
    dt_lock_item items[] = {{kHolds, 'r'}, {kEntry, 'x'}};
    ASSERT_EQ(dt_lock(2, items, &o.task, 0), 0);
    EXPECT_EQ(lock_request(), "0:r 2:x");
    ASSERT_EQ(dt_freeall(&o.task), 0);
    ASSERT_EQ(dt_recfree(kEntry, &o.task, 0), 0);
    // A read lock on files the task write-locks already asks for nothing.
    ASSERT_EQ(dt_trbegin("t", &o.task), 0);
    ASSERT_EQ(dt_reclock(kAccount, "w", &o.task, 0), 0);
    EXPECT_EQ(lock_request(), "0:w 1:w");
    ASSERT_EQ(dt_keylock(kAccountId, "r", &o.task, 0), 0);
    EXPECT_EQ(lock_request(), "");
    char mode = '?';
    EXPECT_EQ(dt_keylstat(kAccountId, &mode, &o.task, 0), 0);
    EXPECT_EQ(mode, 'r');
    ASSERT_EQ(dt_trabort(&o.task), 0);
    EXPECT_EQ(table_state(ACCT), 'f');
}

TEST(LockClient, FreeingAnExclusiveLockGoesBackToRead)
{
    open_db o;
    ASSERT_EQ(dt_reclock(kAccount, "r", &o.task, 0), 0);
    ASSERT_EQ(dt_setlock(kHolds, "x", &o.task, 0), 0);
    EXPECT_EQ(table_state(ACCT), 'x');
    ASSERT_EQ(dt_setfree(kHolds, &o.task, 0), 0);
    // The account file is still read by the record type; the entry file is given up.
    EXPECT_EQ(lock_request(), "0:r");
    EXPECT_EQ(free_request(), "2");
    EXPECT_EQ(table_state(ACCT), 'r');
    EXPECT_EQ(table_state(ENTRY), 'f');
    EXPECT_TRUE(lmc_holds_any(ACCT));
    EXPECT_EQ(dt_setfree(kHolds, &o.task, 0), DT_E_UNLOCKED_ACCESS);
}

TEST(LockClient, FreeAllLeavesExclusiveLocks)
{
    open_db o;
    ASSERT_EQ(dt_reclock(kEntry, "x", &o.task, 0), 0);
    ASSERT_EQ(dt_reclock(kAccount, "r", &o.task, 0), 0);
    ASSERT_EQ(dt_trbegin("t", &o.task), 0);
    EXPECT_EQ(dt_freeall(&o.task), DT_E_FREE_IN_TRANSACTION);
    EXPECT_EQ(dt_recfree(kAccount, &o.task, 0), DT_E_FREE_IN_TRANSACTION);
    ASSERT_EQ(dt_trabort(&o.task), 0);
    // The abort freed the read lock already; the exclusive one stays through both.
    EXPECT_EQ(record_mode(kAccount, &o.task), 'f');
    ASSERT_EQ(dt_reclock(kAccount, "r", &o.task, 0), 0);
    ASSERT_EQ(dt_freeall(&o.task), 0);
    EXPECT_EQ(record_mode(kAccount, &o.task), 'f');
    EXPECT_EQ(record_mode(kEntry, &o.task), 'x');
    EXPECT_TRUE(lmc_holds_excl(ENTRY));
    EXPECT_EQ(table_state(ENTRY), 'x');
    EXPECT_EQ(table_state(ACCT), 'f');
    // Kept past a close it would stay in the lock table: freed first.
    EXPECT_EQ(dt_recfree(kEntry, &o.task, 0), 0);
    EXPECT_EQ(table_state(ENTRY), 'f');
}

TEST(LockClient, ALockNotGrantedInTimeIsStatusFiveAndNothingIsKept)
{
    locktest::two_users users;
    ASSERT_EQ(users.open(), "");
    dt_task &a = users.a, &b = users.b;
    ASSERT_EQ(dt_keylock(kAccountId, "x", &a, 0), 0);
    ASSERT_EQ(dt_timeout(1, &b), 0);
    // Bob gets the account file, then waits for the key file that Alice holds.
    ::testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dt_reclock(kAccount, "r", &b, 0), DT_NOT_GRANTED);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_NE(err.find("KQDBM0656E"), std::string::npos) << err;
    EXPECT_NE(err.find("timed out waiting for lock."), std::string::npos) << err;
    EXPECT_EQ(record_mode(kAccount, &b), 'f');
    EXPECT_FALSE(lmc_holds_any(ACCT));
    EXPECT_EQ(table_state(ACCT), 'f');   // given back
    EXPECT_EQ(table_state(KEY), 'x');
    ASSERT_EQ(dt_keyfree(kAccountId, &a, 0), 0);
    EXPECT_EQ(dt_reclock(kAccount, "r", &b, 0), 0);
}

TEST(LockClient, ACommitTakesItsIntentLocksUpToWriteLocks)
{
    locktest::two_users users;
    ASSERT_EQ(users.open(), "");
    dt_task &a = users.a, &b = users.b;
    int account = 1;
    lockload::account_data d;
    ASSERT_EQ(dt_trbegin("t", &a), 0);
    ASSERT_EQ(dt_reclock(kAccount, "i", &a, 0), 0);
    ASSERT_EQ(dt_keyfind(kAccountId, &account, &a, 0), 0);
    ASSERT_EQ(dt_recread(&d, &a, 0), 0);
    d.count = 42;
    ASSERT_EQ(dt_recwrite(&d, &a, 0), 0);
    // Others still read (the old value) while the intent holder works.
    ASSERT_EQ(dt_reclock(kAccount, "r", &b, 0), 0);
    ASSERT_EQ(dt_keyfind(kAccountId, &account, &b, 0), 0);
    ASSERT_EQ(dt_recread(&d, &b, 0), 0);
    EXPECT_EQ(d.count, 0);
    // The commit waits for the readers to leave; not granted in time, the transaction
    // stays active.
    ASSERT_EQ(dt_timeout(1, &a), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dt_trend(&a), DT_NOT_GRANTED);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dt_trbegin("again", &a), DT_E_IN_TRANSACTION);
    ASSERT_EQ(dt_recfree(kAccount, &b, 0), 0);
    EXPECT_EQ(dt_trend(&a), 0);
    EXPECT_EQ(record_mode(kAccount, &a), 'f');
    ASSERT_EQ(dt_reclock(kAccount, "r", &b, 0), 0);
    ASSERT_EQ(dt_keyfind(kAccountId, &account, &b, 0), 0);
    ASSERT_EQ(dt_recread(&d, &b, 0), 0);
    EXPECT_EQ(d.count, 42);
}

TEST(LockClient, KeptLocksStayAsReadLocksAfterTheTransaction)
{
    open_db o;
    ASSERT_EQ(dt_trbegin("t", &o.task), 0);
    ASSERT_EQ(dt_reclock(kAccount, "w", &o.task, 0), 0);
    ASSERT_EQ(dt_reclock(kEntry, "w", &o.task, 0), 0);
    ASSERT_EQ(dt_reclock(kAccount, "k", &o.task, 0), 0);
    ASSERT_EQ(dt_trend(&o.task), 0);
    EXPECT_EQ(record_mode(kAccount, &o.task), 'r');
    EXPECT_EQ(record_mode(kEntry, &o.task), 'f');
    EXPECT_EQ(table_state(ACCT), 'r');
    EXPECT_EQ(table_state(KEY), 'r');
    EXPECT_EQ(table_state(ENTRY), 'f');
    EXPECT_EQ(dt_recfree(kAccount, &o.task, 0), 0);
    EXPECT_EQ(table_state(ACCT), 'f');
}

int g_writes = 0;
int count_writes(dt_io_call *call, void *)
{
    if (call->kind == DT_IO_WRITE)
        g_writes++;
    return 0;
}

TEST(LockClient, ABusyLockManagerIsAskedAgainWithinTheTimeOut)
{
    // A table with room for two queued requests: a waiting process takes both.
    ::unlink(locktest::table_path().c_str());
    shm_set_capacities(8, 16, 2);
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task a = nullptr, b = nullptr;
    ASSERT_EQ(lockload::open_task(&a, db.dir.path(), "alice"), 0);
    shm_set_capacities(SHM_DEFAULT_CAP, SHM_DEFAULT_CAP, SHM_DEFAULT_CAP);
    ASSERT_EQ(dt_reclock(kAccount, "x", &a, 0), 0);
    tarn_test::RunningChild waiter(tarn_test::binary_dir() + "/tests/ct_lock_child",
                                   {db.dir.path(), "carol", "lock-r", "10"});
    ASSERT_TRUE(waiter.read_until("asking")) << waiter.out();
    table_image img;
    for (int i = 0; i < 200 && (!img.read() || img.header()->free_head != -1); i++)
        ::usleep(10000);
    ASSERT_EQ(img.header()->free_head, -1);
    ASSERT_EQ(lockload::open_task(&b, db.dir.path(), "bob"), 0);
    ASSERT_EQ(dt_timeout(1, &b), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dt_reclock(kEntry, "r", &b, 0), DT_NOT_GRANTED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    ASSERT_EQ(dt_recfree(kAccount, &a, 0), 0);
    ASSERT_TRUE(waiter.read_until("status")) << waiter.out();
    EXPECT_NE(waiter.out().find("status 0"), std::string::npos) << waiter.out();
    EXPECT_EQ(dt_reclock(kEntry, "r", &b, 0), 0);
    waiter.finish();
    lockload::close_task(&a);
    lockload::close_task(&b);
    ::unlink(locktest::table_path().c_str());
}

TEST(LockClient, KeyItemsAreNumberedWithinTheirDatabase)
{
    open_db o;
    ASSERT_EQ(write_second(o.db), "");
    ASSERT_EQ(dt_iopen("m2", &o.task), 0);
    // The account id is field 0 of its database in both: one item each.
    ASSERT_EQ(dt_keylock(kAccountId, "r", &o.task, 1), 0);
    char mode = '?';
    EXPECT_EQ(dt_keylstat(kAccountId, &mode, &o.task, 1), 0);
    EXPECT_EQ(mode, 'r');
    EXPECT_EQ(dt_keylstat(kAccountId, &mode, &o.task, 0), 0);
    EXPECT_EQ(mode, 'f');
    EXPECT_EQ(lock_request(), "4:r");   // the second database's key file
    dt_lock_item item = {30000, 'x'};
    EXPECT_EQ(dt_lock(1, &item, &o.task, 0), 0);
    EXPECT_EQ(lock_request(), "1:x");
    EXPECT_EQ(dt_keyfree(kAccountId, &o.task, 1), 0);
    EXPECT_EQ(dt_keyfree(kAccountId, &o.task, 0), 0);
}

TEST(LockClient, RecordLockBit)
{
    locktest::two_users users;
    ASSERT_EQ(users.open(), "");
    dt_task &a = users.a, &b = users.b;
    int account = 1;
    for (dt_task *t : {&a, &b}) {
        ASSERT_EQ(dt_reclock(kAccount, "r", t, 0), 0);
        ASSERT_EQ(dt_keyfind(kAccountId, &account, t, 0), 0);
    }
    EXPECT_EQ(dt_rlbtst(&a, 0), DT_LOCKBIT_CLEAR);
    EXPECT_EQ(dt_rlbset(&a, 0), 0);
    // Set already: 8, and nothing is written.
    g_writes = 0;
    dt_set_io_hook(count_writes, nullptr);
    EXPECT_EQ(dt_rlbset(&a, 0), DT_LOCKBIT_SET);
    dt_set_io_hook(nullptr, nullptr);
    EXPECT_EQ(g_writes, 0);
    EXPECT_EQ(table_state(ACCT), 'r');   // the short R lock went back to read
    // The other user sees it and clears it.
    EXPECT_EQ(dt_rlbtst(&b, 0), DT_LOCKBIT_SET);
    EXPECT_EQ(dt_rlbclr(&b, 0), 0);
    EXPECT_EQ(rlb_status, DT_LOCKBIT_CLEAR);
    EXPECT_EQ(dt_rlbtst(&a, 0), DT_LOCKBIT_CLEAR);
    // Inside a transaction the bit is cleared only under a write lock.
    ASSERT_EQ(dt_trbegin("t", &a), 0);
    locktest::quiet(&a);
    EXPECT_EQ(dt_rlbclr(&a, 0), DT_E_UNLOCKED_ACCESS);
    ASSERT_EQ(dt_trabort(&a), 0);
}

TEST(LockClient, ExclusiveOpenersAndSharedOpenersExcludeEachOther)
{
    struct pair {
        const char *first, *second;
    } cases[] = {{"s", "x"}, {"x", "s"}, {"x", "x"}};
    for (const pair &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        locktest::shared_db db;
        ASSERT_EQ(db.create(), "");
        dt_task a = nullptr, b = nullptr;
        ASSERT_EQ(lockload::open_task(&a, db.dir.path(), "alice", c.first), 0);
        EXPECT_EQ(lockload::open_task(&b, db.dir.path(), "bob", c.second), DT_NOT_GRANTED);
        table_image img;
        ASSERT_TRUE(img.read());
        EXPECT_EQ(img.users_in_use(), 1);   // the refused opener logged out again
        lockload::close_task(&b);
        lockload::close_task(&a);
        ASSERT_TRUE(img.read());
        EXPECT_EQ(img.users_in_use(), 0);
        EXPECT_EQ(img.files_in_use(), 0);
    }
}

TEST(LockClient, OneDatabaseOpenedTwice)
{
    open_db o;
    locktest::quiet(&o.task);
    EXPECT_EQ(dt_iopen(lockload::kDbName, &o.task), DT_E_NOT_CLOSED);
    // The first open goes on as before.
    table_image img;
    ASSERT_TRUE(img.read());
    EXPECT_EQ(img.files_in_use(), 3);
    std::string why;
    EXPECT_EQ(lockload::add_entry(1, 1, 1, 'w'), 0);
    EXPECT_EQ(lockload::read_account(1, &why), 0);
    EXPECT_EQ(why, "");
}

// Fails every status call of the entry file.
int fail_entry_stat(dt_io_call *call, void *)
{
    if (call->kind == DT_IO_STAT && call->path != nullptr &&
        std::strstr(call->path, "lk.entry") != nullptr)
        return EIO;
    return 0;
}

TEST(LockClient, EveryFailedOpenAfterTheLoginLeavesNothingInTheTable)
{
    struct failure {
        const char *name;
        const char *names;
        int status;
        void (*arrange)(const locktest::shared_db &db);
    } cases[] = {
        {"the status of a file", "lk", DT_E_OPEN_FILE,
         [](const locktest::shared_db &) { dt_set_io_hook(fail_entry_stat, nullptr); }},
        {"a file twice", "lk;lk", DT_E_NOT_CLOSED, [](const locktest::shared_db &) {}},
        {"the recovery it is asked for", "lk", DT_E_TAF_FILE,
         [](const locktest::shared_db &db) {
             transtest::spit(db.path("nemba.taf"), transtest::taf_image({"../stranger.log"}));
         }},
        {"naming its overflow file", "lk", DT_E_NAME_TOO_LONG,
         [](const locktest::shared_db &) {
             std::string dir;
             while (dir.size() < 1020)
                 dir += "d/";
             ::setenv("DBLOG", dir.c_str(), 1);
         }},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.name);
        locktest::shared_db db;
        ASSERT_EQ(db.create(), "");
        c.arrange(db);
        dt_task t = nullptr;
        ::setenv("DBUSERID", "alice", 1);
        ASSERT_EQ(dt_opentask(&t), 0);
        locktest::quiet(&t);
        ASSERT_EQ(dt_dbwdir((db.dir.path() + "/").c_str(), &t), 0);
        EXPECT_EQ(dt_open(c.names, "s", &t), c.status);
        dt_set_io_hook(nullptr, nullptr);
        ::unsetenv("DBLOG");
        ::unsetenv("DBUSERID");
        table_image img;
        ASSERT_TRUE(img.read());
        EXPECT_EQ(img.users_in_use(), 0);
        EXPECT_EQ(img.files_in_use(), 0);
        EXPECT_EQ(db_global.lockmap_addr, nullptr);
        dt_closetask(&t);
    }
}

TEST(LockClient, AFailedIncrementalOpenDeregistersOnlyItsOwnFiles)
{
    open_db o;
    locktest::quiet(&o.task);
    // A second database of its own files, named twice in one incremental open.
    ASSERT_EQ(write_second(o.db), "");
    EXPECT_EQ(dt_iopen("m2;m2", &o.task), DT_E_NOT_CLOSED);
    table_image img;
    ASSERT_TRUE(img.read());
    EXPECT_EQ(img.users_in_use(), 1);
    EXPECT_EQ(img.files_in_use(), 3);
    EXPECT_EQ(lockload::add_entry(2, 1, 1, 'i'), 0);
}

}  // namespace
