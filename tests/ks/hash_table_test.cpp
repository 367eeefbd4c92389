// Hash tables: bucket counts, the two key hashes, random operations against a model (growth,
// collisions, freeing, insertion order, scans), string-key behaviours, cell reuse, a cell that
// cannot be allocated, and the dumps.
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "ks/hash.h"
#include "ks/list.h"
#include "child_run.h"
#include "fd_capture.h"
#include "test_env.h"
#include "case_name.h"

namespace {

// Lets unique_ptr release a table when a test ends, also through a failed ASSERT. hash_delete_ht
// takes the address of a pointer, and here that is the deleter's own parameter, not the one inside
// the unique_ptr.
struct TableDeleter {
    void operator()(hash_ht_t *t) const { hash_delete_ht(&t); }
};
using Table = std::unique_ptr<hash_ht_t, TableDeleter>;

TEST(HashTable, BucketCountsFollowThePrimeTableAndCap)
{
    // A size that is in the prime table stays as it is and others go up to the next entry: 7 stays
    // 7, 8 becomes 17, 1022 becomes 2053. Size 0 still gives one bucket, and anything above
    // 1048573 is held at that count.
    struct Case {
        uint64_t size, buckets;
    } cases[] = {{0, 1},       {1, 1},       {2, 2},          {7, 7},        {8, 17},
                 {10, 17},     {1021, 1021}, {1022, 2053},    {1048573, 1048573},
                 {1048574, 1048573},         {2000000, 1048573}, {UINT64_MAX, 1048573}};
    for (const Case &c : cases)
        EXPECT_EQ(hash_bucket_count(c.size), c.buckets) << c.size;
    Table t(hash_int_create(10, 8));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nbkts, 17u);
    Table big(hash_int_create(2000000, 0));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->nbkts, 1048573u);
}

TEST(HashTable, KeyHashes)
{
    // 1626918 is (97 * 129 + 98) * 129 + 99, from the character codes of "abc".
    EXPECT_EQ(hash_str_hash_key_fn("abc"), 1626918u);
    EXPECT_EQ(hash_str_hash_key_fn(""), 0u);
    // A byte above 127 counts as a negative character, except in the white-space-blind hash.
    EXPECT_EQ(hash_str_hash_key_fn("\xE9"), (uint32_t)-23);
    EXPECT_EQ(hash_str_hash_key_ignore_whitespace_fn("\xE9"), 233u);
    EXPECT_EQ(hash_str_hash_key_ignore_whitespace_fn(" a\tb c\n"), hash_str_hash_key_fn("abc"));
    // The expected values are the key shifted right by two with its sign kept, cut to 32 bits. So
    // 0 to 3 share the value 0, -5 gives -2 (0xFFFFFFFE), and 1 << 34 becomes 1 << 32, whose low
    // 32 bits are 0.
    struct Case {
        int64_t key;
        uint32_t hval;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {-1, 0xFFFFFFFFu}, {-4, 0xFFFFFFFFu}, {-5, 0xFFFFFFFEu},
                 {(int64_t)1 << 34, 0}, {((int64_t)1 << 34) + 8, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(hash_int_hash_key_fn((const void *)(intptr_t)c.key), c.hval) << c.key;
}

// Random enter/free/lookup steps against a std::map and an insertion-order list.
struct ModelCase {
    const char *name;
    uint64_t size;
    uint64_t limit;  // 0: no growth
    bool order;
    int64_t spread;  // keys are (random below 200) * spread: multiples that share buckets
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const ModelCase &c)
{
    return os << c.name;
}

// Each ModelCase runs the same random sequence on a table of another shape, so a failure in one
// case alone points to growth, collisions or ordering.
class HashModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(HashModel, RandomOperationsMatchTheModel)
{
    const ModelCase &c = GetParam();
    Table t(hash_int_create(c.size, sizeof(int64_t)));
    ASSERT_TRUE(t);
    if (c.order)
        hash_set_order(t.get());
    if (c.limit)
        hash_set_dynamic(t.get(), c.limit);
    std::map<int64_t, int64_t> model;
    std::vector<int64_t> order;
    // The fixed seed repeats the same steps in every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int step = 0; step < 6000; step++) {
        // The shift brings in negative keys: with spread 1 they run from -50 to 149. With only 200
        // possible keys in 6000 steps, keys are often entered again, freed and re-entered.
        int64_t key = (int64_t)(rng() % 200) * c.spread - 50 * c.spread;
        int64_t *keyp = nullptr;
        void *datap = nullptr;
        int op = rng() % 3;
        if (op == 0) {
            int existed = hash_int_enter(t.get(), key, &keyp, &datap);
            ASSERT_NE(datap, nullptr);
            EXPECT_EQ(*keyp, key);
            EXPECT_EQ(existed, model.count(key) ? 1 : 0);
            // Only a new cell is filled, because the table hands out room for the data and leaves
            // writing it to the caller. A key entered again must still hold the step number of its
            // first entry.
            if (!existed) {
                order.push_back(key);
                model[key] = step;
                memcpy(datap, &model[key], sizeof(int64_t));
            }
        } else if (op == 1) {
            int found = hash_int_free(t.get(), key, &keyp, &datap);
            EXPECT_EQ(found, model.count(key) ? 1 : 0);
            if (found) {
                int64_t stored;
                // The data of a freed cell can still be read here, before the next operation on
                // the table may reuse the cell.
                memcpy(&stored, datap, sizeof stored);
                EXPECT_EQ(stored, model[key]);
                model.erase(key);
                // Freeing takes the key out of the order, so entering it again later puts it at
                // the end, not at its former place.
                order.erase(std::find(order.begin(), order.end(), key));
            } else {
                EXPECT_EQ(datap, nullptr);
            }
        } else {
            int found = hash_int_lookup(t.get(), key, &keyp, &datap);
            ASSERT_EQ(found, model.count(key) ? 1 : 0);
            if (found) {
                int64_t stored;
                memcpy(&stored, datap, sizeof stored);
                EXPECT_EQ(stored, model[key]);
            }
        }
        // Checked after every step, so a wrong count shows at the operation that caused it.
        ASSERT_EQ(t->ncells, model.size());
    }
    if (c.limit) {
        EXPECT_LE(t->ncells, t->climit);
    }
    // Bucket order visits every key once.
    hash_cursor_t *cursor = nullptr;
    int64_t *keyp;
    void *datap;
    // A multiset, because a plain set would hide a key that the scan visits twice.
    std::multiset<int64_t> seen;
    while (hash_int_next(t.get(), &cursor, &keyp, &datap))
        seen.insert(*keyp);
    // A finished scan sets the cursor back to null, which is also the state the ordered scan below
    // needs to start from.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(seen.size(), model.size());
    for (const auto &kv : model)
        EXPECT_EQ(seen.count(kv.first), 1u) << kv.first;
    if (c.order) {
        std::vector<int64_t> walked;
        while (hash_int_next_in_order(t.get(), &cursor, &keyp, &datap))
            walked.push_back(*keyp);
        EXPECT_EQ(walked, order);
    }
}

// In colliding_growing the spread is 900116, so a key's hash value is a multiple of 225029 = 7 *
// 17 * 31 * 61. With any of these bucket counts the keys from zero up all land in bucket 0, before
// and after growth.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashModel,
    ::testing::Values(ModelCase{"one_bucket", 0, 0, false, 1},
                      ModelCase{"growing_ordered", 3, 2, true, 1},
                      ModelCase{"colliding_growing", 7, 1, true, 4 * 7 * 17 * 31 * 61},
                      ModelCase{"same_hash_value", 17, 0, false, 1},  // 4 keys per hash value
                      ModelCase{"large_fixed", 2000, 0, true, 1}),
    tarn_test::CaseName());

TEST(HashTable, GrowthHappensAboveTheLimitAndKeepsEveryKey)
{
    Table t(hash_int_create(7, 0));
    ASSERT_TRUE(t);
    // Two cells per bucket over 7 buckets allow 14 cells. The keys 0 to 1300 fill that exactly
    // without growth; the fifteenth, 1400, takes the table to 17 buckets and a limit of 17 * 2 =
    // 34.
    hash_set_dynamic(t.get(), 2);
    int64_t *keyp;
    void *datap;
    for (int64_t k = 0; k < 14; k++)
        hash_int_enter(t.get(), k * 100, &keyp, &datap);
    EXPECT_EQ(t->nbkts, 7u);
    hash_int_enter(t.get(), 1400, &keyp, &datap);
    EXPECT_EQ(t->nbkts, 17u);
    EXPECT_EQ(t->climit, 34u);
    for (int64_t k = 0; k <= 14; k++)
        EXPECT_TRUE(hash_int_lookup(t.get(), k * 100, &keyp, &datap)) << k;
}

TEST(HashTable, FreedCellIsReusedWithItsOldData)
{
    Table t(hash_int_create(5, 16));
    ASSERT_TRUE(t);
    int64_t *keyp;
    void *first, *freed, *again;
    hash_int_enter(t.get(), 41, &keyp, &first);
    // Fifteen characters and the terminating zero fill the 16 data bytes exactly.
    memcpy(first, "old contents!!!", 16);
    ASSERT_TRUE(hash_int_free(t.get(), 41, &keyp, &freed));
    EXPECT_EQ(freed, first);
    EXPECT_FALSE(hash_int_lookup(t.get(), 41, &keyp, &again));
    // A different key gets the same cell, with the key rewritten but the data not cleared. A
    // caller must therefore set the data itself whenever enter reports a new key.
    EXPECT_FALSE(hash_int_enter(t.get(), 99, &keyp, &again));
    EXPECT_EQ(again, first);
    EXPECT_EQ(memcmp(again, "old contents!!!", 16), 0);
    EXPECT_EQ(*keyp, 99);
}

TEST(HashTable, CellThatCannotBeAllocatedLeavesTheTableUnchanged)
{
    // In a process whose allocator returns null for a request it cannot meet.
    const char *asan = getenv("ASAN_OPTIONS");
    tarn_test::ChildSetup setup;
    // The sanitizer reads its options at process start, hence the child process. The setting is
    // appended to the inherited options, so those stay in force.
    setup.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":allocator_may_return_null=1"}};
    tarn_test::ChildRun r = tarn_test::run_program(HASH_PROBE_PATH, {}, setup);
    ASSERT_TRUE(r.exited(0)) << r.err;
    // Entering reports FALSE with null results, the table keeps no cell and finds nothing.
    EXPECT_EQ(r.out, "int 0 1 1 0 0\nstr 0 1 1 0 0\nsmall 1\ndeleted 1\n");
}

TEST(HashStr, EnterLookupFreeWithAndWithoutCopies)
{
    for (int copyk : {0, 1}) {
        Table t(hash_str_create(10, 8, copyk));
        ASSERT_TRUE(t);
        // An array of its own, so its address differs from the literal "alpha" used below, and a
        // match there shows that keys are compared by content.
        char name[] = "alpha";
        const char *key;
        void *d1, *d2;
        EXPECT_EQ(hash_str_enter(t.get(), name, &key, &d1), 0);
        // Without copying, the table keeps the caller's pointer, so the string must outlive its
        // cell; with copying, the key returned is the table's own.
        EXPECT_EQ(key == name, copyk == 0);
        EXPECT_STREQ(key, "alpha");
        EXPECT_EQ(hash_str_enter(t.get(), "alpha", &key, &d2), 1);
        EXPECT_EQ(d1, d2);
        EXPECT_TRUE(hash_str_lookup(t.get(), "alpha", &key, &d2));
        EXPECT_FALSE(hash_str_lookup(t.get(), "alph", &key, &d2));
        EXPECT_EQ(d2, nullptr);
        EXPECT_FALSE(hash_str_lookup(t.get(), nullptr, &key, &d2));  // reported, finds nothing
        EXPECT_TRUE(hash_str_free(t.get(), "alpha", &key, &d2));
        EXPECT_EQ(d2, d1);
        EXPECT_FALSE(hash_str_lookup(t.get(), "alpha", &key, &d2));
        EXPECT_EQ(t->ncells, 0u);
    }
}

TEST(HashStr, WhiteSpaceBlindKeys)
{
    Table t(hash_str_create(10, 0, 1));
    ASSERT_TRUE(t);
    // Set before the first key goes in, so that all keys are hashed and compared under one rule.
    hash_str_ignore_spaces(t.get());
    const char *key;
    void *datap;
    ASSERT_EQ(hash_str_enter(t.get(), "a b", &key, &datap), 0);
    // Runs of white space match each other and are ignored at the ends, but a gap still counts.
    // "ab" and "a b" have the same blind hash, so only the key comparison tells them apart.
    struct Case {
        const char *text;
        bool same;
    } cases[] = {{"a b", true},  {"  a\t\tb ", true}, {"a\nb", true}, {"ab", false},
                 {"a  bc", false}, {"b a", false}};
    for (const Case &c : cases)
        EXPECT_EQ(hash_str_lookup(t.get(), c.text, &key, &datap) != 0, c.same) << c.text;
}

TEST(HashStr, EnterListAndInsertionOrderAfterGrowthAndFree)
{
    Table t(hash_str_create(1, 0, 1));
    ASSERT_TRUE(t);
    hash_set_order(t.get());
    hash_set_dynamic(t.get(), 1);
    const char *key;
    void *datap;
    hash_str_enter(t.get(), "b", &key, &datap);
    ks_list_t *list = list_create(STG_AREA_HEAP, 0);
    list_append(list, (void *)"a");
    list_append(list, (void *)"b");
    list_append(list, (void *)"a");
    // The first call returns 0 because "a" is new, although "b" and the second "a" are already
    // there; the repeated call finds every word present and returns 1.
    EXPECT_EQ(hash_str_enter_list(t.get(), list), 0);
    EXPECT_EQ(hash_str_enter_list(t.get(), list), 1);
    std::vector<std::string> words = {"c", "d", "e", "f", "g", "h", "i", "j"};
    for (const std::string &w : words)
        hash_str_enter(t.get(), w.c_str(), &key, &datap);
    EXPECT_GT(t->nbkts, 1u);
    // "e" lies in the middle of the insertion order, "b" at its head and "j" at its tail, so all
    // three ways of unlinking a cell are covered.
    hash_str_free(t.get(), "e", &key, &datap);
    hash_str_free(t.get(), "b", &key, &datap);
    hash_str_free(t.get(), "j", &key, &datap);
    std::vector<std::string> walked;
    hash_cursor_t *cursor = nullptr;
    while (hash_str_next_in_order(t.get(), &cursor, &key, &datap))
        walked.push_back(key);
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "c", "d", "f", "g", "h", "i"}));
    // A scan ended early releases its cursor.
    ASSERT_TRUE(hash_str_next(t.get(), &cursor, &key, &datap));
    EXPECT_NE(cursor, nullptr);
    hash_term_scan(&cursor);
    EXPECT_EQ(cursor, nullptr);
    // The nodes go first, then the list itself. The words are literals and need no freeing.
    while (ks_list_node_t *n = list->head)
        list_remove(list, n);
    stg_free(list);
}

TEST(HashTable, DumpAndStatistics)
{
    Table t(hash_str_create(3, 4, 0));
    ASSERT_TRUE(t);
    const char *key;
    void *datap;
    // "a" and "d" hash to 97 and 100: buckets 1 and 1 of 3; "b" to 98: bucket 2.
    for (const char *s : {"a", "d", "b", "z"})
        hash_str_enter(t.get(), s, &key, &datap);
    // Leaves one cell on the free list for the statistics to count; "z" hashes to 122 and so
    // shared bucket 2 with "b".
    hash_str_free(t.get(), "z", &key, &datap);
    std::string stats = tarn_test::captured(1, [&] { hash_dump_stats(t.get()); });
    // Empty bucket 0 gets no line of its own and appears only in the count of buckets with 0
    // entries.
    EXPECT_EQ(stats,
              "-------------------------- Hash Table Statistics ------------------------------\n"
              "bucket 1: 2\n"
              "bucket 2: 1\n"
              "Number of entries on free list: 1\n"
              "\n"
              "number of buckets: 3\n"
              "number of cells: 3\n"
              "#buckets with 0 entries: 1\n"
              "#buckets with 1 entries: 1\n"
              "#buckets with 2 entries: 1\n");
    // The dump holds addresses that change between runs, so only its fixed parts are searched for.
    std::string dump = tarn_test::captured(1, [&] { hash_dump(t.get()); });
    EXPECT_EQ(dump.rfind("-------------------------- Hash Table Dump ---", 0), 0u) << dump;
    EXPECT_NE(dump.find("#bkts=3, #cells=3, dbytes=4,\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("keytype=HASH_KEY_STR, copyk=F\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("bucket 1:\n  cell 0x"), std::string::npos) << dump;
    EXPECT_NE(dump.find("hval=100, datap=0x"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    key=\"d\"\n"), std::string::npos) << dump;
    // No growth limit was set on this table, so the dump must not mention one.
    EXPECT_EQ(dump.find("limit="), std::string::npos) << dump;
}

}  // namespace
