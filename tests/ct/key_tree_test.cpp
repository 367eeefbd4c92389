// Key files against a model: random inserts, deletes, finds and steps on two keys sharing a
// key file of small nodes, compared with ordered containers, across many splits and merges,
// with the tree's structure checked as it grows and shrinks, and after a close and open; runs
// of finds of nearby values (which start in the leaf of the find before) with steps from what
// they found and changes between them.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ct/key.h"
#include "ct/record.h"
#include "check_int.h"
#include "dio_int.h"
#include "key_int.h"
#include "key_support.h"
#include "record_db.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace keytest;
using entry_t = std::pair<int32_t, uint32_t>;  // value, address (address order = uint32 order)

class KeyTree : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rectest::open_db(&db, key_schema(GetParam()), dir.path(), "kt", true), 0);
        enter();
        fa = fidx(R_A, A_VAL);
        fb = fidx(R_B, B_VAL);
        na = fieldno(R_A, A_VAL);
        nb = fieldno(R_B, B_VAL);
    }
    void TearDown() override { rectest::close_db(&db); }
    void enter() { ASSERT_EQ(db_enter(0, &db.task), 0); }

    int fidx(int rec, int f)
    {
        return db_global.records[db_global.curr_db_row->first_record + rec].first_field + f;
    }
    int keyfile() { return db_global.fields[fidx(R_A, A_VAL)].key_file; }

    // The whole key walked with the key calls, forward or backward.
    std::vector<entry_t> walk(int rec, int f, bool forward)
    {
        std::vector<entry_t> got;
        int64_t fld = fieldno(rec, f);
        EXPECT_EQ(dt_keyfind(fld, nullptr, &db.task, 0), 0);
        for (;;) {
            int s = forward ? dt_keynext(fld, &db.task, 0) : dt_keyprev(fld, &db.task, 0);
            if (s == DT_NOT_FOUND)
                break;
            EXPECT_EQ(s, 0);
            if (s != 0)
                break;
            db_address a = 0;
            int32_t v = 0;
            EXPECT_EQ(dt_crget(&a, &db.task, 0), 0);
            EXPECT_EQ(dt_keyread(&v, &db.task), 0);
            got.push_back({v, a});
        }
        return got;
    }

    template <typename C>
    void check_walks(int rec, int f, const C &model)
    {
        std::vector<entry_t> expect(model.begin(), model.end());
        ASSERT_EQ(walk(rec, f, true), expect);
        // After the end the next step starts again at the first entry.
        int64_t fld = fieldno(rec, f);
        if (!expect.empty()) {
            ASSERT_EQ(dt_keynext(fld, &db.task, 0), 0);
            db_address a = 0;
            dt_crget(&a, &db.task, 0);
            ASSERT_EQ(a, expect.front().second);
        } else {
            ASSERT_EQ(dt_keynext(fld, &db.task, 0), DT_NOT_FOUND);
        }
        std::vector<entry_t> back(expect.rbegin(), expect.rend());
        ASSERT_EQ(walk(rec, f, false), back);
    }

    void check_structure(size_t expect_entries, int *depth)
    {
        std::vector<tree_entry> entries;
        std::string err = check_tree(keyfile(), &entries, depth);
        ASSERT_EQ(err, "");
        ASSERT_EQ(entries.size(), expect_entries);
    }

    // Addresses in either of the two files, from the test's own sequence.
    uint32_t random_addr()
    {
        return dba_make(static_cast<int>(rng() % 2), static_cast<int32_t>(1 + rng() % 60000));
    }

    // Two keys of one file and their models: fa, na the key with duplicates, fb, nb the unique
    // one (field index, field number).
    std::mt19937 rng;
    std::set<entry_t> ma;
    std::map<int32_t, uint32_t> mb;
    int fa = 0, fb = 0;
    int64_t na = 0, nb = 0;

    // The record that the latest key call made current.
    db_address current()
    {
        db_address a = 0;
        dt_crget(&a, &db.task, 0);
        return a;
    }

    tarn_test::TempDir dir{"keytree"};
    rectest::test_db db;
};

TEST_P(KeyTree, ModelOfInsertsDeletesFindsAndSteps)
{
    rng.seed(777u + static_cast<unsigned>(GetParam()));
    auto pick = [&](auto &c) {
        auto it = c.begin();
        std::advance(it, static_cast<long>(rng() % c.size()));
        return it;
    };

    int max_depth = 0;
    bool emptied_after_growth = false;
    const int steps = 12000;
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        // Phases of growth and shrinking, so that the tree gains and loses several levels.
        bool growing = (step / 2000) % 2 == 0;
        unsigned op = rng() % 100;
        unsigned insert_share = growing ? 60 : 25;
        if (op < insert_share) {
            if (rng() % 4 != 0) {
                int32_t v = static_cast<int32_t>(rng() % 301) - 150;
                uint32_t a = random_addr();
                if (ma.count({v, a}))
                    continue;
                ASSERT_EQ(key_insert(fa, &v, a), 0);
                ma.insert({v, a});
            } else {
                int32_t v = static_cast<int32_t>(rng() % 801) - 400;
                db_address found = 0;
                int s = key_find(fb, &v, &found);
                auto it = mb.find(v);
                if (it != mb.end()) {
                    ASSERT_EQ(s, 0);
                    ASSERT_EQ(found, it->second);
                    continue;
                }
                ASSERT_EQ(s, DT_NOT_FOUND);
                uint32_t a = random_addr();
                ASSERT_EQ(key_insert(fb, &v, a), 0);
                mb[v] = a;
            }
        } else if (op < 70) {
            // Remove an entry: mostly of the key with duplicates.
            if (rng() % 4 != 0 && !ma.empty()) {
                auto it = pick(ma);
                entry_t e = *it;
                ASSERT_EQ(key_delete(fa, &e.first, e.second), 0);
                ma.erase(it);
            } else if (!mb.empty()) {
                auto it = pick(mb);
                int32_t v = it->first;
                ASSERT_EQ(key_delete(fb, &v, it->second), 0);
                mb.erase(it);
            }
        } else if (op < 73) {
            // An entry that is not there: the same value with another address.
            int32_t v = static_cast<int32_t>(rng() % 301) - 150;
            uint32_t a = random_addr();
            if (!ma.count({v, a})) {
                ASSERT_EQ(key_delete(fa, &v, a), DT_NOT_FOUND);
            }
        } else if (op < 88) {
            // Find a value, then step to its neighbours.
            int32_t v = static_cast<int32_t>(rng() % 321) - 160;
            auto lo = ma.lower_bound({v, 0});
            bool present = lo != ma.end() && lo->first == v;
            ASSERT_EQ(dt_keyfind(na, &v, &db.task, 0), present ? 0 : DT_NOT_FOUND);
            if (present) {
                ASSERT_EQ(current(), lo->second);  // the lowest address among equal values
            }
            auto after = present ? std::next(lo) : lo;
            int s = dt_keynext(na, &db.task, 0);
            if (after == ma.end()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), after->second);
            }
            ASSERT_EQ(dt_keyfind(na, &v, &db.task, 0), present ? 0 : DT_NOT_FOUND);
            s = dt_keyprev(na, &db.task, 0);
            if (lo == ma.begin()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), std::prev(lo)->second);
            }
        } else if (op < 94) {
            // A position survives changes of its key file: stand on an entry of the unique
            // key, change the other key of the file, then step.
            if (mb.empty())
                continue;
            auto it = pick(mb);
            int32_t v = it->first;
            ASSERT_EQ(dt_keyfind(nb, &v, &db.task, 0), 0);
            for (int i = 0; i < 3; ++i) {
                int32_t w = static_cast<int32_t>(rng() % 301) - 150;
                uint32_t a = random_addr();
                if (!ma.count({w, a})) {
                    ASSERT_EQ(key_insert(fa, &w, a), 0);
                    ma.insert({w, a});
                }
            }
            bool forward = rng() % 2 == 0;
            int s = forward ? dt_keynext(nb, &db.task, 0) : dt_keyprev(nb, &db.task, 0);
            auto nx = forward ? std::next(it) : (it == mb.begin() ? mb.end() : std::prev(it));
            if (nx == mb.end()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), nx->second);
            }
        } else if (op < 97) {
            // Deleting the entry a position stands on: the next step gives the one after it.
            if (ma.empty())
                continue;
            auto it = pick(ma);
            entry_t e = *it;
            ASSERT_EQ(dt_keyfind(na, &e.first, &db.task, 0), 0);
            // Walk to the chosen duplicate.
            while (current() != e.second)
                ASSERT_EQ(dt_keynext(na, &db.task, 0), 0);
            ASSERT_EQ(key_delete(fa, &e.first, e.second), 0);
            auto nx = ma.erase(it);
            int s = dt_keynext(na, &db.task, 0);
            if (nx == ma.end()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), nx->second);
            }
        } else {
            // The last entry of each key.
            int s = dt_keylast(na, &db.task, 0);
            if (ma.empty()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), ma.rbegin()->second);
            }
            s = dt_keylast(nb, &db.task, 0);
            if (mb.empty()) {
                ASSERT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(current(), mb.rbegin()->second);
            }
        }
        if (step % 307 == 0 || (!growing && ma.empty() && mb.empty())) {
            int depth = 0;
            check_structure(ma.size() + mb.size(), &depth);
            if (depth > max_depth)
                max_depth = depth;
            if (max_depth >= 3 && ma.empty() && mb.empty()) {
                emptied_after_growth = true;
                ASSERT_EQ(depth, 0);
            }
            check_walks(R_A, A_VAL, ma);
            check_walks(R_B, B_VAL, mb);
        }
        if (step == steps / 2) {
            // The key file on disk holds the same tree.
            rectest::close_only(&db);
            ASSERT_EQ(rectest::open_again(&db), 0);
            enter();
        }
    }
    int depth = 0;
    check_structure(ma.size() + mb.size(), &depth);
    check_walks(R_A, A_VAL, ma);
    check_walks(R_B, B_VAL, mb);
    rectest::close_only(&db);
    ASSERT_EQ(rectest::open_again(&db), 0);
    enter();
    check_structure(ma.size() + mb.size(), &depth);
    check_walks(R_A, A_VAL, ma);
    check_walks(R_B, B_VAL, mb);
    // The run made the tree several levels deep.
    EXPECT_GE(max_depth, 3);
    (void)emptied_after_growth;
}

TEST_P(KeyTree, RunsOfNearbyFindsAgreeWithTheModel)
{
    rng.seed(4242u + static_cast<unsigned>(GetParam()));
    // Several entries of most values, so that equal values spread over neighbouring nodes.
    for (int i = 0; i < 600; ++i) {
        int32_t v = static_cast<int32_t>(rng() % 150);
        uint32_t a = random_addr();
        if (ma.insert({v, a}).second) {
            ASSERT_EQ(key_insert(fa, &v, a), 0);
        }
        int32_t w = static_cast<int32_t>(rng() % 800);
        if (!mb.count(w)) {
            mb[w] = a;
            ASSERT_EQ(key_insert(fb, &w, a), 0);
        }
    }
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        // Ascending values, now and then equal to the last or skipping some.
        int32_t v = static_cast<int32_t>(rng() % 170) - 10;
        for (int k = 0; k < 40; ++k, v += static_cast<int32_t>(rng() % 3)) {
            auto lo = ma.lower_bound({v, 0});
            bool present = lo != ma.end() && lo->first == v;
            ASSERT_EQ(dt_keyfind(na, &v, &db.task, 0), present ? 0 : DT_NOT_FOUND) << v;
            if (present) {
                ASSERT_EQ(current(), lo->second) << v;   // the lowest address among equals
            }
            int32_t w = 2 * v + static_cast<int32_t>(rng() % 2);
            auto it = mb.find(w);
            ASSERT_EQ(dt_keyfind(nb, &w, &db.task, 0), it != mb.end() ? 0 : DT_NOT_FOUND) << w;
            if (it != mb.end()) {
                ASSERT_EQ(current(), it->second);
            }
            unsigned op = rng() % 10;
            if (op == 0) {
                // A step from where the find left the position: its path is the tree's.
                ASSERT_EQ(dt_keyfind(na, &v, &db.task, 0), present ? 0 : DT_NOT_FOUND);
                auto after = present ? std::next(lo) : lo;
                int s = dt_keynext(na, &db.task, 0);
                if (after == ma.end()) {
                    ASSERT_EQ(s, DT_NOT_FOUND);
                } else {
                    ASSERT_EQ(s, 0);
                    ASSERT_EQ(current(), after->second);
                }
            } else if (op == 1) {
                ASSERT_EQ(dt_keyfind(na, &v, &db.task, 0), present ? 0 : DT_NOT_FOUND);
                int s = dt_keyprev(na, &db.task, 0);
                if (lo == ma.begin()) {
                    ASSERT_EQ(s, DT_NOT_FOUND);
                } else {
                    ASSERT_EQ(s, 0);
                    ASSERT_EQ(current(), std::prev(lo)->second);
                }
            } else if (op == 2) {
                // A change of the key file between two finds of the run.
                int32_t x = v + static_cast<int32_t>(rng() % 5);
                uint32_t a = random_addr();
                if (rng() % 2 == 0 && ma.insert({x, a}).second) {
                    ASSERT_EQ(key_insert(fa, &x, a), 0);
                } else if (!ma.empty()) {
                    auto victim = ma.lower_bound({x, 0});
                    if (victim == ma.end())
                        victim = ma.begin();
                    entry_t e = *victim;
                    ASSERT_EQ(key_delete(fa, &e.first, e.second), 0);
                    ma.erase(victim);
                }
            }
        }
    }
    // Equal values over many nodes: a position left on any one of them by a locate of value and
    // address, then a find of the value alone gives the lowest address.
    const int32_t same = 1000;
    for (uint32_t a = 1; a <= 30; ++a) {
        ASSERT_EQ(key_insert(fa, &same, dba_make(0, static_cast<int32_t>(a))), 0);
        ma.insert({same, dba_make(0, static_cast<int32_t>(a))});
    }
    for (uint32_t a = 1; a <= 30; ++a) {
        db_address at = dba_make(0, static_cast<int32_t>(a));
        ASSERT_EQ(key_init(fa), 0);
        ASSERT_EQ(key_locpos(&same, &at), 0);
        ASSERT_EQ(dt_keyfind(na, &same, &db.task, 0), 0);
        ASSERT_EQ(current(), dba_make(0, 1)) << "after a locate of address " << a;
    }
    int depth = 0;
    check_structure(ma.size() + mb.size(), &depth);
    EXPECT_GE(depth, 2);
    check_walks(R_A, A_VAL, ma);
    check_walks(R_B, B_VAL, mb);
}

INSTANTIATE_TEST_SUITE_P(NodeSizes, KeyTree, ::testing::Values(3, 4, 7),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return "slots" + std::to_string(i.param);
                         });

}  // namespace
