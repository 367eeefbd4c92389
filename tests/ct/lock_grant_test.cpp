// The lock manager's grant rules, as scenarios on a lock table of four users and two files:
// who gets what in which order (sharing, upgrades by a sole holder, the deadlock-prone second
// upgrade refused, read requests placed before a trailing run of intent requests, record-
// lock-bit requests first, served file by file), the change stamps of a grant, and the
// checkpoint gate that holds new rounds of locking back until no lock is held.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "lock_fixture.h"
#include "lock_mgr_int.h"
#include "task_int.h"

namespace {

struct step {
    char op;          // 'q' request, 'f' free
    int user;
    std::vector<std::pair<int, char>> entries;   // 'f': the file alone (first)
    int expect;       // 'q': 0 granted, 1 waiting, or the refusal
};

struct file_after {
    int file;
    char state;
    const char *holders;
    const char *queue;
};

struct scenario {
    const char *name;
    std::vector<step> steps;
    std::vector<file_after> after;
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const scenario &c) { return os << c.name; }

step q(int user, int file, char type, int expect)
{
    return {'q', user, {{file, type}}, expect};
}
step qm(int user, std::vector<std::pair<int, char>> entries, int expect)
{
    return {'q', user, std::move(entries), expect};
}
step fr(int user, int file)
{
    return {'f', user, {{file, 0}}, 0};
}

class LockGrant : public ::testing::TestWithParam<scenario> {};

TEST_P(LockGrant, Scenario)
{
    const scenario &sc = GetParam();
    locktest::manager m;
    ASSERT_EQ(m.setup(4, 2), "");
    for (size_t i = 0; i < sc.steps.size(); i++) {
        const step &s = sc.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.op == 'q')
            EXPECT_EQ(m.request(s.user, s.entries), s.expect);
        else
            m.free(s.user, s.entries[0].first);
    }
    for (const file_after &f : sc.after) {
        SCOPED_TRACE("file " + std::to_string(f.file));
        EXPECT_EQ(m.state(f.file), f.state);
        EXPECT_EQ(m.holders(f.file), f.holders);
        EXPECT_EQ(m.queue(f.file), f.queue);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LockGrant,
    ::testing::Values(
        scenario{"ReadersShare", {q(0, 0, 'r', 0), q(1, 0, 'r', 0)}, {{0, 'r', "0 1", ""}}},
        scenario{"WriterWaitsForTheReadersThenGetsIt",
                 {q(0, 0, 'r', 0), q(1, 0, 'w', 1), fr(0, 0)},
                 {{0, 'w', "1", ""}}},
        scenario{"SoleReaderUpgradesAtOnce", {q(0, 0, 'r', 0), q(0, 0, 'w', 0)},
                 {{0, 'w', "0", ""}}},
        scenario{"UpgradeWaitsAtTheHeadUntilTheReaderIsAlone",
                 {q(0, 0, 'r', 0), q(1, 0, 'r', 0), q(2, 0, 'r', 0), q(0, 0, 'w', 1)},
                 {{0, 'r', "0 1 2", "0:W"}}},
        scenario{"UpgradeGrantedWhenTheOtherReadersLeave",
                 {q(0, 0, 'r', 0), q(1, 0, 'r', 0), q(0, 0, 'w', 1), fr(1, 0)},
                 {{0, 'w', "0", ""}}},
        scenario{"SecondUpgradeIsRefusedAtOnce",
                 {q(0, 0, 'r', 0), q(1, 0, 'r', 0), q(0, 0, 'w', 1), q(1, 0, 'w', LM_DENIED)},
                 {{0, 'r', "0 1", "0:W"}}},
        scenario{"ReadGoesBeforeATrailingRunOfIntents",
                 {q(0, 0, 'x', 0), q(1, 0, 'i', 1), q(2, 0, 'i', 1), q(3, 0, 'r', 1)},
                 {{0, 'x', "0", "3:r 1:i 2:i"}}},
        scenario{"RecordLockBitRequestIsServedFirst",
                 {q(0, 0, 'x', 0), q(1, 0, 'r', 1), q(2, 0, 'w', 1), q(3, 0, 'R', 1)},
                 {{0, 'x', "0", "3:R 1:r 2:w"}}},
        scenario{"RecordLockBitHolderLetsReadersIn",
                 {q(0, 0, 'x', 0), q(1, 0, 'r', 1), q(2, 0, 'w', 1), q(3, 0, 'R', 1), fr(0, 0)},
                 {{0, 'R', "1 3", "2:w"}}},
        scenario{"WriteHolderAskingReadGetsItAtOnce", {q(0, 0, 'w', 0), q(0, 0, 'r', 0)},
                 {{0, 'r', "0", ""}}},
        scenario{"ReadOnAnotherUsersIntentKeepsTheIntent", {q(0, 0, 'i', 0), q(1, 0, 'r', 0)},
                 {{0, 'i', "0 1", ""}}},
        scenario{"IntentWaitsForAnotherIntent", {q(0, 0, 'i', 0), q(1, 0, 'i', 1)},
                 {{0, 'i', "0", "1:i"}}},
        scenario{"ReaderOfAnotherUsersIntentCannotUpgrade",
                 {q(0, 0, 'i', 0), q(1, 0, 'r', 0), q(1, 0, 'w', LM_DENIED)},
                 {{0, 'i', "0 1", ""}}},
        scenario{"IntentHolderUpgradesOnceTheReadersLeave",
                 {q(0, 0, 'i', 0), q(1, 0, 'r', 0), q(0, 0, 'w', 1), fr(1, 0)},
                 {{0, 'w', "0", ""}}},
        scenario{"IntentHolderLeavingLeavesTheReaders",
                 {q(0, 0, 'i', 0), q(1, 0, 'r', 0), fr(0, 0)}, {{0, 'r', "1", ""}}},
        scenario{"ExclusiveHolderLeavingGrantsInQueueOrder",
                 {q(0, 0, 'x', 0), q(1, 0, 'r', 1), q(2, 0, 'x', 1), q(3, 0, 'r', 1), fr(0, 0)},
                 {{0, 'r', "1", "2:x 3:r"}}},
        scenario{"ExclusiveHolderGoingBackToReadDoesNotWaitBehindOthers",
                 {q(0, 0, 'x', 0), q(1, 0, 'w', 1), q(0, 0, 'r', 0)},
                 {{0, 'r', "0", "1:w"}}},
        scenario{"RequestIsServedFileByFile",
                 {q(0, 1, 'x', 0), qm(1, {{0, 'r'}, {1, 'r'}}, 1)},
                 {{0, 'r', "1", ""}, {1, 'x', "0", "1:r"}}},
        scenario{"RequestCompletesWhenItsLastFileIsFree",
                 {q(0, 1, 'x', 0), qm(1, {{0, 'r'}, {1, 'r'}}, 1), fr(0, 1)},
                 {{0, 'r', "1", ""}, {1, 'r', "1", ""}}}),
    tarn_test::CaseName());

TEST(LockGrantStamps, WriteGrantsRaiseTheCounterAndReplyWithTheStampBefore)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(2, 1), "");
    set_shm_globals(db_global.lockmap_addr);
    shm_file *f = &filetab[m.files[0]];
    uint32_t made = f->stamp, counter = shm_hdr->change_counter;
    EXPECT_EQ(m.request(0, {{0, 'r'}}), 0);
    EXPECT_EQ(shm_hdr->change_counter, counter);   // reads change nothing
    m.free(0, 0);
    EXPECT_EQ(m.request(1, {{0, 'w'}}), 0);
    EXPECT_EQ(shm_hdr->change_counter, counter + 1);
    EXPECT_EQ(f->stamp, counter + 1);
    EXPECT_EQ(f->reply_stamp, made);
    m.free(1, 0);
    EXPECT_EQ(m.request(0, {{0, 'r'}}), 0);
    EXPECT_EQ(f->reply_stamp, counter + 1);   // the reader learns of the write
}

TEST(LockCheckpointGate, NewRoundsWaitUntilNoLockIsHeldThenOneTakesTheCheckpoint)
{
    locktest::manager m;
    ASSERT_EQ(m.setup(3, 2), "");
    set_shm_globals(db_global.lockmap_addr);
    shm_taf *t = &taftab[usertab[m.users[0]].taf];
    ASSERT_EQ(t->chkpoint, TC_NORMAL);   // the open's recovery rolled the journal forward
    EXPECT_EQ(m.request(0, {{0, 'r'}}), 0);
    ASSERT_EQ(l_force_chkpoint(m.users[0]), 0);
    EXPECT_EQ(t->chkpoint, TC_DUE);
    // A user that holds no lock is held back; its request waits in the held queue.
    EXPECT_EQ(m.request(1, {{1, 'w'}}), 1);
    EXPECT_EQ(usertab[m.users[1]].state, LU_HELD);
    EXPECT_EQ(m.queue(1, true), "1:w");
    EXPECT_EQ(m.queue(1), "");
    // A holder goes on; once nothing is held, the next new round takes the checkpoint.
    m.free(0, 0);
    EXPECT_EQ(t->holdings, 0);
    EXPECT_EQ(m.request(2, {{0, 'r'}}), LM_CHECKPOINT);
    EXPECT_EQ(usertab[m.users[2]].state, LU_CHECKPOINT);
    EXPECT_EQ(t->chkpoint, TC_RUNNING);
    // Its end lets the held-back user go on.
    ASSERT_EQ(shm_lock(0), 0);
    usertab[m.users[1]].waiting = 0;
    shm_unlock();
    ASSERT_EQ(l_recovered(m.users[2]), 0);
    EXPECT_EQ(t->chkpoint, TC_NORMAL);
    EXPECT_EQ(usertab[m.users[1]].state, LU_ACTIVE);
    // The write granted now starts the next interval.
    EXPECT_GT(t->due, shm_now() + SHM_CHKPOINT_INTERVAL - 5);
    EXPECT_EQ(m.state(1), 'w');
    EXPECT_EQ(m.holders(1), "1");
}

}  // namespace
