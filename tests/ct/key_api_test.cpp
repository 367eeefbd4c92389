// The key calls over records: positions after a miss, keys without entries, unique values
// refused, optional keys stored and removed, compound keys ordered part by part with a
// descending string, reading keys back, record writes and deletions keeping keys in step,
// and the failures: a damaged node, a split whose node cannot be allocated; creations that
// insert at the place of the look-up that missed, and positions after an abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "check_int.h"
#include "ct/key.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "dio_int.h"
#include "key_int.h"
#include "key_support.h"
#include "record_int.h"
#include "record_db.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace keytest;
using bytes_t = std::vector<unsigned char>;

class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rectest::open_db(&db, key_schema(4), dir.path(), "kt", true), 0);
        enter();
    }
    void TearDown() override { rectest::close_db(&db); }
    void enter() { ASSERT_EQ(db_enter(0, &db.task), 0); }

    int fidx(int rec, int f)
    {
        return db_global.records[db_global.curr_db_row->first_record + rec].first_field + f;
    }
    template <typename T>
    void put(bytes_t &d, int rec, int f, T v)
    {
        memcpy(&d[static_cast<size_t>(rectest::field_at(rec, f))], &v, sizeof v);
    }
    // A string field's bytes: the text, zeros after it, no terminator when it fills them.
    static void text(unsigned char *to, const char *s, size_t len)
    {
        size_t n = strlen(s);
        memcpy(to, s, n < len ? n : len);
    }
    bytes_t blank(int rec) { return bytes_t(static_cast<size_t>(rectest::data_len(rec)), 0); }
    db_address make_a(int32_t v)
    {
        enter();
        bytes_t d = blank(R_A);
        put(d, R_A, A_VAL, v);
        return rectest::make_record(R_A, d);
    }
    db_address make_b(int32_t v)
    {
        enter();
        bytes_t d = blank(R_B);
        put(d, R_B, B_VAL, v);
        return rectest::make_record(R_B, d);
    }
    bytes_t c_data(char tag, const char *name, int32_t num, const char *label)
    {
        bytes_t d = blank(R_C);
        put(d, R_C, C_TAG, tag);
        text(&d[static_cast<size_t>(rectest::field_at(R_C, C_NAME))], name, C_NAME_LEN);
        put(d, R_C, C_NUM, num);
        text(&d[static_cast<size_t>(rectest::field_at(R_C, C_LABEL))], label, C_LABEL_LEN);
        return d;
    }
    // A compound key value in natural form: tag, name, num at their offsets.
    bytes_t comp(char tag, const char *name, int32_t num)
    {
        bytes_t k(1 + C_NAME_LEN + 4, 0);
        k[0] = static_cast<unsigned char>(tag);
        text(&k[1], name, C_NAME_LEN);
        memcpy(&k[1 + C_NAME_LEN], &num, 4);
        return k;
    }
    db_address current()
    {
        db_address a = 0;
        dt_crget(&a, &db.task, 0);
        return a;
    }
    int32_t read_int()
    {
        int32_t v = -12345;
        EXPECT_EQ(dt_keyread(&v, &db.task), 0);
        return v;
    }
    bool has_key(int64_t field, const void *value, db_address expect)
    {
        return dt_keyfind(field, value, &db.task, 0) == 0 && current() == expect;
    }

    tarn_test::TempDir dir{"keys"};
    rectest::test_db db;
};

constexpr int END = -999;  // the step gives status 2

TEST_F(Keys, PositionsAfterAFindStandBetweenNeighbours)
{
    for (int32_t v : {10, 20, 20, 30})
        ASSERT_NE(make_a(v), 0u);
    const int64_t fa = fieldno(R_A, A_VAL);
    const struct {
        int32_t find;
        int status;
        int32_t next, prev;     // values the step from the find gives, or END
        bool change_between;    // the key file changes (another key) before the step
    } cases[] = {
        {5, DT_NOT_FOUND, 10, END, false},  {15, DT_NOT_FOUND, 20, 10, false},
        {20, 0, 20, 10, false},             {25, DT_NOT_FOUND, 30, 20, false},
        {35, DT_NOT_FOUND, END, 30, false}, {15, DT_NOT_FOUND, 20, 10, true},
        {25, DT_NOT_FOUND, 30, 20, true},   {30, 0, END, 20, true},
        {5, DT_NOT_FOUND, 10, END, true},
    };
    int32_t b = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "find " << c.find << (c.change_between ? " changed" : ""));
        for (int dir = 0; dir < 2; ++dir) {
            ASSERT_EQ(dt_keyfind(fa, &c.find, &db.task, 0), c.status);
            if (c.change_between) {
                ASSERT_NE(make_b(b++), 0u);
            }
            int s = dir == 0 ? dt_keynext(fa, &db.task, 0) : dt_keyprev(fa, &db.task, 0);
            int32_t expect = dir == 0 ? c.next : c.prev;
            if (expect == END) {
                EXPECT_EQ(s, DT_NOT_FOUND);
            } else {
                ASSERT_EQ(s, 0);
                EXPECT_EQ(read_int(), expect);
            }
        }
    }
}

TEST_F(Keys, KeysWithoutEntries)
{
    const int64_t fa = fieldno(R_A, A_VAL), fb = fieldno(R_B, B_VAL);
    int32_t v = 7;
    // An empty key file, then a file that holds only the other key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(dt_keyfind(fb, &v, &db.task, 0), DT_NOT_FOUND);
        EXPECT_EQ(dt_keynext(fb, &db.task, 0), DT_NOT_FOUND);
        EXPECT_EQ(dt_keyfind(fb, &v, &db.task, 0), DT_NOT_FOUND);
        EXPECT_EQ(dt_keyprev(fb, &db.task, 0), DT_NOT_FOUND);
        EXPECT_EQ(dt_keylast(fb, &db.task, 0), DT_NOT_FOUND);
        EXPECT_EQ(dt_keyfind(fb, nullptr, &db.task, 0), 0);
        EXPECT_EQ(dt_keynext(fb, &db.task, 0), DT_NOT_FOUND);
        for (int32_t x : {3, 5, 9, 11, 13})
            ASSERT_NE(make_a(x), 0u);
    }
    // A value between entries of the key: the step gives the greater neighbour.
    EXPECT_EQ(dt_keyfind(fa, &v, &db.task, 0), DT_NOT_FOUND);
    ASSERT_EQ(dt_keynext(fa, &db.task, 0), 0);
    EXPECT_EQ(read_int(), 9);
}

TEST_F(Keys, CallsRefuseFieldsThatAreNoKeys)
{
    const int64_t tag = fieldno(R_C, C_TAG);
    int32_t v = 0;
    EXPECT_EQ(dt_keyfind(tag, &v, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_EQ(dt_keynext(tag, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_EQ(dt_keyprev(tag, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_EQ(dt_keylast(tag, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_EQ(dt_keystore(tag, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_EQ(dt_keydel(tag, &db.task, 0), DT_E_NOT_A_KEY);
    // No key operation yet, then a cleared position: no key position to read.
    EXPECT_EQ(dt_keyread(&v, &db.task), DT_NO_KEY_POS);
    EXPECT_EQ(dt_keyfind(fieldno(R_A, A_VAL), nullptr, &db.task, 0), 0);
    EXPECT_EQ(dt_keyread(&v, &db.task), DT_NO_KEY_POS);
}

TEST_F(Keys, UniqueValuesHeldByAnotherRecordAreRefused)
{
    db_address x = rectest::make_record(R_C, c_data('a', "xx", 1, "alpha"));
    db_address y = rectest::make_record(R_C, c_data('b', "yy", 2, "beta"));
    ASSERT_NE(x, 0u);
    ASSERT_NE(y, 0u);
    const int64_t label = fieldno(R_C, C_LABEL);
    // Rewriting beta with alpha's label: 3, and nothing of beta changes.
    bytes_t before = c_data('b', "yy", 2, "beta");
    ASSERT_EQ(dt_crset(&y, &db.task, 0), 0);
    EXPECT_EQ(dt_recwrite(c_data('c', "zz", 3, "alpha").data(), &db.task, 0), DT_DUPLICATE);
    bytes_t got = blank(R_C);
    ASSERT_EQ(dt_recread(got.data(), &db.task, 0), 0);
    EXPECT_EQ(got, before);
    EXPECT_TRUE(has_key(label, "beta", y));
    EXPECT_TRUE(has_key(fieldno(R_C, C_COMP), comp('b', "yy", 2).data(), y));
    // The field write is checked the same way.
    ASSERT_EQ(dt_crset(&y, &db.task, 0), 0);
    char alpha[C_LABEL_LEN] = "alpha";
    EXPECT_EQ(dt_crwrite(label, alpha, &db.task, 0), DT_DUPLICATE);
    EXPECT_TRUE(has_key(label, "alpha", x));
    // Its own value again passes.
    ASSERT_EQ(dt_crset(&y, &db.task, 0), 0);
    EXPECT_EQ(dt_recwrite(before.data(), &db.task, 0), 0);

    // A unique optional key: stored for x, refused for y with the same value.
    const int64_t opt = fieldno(R_A, A_OPT);
    bytes_t d = blank(R_A);
    put(d, R_A, A_OPT, int32_t{77});
    db_address p = rectest::make_record(R_A, d);
    db_address q = rectest::make_record(R_A, d);
    ASSERT_EQ(dt_crset(&p, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(opt, &db.task, 0), 0);
    ASSERT_EQ(dt_crset(&q, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(opt, &db.task, 0), DT_DUPLICATE);
    EXPECT_EQ(current(), q);  // the lookup kept the current record
    EXPECT_EQ(dt_keydel(opt, &db.task, 0), DT_NOT_FOUND);  // its bit stayed clear
    int32_t v = 77;
    EXPECT_TRUE(has_key(opt, &v, p));
}

TEST_F(Keys, OptionalKeysStoredAndRemoved)
{
    const int64_t opt = fieldno(R_C, C_OPT);
    bytes_t d = c_data('a', "n", 1, "one");
    put(d, R_C, C_OPT, int32_t{5});
    db_address r = rectest::make_record(R_C, d);
    int32_t v = 5;
    EXPECT_EQ(dt_keyfind(opt, &v, &db.task, 0), DT_NOT_FOUND);  // not stored at creation
    ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(opt, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(opt, &db.task, 0), 0);  // stored already: nothing changes
    EXPECT_TRUE(has_key(opt, &v, r));
    ASSERT_EQ(dt_keynext(opt, &db.task, 0), DT_NOT_FOUND);  // one entry only
    ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
    EXPECT_EQ(dt_keydel(opt, &db.task, 0), 0);
    EXPECT_EQ(dt_keydel(opt, &db.task, 0), DT_NOT_FOUND);
    EXPECT_EQ(dt_keyfind(opt, &v, &db.task, 0), DT_NOT_FOUND);

    // Refusals: a key that is not optional, a field of another type, no current record.
    ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(fieldno(R_C, C_LABEL), &db.task, 0), DT_E_NOT_OPTIONAL_KEY);
    EXPECT_EQ(dt_keydel(fieldno(R_C, C_LABEL), &db.task, 0), DT_E_NOT_OPTIONAL_KEY);
    EXPECT_EQ(dt_keystore(fieldno(R_A, A_OPT), &db.task, 0), DT_E_FIELD_NOT_IN_TYPE);
    EXPECT_EQ(dt_keydel(fieldno(R_A, A_OPT), &db.task, 0), DT_E_FIELD_NOT_IN_TYPE);
    ASSERT_EQ(dt_crset(nullptr, &db.task, 0), 0);
    EXPECT_EQ(dt_keystore(opt, &db.task, 0), DT_E_NO_CURRENT_RECORD);
    EXPECT_EQ(dt_keydel(opt, &db.task, 0), DT_E_NO_CURRENT_RECORD);

    // A stored optional key leaves with its record.
    ASSERT_EQ(dt_crset(&r, &db.task, 0), 0);
    ASSERT_EQ(dt_keystore(opt, &db.task, 0), 0);
    enter();
    ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + R_C, r), 0);
    EXPECT_EQ(dt_keyfind(opt, &v, &db.task, 0), DT_NOT_FOUND);
}

TEST_F(Keys, CompoundKeysOrderPartByPartWithADescendingString)
{
    // (tag ascending, name descending, num ascending), made in a scrambled order; a longer
    // string is the greater one, so "ma" comes before "m".
    const struct {
        char tag;
        const char *name;
        int32_t num;
    } order[] = {{'a', "zz", 1},   {'a', "zz", 2}, {'a', "ma", -3}, {'a', "m", 9},
                 {'a', "", 4},     {'b', "zzzz", 0}, {'b', "b", -1}, {'b', "a", 5}};
    const int n = static_cast<int>(sizeof order / sizeof order[0]);
    std::vector<db_address> made(static_cast<size_t>(n));
    for (int i : {5, 2, 7, 0, 3, 6, 1, 4}) {
        char label[C_LABEL_LEN] = "";
        snprintf(label, sizeof label, "L%d", i);
        made[static_cast<size_t>(i)] =
            rectest::make_record(R_C, c_data(order[i].tag, order[i].name, order[i].num, label));
        ASSERT_NE(made[static_cast<size_t>(i)], 0u);
    }
    const int64_t fc = fieldno(R_C, C_COMP);
    ASSERT_EQ(dt_keyfind(fc, nullptr, &db.task, 0), 0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(dt_keynext(fc, &db.task, 0), 0);
        EXPECT_EQ(current(), made[static_cast<size_t>(i)]);
        // Read back in natural form: each part as it stands in the record.
        bytes_t k(1 + C_NAME_LEN + 4, 0xEE);
        ASSERT_EQ(dt_keyread(k.data(), &db.task), 0);
        EXPECT_EQ(k, comp(order[i].tag, order[i].name, order[i].num));
    }
    EXPECT_EQ(dt_keynext(fc, &db.task, 0), DT_NOT_FOUND);
    // Found by its natural form; a value between two stored ones steps to both neighbours.
    EXPECT_TRUE(has_key(fc, comp('b', "b", -1).data(), made[6]));
    EXPECT_EQ(dt_keyfind(fc, comp('b', "c", 0).data(), &db.task, 0), DT_NOT_FOUND);
    ASSERT_EQ(dt_keynext(fc, &db.task, 0), 0);
    EXPECT_EQ(current(), made[6]);
    EXPECT_EQ(dt_keyfind(fc, comp('b', "c", 0).data(), &db.task, 0), DT_NOT_FOUND);
    ASSERT_EQ(dt_keyprev(fc, &db.task, 0), 0);
    EXPECT_EQ(current(), made[5]);
}

TEST_F(Keys, DescendingStringThatFillsItsLengthLosesItsLastByteInTheKey)
{
    db_address x = rectest::make_record(R_C, c_data('q', "abcdef", 1, "x"));
    db_address y = rectest::make_record(R_C, c_data('q', "abcdeg", 1, "y"));
    const int64_t fc = fieldno(R_C, C_COMP);
    // Both keys hold "abcde": equal values, the lower address first.
    ASSERT_EQ(dt_keyfind(fc, comp('q', "abcdeg", 1).data(), &db.task, 0), 0);
    EXPECT_EQ(current(), x);
    bytes_t k(1 + C_NAME_LEN + 4, 0);
    ASSERT_EQ(dt_keyread(k.data(), &db.task), 0);
    EXPECT_EQ(k, comp('q', "abcde", 1));
    ASSERT_EQ(dt_keynext(fc, &db.task, 0), 0);
    EXPECT_EQ(current(), y);
}

TEST_F(Keys, RecordWritesAndDeletionsKeepKeysInStep)
{
    const int64_t fa = fieldno(R_A, A_VAL), fc = fieldno(R_C, C_COMP),
                  label = fieldno(R_C, C_LABEL);
    db_address a = make_a(40);
    db_address c = rectest::make_record(R_C, c_data('k', "old", 1, "first"));
    // A field write moves the entry.
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    int32_t nv = 41, ov = 40;
    ASSERT_EQ(dt_crwrite(fa, &nv, &db.task, 0), 0);
    EXPECT_EQ(dt_keyfind(fa, &ov, &db.task, 0), DT_NOT_FOUND);
    EXPECT_TRUE(has_key(fa, &nv, a));
    // A rewrite re-keys the compound key and the label.
    ASSERT_EQ(dt_crset(&c, &db.task, 0), 0);
    ASSERT_EQ(dt_recwrite(c_data('k', "new", 2, "second").data(), &db.task, 0), 0);
    EXPECT_EQ(dt_keyfind(fc, comp('k', "old", 1).data(), &db.task, 0), DT_NOT_FOUND);
    EXPECT_EQ(dt_keyfind(label, "first", &db.task, 0), DT_NOT_FOUND);
    EXPECT_TRUE(has_key(fc, comp('k', "new", 2).data(), c));
    EXPECT_TRUE(has_key(label, "second", c));
    // dt_curkey puts the positions on the record: the next steps go on from it.
    db_address b = make_a(50);
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    ASSERT_EQ(dt_curkey(&db.task, 0), 0);
    ASSERT_EQ(dt_keynext(fa, &db.task, 0), 0);
    EXPECT_EQ(current(), b);
    // Deletion removes every key of the record, and the keys survive a close and open.
    enter();
    ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + R_C, c), 0);
    rectest::close_only(&db);
    ASSERT_EQ(rectest::open_again(&db), 0);
    EXPECT_EQ(dt_keyfind(fc, comp('k', "new", 2).data(), &db.task, 0), DT_NOT_FOUND);
    EXPECT_EQ(dt_keyfind(label, "second", &db.task, 0), DT_NOT_FOUND);
    EXPECT_TRUE(has_key(fa, &nv, a));
    ASSERT_EQ(dt_keynext(fa, &db.task, 0), 0);
    EXPECT_EQ(current(), b);
}

TEST_F(Keys, SplitWhoseNodeCannotBeAllocatedLosesNothing)
{
    const int fa = fidx(R_A, A_VAL);
    const int kf = db_global.fields[fa].key_file;
    // A root holding max_slots - 1 entries splits at the next insert.
    for (int32_t v = 1; v <= 3; ++v)
        ASSERT_EQ(key_insert(fa, &v, dba_make(0, v)), 0);
    std::vector<tree_entry> before, after;
    int depth = 0;
    ASSERT_EQ(check_tree(kf, &before, &depth), "");
    ASSERT_EQ(depth, 0);
    // The key file's node limit is reached: the split's allocation fails.
    int32_t saved = 0;
    ASSERT_EQ(dio_pznext(kf, &saved), 0);
    db_global.pgzero[kf].next = DIO_MAX_SLOT + 1;
    int32_t v = 4;
    EXPECT_EQ(key_insert(fa, &v, dba_make(0, 4)), DT_E_FILE_LIMIT);
    db_global.pgzero[kf].next = saved;
    ASSERT_EQ(check_tree(kf, &after, &depth), "");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].value, before[i].value);
    ASSERT_EQ(key_insert(fa, &v, dba_make(0, 4)), 0);
    ASSERT_EQ(check_tree(kf, &after, &depth), "");
    EXPECT_EQ(after.size(), 4u);
    EXPECT_EQ(depth, 1);
}

TEST_F(Keys, DamagedNodeIsAKeyFileInconsistency)
{
    for (int32_t v : {1, 2, 3, 4, 5, 6})
        ASSERT_NE(make_a(v), 0u);
    const int fa = fidx(R_A, A_VAL);
    const int64_t na = fieldno(R_A, A_VAL);
    dio_setdef(db_global.fields[fa].key_file);
    char *root = nullptr;
    ASSERT_EQ(dio_get(1, &root, 0), 0);
    int16_t saved;
    memcpy(&saved, root + 4, 2);
    const int16_t bad[] = {-1, 100};
    for (int16_t b : bad) {
        memcpy(root + 4, &b, 2);
        int32_t v = 3;
        EXPECT_EQ(dt_keyfind(na, &v, &db.task, 0), DT_E_KEY_FILE);
        EXPECT_EQ(dt_keylast(na, &db.task, 0), DT_E_KEY_FILE);
        enter();
        EXPECT_EQ(key_insert(fa, &v, dba_make(0, 99)), DT_E_KEY_FILE);
    }
    memcpy(root + 4, &saved, 2);
    int32_t v = 3;
    EXPECT_EQ(dt_keyfind(na, &v, &db.task, 0), 0);
}

TEST_F(Keys, KeyReadIsPerTask)
{
    // A second task with a database of its own: its key work leaves the first task's latest
    // key value alone.
    tarn_test::TempDir other_dir("keys2");
    rectest::test_db other;
    ASSERT_EQ(rectest::open_db(&other, key_schema(7), other_dir.path(), "kt", true), 0);
    db_enter(0, &other.task);
    bytes_t d(static_cast<size_t>(rectest::data_len(R_A)), 0);
    int32_t theirs = 900;
    memcpy(&d[static_cast<size_t>(rectest::field_at(R_A, A_VAL))], &theirs, 4);
    ASSERT_NE(rectest::make_record(R_A, d), 0u);

    ASSERT_NE(make_a(12), 0u);
    int32_t v = 12;
    ASSERT_EQ(dt_keyfind(fieldno(R_A, A_VAL), &v, &db.task, 0), 0);
    ASSERT_EQ(dt_keyfind(fieldno(R_A, A_VAL), &theirs, &other.task, 0), 0);
    int32_t got = 0;
    ASSERT_EQ(dt_keyread(&got, &db.task), 0);
    EXPECT_EQ(got, 12);
    ASSERT_EQ(dt_keyread(&got, &other.task), 0);
    EXPECT_EQ(got, 900);
    rectest::close_db(&other);
    enter();
}

// The nodes of a tree at most two levels deep, as lists of values: the root first, then its
// children in order (slots of 14 bytes: child, key number, 4-byte value, address).
std::vector<std::vector<int32_t>> shape(int keyfile)
{
    std::vector<std::vector<int32_t>> out;
    dio_setdef(keyfile);
    auto read = [&](int32_t node, std::vector<int32_t> *children) {
        char *b = nullptr;
        EXPECT_EQ(dio_get(node, &b, 0), 0);
        int16_t n;
        memcpy(&n, b + 4, 2);
        std::vector<int32_t> values;
        for (int i = 0; i <= n; ++i) {
            int32_t child, v;
            memcpy(&child, b + 6 + i * 14, 4);
            memcpy(&v, b + 6 + i * 14 + 6, 4);
            if (i < n)
                values.push_back(v);
            if (children != nullptr && child != -1)
                children->push_back(child);
        }
        out.push_back(values);
    };
    std::vector<int32_t> children;
    read(1, &children);
    for (int32_t c : children)
        read(c, nullptr);
    return out;
}

TEST_F(Keys, NodesBelowHalfBorrowOneEntryOrMerge)
{
    // Four entries per node at most for a moment, three between operations, half is two.
    const int fa = fidx(R_A, A_VAL);
    const int kf = db_global.fields[fa].key_file;
    auto ins = [&](int32_t v) { ASSERT_EQ(key_insert(fa, &v, dba_make(0, v)), 0); };
    auto del = [&](int32_t v) { ASSERT_EQ(key_delete(fa, &v, dba_make(0, v)), 0); };
    using S = std::vector<std::vector<int32_t>>;
    for (int32_t v : {1, 2, 3, 4})
        ins(v);
    EXPECT_EQ(shape(kf), (S{{3}, {1, 2}, {4}}));  // the full root split; it stays node 1
    ins(5);
    ins(6);
    del(1);  // one entry left beside three: the separator comes down, the sibling's first up
    EXPECT_EQ(shape(kf), (S{{4}, {2, 3}, {5, 6}}));
    del(2);  // one entry beside two: 1 + 2 + 1 is not below four, nothing moves
    EXPECT_EQ(shape(kf), (S{{4}, {3}, {5, 6}}));
    del(6);  // the last child falls to one beside one: both and the separator make the root
    EXPECT_EQ(shape(kf), (S{{3, 4, 5}}));
    std::vector<tree_entry> entries;
    int depth = -1;
    EXPECT_EQ(check_tree(kf, &entries, &depth), "");  // the freed nodes are on the free chain
    EXPECT_EQ(depth, 0);
    // Freed nodes are used again before the file grows.
    int32_t next = 0;
    ASSERT_EQ(dio_pznext(kf, &next), 0);
    for (int32_t v : {10, 11, 12})
        ins(v);
    int32_t after = 0;
    ASSERT_EQ(dio_pznext(kf, &after), 0);
    EXPECT_EQ(after, next);
}

TEST_F(Keys, NodeBelowHalfBorrowsFromTheLeft)
{
    const int fa = fidx(R_A, A_VAL);
    const int kf = db_global.fields[fa].key_file;
    auto ins = [&](int32_t v) { ASSERT_EQ(key_insert(fa, &v, dba_make(0, v)), 0); };
    auto del = [&](int32_t v) { ASSERT_EQ(key_delete(fa, &v, dba_make(0, v)), 0); };
    using S = std::vector<std::vector<int32_t>>;
    for (int32_t v : {1, 2, 4, 5, 6, 3})
        ins(v);
    ASSERT_EQ(shape(kf), (S{{4}, {1, 2, 3}, {5, 6}}));
    // The last child falls to one beside three: the separator goes right, the left's last up.
    del(6);
    EXPECT_EQ(shape(kf), (S{{3}, {1, 2}, {4, 5}}));
    // An inner entry is replaced by its successor from the leaf.
    del(3);
    EXPECT_EQ(shape(kf), (S{{4}, {1, 2}, {5}}));
}

// A creation of a unique value inserts at the place where the look-up of it missed, unless the
// key file changed since; an abort, or emptying the files, drops every path into the nodes. The
// database is opened as an application opens it, for the transactions.
TEST(KeyPlaces, CreationsInsertWhereTheirLookUpMissedAndAbortsForgetPaths)
{
    tarn_test::TempDir dir("keys");
    char err[256] = "";
    ASSERT_EQ(dt_dict_write_schema((dir.path() + "/kt.dbd").c_str(), key_schema(4), err, sizeof err), 0)
        << err;
    dt_task task = nullptr;
    ASSERT_EQ(dt_opentask(&task), 0);
    ASSERT_EQ(dt_dbwdir((dir.path() + "/").c_str(), &task), 0);
    ASSERT_EQ(dt_open("kt", "o", &task), 0);
    ASSERT_EQ(dt_initialize(&task, 0), 0);
    ASSERT_EQ(db_enter(0, &task), 0);
    const int fb = db_global.records[db_global.curr_db_row->first_record + R_B].first_field + B_VAL;
    const int kf = db_global.fields[fb].key_file;
    const int64_t nb = fieldno(R_B, B_VAL), na = fieldno(R_A, A_VAL);
    auto create = [&](int rec, int32_t v) {
        bytes_t d(static_cast<size_t>(rectest::data_len(rec)), 0);
        memcpy(&d[static_cast<size_t>(rectest::field_at(rec, 0))], &v, sizeof v);
        return dt_fillnew(10000 + rec, d.data(), &task, 0);
    };
    auto read_int = [&] {
        int32_t v = -12345;
        EXPECT_EQ(dt_keyread(&v, &task), 0);
        return v;
    };
    // Look-ups that miss, then creations of those values or of others, and changes of the key
    // file by the other key in between; values in a scattered order split nodes everywhere.
    std::vector<int32_t> made;
    for (int32_t i = 0; i < 120; ++i) {
        int32_t v = (i * 37) % 120 * 2, other = v + 1;
        SCOPED_TRACE(v);
        ASSERT_EQ(dt_keyfind(nb, &v, &task, 0), DT_NOT_FOUND);
        if (i % 3 == 1) {
            ASSERT_EQ(create(R_A, v), 0);
        }
        if (i % 5 == 2) {
            ASSERT_EQ(dt_keyfind(nb, &other, &task, 0), DT_NOT_FOUND);
        }
        made.push_back(i % 7 == 3 ? other : v);
        ASSERT_EQ(create(R_B, made.back()), 0);
        ASSERT_EQ(create(R_B, made.back()), DT_DUPLICATE);
    }
    std::vector<tree_entry> entries;
    int depth = 0;
    ASSERT_EQ(check_tree(kf, &entries, &depth), "");
    EXPECT_GE(depth, 2);
    for (int32_t v : made)
        EXPECT_EQ(dt_keyfind(nb, &v, &task, 0), 0) << v;

    // Inside a transaction the key grows by new nodes, and a look-up stands in one of them when
    // the transaction is aborted: a step from there, or a creation of the value looked up,
    // starts from the tree as it was.
    size_t before = entries.size();
    const int32_t missing = 1201;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(dt_trbegin("grow", &task), 0);
        for (int32_t v = 1000; v < 1400; v += 2)
            ASSERT_EQ(create(R_B, v), 0);
        ASSERT_EQ(dt_keyfind(nb, &missing, &task, 0), DT_NOT_FOUND);
        ASSERT_EQ(dt_trabort(&task), 0);
        if (round == 0) {
            EXPECT_EQ(dt_keynext(nb, &task, 0), DT_NOT_FOUND);
            ASSERT_EQ(dt_keyfind(nb, &missing, &task, 0), DT_NOT_FOUND);
            ASSERT_EQ(dt_keyprev(nb, &task, 0), 0);
            EXPECT_EQ(read_int(), *std::max_element(made.begin(), made.end()));
        } else {
            ASSERT_EQ(create(R_B, missing), 0);
        }
    }
    ASSERT_EQ(check_tree(kf, &entries, &depth), "");
    EXPECT_EQ(entries.size(), before + 1);
    EXPECT_EQ(dt_keyfind(nb, &missing, &task, 0), 0);
    EXPECT_EQ(dt_keyfind(na, &missing, &task, 0), DT_NOT_FOUND);

    // Files emptied again: a look-up made before is no place to insert at.
    const int32_t deep = 501;
    ASSERT_EQ(dt_keyfind(nb, &deep, &task, 0), DT_NOT_FOUND);
    ASSERT_EQ(dt_initialize(&task, 0), 0);
    ASSERT_EQ(create(R_B, deep), 0);
    ASSERT_EQ(check_tree(kf, &entries, &depth), "");
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(depth, 0);
    dt_close(&task);
    dt_closetask(&task);
}

}  // namespace
