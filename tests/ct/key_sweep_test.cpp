// The sweep of keys (dt_keysweep) against the steps through each (dt_keyfind with no value, then
// dt_keynext and dt_keyread): the same values and addresses in the same order, for two keys
// sharing a key file of small nodes (deep trees whose nodes mix the keys, one with duplicates)
// and a compound key of another file, swept one at a time and all together; nothing made
// current; the visitor's stop, the refusals, and a damaged node.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ct/key.h"
#include "ct/key_sweep.h"
#include "ct/record.h"
#include "dio_int.h"
#include "key_int.h"
#include "key_support.h"
#include "record_db.h"
#include "record_int.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace keytest;
using bytes_t = std::vector<unsigned char>;

struct entry {
    bytes_t value;
    db_address address;
    bool operator==(const entry &o) const { return value == o.value && address == o.address; }
};

// The entries a sweep handed out, per key of the sweep.
struct sweep_log {
    std::vector<size_t> lengths;
    std::vector<std::vector<entry>> seen;
    size_t handed = 0;
    size_t stop_after = 0;   // 0: never stop
    explicit sweep_log(std::vector<size_t> l) : lengths(l), seen(l.size()) {}
};

int log_entry(void *context, int which, const void *value, db_address address)
{
    sweep_log *log = static_cast<sweep_log *>(context);
    if (which < 0 || static_cast<size_t>(which) >= log->lengths.size())
        return 99;
    const unsigned char *v = static_cast<const unsigned char *>(value);
    log->seen[static_cast<size_t>(which)].push_back(
        {bytes_t(v, v + log->lengths[static_cast<size_t>(which)]), address});
    return log->stop_after != 0 && ++log->handed == log->stop_after ? 7 : 0;
}

class KeySweep : public ::testing::Test {
protected:
    void open(int slots, const std::string &where)
    {
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        ASSERT_EQ(rectest::open_db(&db, key_schema(slots), where, "ks", true), 0);
        opened = true;
        enter();
    }
    void TearDown() override
    {
        if (opened)
            rectest::close_db(&db);
    }
    void enter() { ASSERT_EQ(db_enter(0, &db.task), 0); }

    template <typename T>
    void put(bytes_t &d, int rec, int f, T v)
    {
        memcpy(&d[static_cast<size_t>(rectest::field_at(rec, f))], &v, sizeof v);
    }
    db_address make_int(int rec, int f, int32_t v)
    {
        enter();
        bytes_t d(static_cast<size_t>(rectest::data_len(rec)), 0);
        put(d, rec, f, v);
        return rectest::make_record(rec, d);
    }
    db_address make_c(char tag, const char *name, int32_t num)
    {
        enter();
        bytes_t d(static_cast<size_t>(rectest::data_len(R_C)), 0);
        put(d, R_C, C_TAG, tag);
        memcpy(&d[static_cast<size_t>(rectest::field_at(R_C, C_NAME))], name,
               std::min(strlen(name), static_cast<size_t>(C_NAME_LEN)));
        put(d, R_C, C_NUM, num);
        return rectest::make_record(R_C, d);
    }

    // Every entry of the key as the steps give it.
    std::vector<entry> by_steps(int64_t field, size_t length)
    {
        std::vector<entry> out;
        EXPECT_EQ(dt_keyfind(field, nullptr, &db.task, 0), 0);
        int rc = 0;
        while ((rc = dt_keynext(field, &db.task, 0)) == 0) {
            entry e{bytes_t(length, 0), 0};
            EXPECT_EQ(dt_keyread(e.value.data(), &db.task), 0);
            EXPECT_EQ(dt_crget(&e.address, &db.task, 0), 0);
            out.push_back(e);
        }
        EXPECT_EQ(rc, DT_NOT_FOUND);
        return out;
    }

    // The sweep of the keys, which must leave the current record as it was.
    std::vector<std::vector<entry>> by_sweep(const std::vector<int64_t> &fields,
                                             const std::vector<size_t> &lengths)
    {
        db_address before = 0, after = 0;
        dt_crget(&before, &db.task, 0);
        sweep_log log(lengths);
        EXPECT_EQ(dt_keysweep(fields.data(), static_cast<int>(fields.size()), log_entry, &log,
                              &db.task, 0),
                  0);
        dt_crget(&after, &db.task, 0);
        EXPECT_EQ(after, before);
        return log.seen;
    }

    tarn_test::TempDir dir{"keysweep"};
    rectest::test_db db;
    bool opened = false;
};

TEST_F(KeySweep, GivesWhatTheStepsGiveInTheirOrder)
{
    // Node size, records of the key with duplicates (A), of the unique key (B) and of the
    // compound key (C), made in a scrambled order; the A and B keys share one key file.
    const struct {
        int slots;
        int a, b, c;
    } cases[] = {{3, 0, 0, 0}, {3, 1, 0, 0},   {3, 0, 1, 1},    {3, 300, 300, 40},
                 {4, 700, 5, 0}, {5, 9, 800, 200}, {16, 1500, 1500, 0}};
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.slots << " slots, " << c.a << "/" << c.b << "/" << c.c);
        if (opened) {
            rectest::close_db(&db);
            opened = false;
        }
        open(c.slots, dir.file("case" + std::to_string(number++)));
        std::mt19937 rng(static_cast<unsigned>(c.slots * 7919 + c.a + c.b));
        std::vector<int32_t> b_values(static_cast<size_t>(c.b));
        for (int i = 0; i < c.b; i++)
            b_values[static_cast<size_t>(i)] = i * 3 - c.b;
        std::shuffle(b_values.begin(), b_values.end(), rng);
        // A and B records interleaved, so that the nodes of their key file hold both.
        for (int i = 0, ai = 0, bi = 0; ai < c.a || bi < c.b; i++) {
            if (ai < c.a && (bi >= c.b || rng() % 2 == 0)) {
                ASSERT_NE(make_int(R_A, A_VAL, static_cast<int32_t>(rng() % (c.a / 2 + 1))), 0u);
                ai++;
            } else {
                ASSERT_NE(make_int(R_B, B_VAL, b_values[static_cast<size_t>(bi++)]), 0u);
            }
        }
        for (int i = 0; i < c.c; i++) {
            char name[C_NAME_LEN + 1] = "";
            snprintf(name, sizeof name, "n%u", static_cast<unsigned>(rng() % 50));
            char tag = static_cast<char>('a' + rng() % 3);
            ASSERT_NE(make_c(tag, name, static_cast<int32_t>(i)), 0u);
        }
        const struct {
            int64_t field;
            size_t length;
            int count;
        } keys[] = {{fieldno(R_A, A_VAL), 4, c.a},
                    {fieldno(R_B, B_VAL), 4, c.b},
                    {fieldno(R_C, C_COMP), 1 + C_NAME_LEN + 4, c.c}};
        std::vector<std::vector<entry>> steps;
        std::vector<int64_t> fields;
        std::vector<size_t> lengths;
        for (const auto &k : keys) {
            SCOPED_TRACE(k.field);
            steps.push_back(by_steps(k.field, k.length));
            ASSERT_EQ(steps.back().size(), static_cast<size_t>(k.count));
            EXPECT_TRUE(by_sweep({k.field}, {k.length})[0] == steps.back());
            fields.push_back(k.field);
            lengths.push_back(k.length);
        }
        // All three in one sweep, and the two of one key file in the other order.
        EXPECT_TRUE(by_sweep(fields, lengths) == steps);
        std::vector<std::vector<entry>> swapped =
            by_sweep({fields[1], fields[0]}, {lengths[1], lengths[0]});
        EXPECT_TRUE(swapped[0] == steps[1] && swapped[1] == steps[0]);
    }
}

TEST_F(KeySweep, VisitorStopsItAndRefusals)
{
    open(3, dir.file("db"));
    for (int32_t v = 0; v < 40; v++)
        ASSERT_NE(make_int(R_B, B_VAL, v), 0u);
    sweep_log log({4});
    log.stop_after = 5;
    const int64_t b = fieldno(R_B, B_VAL), tag = fieldno(R_C, C_TAG);
    EXPECT_EQ(dt_keysweep(&b, 1, log_entry, &log, &db.task, 0), 7);
    EXPECT_EQ(log.seen[0].size(), 5u);
    EXPECT_EQ(dt_keysweep(&tag, 1, log_entry, &log, &db.task, 0), DT_E_NOT_A_KEY);
    EXPECT_NE(dt_keysweep(&b, 1, nullptr, &log, &db.task, 0), 0);
    EXPECT_NE(dt_keysweep(&b, 0, log_entry, &log, &db.task, 0), 0);
    const std::vector<int64_t> nine(9, b);
    EXPECT_NE(dt_keysweep(nine.data(), 9, log_entry, &log, &db.task, 0), 0);
}

TEST_F(KeySweep, DamagedNodeIsAKeyFileInconsistency)
{
    open(3, dir.file("db"));
    for (int32_t v = 0; v < 30; v++)
        ASSERT_NE(make_int(R_B, B_VAL, v), 0u);
    const int64_t nb = fieldno(R_B, B_VAL);
    enter();
    int fb = db_global.records[db_global.curr_db_row->first_record + R_B].first_field + B_VAL;
    dio_setdef(db_global.fields[fb].key_file);
    char *root = nullptr;
    ASSERT_EQ(dio_get(1, &root, 0), 0);
    int16_t saved;
    memcpy(&saved, root + 4, 2);
    for (int16_t bad : {int16_t(-1), int16_t(100)}) {
        memcpy(root + 4, &bad, 2);
        sweep_log log({4});
        EXPECT_EQ(dt_keysweep(&nb, 1, log_entry, &log, &db.task, 0), DT_E_KEY_FILE);
    }
    memcpy(root + 4, &saved, 2);
    // A child link that leads nowhere, in the root of the deep tree.
    ASSERT_EQ(dio_get(1, &root, 0), 0);
    int32_t child;
    memcpy(&child, root + 6, 4);
    ASSERT_NE(child, -1);   // thirty entries in nodes of three: the root has children
    int32_t nowhere = 0;
    memcpy(root + 6, &nowhere, 4);
    sweep_log broken({4});
    EXPECT_EQ(dt_keysweep(&nb, 1, log_entry, &broken, &db.task, 0), DT_E_KEY_FILE);
    memcpy(root + 6, &child, 4);
    sweep_log whole({4});
    EXPECT_EQ(dt_keysweep(&nb, 1, log_entry, &whole, &db.task, 0), 0);
    EXPECT_EQ(whole.seen[0].size(), 30u);
}

}  // namespace
