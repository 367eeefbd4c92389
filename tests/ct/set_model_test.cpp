// Sets against an in-memory model: random creations, connects (with and without a current
// member), disconnects (through dt_csmset and through a walk), deletions with their checks,
// disconnect-and-delete and sort-field rewrites over six sets of every order letter and two
// member types. After every step each owner's chain on disk is walked link by link and
// compared with the model, counts are checked, and every record the model holds free must
// have an all-zero member pointer.
#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "ct/dio.h"

#include "set_fixture.h"

namespace {

using namespace settest;

// Records are tracked by address in live. An owner carries value 0, which no sorted set reads,
// since owners are members only of S_SYS.
struct model_rec {
    int type;
    int32_t value;  // sort value of a member or alternative member
};

// Seed of the operations and pages of the cache (8 forces pages out while chains are walked).
class SetModel : public SetDb, public ::testing::WithParamInterface<std::tuple<unsigned, int>> {
protected:
    void SetUp() override
    {
        // The page count is set before the base fixture opens the database, so the whole test runs
        // with the cache size of its parameter.
        ASSERT_EQ(d_setpages(std::get<1>(GetParam()), 4), 0);
        SetDb::SetUp();
    }
    void TearDown() override
    {
        SetDb::TearDown();
        // Runs after the base has closed the database. The fixed size keeps this case's parameter
        // from carrying over to later tests in the same process.
        d_setpages(16, 4);
    }
    // Every record the test made and has not deleted. The system record is not in it, so random
    // deletions can never pick that one.
    std::map<db_address, model_rec> live;
    // Per set: owner -> chain, member -> owner.
    std::map<db_address, std::vector<db_address>> chains[SET_COUNT];
    // The reverse of chains: both must change together. No entry means the record is free in that
    // set, while an owner without members may have either an empty chain or no entry at all.
    std::map<db_address, db_address> owner_of[SET_COUNT];

    static int owner_type(int s) { return s == S_SYS ? R_SYS : R_OWNER; }
    // S_SYS takes owner records, S_NEXT and S_DESC only R_MEMBER, and the remaining sets both
    // member types, so one chain can mix R_MEMBER and R_ALT.
    static bool member_type(int s, int type)
    {
        if (s == S_SYS)
            return type == R_OWNER;
        if (s == S_NEXT || s == S_DESC)
            return type == R_MEMBER;
        return type == R_MEMBER || type == R_ALT;
    }
    static bool sorted(int s) { return s == S_ASC || s == S_DESC; }

    // Where the sorted order puts a new value: after every member it does not sort before.
    size_t sorted_place(int s, int32_t value)
    {
        // The caller must have set current_owner, and the record being placed must not be in the
        // chain, or it would be compared with itself.
        const std::vector<db_address> &c = chains[s][current_owner];
        size_t i = 0;
        for (; i < c.size(); ++i) {
            int32_t other = live[c[i]].value;
            // The comparison is strict, so equal values keep their order of arrival. Ascending 1,
            // 3, 3, 5 with a new 3 stops at the 5 and gives index 3; descending 5, 3, 3, 1 with a
            // new 3 stops at the 1, also index 3.
            if (set_order[s] == 'a' ? value < other : value > other)
                break;
        }
        return i;
    }
    // The model's own input to sorted_place, set by hand before each call. It is not the engine's
    // current owner, which lives in db_global.curr_owner.
    db_address current_owner = 0;

    std::vector<db_address> owners(int s)
    {
        std::vector<db_address> out;
        if (s == S_SYS) {
            out.push_back(sys);
            return out;
        }
        for (auto &[a, r] : live)
            if (r.type == R_OWNER)
                out.push_back(a);
        return out;
    }

    // Compares engine and model for every set and owner. It changes the current owner of the sets
    // as it goes, so each operation in the test has to set the currency it needs and cannot rely
    // on the step before.
    void check_all(int step)
    {
        for (int s = 0; s < SET_COUNT; ++s) {
            for (db_address o : owners(s)) {
                std::vector<db_address> want = chains[s].count(o) ? chains[s][o] : std::vector<db_address>{};
                ASSERT_EQ(chain(s, o), want) << "step " << step << " set " << s << " owner " << o;
                // Starts at -1 so that a call that returns 0 without storing a count fails even
                // for an empty chain.
                int64_t n = -1;
                ASSERT_EQ(dt_csoset(setno(s), &o, &db.task, 0), 0);
                ASSERT_EQ(dt_members(setno(s), &n, &db.task, 0), 0);
                ASSERT_EQ(n, static_cast<int64_t>(want.size()));
            }
            for (auto &[a, r] : live) {
                // Connected members need no check here, because chain has already compared their
                // pointers with their neighbours and owner.
                if (member_type(s, r.type) && !owner_of[s].count(a)) {
                    ASSERT_TRUE(is_free(s, a)) << "step " << step << " set " << s;
                }
            }
        }
    }

    template <typename T>
    T pick(std::mt19937 &rng, const std::vector<T> &v)
    {
        // The vector must not be empty, as the remainder by zero is undefined; callers test for
        // that or know that live has records.
        return v[rng() % v.size()];
    }

    // Precondition: m is connected in set s. The owner entry goes last because it is what leads to
    // the chain.
    void remove_member(int s, db_address m)
    {
        std::vector<db_address> &c = chains[s][owner_of[s][m]];
        c.erase(std::find(c.begin(), c.end(), m));
        owner_of[s].erase(m);
    }
};

// Each step draws an operation by weight, runs it on the engine, applies the same change to the
// model and then compares the two in full. Weights out of 100: 8 new owner, 17 new member, 30
// connect, 15 disconnect, 8 delete, 7 disconnect and delete, 8 sort value rewrite, 7 walk and
// membership test.
TEST_P(SetModel, RandomOperationsKeepChainsAndCounts)
{
    std::mt19937 rng(std::get<0>(GetParam()));
    int owner_ids = 0;
    for (int step = 0; step < 500; ++step) {
        unsigned op = rng() % 100;
        int s = static_cast<int>(rng() % SET_COUNT);
        // With no records left an owner is made whatever was drawn, so the later branches always
        // have a record to pick.
        if (op < 8 || live.empty()) {
            db_address a = make_owner(++owner_ids);
            ASSERT_NE(a, 0u);
            live[a] = {R_OWNER, 0};
        } else if (op < 25) {
            int type = rng() % 3 == 0 ? R_ALT : R_MEMBER;
            // Only the values 0 to 5 occur, so ties in the sorted sets are frequent.
            int32_t v = static_cast<int32_t>(rng() % 6);
            db_address a = make_member(type, v);
            ASSERT_NE(a, 0u);
            live[a] = {type, v};
        } else if (op < 55) {
            // Connect a free record, the set's current member chosen at random.
            std::vector<db_address> os = owners(s);
            std::vector<db_address> free;
            for (auto &[a, r] : live)
                if (member_type(s, r.type) && !owner_of[s].count(a))
                    free.push_back(a);
            // Leaving the step here also skips the checks at its end, which loses nothing since no
            // engine call has been made yet.
            if (os.empty() || free.empty())
                continue;
            current_owner = pick(rng, os);
            db_address m = pick(rng, free);
            std::vector<db_address> &c = chains[s][current_owner];
            // The member is made current for every order letter, though only 'n' places by it. The
            // other orders must give the same place with or without it.
            db_address after = (!c.empty() && rng() % 2) ? pick(rng, c) : 0;
            size_t at = 0;
            // For 'n' the record goes right behind the current member, or to the front when there
            // is none: in a chain A, B, C with B current the index is 2.
            switch (set_order[s]) {
            case 'f': at = 0; break;
            case 'l': at = c.size(); break;
            case 'n':
                at = after == 0 ? 0 : static_cast<size_t>(std::find(c.begin(), c.end(), after) - c.begin()) + 1;
                break;
            default: at = sorted_place(s, live[m].value); break;
            }
            ASSERT_EQ(connect(s, current_owner, after, m), 0) << "step " << step;
            c.insert(c.begin() + static_cast<long>(at), m);
            owner_of[s][m] = current_owner;
            // A connect leaves the new member and its owner current in the set.
            ASSERT_EQ(db_global.curr_member[set_index(s)], m);
            ASSERT_EQ(db_global.curr_owner[set_index(s)], current_owner);
        } else if (op < 70) {
            // Disconnect a member, found through dt_csmset or a walk from the first member.
            if (owner_of[s].empty())
                continue;
            std::vector<db_address> members;
            for (auto &[m, o] : owner_of[s])
                members.push_back(m);
            db_address m = pick(rng, members);
            db_address o = owner_of[s][m];
            std::vector<db_address> &c = chains[s][o];
            size_t i = static_cast<size_t>(std::find(c.begin(), c.end(), m) - c.begin());
            // Worked out before the disconnect, since afterwards the member's place in the chain
            // is gone.
            db_address next = i + 1 < c.size() ? c[i + 1] : 0;
            if (rng() % 2) {
                ASSERT_EQ(dt_csmset(setno(s), &m, &db.task, 0), 0);
            } else {
                ASSERT_EQ(dt_csoset(setno(s), &o, &db.task, 0), 0);
                ASSERT_EQ(dt_findfm(setno(s), &db.task, 0), 0);
                // dt_findfm stands on index 0, so i further steps reach the member at index i.
                for (size_t k = 0; k < i; ++k)
                    ASSERT_EQ(dt_findnm(setno(s), &db.task, 0), 0);
                ASSERT_EQ(db_global.curr_member[set_index(s)], m);
            }
            // The set's current member moves on to the successor. In A, B, C taking out B returns
            // 0 and leaves C current; taking out C returns DT_END_OF_SET and leaves none. The
            // member itself stays the current record.
            ASSERT_EQ(dt_discon(setno(s), &db.task, 0), next == 0 ? DT_END_OF_SET : 0);
            db_address cur = 0;
            ASSERT_EQ(dt_crget(&cur, &db.task, 0), 0);
            ASSERT_EQ(cur, m);
            ASSERT_EQ(db_global.curr_member[set_index(s)], next);
            remove_member(s, m);
        } else if (op < 78) {
            // Delete: refused while the record owns members (-12) or is connected (-13).
            std::vector<db_address> all;
            for (auto &[a, r] : live)
                all.push_back(a);
            db_address r = pick(rng, all);
            int want = 0;
            // Ownership is tested before membership, so a record that both owns members and is
            // connected must be refused with DT_E_OWNS_MEMBERS.
            for (int t = 0; t < SET_COUNT && want == 0; ++t)
                if (chains[t].count(r) && !chains[t][r].empty())
                    want = DT_E_OWNS_MEMBERS;
            for (int t = 0; t < SET_COUNT && want == 0; ++t)
                if (owner_of[t].count(r))
                    want = DT_E_IS_MEMBER;
            // Cleared so that the comparison below sees this delete alone: a refusal must report
            // its code exactly once.
            reported().clear();
            ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
            ASSERT_EQ(dt_delete(&db.task, 0), want) << "step " << step;
            if (want == 0) {
                live.erase(r);
                // A successful delete means these chains were empty. Dropping the entries keeps a
                // record made later at the same address from inheriting one.
                for (int t = 0; t < SET_COUNT; ++t)
                    chains[t].erase(r);
                db_address cur = 1;
                ASSERT_EQ(dt_crget(&cur, &db.task, 0), DT_E_NO_CURRENT_RECORD);
            } else {
                ASSERT_EQ(reported(), std::vector<int>{want});
            }
        } else if (op < 85) {
            // Disconnect and delete: members freed, the record taken out, currency that named
            // it cleared and every other currency item kept.
            std::vector<db_address> all;
            for (auto &[a, r] : live)
                all.push_back(a);
            db_address r = pick(rng, all);
            ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
            // Taken after dt_crset, so that any difference found afterwards comes from dt_disdel.
            std::vector<db_address> owner_before(SET_COUNT), member_before(SET_COUNT);
            for (int t = 0; t < SET_COUNT; ++t) {
                owner_before[t] = db_global.curr_owner[set_index(t)];
                member_before[t] = db_global.curr_member[set_index(t)];
            }
            ASSERT_EQ(dt_disdel(&db.task, 0), 0) << "step " << step;
            for (int t = 0; t < SET_COUNT; ++t) {
                // If the deleted record was the set's current owner, both items are cleared. If it
                // was only the current member, the owner stays and the member becomes 0, not the
                // successor as after dt_discon.
                bool owner_gone = owner_before[t] == r;
                EXPECT_EQ(db_global.curr_owner[set_index(t)], owner_gone ? 0 : owner_before[t]);
                EXPECT_EQ(db_global.curr_member[set_index(t)],
                          owner_gone || member_before[t] == r ? 0 : member_before[t]);
                // The record may own members in some sets and be a member in another, so both
                // sides are undone. Its members are freed before the chain that lists them is
                // erased.
                if (chains[t].count(r)) {
                    for (db_address m : chains[t][r])
                        owner_of[t].erase(m);
                    chains[t].erase(r);
                }
                if (owner_of[t].count(r))
                    remove_member(t, r);
            }
            live.erase(r);
            ASSERT_EQ(db_global.curr_rec, 0u);
        } else if (op < 93) {
            // A new sort value moves the record within the sorted sets it is connected in;
            // the current owner and member of every set stay as they were.
            std::vector<db_address> ms;
            for (auto &[a, r] : live)
                if (r.type != R_OWNER)
                    ms.push_back(a);
            if (ms.empty())
                continue;
            db_address m = pick(rng, ms);
            int32_t v = static_cast<int32_t>(rng() % 6);
            ASSERT_EQ(dt_crset(&m, &db.task, 0), 0);
            std::vector<db_address> owner_before(SET_COUNT), member_before(SET_COUNT);
            for (int t = 0; t < SET_COUNT; ++t) {
                owner_before[t] = db_global.curr_owner[set_index(t)];
                member_before[t] = db_global.curr_member[set_index(t)];
            }
            int type = live[m].type;
            // The two member types keep their sort value in different fields, so the field number
            // depends on the type.
            ASSERT_EQ(dt_crwrite(fieldno(type, type == R_MEMBER ? M_VAL : A_X), &v, &db.task, 0), 0);
            for (int t = 0; t < SET_COUNT; ++t) {
                EXPECT_EQ(db_global.curr_owner[set_index(t)], owner_before[t]);
                EXPECT_EQ(db_global.curr_member[set_index(t)], member_before[t]);
            }
            db_address cur = 0;
            ASSERT_EQ(dt_crget(&cur, &db.task, 0), 0);
            ASSERT_EQ(cur, m);
            // Writing the same value must not move the record. With A and B both at 2, rewriting A
            // with 2 keeps A first, whereas taking it out and placing it again would put it behind
            // B.
            if (v != live[m].value) {
                live[m].value = v;
                for (int t = 0; t < SET_COUNT; ++t) {
                    if (!sorted(t) || !owner_of[t].count(m))
                        continue;
                    // Saved first because remove_member erases the entry. The record must be out
                    // of the chain before sorted_place looks for its new position.
                    current_owner = owner_of[t][m];
                    remove_member(t, m);
                    std::vector<db_address> &c = chains[t][current_owner];
                    c.insert(c.begin() + static_cast<long>(sorted_place(t, v)), m);
                    owner_of[t][m] = current_owner;
                }
            }
        } else {
            // The API walk and membership test agree with the model.
            std::vector<db_address> os = owners(s);
            if (!os.empty()) {
                db_address o = pick(rng, os);
                std::vector<db_address> want = chains[s].count(o) ? chains[s][o] : std::vector<db_address>{};
                ASSERT_EQ(walk(s, o), want);
                if (!want.empty()) {
                    // The walk ended with no current member but left the owner current, and that
                    // is enough for dt_findlm to find the last member.
                    ASSERT_EQ(dt_findlm(setno(s), &db.task, 0), 0);
                    ASSERT_EQ(db_global.curr_rec, want.back());
                }
            }
            for (auto &[a, r] : live) {
                if (!member_type(s, r.type))
                    continue;
                ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
                // The result reads the other way round from a bool: 0 means connected, 1 means
                // not.
                ASSERT_EQ(dt_ismember(setno(s), &db.task, 0), owner_of[s].count(a) ? 0 : 1);
            }
        }
        // Tested before check_all does its own reads, so a page still held is put down to this
        // step's operation.
        ASSERT_EQ(held_pages(), 0) << "step " << step;
        check_all(step);
        // A fatal assertion inside check_all returns only from check_all, so the loop has to stop
        // itself here.
        if (HasFatalFailure())
            return;
    }
    // Finally every record goes by disconnect and delete; all chains end empty.
    std::vector<db_address> all;
    for (auto &[a, r] : live)
        all.push_back(a);
    // Random order makes owners go both before and after their members, so dt_disdel meets full,
    // partly emptied and empty chains.
    std::shuffle(all.begin(), all.end(), rng);
    for (db_address r : all) {
        ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
        ASSERT_EQ(dt_disdel(&db.task, 0), 0);
    }
    // The system record is never deleted, so its owner pointer can still be read and must show an
    // empty set.
    EXPECT_EQ(owner_ptr(S_SYS, sys).count, 0);
    EXPECT_EQ(owner_ptr(S_SYS, sys).first, 0u);
}

// Four seeds with two cache sizes give eight cases, named like seed1_pages8.
INSTANTIATE_TEST_SUITE_P(Seeds, SetModel,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u),
                                            ::testing::Values(8, 64)),
                         [](const ::testing::TestParamInfo<std::tuple<unsigned, int>> &info) {
                             return "seed" + std::to_string(std::get<0>(info.param)) + "_pages" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
