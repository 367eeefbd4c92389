// Users of the lock table: the recovery an opener is asked for (the journal rolled forward by
// the first opener, nothing for the next ones, the activity file checked once the last user
// of it left); a dead user's commit handed to a live user and its locks kept until then; an
// exclusive lock that outlives its close, and the login by request that takes its row back,
// but never a row whose process runs.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "child_run.h"
#include "lock_fixture.h"
#include "lock_mgr_int.h"
#include "task_int.h"

namespace {

// A new user row of this process on a TAF row.
int add_user(const char *id, int taf)
{
    int row = -1;
    for (int u = 0; u < shm_hdr->users && row < 0; u++)
        if (!user_in_use(u))
            row = u;
    shm_fill_user(row, id, ::getpid(), shm_start_time(::getpid()),
                  static_cast<uint32_t>(::geteuid()), taf);
    return row;
}

// Registers a made-up file for a user: the reply's status and recovery action.
std::pair<int, int> open_file(int user, uint64_t inode, char mode = 's')
{
    std::vector<char> req(sizeof(lm_open_request) + sizeof(lm_open_file));
    std::vector<char> rep(sizeof(lm_open_reply) + 2);
    lm_open_request *r = reinterpret_cast<lm_open_request *>(req.data());
    r->count = 1;
    r->mode = mode;
    lm_open_files(r)[0] = {inode, 7};
    lm_open_reply *reply = reinterpret_cast<lm_open_reply *>(rep.data());
    EXPECT_EQ(l_dbopen(user, r, reply), 0);
    return {reply->status, reply->action};
}

// A process id that no process has any more.
pid_t dead_pid()
{
    tarn_test::RunningChild child([] { return 0; });
    pid_t pid = child.pid();
    child.finish();
    return pid;
}

TEST(LockUsers, RecoveryAnOpenerIsAskedFor)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(1, 1), "");
    ASSERT_EQ(shm_lock(0), 0);
    // An activity file the table has not seen: its first opener rolls the journal forward.
    int taf = shm_taf_row(555, 66, 77);
    int first = add_user("first", taf);
    shm_unlock();
    EXPECT_EQ(open_file(first, 9001), std::make_pair(0, static_cast<int>(LM_ACT_ROLL_FORWARD)));
    EXPECT_EQ(usertab[first].state, LU_OPEN_RECOVERY);
    ASSERT_EQ(l_recovered(first), 0);
    EXPECT_EQ(taftab[taf].recovery, TR_NONE);
    EXPECT_EQ(taftab[taf].chkpoint, TC_NORMAL);
    // The next opener has nothing to do.
    ASSERT_EQ(shm_lock(0), 0);
    int second = add_user("second", taf);
    shm_unlock();
    EXPECT_EQ(open_file(second, 9002), std::make_pair(0, static_cast<int>(LM_ACT_NONE)));
    // Once its last user left, the next opener checks the activity file.
    ASSERT_EQ(l_closeuser(first), 0);
    ASSERT_EQ(l_closeuser(second), 0);
    EXPECT_EQ(taftab[taf].recovery, TR_OPEN_DUE);
    ASSERT_EQ(shm_lock(0), 0);
    int third = add_user("third", taf);
    shm_unlock();
    EXPECT_EQ(open_file(third, 9003), std::make_pair(0, static_cast<int>(LM_ACT_CHECK_TAF)));
    // While it recovers, another opener waits (here until its time-out).
    ASSERT_EQ(shm_lock(0), 0);
    int fourth = add_user("fourth", taf);
    usertab[fourth].timeout = 1;
    shm_unlock();
    EXPECT_EQ(open_file(fourth, 9004).first, LM_TIMED_OUT);
    ASSERT_EQ(l_recovered(third), 0);
    EXPECT_EQ(open_file(fourth, 9004), std::make_pair(0, static_cast<int>(LM_ACT_NONE)));
    ASSERT_EQ(l_closeuser(fourth), 0);
    ASSERT_EQ(l_closeuser(third), 0);
}

TEST(LockUsers, ADeadUsersCommitIsHandedToALiveUser)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(2, 2), "");
    int live = m.users[0], dying = m.users[1];
    EXPECT_EQ(m.request(1, {{0, 'w'}, {1, 'r'}}), 0);
    ASSERT_EQ(l_trcommit(dying, "u1.log"), 0);
    // It dies in its commit: its read lock goes, its write lock stays.
    ASSERT_EQ(shm_lock(0), 0);
    usertab[dying].pid = dead_pid();
    clean_dead_users();
    EXPECT_EQ(usertab[dying].state, LU_DIED_IN_COMMIT);
    EXPECT_EQ(taftab[usertab[live].taf].recovery, TR_DEAD_COMMIT);
    shm_unlock();
    EXPECT_EQ(m.holders(0), "1");
    EXPECT_EQ(m.holders(1), "");
    // The next request of the live user is told to replay the dead user's log first.
    std::vector<char> req(sizeof(lm_packet) + sizeof(lm_lock_entry));
    std::vector<char> rep(LM_REPLY_STATIC);
    lm_packet *p = reinterpret_cast<lm_packet *>(req.data());
    p->count = p->capacity = 1;
    lm_lock_entries(p)[0] = {static_cast<int16_t>(m.files[1]), 'r'};
    lm_lock_reply *r = reinterpret_cast<lm_lock_reply *>(rep.data());
    ASSERT_EQ(l_lock(live, p, r), 0);
    EXPECT_EQ(r->status, LM_RECOVER);
    EXPECT_STREQ(lm_reply_name(r), "u1.log");
    EXPECT_EQ(usertab[live].state, LU_RECOVERING);
    EXPECT_EQ(usertab[dying].state, LU_BEING_REPLAYED);
    // Once it is replayed, the dead user and its locks are gone.
    ASSERT_EQ(l_recovered(live), 0);
    EXPECT_FALSE(user_in_use(dying));
    EXPECT_EQ(usertab[live].state, LU_ACTIVE);
    EXPECT_EQ(taftab[usertab[live].taf].recovery, TR_DEAD_COMMIT);
    m.users.pop_back();
    EXPECT_EQ(m.holders(0), "");
    EXPECT_EQ(m.request(0, {{0, 'w'}}), 0);
    // The next recovery check finds nobody else to replay.
    EXPECT_EQ(m.request(0, {{1, 'r'}}), 0);
    EXPECT_EQ(taftab[usertab[live].taf].recovery, TR_NONE);
}

TEST(LockUsers, AnExclusiveLockOutlivesItsCloseUntilItsUserLogsInAgain)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(2, 1), "");
    int owner = m.users[1];
    EXPECT_EQ(m.request(1, {{0, 'x'}}), 0);
    std::vector<char> req(sizeof(lm_packet) + sizeof(int16_t));
    lm_packet *p = reinterpret_cast<lm_packet *>(req.data());
    p->count = p->capacity = 1;
    lm_free_entries(p)[0] = static_cast<int16_t>(m.files[0]);
    ASSERT_EQ(l_dbclose(owner, p), 0);
    EXPECT_EQ(m.state(0), 'x');
    EXPECT_TRUE(has_open(owner, m.files[0]));
    ASSERT_EQ(l_closeuser(owner), 0);
    EXPECT_EQ(usertab[owner].state, LU_CLOSED_EXCL);
    EXPECT_EQ(usertab[owner].pid, -1);
    EXPECT_EQ(m.holders(0), "1");
    // Its user id logging in by request on the same activity file takes the row back.
    const shm_taf *t = &taftab[usertab[owner].taf];
    lm_login_request login = {::getpid(), "u1", t->inode, t->device, t->taf_time};
    lm_login_reply reply;
    ASSERT_EQ(l_login(&login, &reply), 0);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.user, owner);
    EXPECT_EQ(usertab[owner].state, LU_ACTIVE);
    EXPECT_TRUE(holds(owner, m.files[0]));
    // A row whose process runs is never taken over.
    ASSERT_EQ(l_login(&login, &reply), 0);
    EXPECT_EQ(reply.status, LM_DENIED);
    EXPECT_EQ(reply.user, -1);
}

}  // namespace
