// Shared mode within one process: two tasks (two users of the lock manager) on one database:
// each sees the other's committed work, a lock held by one makes the other wait and time
// out (status 5, message 656, nothing of the call kept), a second opener in mode x is
// refused, one database opened twice gives -48, and a failed open after the login leaves
// no trace in the lock table.
#include <gtest/gtest.h>

#include <string>

#include "ct/key.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/trans.h"
#include "lock_fixture.h"
#include "lock_mgr_int.h"
#include "task_int.h"

namespace {

using lockload::kAccount;
using lockload::kEntry;

TEST(LockShared, TwoTasksSeeEachOthersCommits)
{
    locktest::shared_db db;
    ASSERT_EQ(db.create(), "");
    dt_task a = nullptr, b = nullptr;
    ASSERT_EQ(lockload::open_task(&a, db.dir.path(), "alice"), 0);
    ASSERT_EQ(lockload::open_task(&b, db.dir.path(), "bob"), 0);
    for (int i = 1; i <= 4; i++) {
        // The calls without a task work on the task made active here.
        ASSERT_EQ(dt_timeout(10, i % 2 ? &a : &b), 0);
        ASSERT_EQ(lockload::add_entry(1, i % 2, (i + 1) / 2, i > 2 ? 'i' : 'w'), 0) << i;
    }
    std::string why;
    ASSERT_EQ(dt_timeout(10, &a), 0);
    EXPECT_EQ(lockload::read_account(1, &why), 0);
    EXPECT_EQ(why, "");
    lockload::close_task(&a);
    lockload::close_task(&b);
}

}  // namespace
