// Two tasks of one process as two users of the shared mode: each sees what the other
// committed, also through pages it had cached before the other's write (its cached pages of
// a file that the other changed are dropped when it locks the file again), and pages it
// keeps locked stay cached.
#include <gtest/gtest.h>

#include <string>

#include "ct/dio.h"
#include "ct/key.h"
#include "ct/lock.h"
#include "ct/record.h"
#include "lock_fixture.h"

namespace {

using lockload::kAccount;
using lockload::kAccountId;

// The account's counter as the task reads it under a read lock taken for the read.
int32_t count_of(dt_task *task, int account)
{
    lockload::account_data a = {0, -1, 0};
    EXPECT_EQ(dt_reclock(kAccount, "r", task, 0), 0);
    EXPECT_EQ(dt_keyfind(kAccountId, &account, task, 0), 0);
    EXPECT_EQ(dt_recread(&a, task, 0), 0);
    EXPECT_EQ(dt_recfree(kAccount, task, 0), 0);
    return a.count;
}

TEST(LockShared, EachTaskSeesTheOthersCommits)
{
    locktest::two_users users;
    ASSERT_EQ(users.open(), "");
    dt_task &a = users.a, &b = users.b;
    EXPECT_EQ(count_of(&a, 1), 0);
    EXPECT_EQ(count_of(&b, 1), 0);
    for (int i = 1; i <= 4; i++) {
        dt_task *writer = i % 2 ? &b : &a;
        dt_task *reader = i % 2 ? &a : &b;
        // The calls without a task work on the task made active here.
        ASSERT_EQ(dt_timeout(10, writer), 0);
        ASSERT_EQ(lockload::add_entry(1, i % 2, (i + 1) / 2, i > 2 ? 'i' : 'w'), 0) << i;
        EXPECT_EQ(count_of(reader, 1), i);
    }
    // A task that keeps its lock keeps its cached pages: a lock the other cannot get.
    ASSERT_EQ(dt_reclock(kAccount, "r", &a, 0), 0);
    int64_t accesses, redundant, misses_before, misses_after;
    int account = 1;
    ASSERT_EQ(dt_keyfind(kAccountId, &account, &a, 0), 0);
    d_getcachestats(&accesses, &redundant, &misses_before);
    ASSERT_EQ(dt_keyfind(kAccountId, &account, &a, 0), 0);
    d_getcachestats(&accesses, &redundant, &misses_after);
    EXPECT_EQ(misses_after, misses_before);
    std::string why;
    ASSERT_EQ(dt_timeout(1, &b), 0);
    EXPECT_EQ(lockload::add_entry(1, 1, 3, 'w'), DT_NOT_GRANTED);
    ASSERT_EQ(dt_freeall(&a), 0);
    ASSERT_EQ(dt_timeout(1, &b), 0);
    EXPECT_EQ(lockload::add_entry(1, 1, 3, 'w'), 0);
    EXPECT_EQ(count_of(&a, 1), 5);
}

}  // namespace
