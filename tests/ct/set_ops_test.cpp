// Set operations, record creation and deletion case by case: placement by the set orders,
// walks at the ends of a chain, the refusals of connect, disconnect and delete (with the
// message-less outcomes), disconnect-and-delete, a disconnect through a foreign owner, and
// creation from a buffer and from the set-key list with its unique keys.
#include <algorithm>
#include <functional>

#include "ct/key.h"
#include "record_schema.h"
#include "set_fixture.h"

namespace {

using namespace settest;

// Adds to the set fixture a reader for sort values. The tests set up currency (owner, member and
// record), make one call, then walk the chains again to see which links changed, so a check on a
// status is mostly paired with a check on the chain.
class SetOps : public SetDb {
protected:
    // Returns the M_VAL of the members of an owner's chain, in chain order. The offset is that of
    // R_MEMBER for whatever record the chain yields, so use it on chains that hold R_MEMBER
    // records alone; S_ASC and S_LAST also accept R_ALT, whose layout is its own.
    std::vector<int32_t> values(int s, db_address owner)
    {
        std::vector<int32_t> out;
        for (db_address a : chain(s, owner)) {
            char *slot = nullptr;
            EXPECT_EQ(dio_read(a, &slot, 0), 0);
            int32_t v;
            // The row's first_field plus the position within the type gives the index into the
            // task's field table. The bytes are copied because the slot is a plain char buffer
            // with no promise of alignment for an int32_t.
            memcpy(&v, slot + db_global.fields[rec_row(R_MEMBER)->first_field + M_VAL].offset, 4);
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(SetOps, SortedSetsPlaceEqualValuesAfterEarlierOnes)
{
    // Worked through for S_ASC with 5, 3, 5, 1: the chain grows as 5, then 3 5, then 3 5 5, then 1
    // 3 5 5. The three equal values and the negative one cover an all-ties chain and signed
    // comparison.
    struct {
        int set;
        std::vector<int32_t> in, want;
    } cases[] = {
        {S_ASC, {5, 3, 5, 1}, {1, 3, 5, 5}},
        {S_DESC, {5, 3, 5, 1}, {5, 5, 3, 1}},
        {S_ASC, {2, 2, 2}, {2, 2, 2}},
        {S_DESC, {-1, 7, 0}, {7, 0, -1}},
    };
    for (auto &c : cases) {
        // A new owner per case gives an empty chain to start from. The id is a unique key, so the
        // case index is added to 100 to keep the ids apart.
        db_address o = make_owner(static_cast<int32_t>(100 + (&c - cases)));
        std::vector<db_address> made;
        for (int32_t v : c.in) {
            made.push_back(make_member(R_MEMBER, v));
            // The 0 means no current member; sorted placement has to come from the value alone.
            ASSERT_EQ(connect(c.set, o, 0, made.back()), 0);
        }
        EXPECT_EQ(values(c.set, o), c.want);
        // Equal values keep their order of arrival.
        std::vector<db_address> ch = chain(c.set, o);
        std::vector<int32_t> v = values(c.set, o);
        // The values cannot tell two equal members apart, so addresses are compared: for a pair
        // with equal values, the one nearer the front must also have the lower position in made.
        // For 5, 3, 5, 1 ascending, ch[2] must be made[0] and ch[3] must be made[2].
        for (size_t i = 0; i + 1 < ch.size(); ++i) {
            for (size_t j = i + 1; j < ch.size(); ++j) {
                if (v[i] == v[j]) {
                    EXPECT_LT(std::find(made.begin(), made.end(), ch[i]),
                              std::find(made.begin(), made.end(), ch[j]));
                }
            }
        }
    }
}

TEST_F(SetOps, OrderLettersAndTheCurrentMember)
{
    db_address o = make_owner(1);
    db_address a = make_member(R_MEMBER, 0), b = make_member(R_MEMBER, 0),
               c = make_member(R_MEMBER, 0), d = make_member(R_MEMBER, 0);
    // Order n: no current member puts the record first, else after the current member.
    ASSERT_EQ(connect(S_NEXT, o, 0, a), 0);
    // The chain develops as a; b a; b c a; b c a d. Connecting c after b and d after a covers a
    // splice in the middle as well as one at the end.
    ASSERT_EQ(connect(S_NEXT, o, 0, b), 0);
    ASSERT_EQ(connect(S_NEXT, o, b, c), 0);
    ASSERT_EQ(connect(S_NEXT, o, a, d), 0);
    EXPECT_EQ(chain(S_NEXT, o), (std::vector<db_address>{b, c, a, d}));
    // After a connect the new member is current, so the next one follows it.
    db_address e = make_member(R_MEMBER, 0);
    // The library is called directly here, not through the connect helper, so that the current
    // member left by d's connect stays in force. Had it been lost, e would have landed at the
    // front.
    ASSERT_EQ(dt_crset(&e, &db.task, 0), 0);
    ASSERT_EQ(dt_connect(setno(S_NEXT), &db.task, 0), 0);
    EXPECT_EQ(chain(S_NEXT, o), (std::vector<db_address>{b, c, a, d, e}));
    // Orders f and l ignore the current member.
    ASSERT_EQ(connect(S_FIRST, o, 0, a), 0);
    // The same records now join other sets; membership in S_NEXT does not stand in the way, since
    // links are kept per set. With a named as current, order n would give a b, but order f gives b
    // a.
    ASSERT_EQ(connect(S_FIRST, o, a, b), 0);
    ASSERT_EQ(connect(S_LAST, o, 0, c), 0);
    ASSERT_EQ(connect(S_LAST, o, c, d), 0);
    // With c named as current, order n would put a between c and d. Order l still appends it,
    // giving c d a.
    ASSERT_EQ(connect(S_LAST, o, c, a), 0);
    EXPECT_EQ(chain(S_FIRST, o), (std::vector<db_address>{b, a}));
    EXPECT_EQ(chain(S_LAST, o), (std::vector<db_address>{c, d, a}));
}

TEST_F(SetOps, WalksAtTheEndsOfAChain)
{
    db_address o = make_owner(1);
    // Making o the current owner leaves the set without a current member, the state in which the
    // walks start.
    ASSERT_EQ(dt_csoset(setno(S_LAST), &o, &db.task, 0), 0);
    // Empty set: 1 and no current member; the current record stays.
    db_address before = db_global.curr_rec;
    EXPECT_EQ(dt_findfm(setno(S_LAST), &db.task, 0), DT_END_OF_SET);
    EXPECT_EQ(dt_findlm(setno(S_LAST), &db.task, 0), DT_END_OF_SET);
    EXPECT_EQ(dt_findnm(setno(S_LAST), &db.task, 0), DT_END_OF_SET);
    EXPECT_EQ(db_global.curr_rec, before);
    db_address a = make_member(R_MEMBER, 0), b = make_member(R_ALT, 0);
    ASSERT_EQ(connect(S_LAST, o, 0, a), 0);
    ASSERT_EQ(connect(S_LAST, o, 0, b), 0);
    ASSERT_EQ(dt_findlm(setno(S_LAST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_rec, b);
    // After the end, dt_findnm starts again at the first member.
    EXPECT_EQ(dt_findnm(setno(S_LAST), &db.task, 0), DT_END_OF_SET);
    EXPECT_EQ(db_global.curr_rec, b);
    EXPECT_EQ(db_global.curr_member[set_index(S_LAST)], 0u);
    EXPECT_EQ(dt_findnm(setno(S_LAST), &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_rec, a);
    // Disconnecting the last member: 1, no current member, the record current.
    ASSERT_EQ(dt_findlm(setno(S_LAST), &db.task, 0), 0);
    // DT_END_OF_SET is not a failure here. The disconnect was done, as the checks below show, and
    // the status says that no member followed b to become the current one.
    EXPECT_EQ(dt_discon(setno(S_LAST), &db.task, 0), DT_END_OF_SET);
    EXPECT_EQ(db_global.curr_rec, b);
    EXPECT_EQ(db_global.curr_member[set_index(S_LAST)], 0u);
    EXPECT_TRUE(is_free(S_LAST, b));
    EXPECT_EQ(chain(S_LAST, o), std::vector<db_address>{a});
    EXPECT_TRUE(reported().empty());
}

TEST_F(SetOps, RefusalsLeaveChainsAsTheyWere)
{
    db_address o = make_owner(1), o2 = make_owner(2);
    db_address a = make_member(R_MEMBER, 1), b = make_member(R_MEMBER, 2), alt = make_member(R_ALT, 3);
    ASSERT_EQ(connect(S_FIRST, o, 0, a), 0);
    ASSERT_EQ(connect(S_FIRST, o2, 0, b), 0);
    int set = setno(S_FIRST);
    // A null owner address clears the set's current owner.
    auto no_owner = [&] { dt_csoset(set, nullptr, &db.task, 0); };
    auto owner_o = [&] { dt_csoset(set, &o, &db.task, 0); };
    // The cases share one database and run in order, so a case that depends on currency has to set
    // it in prepare, since the case before leaves its own behind. The lambdas capture the test's
    // locals by reference and are called while those still exist.
    struct {
        const char *what;
        std::function<void()> prepare;
        std::function<int()> call;
        int want;
        bool silent;
    } cases[] = {
        {"connect without current record", [&] { owner_o(); dt_crset(nullptr, &db.task, 0); },
         [&] { return dt_connect(set, &db.task, 0); }, DT_E_NO_CURRENT_RECORD, false},
        {"connect without owner", [&] { no_owner(); dt_crset(&b, &db.task, 0); },
         [&] { return dt_connect(set, &db.task, 0); }, DT_E_NO_CURRENT_OWNER, false},
        {"connect of a connected member", [&] { owner_o(); dt_crset(&b, &db.task, 0); },
         [&] { return dt_connect(set, &db.task, 0); }, DT_E_ALREADY_OWNED, false},
        {"connect of an owner type", [&] { owner_o(); dt_crset(&o2, &db.task, 0); },
         [&] { return dt_connect(set, &db.task, 0); }, DT_E_NOT_MEMBER_TYPE, false},
        {"connect of a type of another set", [&] { dt_csoset(setno(S_NEXT), &o, &db.task, 0); dt_crset(&alt, &db.task, 0); },
         [&] { return dt_connect(setno(S_NEXT), &db.task, 0); }, DT_E_NOT_MEMBER_TYPE, false},
        {"disconnect without owner", no_owner, [&] { return dt_discon(set, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"disconnect without member", owner_o, [&] { return dt_discon(set, &db.task, 0); },
         DT_E_NO_CURRENT_MEMBER, false},
        {"member count without owner", no_owner,
         [&] { int64_t n; return dt_members(set, &n, &db.task, 0); }, DT_E_NO_CURRENT_OWNER, false},
        {"first member without owner", no_owner, [&] { return dt_findfm(set, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"last member without owner", no_owner, [&] { return dt_findlm(set, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"next member without owner", no_owner, [&] { return dt_findnm(set, &db.task, 0); },
         DT_E_NO_CURRENT_OWNER, false},
        {"membership without current record", [&] { dt_crset(nullptr, &db.task, 0); },
         [&] { return dt_ismember(set, &db.task, 0); }, DT_E_NO_CURRENT_RECORD, false},
        {"membership of an owner type", [&] { dt_crset(&o, &db.task, 0); },
         [&] { return dt_ismember(set, &db.task, 0); }, DT_E_NOT_MEMBER_TYPE, false},
        {"set number out of range", [] {}, [&] { return dt_connect(setno(SET_COUNT), &db.task, 0); },
         DT_E_BAD_SET, false},
        {"not a member", [&] { dt_crset(&alt, &db.task, 0); },
         [&] { return dt_ismember(set, &db.task, 0); }, DT_END_OF_SET, true},
    };
    for (auto &c : cases) {
        c.prepare();
        // Cleared after prepare, so that a message from the preparation is not counted as one from
        // the call under test.
        reported().clear();
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(reported().empty(), c.silent) << c.what;
        // A refusal may come after pages have been read, so the early return must release them
        // too.
        EXPECT_EQ(held_pages(), 0) << c.what;
        EXPECT_EQ(chain(S_FIRST, o), std::vector<db_address>{a}) << c.what;
        EXPECT_EQ(chain(S_FIRST, o2), std::vector<db_address>{b}) << c.what;
        EXPECT_TRUE(is_free(S_FIRST, alt)) << c.what;
    }
}

TEST_F(SetOps, DisconnectRefusesAMemberOfAnotherOwner)
{
    db_address o = make_owner(1), o2 = make_owner(2);
    db_address a = make_member(R_MEMBER, 1), b = make_member(R_MEMBER, 2);
    ASSERT_EQ(connect(S_LAST, o, 0, a), 0);
    ASSERT_EQ(connect(S_LAST, o2, 0, b), 0);
    // Currency restored from a saved buffer names o2 as owner and a (o's member) as member.
    ASSERT_EQ(dt_csmset(setno(S_LAST), &a, &db.task, 0), 0);
    int32_t *buf = nullptr;
    int size = 0;
    ASSERT_EQ(dt_rdcurr(&buf, &size, &db.task), 0);
    // The saved currency is an array of 32-bit words: the current owners start at word 3, one per
    // set, and the current members follow SET_COUNT words later. For a set index of 2 the owner is
    // word 5 and the member word 11.
    buf[2 + 1 + set_index(S_LAST)] = static_cast<int32_t>(o2);
    ASSERT_EQ(dt_wrcurr(buf, &db.task), 0);
    // The two checks confirm that dt_wrcurr took over the mismatched pair as given, so the refusal
    // that follows comes from dt_discon itself.
    ASSERT_EQ(db_global.curr_owner[set_index(S_LAST)], o2);
    ASSERT_EQ(db_global.curr_member[set_index(S_LAST)], a);
    reported().clear();
    EXPECT_EQ(dt_discon(setno(S_LAST), &db.task, 0), DT_E_NOT_CONNECTED);
    EXPECT_EQ(reported(), std::vector<int>{DT_E_NOT_CONNECTED});
    EXPECT_EQ(held_pages(), 0);
    EXPECT_EQ(chain(S_LAST, o), std::vector<db_address>{a});
    EXPECT_EQ(chain(S_LAST, o2), std::vector<db_address>{b});
    // Order n refuses to splice a record after a current member of another owner.
    db_address c = make_member(R_MEMBER, 3);
    ASSERT_EQ(connect(S_NEXT, o, 0, a), 0);
    ASSERT_EQ(connect(S_NEXT, o2, 0, b), 0);
    ASSERT_EQ(db_global.curr_owner[set_index(S_NEXT)], o2);
    ASSERT_EQ(dt_rdcurr(&buf, &size, &db.task), 0);
    // Same layout, now the member word: for a set index of 3 it is 3 + 6 + 3 = 12. The owner word
    // keeps o2 from the connect just above.
    buf[2 + 1 + SET_COUNT + set_index(S_NEXT)] = static_cast<int32_t>(a);
    ASSERT_EQ(dt_wrcurr(buf, &db.task), 0);
    ASSERT_EQ(dt_crset(&c, &db.task, 0), 0);
    // Placing c after a would link it into o's chain while o2 is the current owner. The checks
    // below require both chains unchanged and c still free.
    EXPECT_EQ(dt_connect(setno(S_NEXT), &db.task, 0), DT_E_NOT_CONNECTED);
    EXPECT_EQ(chain(S_NEXT, o), std::vector<db_address>{a});
    EXPECT_EQ(chain(S_NEXT, o2), std::vector<db_address>{b});
    EXPECT_TRUE(is_free(S_NEXT, c));
    // A member without owner: -16 without a message.
    ASSERT_EQ(dt_csoset(setno(S_NEXT), &o, &db.task, 0), 0);
    db_address cm = c;
    ASSERT_EQ(dt_rdcurr(&buf, &size, &db.task), 0);
    // The connect of c was refused, so c is in no S_NEXT chain, yet it is now named as the current
    // member. The status equals that of the foreign-owner case; only the missing message tells the
    // two apart.
    buf[2 + 1 + SET_COUNT + set_index(S_NEXT)] = static_cast<int32_t>(cm);
    ASSERT_EQ(dt_wrcurr(buf, &db.task), 0);
    reported().clear();
    EXPECT_EQ(dt_discon(setno(S_NEXT), &db.task, 0), DT_E_NOT_CONNECTED);
    EXPECT_TRUE(reported().empty());
}

TEST_F(SetOps, DeleteChecksAndDisconnectAndDelete)
{
    db_address o = make_owner(1);
    db_address a = make_member(R_MEMBER, 4), b = make_member(R_ALT, 2), c = make_member(R_MEMBER, 3);
    // By value the sorted chain is b c a (2, 3, 4), while S_LAST holds a b c in order of arrival,
    // so c sits in the middle of one chain and at the end of the other.
    for (db_address m : {a, b, c}) {
        ASSERT_EQ(connect(S_ASC, o, 0, m), 0);
        ASSERT_EQ(connect(S_LAST, o, 0, m), 0);
    }
    ASSERT_EQ(connect(S_DESC, o, 0, a), 0);
    ASSERT_EQ(connect(S_SYS, sys, 0, o), 0);
    struct {
        db_address record;
        // The owner o is also a member of S_SYS, yet DT_E_OWNS_MEMBERS is the status wanted, so
        // the check on owned members decides before the one on membership.
        int want;
    } refused[] = {{o, DT_E_OWNS_MEMBERS}, {a, DT_E_IS_MEMBER}, {sys, DT_E_DELETE_SYSTEM}};
    for (auto &r : refused) {
        ASSERT_EQ(dt_crset(&r.record, &db.task, 0), 0);
        reported().clear();
        EXPECT_EQ(dt_delete(&db.task, 0), r.want);
        EXPECT_EQ(reported(), std::vector<int>{r.want});
        EXPECT_EQ(db_global.curr_rec, r.record);
    }
    // The system record is refused before anything is disconnected.
    ASSERT_EQ(dt_crset(&sys, &db.task, 0), 0);
    EXPECT_EQ(dt_disdel(&db.task, 0), DT_E_DELETE_SYSTEM);
    EXPECT_EQ(chain(S_SYS, sys), std::vector<db_address>{o});

    // A member: taken out of every set, its neighbours' chains intact.
    ASSERT_EQ(dt_csoset(setno(S_LAST), &o, &db.task, 0), 0);
    ASSERT_EQ(dt_crset(&c, &db.task, 0), 0);
    ASSERT_EQ(dt_disdel(&db.task, 0), 0);
    EXPECT_EQ(chain(S_ASC, o), (std::vector<db_address>{b, a}));
    EXPECT_EQ(chain(S_LAST, o), (std::vector<db_address>{a, b}));
    EXPECT_EQ(db_global.curr_owner[set_index(S_LAST)], o);
    EXPECT_EQ(db_global.curr_rec, 0u);
    EXPECT_EQ(dt_crset(&c, &db.task, 0), DT_DELETED);
    // Starts from a nonzero value, and the status is what shows that no record is current after
    // the delete and the refused dt_crset.
    db_address none = 1;
    EXPECT_EQ(dt_crget(&none, &db.task, 0), DT_E_NO_CURRENT_RECORD);

    // An owner: its members freed in every set, itself taken out of the system's set.
    ASSERT_EQ(dt_crset(&o, &db.task, 0), 0);
    // Makes o, the current record, the owner of S_ASC. S_LAST has o from above, so two sets hold
    // currency that would point to a deleted record if dt_disdel did not reset it.
    ASSERT_EQ(dt_setor(setno(S_ASC), &db.task, 0), 0);
    ASSERT_EQ(dt_disdel(&db.task, 0), 0);
    for (int s : {S_ASC, S_LAST, S_DESC, S_FIRST}) {
        for (db_address m : {a, b}) {
            // S_DESC takes R_MEMBER records alone, so b, an R_ALT, has no link there to test.
            // S_FIRST was never connected and must simply stay free.
            if (s != S_DESC || m == a) {
                EXPECT_TRUE(is_free(s, m)) << s;
            }
        }
    }
    EXPECT_EQ(chain(S_SYS, sys), std::vector<db_address>{});
    EXPECT_EQ(db_global.curr_owner[set_index(S_ASC)], 0u);
    EXPECT_EQ(db_global.curr_owner[set_index(S_LAST)], 0u);
    // The former members can be deleted now.
    for (db_address m : {a, b}) {
        ASSERT_EQ(dt_crset(&m, &db.task, 0), 0);
        EXPECT_EQ(dt_delete(&db.task, 0), 0);
    }
    EXPECT_EQ(dt_delete(&db.task, 0), DT_E_NO_CURRENT_RECORD);
    EXPECT_EQ(dt_disdel(&db.task, 0), DT_E_NO_CURRENT_RECORD);
}

TEST_F(SetOps, UnknownOrderLetterIsRefused)
{
    rectest::close_db(&db);
    // The order letter is part of the schema, so the fixture's database is closed and opened again
    // with another letter for S_NEXT.
    open_with('p');
    db_address o = make_owner(1);
    db_address a = make_member(R_MEMBER, 1), b = make_member(R_MEMBER, 2);
    ASSERT_EQ(connect(S_NEXT, o, 0, a), 0);  // an empty set needs no order
    // With a in the chain a place has to be chosen, and the letter comes into play. The refusal
    // must come before any link is written, hence the checks on the chain and on b.
    EXPECT_EQ(connect(S_NEXT, o, 0, b), DT_E_SYSTEM);
    EXPECT_EQ(chain(S_NEXT, o), std::vector<db_address>{a});
    EXPECT_TRUE(is_free(S_NEXT, b));
}

TEST_F(SetOps, CreationFromABuffer)
{
    bytes_t d = blank(R_MEMBER);
    put<int32_t>(d, R_MEMBER, M_VAL, 7);
    put_text(d, R_MEMBER, M_NAME, "alpha");
    ASSERT_EQ(dt_fillnew(recno(R_MEMBER), d.data(), &db.task, 0), 0);
    db_address a = 0;
    ASSERT_EQ(dt_crget(&a, &db.task, 0), 0);
    // Filled with 0xEE so that a byte the read fails to write shows up as a difference from d.
    bytes_t back(d.size(), 0xEE);
    ASSERT_EQ(dt_recread(back.data(), &db.task, 0), 0);
    EXPECT_EQ(back, d);
    // A unique value held already: 3, no slot taken, the current record kept.
    int32_t next = next_slot(R_MEMBER);
    // Changing M_VAL is not enough to make the record new: the name is still alpha, and that is
    // the unique key.
    put<int32_t>(d, R_MEMBER, M_VAL, 8);
    reported().clear();
    EXPECT_EQ(dt_fillnew(recno(R_MEMBER), d.data(), &db.task, 0), DT_DUPLICATE);
    EXPECT_TRUE(reported().empty());
    EXPECT_EQ(next_slot(R_MEMBER), next);
    EXPECT_EQ(db_global.curr_rec, a);
    // The key is there: it finds the record.
    char name[8] = "alpha";
    // Clears the current record first; otherwise the check after dt_keyfind would pass on the
    // record left current by the creation.
    ASSERT_EQ(dt_crset(nullptr, &db.task, 0), 0);
    ASSERT_EQ(dt_keyfind(fieldno(R_MEMBER, M_NAME), name, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_rec, a);
    // A timestamped type gets equal creation and update stamps.
    db_address o = make_owner(5);
    uint32_t us = 0;
    ASSERT_EQ(dt_utscr(&us, &db.task, 0), 0);
    EXPECT_NE(us, 0u);
    EXPECT_EQ(db_global.curr_rec_stamp, us);
    EXPECT_NE(o, 0u);
    // Position 9 lies beyond the five record types of the schema.
    EXPECT_EQ(dt_fillnew(recno(R_SYS + 9), d.data(), &db.task, 0), DT_E_BAD_RECORD);
}

TEST_F(SetOps, CreationFromTheSetKeyList)
{
    int rec = recno(R_MEMBER);
    char name[9] = "beta";
    int16_t code = 12;
    int32_t val = 5;
    int32_t next = next_slot(R_MEMBER);
    // A unique key without a value: -10, nothing created.
    ASSERT_EQ(dt_setkey(fieldno(R_MEMBER, M_CODE), &code, &db.task, 0), 0);
    EXPECT_EQ(dt_makenew(rec, &db.task, 0), DT_E_KEY_REQUIRED);
    EXPECT_EQ(next_slot(R_MEMBER), next);
    // A field that is no key is refused.
    EXPECT_EQ(dt_setkey(fieldno(R_MEMBER, M_VAL), &val, &db.task, 0), DT_E_NOT_A_KEY);
    // With the value: the record holds the key values only; the list is emptied after use.
    ASSERT_EQ(dt_setkey(fieldno(R_MEMBER, M_NAME), "gamma", &db.task, 0), 0);
    // A second value for a field replaces the first in the list, so the record is made with beta
    // and not gamma.
    ASSERT_EQ(dt_setkey(fieldno(R_MEMBER, M_NAME), name, &db.task, 0), 0);  // overwrites
    ASSERT_EQ(dt_makenew(rec, &db.task, 0), 0);
    db_address a = 0;
    ASSERT_EQ(dt_crget(&a, &db.task, 0), 0);
    bytes_t want = blank(R_MEMBER);
    put_text(want, R_MEMBER, M_NAME, "beta");
    bytes_t back(want.size(), 0xEE);
    ASSERT_EQ(dt_recread(back.data(), &db.task, 0), 0);
    EXPECT_EQ(back, want);  // the optional key's value is not copied
    // The name given for the first record is used up, so the same call without a new dt_setkey
    // lacks its unique key again.
    EXPECT_EQ(dt_makenew(rec, &db.task, 0), DT_E_KEY_REQUIRED);
    // A value that a record holds already: 3 and nothing created.
    ASSERT_EQ(dt_setkey(fieldno(R_MEMBER, M_NAME), name, &db.task, 0), 0);
    next = next_slot(R_MEMBER);
    EXPECT_EQ(dt_makenew(rec, &db.task, 0), DT_DUPLICATE);
    EXPECT_EQ(next_slot(R_MEMBER), next);
    EXPECT_EQ(db_global.curr_rec, a);
    // A type with compound keys is refused; a type without keys is made empty.
    EXPECT_EQ(dt_makenew(recno(R_COMP), &db.task, 0), DT_E_IN_COMPOUND);
    // R_ALT has no keys, so an empty list is enough for it.
    ASSERT_EQ(dt_makenew(recno(R_ALT), &db.task, 0), 0);
    EXPECT_NE(db_global.curr_rec, a);
    // The name set for the refused duplicate must be gone from the list as well.
    EXPECT_EQ(db_global.set_keys.first, nullptr);
}

}  // namespace

namespace {

using namespace settest;

// The set database opened second in a task, after the record tests' database: its sets have
// task indexes after the first database's, and work on it leaves the first one's currency.
TEST(SetTwoDatabases, SetsOfTheSecondDatabaseKeepTheFirstOnesCurrency)
{
    tarn_test::TempDir dir{"set2"};
    rectest::test_db two;
    two.dir = dir.path() + "/";
    two.name = "rt;st";
    dt_schema st = set_schema_with('n');
    char err[256] = "";
    // Both dictionaries must be on disk before the task opens the names rt and st. The order in
    // the name list gives rt the database number 0 and st the number 1, the last argument of the
    // calls below.
    ASSERT_EQ(dt_dict_write_schema((two.dir + "rt.dbd").c_str(), rectest::record_schema(), err, sizeof err), 0);
    ASSERT_EQ(dt_dict_write_schema((two.dir + "st.dbd").c_str(), &st, err, sizeof err), 0);
    ASSERT_EQ(dt_opentask(&two.task), 0);
    ASSERT_EQ(dt_dbwdir(two.dir.c_str(), &two.task), 0);
    ASSERT_EQ(rectest::open_again(&two), 0);
    ASSERT_EQ(dt_initialize(&two.task, 0), 0);
    ASSERT_EQ(dt_initialize(&two.task, 1), 0);
    // Makes st the current database, so that curr_db_row is its row and first_set the task index
    // of its first set. The first database has two sets, so S_ASC, position 4, has task index 6.
    ASSERT_EQ(db_enter(1, &two.task), 0);
    int first = db_global.curr_db_row->first_set;
    ASSERT_EQ(first, 2);
    // A copy of the first database's current owners, compared at the end after all the work on the
    // second.
    std::vector<db_address> rt_owners(db_global.curr_owner, db_global.curr_owner + first);

    // Creates a record of type r in the second database and returns its address. An R_MEMBER also
    // gets v in the first bytes of its name: names left all zero would make the second member a
    // duplicate of the first. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    auto make = [&](int r, int32_t v) {
        std::vector<unsigned char> d(static_cast<size_t>(rectest::data_len(r)), 0);
        memcpy(&d[static_cast<size_t>(rectest::field_at(r, 0))], &v, 4);
        if (r == R_MEMBER)
            memcpy(&d[static_cast<size_t>(rectest::field_at(r, M_NAME))], &v, 4);
        EXPECT_EQ(dt_fillnew(recno(r), d.data(), &two.task, 1), 0);
        db_address a = 0;
        EXPECT_EQ(dt_crget(&a, &two.task, 1), 0);
        return a;
    };
    db_address o = make(R_OWNER, 1);
    std::vector<db_address> ms = {make(R_MEMBER, 4), make(R_ALT, 2), make(R_MEMBER, 3)};
    for (db_address m : ms) {
        // dt_connect links the current record to the current owner, so both have to be set before
        // it.
        ASSERT_EQ(dt_csoset(setno(S_ASC), &o, &two.task, 1), 0);
        ASSERT_EQ(dt_crset(&m, &two.task, 1), 0);
        ASSERT_EQ(dt_connect(setno(S_ASC), &two.task, 1), 0);
    }
    std::vector<db_address> walked;
    ASSERT_EQ(dt_csoset(setno(S_ASC), &o, &two.task, 1), 0);
    for (int s = dt_findfm(setno(S_ASC), &two.task, 1); s == 0; s = dt_findnm(setno(S_ASC), &two.task, 1)) {
        db_address a = 0;
        dt_crget(&a, &two.task, 1);
        walked.push_back(a);
    }
    // The values are 4, 2, 3 in order of creation, so ascending order visits ms[1], ms[2], ms[0].
    EXPECT_EQ(walked, (std::vector<db_address>{ms[1], ms[2], ms[0]}));
    ASSERT_EQ(dt_crset(&o, &two.task, 1), 0);
    ASSERT_EQ(dt_disdel(&two.task, 1), 0);
    EXPECT_EQ(db_global.curr_owner[first + S_ASC], 0u);
    // The members outlive their owner: they can still be made current, but belong to no chain of
    // S_ASC.
    for (db_address m : ms) {
        ASSERT_EQ(dt_crset(&m, &two.task, 1), 0);
        EXPECT_EQ(dt_ismember(setno(S_ASC), &two.task, 1), DT_END_OF_SET);
    }
    EXPECT_EQ(std::vector<db_address>(db_global.curr_owner, db_global.curr_owner + first), rt_owners);
    rectest::close_db(&two);
}

}  // namespace
