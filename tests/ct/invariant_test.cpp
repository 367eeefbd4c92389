// The engine's own checks: the tree checker finds each kind of damage in a key file; in builds
// with invariant checks a split over a damaged node is refused as a key-file error, and a
// cache whose rows, hold counts or counters have gone wrong stops the process with the
// expression, file and line of the check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cache_rows_int.h"
#include "check_int.h"
#include "dio_int.h"
#include "invariant_int.h"
#include "key_int.h"
#include "key_node_int.h"
#include "key_support.h"
#include "record_db.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace keytest;

class EngineChecks : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(rectest::open_db(&db_, key_schema(3), dir_.path(), "kt", true), 0);
        ASSERT_EQ(db_enter(0, &db_.task), 0);
        field_ = db_global.records[db_global.curr_db_row->first_record + R_A].first_field + A_VAL;
        keyfile_ = db_global.fields[field_].key_file;
    }
    void TearDown() override { rectest::close_db(&db_); }

    // Entries 0..n-1 of the key with duplicates: a tree of several levels.
    void grow(int n)
    {
        for (int32_t v = 0; v < n; v++)
            ASSERT_EQ(key_insert(field_, &v, dba_make(0, v + 1)), 0);
    }
    std::string tree_fault()
    {
        key_tree_info info;
        char why[256];
        int s = key_check_tree(keyfile_, nullptr, nullptr, &info, why, sizeof why);
        return s == 0 ? "" : why;
    }
    // A node of the key file, marked changed so that what the test does to it stays.
    char *node(int32_t n)
    {
        key_init(field_);
        char *buf = nullptr;
        EXPECT_EQ(dio_get(n, &buf, 0), 0);
        EXPECT_EQ(dio_touch(n), 0);
        return buf;
    }
    int32_t first_leaf()
    {
        int32_t n = 1;
        for (;;) {
            char *b = node(n);
            if (kn_child(b, 0) == -1)
                return n;
            n = kn_child(b, 0);
        }
    }
    // A leaf holding two entries (after growth alone every node is in the tree).
    int32_t leaf_of_two()
    {
        for (int32_t n = 1; n < db_global.pgzero[keyfile_].next; n++) {
            char *b = node(n);
            if (kn_child(b, 0) == -1 && kn_count(b) == 2)
                return n;
        }
        ADD_FAILURE() << "no leaf of two entries";
        return 1;
    }
    void swap_entries(char *b, int i, int j)
    {
        std::string a(kn_slot(b, i) + 4, static_cast<size_t>(key_wa.slot_len - 4));
        std::memmove(kn_slot(b, i) + 4, kn_slot(b, j) + 4, static_cast<size_t>(key_wa.slot_len - 4));
        std::memcpy(kn_slot(b, j) + 4, a.data(), a.size());
    }

    tarn_test::TempDir dir_{"checks"};
    rectest::test_db db_;
    int field_ = 0, keyfile_ = 0;
};

TEST_F(EngineChecks, TheTreeCheckerFindsEachKindOfDamage)
{
    struct row {
        const char *name;
        std::function<void(EngineChecks *)> damage;
        const char *fault;  // part of what the checker says
    };
    const row rows[] = {
        {"entries swapped in a leaf",
         [](EngineChecks *t) {
             char *b = t->node(t->leaf_of_two());
             t->swap_entries(b, 0, 1);
         },
         "out of order"},
        {"an inner node's child points at the root",
         [](EngineChecks *t) { kn_set_child(t->node(1), 0, 1); }, "reached twice"},
        {"a leaf's count beyond its slots",
         [](EngineChecks *t) { kn_set_count(t->node(t->first_leaf()), 9); }, "count"},
        {"a leaf child in an inner node",
         [](EngineChecks *t) { kn_set_child(t->node(1), 1, -1); }, "mixed"},
        {"the free chain leads into the tree",
         [](EngineChecks *t) { db_global.pgzero[t->keyfile_].dchain = t->first_leaf(); },
         "free chain"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        rectest::close_db(&db_);
        SetUp();
        grow(40);
        ASSERT_EQ(tree_fault(), "");
        r.damage(this);
        EXPECT_NE(tree_fault().find(r.fault), std::string::npos) << tree_fault();
    }
}

TEST_F(EngineChecks, ASplitOverADamagedNodeIsAKeyFileError)
{
    if (!ct_invariants_on())
        GTEST_SKIP() << "a build without invariant checks";
    grow(2);  // the root is a full leaf of two entries
    char *root = node(1);
    ASSERT_EQ(kn_count(root), 2);
    swap_entries(root, 0, 1);
    // The new entry sorts after both: the root splits, and the damage shows in the halves.
    int32_t v = 100;
    EXPECT_EQ(key_insert(field_, &v, dba_make(0, 200)), DT_E_KEY_FILE);
}

using EngineCheckDeath = EngineChecks;

TEST_F(EngineCheckDeath, AWrongCacheStopsTheProcessNamingTheCheck)
{
    if (!ct_invariants_on())
        GTEST_SKIP() << "a build without invariant checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    grow(40);
    struct row {
        const char *name;
        std::function<void()> damage;
        const char *check;
    };
    const row rows[] = {
        {"a negative hold count", [] { Dbpg_table[in_use_chain->pg_row].holdcnt = -1; },
         "pg->holdcnt >= 0"},
        {"changed-or-held pages miscounted", [] { no_modheld++; },
         "no_modheld == changed_or_held"},
        {"a used row missing from its bucket",
         [] {
             dio_lookup *lu = in_use_chain;
             dio_unhash(lu, false);
         },
         "found == 1"},
        {"the in-use chain linked one way only", [] { in_use_chain->next_used->prev_used = nullptr; },
         "lu->prev_used == prev"},
    };
    for (const row &r : rows) {
        std::string pattern = std::string("internal check failed: ") + r.check + " \\(.*cache_check.cpp:[0-9]+\\)";
        EXPECT_DEATH(
            {
                r.damage();
                dio_flush();
            },
            pattern)
            << r.name;
    }
}

}  // namespace
