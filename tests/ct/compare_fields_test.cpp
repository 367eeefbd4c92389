// Field comparison in key order: every type letter, arrays, groups, compound keys, the order
// of addresses, and NaN kept in a total order; the comparison plans of key finds give the same
// order wherever a field has one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compare_int.h"
#include "task_int.h"

namespace {

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The field's plan, when it has one, orders a and b as fldcmp does, both ways round.
void expect_plan_agrees(const dt_field_row *f, const unsigned char *a, const unsigned char *b)
{
    cmp_plan plan;
    cmp_plan_build(f, &plan);
    if (!plan.usable)
        return;
    EXPECT_EQ(sign(cmp_plan_compare(&plan, a, b)), sign(fldcmp(f, a, b)));
    EXPECT_EQ(sign(cmp_plan_compare(&plan, b, a)), sign(fldcmp(f, b, a)));
}

dt_field_row field(char type, int length, int d0 = 0, int d1 = 0, int d2 = 0, unsigned flags = 0)
{
    dt_field_row f{};
    f.key = 'n';
    f.type = type;
    f.length = static_cast<int16_t>(length);
    f.dims[0] = static_cast<int16_t>(d0);
    f.dims[1] = static_cast<int16_t>(d1);
    f.dims[2] = static_cast<int16_t>(d2);
    f.flags = static_cast<uint16_t>(flags);
    return f;
}

template <typename T>
std::vector<unsigned char> bytes(std::initializer_list<T> values)
{
    std::vector<unsigned char> out(values.size() * sizeof(T));
    size_t i = 0;
    for (T v : values) {
        memcpy(out.data() + i, &v, sizeof v);
        i += sizeof v;
    }
    return out;
}

std::vector<unsigned char> text(const char *s, size_t n)
{
    std::vector<unsigned char> out(n, 0);
    memcpy(out.data(), s, strnlen(s, n));
    return out;
}

struct cmp_case {
    const char *what;
    dt_field_row fld;
    std::vector<unsigned char> a, b;
    int expected;  // sign of fldcmp(a, b)
};

// The fields of these cases are plain; the task's tables are not needed (no country table).
class FieldCompare : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_country = db_global.country;
        saved_loaded = db_global.country_loaded;
        db_global.country = nullptr;
        db_global.country_loaded = 0;
    }
    void TearDown() override
    {
        db_global.country = saved_country;
        db_global.country_loaded = saved_loaded;
    }
    dt_country_entry *saved_country = nullptr;
    int32_t saved_loaded = 0;
};

TEST_F(FieldCompare, EveryTypeInBothDirections)
{
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const db_address hi0 = 0x00FFFFFF, lo1 = 0x01000005;
    const std::vector<cmp_case> cases = {
        {"short signed", field('s', 2), bytes<int16_t>({-1}), bytes<int16_t>({1}), -1},
        {"short unsigned", field('s', 2, 0, 0, 0, DT_FLD_UNSIGNED), bytes<uint16_t>({0xFFFF}),
         bytes<uint16_t>({1}), 1},
        {"short equal", field('s', 2), bytes<int16_t>({7}), bytes<int16_t>({7}), 0},
        {"int signed", field('i', 4), bytes<int32_t>({INT32_MIN}), bytes<int32_t>({INT32_MAX}), -1},
        {"int unsigned", field('i', 4, 0, 0, 0, DT_FLD_UNSIGNED), bytes<uint32_t>({0x80000000u}),
         bytes<uint32_t>({1}), 1},
        {"long signed", field('l', 4), bytes<int32_t>({-5}), bytes<int32_t>({-4}), -1},
        {"int array: first difference", field('i', 12, 3), bytes<int32_t>({1, 2, 9}),
         bytes<int32_t>({1, 3, 0}), -1},
        {"short 2x2 array", field('s', 8, 2, 2), bytes<int16_t>({1, 1, 1, 2}),
         bytes<int16_t>({1, 1, 1, 1}), 1},
        {"float", field('f', 4), bytes<float>({1.5f}), bytes<float>({2.5f}), -1},
        {"float zeros", field('f', 4), bytes<float>({-0.0f}), bytes<float>({0.0f}), 0},
        {"float NaN after numbers", field('f', 4), bytes<float>({fnan}),
         bytes<float>({std::numeric_limits<float>::infinity()}), 1},
        {"float NaN equals NaN", field('f', 4), bytes<float>({fnan}), bytes<float>({-fnan}), 0},
        {"float array NaN then less", field('f', 8, 2), bytes<float>({fnan, 1.0f}),
         bytes<float>({fnan, 2.0f}), -1},
        {"double", field('F', 8), bytes<double>({-1e300}), bytes<double>({1e-300}), -1},
        {"double NaN after numbers", field('F', 8), bytes<double>({dnan}), bytes<double>({0.0}), 1},
        {"address: file before slot", field('d', 4), bytes<db_address>({lo1}),
         bytes<db_address>({hi0}), 1},
        {"address array", field('d', 8, 2), bytes<db_address>({1, 2}), bytes<db_address>({1, 3}), -1},
        {"char signed", field('c', 1), {0x80}, {0x01}, -1},
        {"char unsigned", field('c', 1, 0, 0, 0, DT_FLD_UNSIGNED), {0x80}, {0x01}, 1},
        {"string stops at NUL", field('c', 8, 8), text("abc\0x", 8), text("abc\0y", 8), 0},
        {"string", field('c', 8, 8), text("abd", 8), text("abc", 8), 1},
        {"string prefix", field('c', 8, 8), text("ab", 8), text("abc", 8), -1},
        {"string bytes compare unsigned", field('c', 4, 4), text("\xe9", 4), text("z", 4), 1},
        {"2-dim chars compare all bytes", field('c', 6, 2, 3), {'a', 0, 1, 0, 0, 0},
         {'a', 0, 2, 0, 0, 0}, -1},
        {"2-dim chars equal", field('c', 4, 2, 2), {0, 0, 'q', 0}, {0, 0, 'q', 0}, 0},
        {"no elements compare equal", field('i', 4, -1), bytes<int32_t>({1}), bytes<int32_t>({2}), 0},
        {"unknown letter", field('x', 4), bytes<int32_t>({1}), bytes<int32_t>({2}), 0},
    };
    for (const cmp_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Values in blocks of exactly the field's length: a read past it is caught.
        std::vector<unsigned char> a(c.a), b(c.b);
        ASSERT_EQ(a.size(), static_cast<size_t>(c.fld.length));
        EXPECT_EQ(sign(fldcmp(&c.fld, a.data(), b.data())), c.expected);
        EXPECT_EQ(sign(fldcmp(&c.fld, b.data(), a.data())), -c.expected);
        expect_plan_agrees(&c.fld, a.data(), b.data());
    }
}

// Which fields have a plan: integers, addresses and bytewise strings; not floating point (its
// NaN rule), groups, unknown letters, or strings while a country table is loaded.
TEST_F(FieldCompare, PlansCoverThePlainFields)
{
    const struct {
        dt_field_row fld;
        bool usable;
    } cases[] = {
        {field('s', 2), true},          {field('i', 12, 3), true},
        {field('l', 4), true},          {field('d', 8, 2), true},
        {field('c', 1), true},          {field('c', 8, 8), true},
        {field('c', 6, 2, 3), true},    {field('i', 4, -1), true},
        {field('f', 4), false},         {field('F', 8), false},
        {field('x', 4), false},         {field('i', 4 * 17, 17), false},   // too many steps
    };
    for (const auto &c : cases) {
        cmp_plan plan;
        cmp_plan_build(&c.fld, &plan);
        EXPECT_EQ(plan.usable, c.usable) << c.fld.type << " " << c.fld.length;
    }
    dt_country_entry table[256] = {};
    db_global.country = table;
    db_global.country_loaded = 1;
    cmp_plan plan;
    dt_field_row text_field = field('c', 8, 8);
    cmp_plan_build(&text_field, &plan);
    EXPECT_FALSE(plan.usable);
    dt_field_row int_field = field('i', 4);
    cmp_plan_build(&int_field, &plan);
    EXPECT_TRUE(plan.usable);
}

// Over random values of every plain kind, signed and unsigned, the plan and fldcmp agree on
// every pair (values drawn from a few bytes, so that equal values and near ties are common).
TEST_F(FieldCompare, PlansAgreeOnRandomValues)
{
    std::mt19937 rng(11);
    const dt_field_row fields[] = {
        field('c', 1), field('c', 1, 0, 0, 0, DT_FLD_UNSIGNED), field('s', 4, 2),
        field('s', 2, 0, 0, 0, DT_FLD_UNSIGNED), field('i', 4), field('l', 8, 2, 0, 0, DT_FLD_UNSIGNED),
        field('d', 8, 2), field('c', 6, 6), field('c', 4, 2, 2),
    };
    const unsigned char pool[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 'a', 'b'};
    for (const dt_field_row &f : fields) {
        for (int round = 0; round < 400; ++round) {
            std::vector<unsigned char> a(static_cast<size_t>(f.length)), b(a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = pool[rng() % sizeof pool];
                b[i] = rng() % 3 == 0 ? a[i] : pool[rng() % sizeof pool];
            }
            SCOPED_TRACE(testing::Message() << f.type << " " << f.length << " round " << round);
            expect_plan_agrees(&f, a.data(), b.data());
        }
    }
}

TEST_F(FieldCompare, AddressOrder)
{
    const struct {
        db_address a, b;
        int expected;
    } cases[] = {
        {0x01000005, 0x00FFFFFF, 1},   // file part first
        {0x00000001, 0x00000002, -1},
        {0x02000010, 0x02000010, 0},
        {0x00000000, 0x00000001, -1},  // the null address sorts first
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(ADDRcmp(&c.a, &c.b)), c.expected) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(sign(ADDRcmp(&c.b, &c.a)), -c.expected);
    }
    int16_t x = -32768, y = 32767;
    EXPECT_LT(SHORTcmp(&x, &y), 0);
    EXPECT_GT(SHORTcmp(&y, &x), 0);
}

// Sorting with fldcmp must be a strict weak order: over random doubles with NaNs, infinities
// and signed zeros, every triple is transitive and every pair antisymmetric.
TEST_F(FieldCompare, FloatOrderIsTotal)
{
    std::mt19937 rng(7);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1.0, -1.0};
    std::vector<double> v;
    for (int i = 0; i < 40; ++i)
        v.push_back(i % 3 == 0 ? specials[rng() % 8] : static_cast<double>(rng() % 7) - 3.0);
    dt_field_row f = field('F', 8);
    auto c = [&](double a, double b) { return sign(fldcmp(&f, &a, &b)); };
    for (double a : v)
        for (double b : v) {
            ASSERT_EQ(c(a, b), -c(b, a));
            for (double d : v) {
                if (c(a, b) <= 0 && c(b, d) <= 0) {
                    ASSERT_LE(c(a, d), 0) << a << " " << b << " " << d;
                }
            }
        }
}

// Groups and compound keys compare through the rows that follow them in the task's tables.
class TableCompare : public FieldCompare {
protected:
    void SetUp() override
    {
        FieldCompare::SetUp();
        saved_fields = db_global.fields;
        saved_field_count = db_global.field_count;
        saved_parts = db_global.keyparts;
        saved_part_count = db_global.keypart_count;
        // 0: group of 2 elements of 6 bytes at offset 20: {short s at 20, char[4] at 22}
        // 3: int at 40; 4: string at 44 (8); 5: compound key of (4, 3) in 12 bytes
        // 6: plain int after the group rows, not an element
        rows[0] = field('g', 12, 2);
        rows[0].offset = 20;
        rows[1] = field('s', 2, 0, 0, 0, DT_FLD_GROUPED);
        rows[1].offset = 20;
        rows[2] = field('c', 4, 4, 0, 0, DT_FLD_GROUPED);
        rows[2].offset = 22;
        rows[3] = field('i', 4);
        rows[3].offset = 40;
        rows[4] = field('c', 8, 8);
        rows[4].offset = 44;
        rows[5] = field('k', 12);
        rows[5].offset = 0;  // first key part row
        rows[6] = field('i', 4);
        parts[0] = {5, 4, 0, 'a'};
        parts[1] = {5, 3, 8, 'a'};
        parts[2] = {6, 3, 0, 'a'};  // another key's part: ends key 5
        db_global.fields = rows;
        db_global.field_count = 7;
        db_global.keyparts = parts;
        db_global.keypart_count = 3;
    }
    void TearDown() override
    {
        db_global.fields = saved_fields;
        db_global.field_count = saved_field_count;
        db_global.keyparts = saved_parts;
        db_global.keypart_count = saved_part_count;
        FieldCompare::TearDown();
    }
    dt_field_row rows[7];
    dt_keypart_row parts[3];
    dt_field_row *saved_fields = nullptr;
    int16_t saved_field_count = 0;
    dt_keypart_row *saved_parts = nullptr;
    int16_t saved_part_count = 0;
};

std::vector<unsigned char> group_value(int16_t s0, const char *c0, int16_t s1, const char *c1)
{
    std::vector<unsigned char> v(12, 0);
    memcpy(&v[0], &s0, 2);
    memcpy(&v[2], c0, strnlen(c0, 4));
    memcpy(&v[6], &s1, 2);
    memcpy(&v[8], c1, strnlen(c1, 4));
    return v;
}

std::vector<unsigned char> key_value(const char *s, int32_t i)
{
    std::vector<unsigned char> v(12, 0);
    memcpy(&v[0], s, strnlen(s, 8));
    memcpy(&v[8], &i, 4);
    return v;
}

TEST_F(TableCompare, GroupsAndCompoundKeys)
{
    const struct {
        const char *what;
        int row;
        std::vector<unsigned char> a, b;
        int expected;
    } cases[] = {
        {"group: first element's short", 0, group_value(1, "zz", 0, ""), group_value(2, "aa", 0, ""), -1},
        {"group: first element's string", 0, group_value(1, "ab", 0, ""), group_value(1, "aa", 9, ""), 1},
        {"group: second element decides", 0, group_value(1, "ab", 3, "x"), group_value(1, "ab", 3, "y"), -1},
        {"group: equal", 0, group_value(4, "ab", 3, "x"), group_value(4, "ab", 3, "x"), 0},
        {"key: first part decides", 5, key_value("abc", 9), key_value("abd", 1), -1},
        {"key: second part", 5, key_value("abc", -1), key_value("abc", 1), -1},
        {"key: equal", 5, key_value("abc", 5), key_value("abc", 5), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> a(c.a), b(c.b);
        EXPECT_EQ(sign(fldcmp(&rows[c.row], a.data(), b.data())), c.expected);
        EXPECT_EQ(sign(fldcmp(&rows[c.row], b.data(), a.data())), -c.expected);
        expect_plan_agrees(&rows[c.row], a.data(), b.data());
    }
    cmp_plan plan;
    cmp_plan_build(&rows[5], &plan);
    EXPECT_TRUE(plan.usable);   // a compound key of a string and an int
    cmp_plan_build(&rows[0], &plan);
    EXPECT_FALSE(plan.usable);  // a group
    // A compound key whose first part row lies beyond the table compares equal.
    rows[5].offset = 3;
    std::vector<unsigned char> a = key_value("a", 1), b = key_value("b", 2);
    EXPECT_EQ(fldcmp(&rows[5], a.data(), b.data()), 0);
}

}  // namespace
