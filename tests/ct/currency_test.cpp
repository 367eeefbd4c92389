// Currency: the whole currency saved, moved by navigation and restored exactly (stamps
// included); a buffer of another shape refused without a copy; the calls that read, set and
// move current owners and members, with their refusals; stamps that follow currency; and the
// field write of a set's current owner.
#include <functional>

#include "record_schema.h"
#include "set_fixture.h"

namespace {

using namespace settest;

// Everything a currency buffer holds, copied out of the active task.
struct snapshot {
    db_address rec;
    uint32_t rec_stamp;
    std::vector<db_address> owners, members;
    // The stamps count in the comparison, so a restore that brings back the right addresses with
    // old stamps does not pass as equal.
    std::vector<uint32_t> owner_stamps, member_stamps, set_stamps;
    bool operator==(const snapshot &o) const
    {
        return rec == o.rec && rec_stamp == o.rec_stamp && owners == o.owners &&
               members == o.members && owner_stamps == o.owner_stamps &&
               member_stamps == o.member_stamps && set_stamps == o.set_stamps;
    }
};

// Reads db_global, so the result describes whichever task is active at the call. Each per-set
// array is copied for set_count entries, which keeps the snapshot unchanged when currency moves
// later.
snapshot take()
{
    int n = db_global.set_count;
    snapshot s{db_global.curr_rec, db_global.curr_rec_stamp,
               std::vector<db_address>(db_global.curr_owner, db_global.curr_owner + n),
               std::vector<db_address>(db_global.curr_member, db_global.curr_member + n),
               std::vector<uint32_t>(db_global.owner_stamps, db_global.owner_stamps + n),
               std::vector<uint32_t>(db_global.member_stamps, db_global.member_stamps + n),
               std::vector<uint32_t>(db_global.set_stamps, db_global.set_stamps + n)};
    return s;
}

// The fixture's records: o1 is a member of the system's set and owns a and b in S_LAST, while o2
// owns the same two in S_ASC. The owner found for a member therefore tells which set was used.
// S_FIRST gets no members, and free_member is connected to nothing.
class Currency : public SetDb {
protected:
    void SetUp() override
    {
        SetDb::SetUp();
        o1 = make_owner(1);
        o2 = make_owner(2);
        a = make_member(R_MEMBER, 3);
        b = make_member(R_ALT, 1);
        free_member = make_member(R_MEMBER, 9);
        ASSERT_EQ(connect(S_SYS, sys, 0, o1), 0);
        ASSERT_EQ(connect(S_LAST, o1, 0, a), 0);
        ASSERT_EQ(connect(S_LAST, o1, 0, b), 0);
        ASSERT_EQ(connect(S_ASC, o2, 0, a), 0);
        ASSERT_EQ(connect(S_ASC, o2, 0, b), 0);
    }
    // Moves currency around every set.
    void navigate()
    {
        // The order matters, because the later calls build on the currency left here. The last
        // member of o2 in S_ASC becomes the current record; it is a or b, and both are in S_LAST
        // under o1.
        ASSERT_EQ(dt_csoset(setno(S_ASC), &o2, &db.task, 0), 0);
        ASSERT_EQ(dt_findlm(setno(S_ASC), &db.task, 0), 0);
        ASSERT_EQ(dt_setmr(setno(S_LAST), &db.task, 0), 0);
        // Makes o1, the owner that dt_setmr has just found for S_LAST, the current record, so that
        // dt_setor can make it the owner of S_FIRST and dt_setmo the member of the system's set.
        ASSERT_EQ(dt_setro(setno(S_LAST), &db.task, 0), 0);
        ASSERT_EQ(dt_setor(setno(S_FIRST), &db.task, 0), 0);
        ASSERT_EQ(dt_setmo(setno(S_SYS), setno(S_FIRST), &db.task, 0), 0);
        ASSERT_EQ(dt_setoo(setno(S_DESC), setno(S_ASC), &db.task, 0), 0);
        ASSERT_EQ(dt_csoset(setno(S_NEXT), nullptr, &db.task, 0), 0);
    }
    db_address o1 = 0, o2 = 0, a = 0, b = 0, free_member = 0;
};

TEST_F(Currency, SavedMovedAndRestoredExactly)
{
    // Gives the saved currency a current record and an owner and member in S_LAST, so the restore
    // has more than empty entries to bring back.
    ASSERT_EQ(dt_crset(&free_member, &db.task, 0), 0);
    ASSERT_EQ(dt_csmset(setno(S_LAST), &b, &db.task, 0), 0);
    snapshot before = take();
    int32_t *buf = nullptr;
    int size = 0;
    // With n sets the sum is 20n + 16, so 6 sets would take 8 + 96 + 8 + 24 = 136 bytes.
    ASSERT_EQ(dt_rdcurr(&buf, &size, &db.task), 0);
    // Both stamp switches are on: header, 16n + 8 and 4n bytes.
    EXPECT_EQ(size, 8 + 16 * SET_COUNT + 8 + 4 * SET_COUNT);
    navigate();
    snapshot moved = take();
    // Without this check a navigate that changed nothing would let the restore below pass without
    // doing any work.
    ASSERT_FALSE(moved == before);
    ASSERT_EQ(dt_wrcurr(buf, &db.task), 0);
    EXPECT_TRUE(take() == before);
    // Filled again after moving, the buffer gives back the later currency.
    ASSERT_EQ(dt_rdcurr(&buf, &size, &db.task), 0);
    navigate();
    snapshot later = take();
    // dt_rerdcurr takes the buffer itself, not its address: it overwrites what the last dt_rdcurr
    // stored with the currency after the second navigate.
    ASSERT_EQ(dt_rerdcurr(buf, &db.task), 0);
    // navigate leaves o2 as the owner in S_ASC and o1 as the current record. Both are changed
    // here, so the restore has to put them back for the comparison with later to hold.
    ASSERT_EQ(dt_csoset(setno(S_ASC), nullptr, &db.task, 0), 0);
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    ASSERT_EQ(dt_wrcurr(buf, &db.task), 0);
    EXPECT_TRUE(take() == later);
    // A null buffer is accepted with status 0 and leaves the currency as it is.
    EXPECT_EQ(dt_wrcurr(nullptr, &db.task), 0);
    EXPECT_TRUE(take() == later);
}

TEST_F(Currency, BufferOfAnotherShapeIsRefused)
{
    // A task with the record tests' schema: two sets, record and set stamps.
    tarn_test::TempDir other_dir{"cur"};
    rectest::test_db other;
    ASSERT_EQ(rectest::open_db(&other, rectest::record_schema(), other_dir.path(), "rt", true), 0);
    ASSERT_EQ(dt_set_dberr(collect, &other.task), 0);
    int32_t *foreign = nullptr;
    int size = 0;
    ASSERT_EQ(dt_rdcurr(&foreign, &size, &other.task), 0);
    // take() reads the active task, so the fixture's own task is entered again before the snapshot
    // is made.
    enter();
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    snapshot before = take();
    reported().clear();
    // This call has to come before dt_wrcurr: a refused dt_rerdcurr leaves the buffer in place,
    // while dt_wrcurr frees it even when it refuses it.
    EXPECT_EQ(dt_rerdcurr(foreign, &db.task), DT_E_NULL_POINTER);
    EXPECT_EQ(dt_wrcurr(foreign, &db.task), DT_E_NULL_POINTER);  // and frees it
    EXPECT_EQ(reported(), (std::vector<int>{DT_E_NULL_POINTER, DT_E_NULL_POINTER}));
    EXPECT_TRUE(take() == before);
    // Changed switches are refused the same way.
    int32_t *own = nullptr;
    ASSERT_EQ(dt_rdcurr(&own, &size, &db.task), 0);
    // Flips one bit in bytes 4 to 7, inside the 8-byte header. The buffer keeps its size and comes
    // from the right task, so only the header can cause the refusal.
    own[1] ^= 2;
    EXPECT_EQ(dt_wrcurr(own, &db.task), DT_E_NULL_POINTER);
    EXPECT_TRUE(take() == before);
    rectest::close_db(&other);
}

TEST_F(Currency, CallsAndTheirRefusals)
{
    // The starting point of the table: a is the current record, and S_LAST has owner o1 and member
    // a. S_FIRST has no current owner, which the "no owner" cases depend on.
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    ASSERT_EQ(dt_csmset(setno(S_LAST), &a, &db.task, 0), 0);
    struct {
        const char *what;
        // Sets up the currency a case needs. It is not undone, so the current record it leaves
        // stays for the cases after it; those that depend on a particular record set their own.
        std::function<void()> prepare;
        std::function<int()> call;
        int want;
        // True when the status is returned without a call of the error handler; in this table that
        // is only dt_csoget.
        bool silent;
    } refused[] = {
        {"owner of another type", [] {}, [&] { return dt_csoset(setno(S_LAST), &a, &db.task, 0); },
         DT_E_NOT_OWNER_TYPE, false},
        {"member of another type", [] {}, [&] { return dt_csmset(setno(S_LAST), &o1, &db.task, 0); },
         DT_E_NOT_MEMBER_TYPE, false},
        {"member not connected", [] {}, [&] { return dt_csmset(setno(S_LAST), &free_member, &db.task, 0); },
         DT_E_NOT_CONNECTED, false},
        {"record not connected", [&] { dt_crset(&free_member, &db.task, 0); },
         [&] { return dt_setmr(setno(S_LAST), &db.task, 0); }, DT_E_NOT_CONNECTED, false},
        {"record of another type", [&] { dt_crset(&o2, &db.task, 0); },
         [&] { return dt_setmr(setno(S_LAST), &db.task, 0); }, DT_E_NOT_MEMBER_TYPE, false},
        {"no current record", [&] { dt_crset(nullptr, &db.task, 0); },
         [&] { return dt_setmr(setno(S_LAST), &db.task, 0); }, DT_E_NO_CURRENT_RECORD, false},
        {"no current record to own", [&] { dt_crset(nullptr, &db.task, 0); },
         [&] { return dt_setor(setno(S_LAST), &db.task, 0); }, DT_E_NO_CURRENT_RECORD, false},
        {"record not an owner type", [&] { dt_crset(&a, &db.task, 0); },
         [&] { return dt_setor(setno(S_LAST), &db.task, 0); }, DT_E_NOT_OWNER_TYPE, false},
        {"no owner to make current", [] {}, [&] { return dt_setro(setno(S_FIRST), &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"owners of two types", [] {}, [&] { return dt_setoo(setno(S_FIRST), setno(S_SYS), &db.task, 0); },
         DT_E_NOT_OWNER_TYPE, false},
        {"no owner to copy", [] {}, [&] { return dt_setoo(setno(S_LAST), setno(S_FIRST), &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"no owner to make member", [] {}, [&] { return dt_setmo(setno(S_SYS), setno(S_FIRST), &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"owner type not a member type", [] {}, [&] { return dt_setmo(setno(S_LAST), setno(S_SYS), &db.task, 0); },
         DT_E_NOT_MEMBER_TYPE, false},
        {"no owner field read", [] {}, [&] { int32_t v; return dt_csoread(setno(S_FIRST), fieldno(R_OWNER, OW_ID), &v, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"no owner field write", [] {}, [&] { int32_t v = 0; return dt_csowrite(setno(S_FIRST), fieldno(R_OWNER, OW_ID), &v, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"no owner to get", [] {}, [&] { db_address x = 7; return dt_csoget(setno(S_FIRST), &x, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, true},
    };
    for (auto &c : refused) {
        // Runs before the snapshot and before the reports are cleared, so neither its moves nor
        // its errors are counted against the refused call.
        c.prepare();
        snapshot before = take();
        reported().clear();
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(reported().empty(), c.silent) << c.what;
        EXPECT_TRUE(take() == before) << c.what;
    }
}

TEST_F(Currency, MovesAndTheStampsThatFollowThem)
{
    // The calls take the engine's set numbers from setno, while the arrays in db_global are
    // indexed by set_index.
    int last = set_index(S_LAST), sysset = set_index(S_SYS), first = set_index(S_FIRST);
    uint32_t set_stamp = 0, owner_stamp = 0, member_stamp = 0;
    // r_smem through dt_csmset: owner and member with their stamps, the set's own stamp.
    ASSERT_EQ(dt_csoset(setno(S_LAST), nullptr, &db.task, 0), 0);
    ASSERT_EQ(dt_csmset(setno(S_LAST), &b, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[last], o1);
    EXPECT_EQ(db_global.curr_member[last], b);
    ASSERT_EQ(dt_utscs(setno(S_LAST), &set_stamp, &db.task, 0), 0);
    ASSERT_EQ(dt_utsco(setno(S_LAST), &owner_stamp, &db.task, 0), 0);
    ASSERT_EQ(dt_utscm(setno(S_LAST), &member_stamp, &db.task, 0), 0);
    // Two zero stamps would also be equal, so the comparison that follows needs a real stamp to
    // mean anything.
    EXPECT_NE(set_stamp, 0u);
    EXPECT_EQ(db_global.set_stamps[last], set_stamp);
    EXPECT_EQ(db_global.owner_stamps[last], owner_stamp);
    EXPECT_EQ(db_global.member_stamps[last], member_stamp);
    // A connect to the timestamped set gives it a new stamp, which the task keeps.
    ASSERT_EQ(dt_crset(&free_member, &db.task, 0), 0);
    // Connects free_member under o1, which dt_csmset left as the current owner of S_LAST.
    ASSERT_EQ(dt_connect(setno(S_LAST), &db.task, 0), 0);
    uint32_t after = 0;
    ASSERT_EQ(dt_utscs(setno(S_LAST), &after, &db.task, 0), 0);
    EXPECT_GT(after, set_stamp);
    EXPECT_EQ(db_global.set_stamps[last], after);
    // dt_setmo: o1, a member of the system's set, becomes its current member.
    ASSERT_EQ(dt_crset(&o1, &db.task, 0), 0);
    ASSERT_EQ(dt_setor(setno(S_FIRST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[first], o1);
    EXPECT_EQ(db_global.curr_member[first], 0u);
    EXPECT_EQ(db_global.owner_stamps[first], db_global.curr_rec_stamp);
    // Works because SetUp connected o1 to the system's set; the owner sys is found from that
    // membership.
    ASSERT_EQ(dt_setmo(setno(S_SYS), setno(S_FIRST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[sysset], sys);
    EXPECT_EQ(db_global.curr_member[sysset], o1);
    // dt_setoo copies the owner and its stamp and clears the member.
    ASSERT_EQ(dt_setoo(setno(S_LAST), setno(S_FIRST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[last], o1);
    EXPECT_EQ(db_global.curr_member[last], 0u);
    EXPECT_EQ(db_global.owner_stamps[last], db_global.owner_stamps[first]);
    EXPECT_EQ(db_global.set_stamps[last], after);
    // dt_setro makes the owner current with its stamp.
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    ASSERT_EQ(dt_setro(setno(S_LAST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_rec, o1);
    EXPECT_EQ(db_global.curr_rec_stamp, db_global.owner_stamps[last]);
    // dt_csoset changes no stamp and clears the member; null clears both.
    ASSERT_EQ(dt_csmset(setno(S_LAST), &a, &db.task, 0), 0);
    // This is the stamp of o1. It stays in place when o2 becomes the owner, so after dt_csoset the
    // owner stamp need not belong to the owner beside it.
    uint32_t kept = db_global.owner_stamps[last];
    ASSERT_EQ(dt_csoset(setno(S_LAST), &o2, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[last], o2);
    EXPECT_EQ(db_global.curr_member[last], 0u);
    EXPECT_EQ(db_global.owner_stamps[last], kept);
    // Moves the owner from o2 back to o1 through the membership of a. The null call after it then
    // clears the member alone, and o1 stays.
    ASSERT_EQ(dt_csmset(setno(S_LAST), &a, &db.task, 0), 0);
    ASSERT_EQ(dt_csmset(setno(S_LAST), nullptr, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[last], o1);
    EXPECT_EQ(db_global.curr_member[last], 0u);
    ASSERT_EQ(dt_csoset(setno(S_LAST), nullptr, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[last], 0u);
    // A deleted record: dt_crset gives 6 and leaves no current record.
    ASSERT_EQ(dt_crset(&free_member, &db.task, 0), 0);
    // free_member has been a member of S_LAST since the connect above, so it is disconnected as
    // well as deleted.
    ASSERT_EQ(dt_disdel(&db.task, 0), 0);
    EXPECT_EQ(dt_crset(&free_member, &db.task, 0), DT_DELETED);
    db_address none = 5;
    EXPECT_EQ(dt_crget(&none, &db.task, 0), DT_E_NO_CURRENT_RECORD);
    // A deleted record gives DT_DELETED here too, not the DT_E_NOT_CONNECTED that a live record
    // outside the set gives.
    EXPECT_EQ(dt_csmset(setno(S_LAST), &free_member, &db.task, 0), DT_DELETED);
}

TEST_F(Currency, FieldsOfTheCurrentOwner)
{
    int last = set_index(S_LAST);
    int64_t note = fieldno(R_OWNER, OW_NOTE), id = fieldno(R_OWNER, OW_ID);
    ASSERT_EQ(dt_csoset(setno(S_LAST), &o1, &db.task, 0), 0);
    // The current record is deliberately not the owner: if the field calls went through the
    // current record instead of the set's owner, they would meet a record of the wrong type.
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    char text[6] = "abc";
    uint32_t before = 0;
    ASSERT_EQ(dt_utsco(setno(S_LAST), &before, &db.task, 0), 0);
    ASSERT_EQ(dt_csowrite(setno(S_LAST), note, text, &db.task, 0), 0);
    // Filled with other characters, so the zero bytes after "abc" must come from the read.
    char back[6] = "zzzzz";
    ASSERT_EQ(dt_csoread(setno(S_LAST), note, back, &db.task, 0), 0);
    // Both strings are built with a length of 6, so the zero padding is compared too; without it
    // the comparison would stop after "abc".
    EXPECT_EQ(std::string(back, 6), std::string("abc\0\0\0", 6));
    // The same value again still gives a new update stamp, kept as the owner stamp; the
    // current record is not moved.
    uint32_t first = 0, second = 0;
    ASSERT_EQ(dt_utsco(setno(S_LAST), &first, &db.task, 0), 0);
    EXPECT_GT(first, before);
    ASSERT_EQ(dt_csowrite(setno(S_LAST), note, text, &db.task, 0), 0);
    ASSERT_EQ(dt_utsco(setno(S_LAST), &second, &db.task, 0), 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(db_global.owner_stamps[last], second);
    EXPECT_EQ(db_global.curr_rec, a);
    // A unique value that another owner holds: 3 and nothing written.
    int32_t taken = 2;
    EXPECT_EQ(dt_csowrite(setno(S_LAST), id, &taken, &db.task, 0), DT_DUPLICATE);
    int32_t got = 0;
    ASSERT_EQ(dt_csoread(setno(S_LAST), id, &got, &db.task, 0), 0);
    EXPECT_EQ(got, 1);
    // A field of another record type.
    int32_t v = 0;
    EXPECT_EQ(dt_csoread(setno(S_LAST), fieldno(R_MEMBER, M_VAL), &v, &db.task, 0), DT_E_BAD_FIELD);
}

}  // namespace
