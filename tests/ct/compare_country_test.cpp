// The country table: entries set with dt_mapchar, the table file loaded at open, and the
// collation of strings through it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compare_int.h"
#include "country_int.h"
#include "ct/record.h"
#include "task_int.h"
#include "test_env.h"

namespace {

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// A task of its own with a country-table directory; its table is freed at the end.
class Country : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(dt_opentask(&task), 0);
        ASSERT_EQ(dt_ctbpath(dir.path().c_str(), &task), 0);
        ASSERT_EQ(db_enter(DT_DB_TASK, &task), 0);
    }
    void TearDown() override
    {
        db_enter(DT_DB_TASK, &task);
        ctbl_free();
        dt_closetask(&task);
    }
    void write_table(const std::string &bytes)
    {
        std::ofstream(dir.file("nemba.ctb"), std::ios::binary) << bytes;
    }
    int load()
    {
        db_enter(DT_DB_TASK, &task);
        return ctb_init();
    }
    const dt_country_entry &entry(int c) { return db_global.country[c]; }
    // Collation of two strings held in blocks of exactly len bytes.
    int collate(const std::string &a, const std::string &b, int len)
    {
        std::vector<unsigned char> x(static_cast<size_t>(len), 0), y(static_cast<size_t>(len), 0);
        memcpy(x.data(), a.data(), std::min(a.size(), x.size()));
        memcpy(y.data(), b.data(), std::min(b.size(), y.size()));
        dt_field_row f{};
        f.type = 'c';
        f.length = static_cast<int16_t>(len);
        f.dims[0] = static_cast<int16_t>(len);
        return sign(fldcmp(&f, x.data(), y.data()));
    }
    tarn_test::TempDir dir{"ctb"};
    dt_task task = nullptr;
};

TEST_F(Country, MissingFileIsNoTable)
{
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(db_global.country, nullptr);
    EXPECT_EQ(db_global.country_loaded, 0);
}

TEST_F(Country, FileLines)
{
    const std::string long_line = "a,b,1,cd" + std::string(11, ' ') + "e,f,2,gh";  // 19 + 8
    const std::string nineteen = "x,y,3,zz" + std::string(11, ' ');               // exactly 19
    write_table("q,Q,5,Q\r\n"           // carriage return skipped
                "\xff,\xfe,7,A\n"       // 0xFF is a character
                "not a line\n"          // sets nothing, the load goes on
                + long_line + "\n" + nineteen + "\n" +
                "m,n,300,o\n"           // sub-sort value: its low byte
                "q,R,6,S\n"             // overwrites the first entry of q
                "\n"                    // an empty line ends the table
                "k,l,1,mm\n");
    ASSERT_EQ(load(), 0);
    ASSERT_NE(db_global.country, nullptr);
    EXPECT_EQ(db_global.country_loaded, 1);
    const struct {
        int c;
        int out, s1, s2, sub;
    } expect[] = {
        {'q', 'R', 'S', 0, 6},    {0xFF, 0xFE, 'A', 0, 7}, {'a', 'b', 'c', 'd', 1},
        {'e', 'f', 'g', 'h', 2},  {'x', 'y', 'z', 'z', 3}, {'m', 'n', 'o', 0, 300 & 0xFF},
        {'k', 0, 0, 0, 0},        {'n', 0, 0, 0, 0},
    };
    for (const auto &e : expect) {
        SCOPED_TRACE(e.c);
        EXPECT_EQ(entry(e.c).out, e.out);
        EXPECT_EQ(entry(e.c).sort1, e.s1);
        EXPECT_EQ(entry(e.c).sort2, e.s2);
        EXPECT_EQ(entry(e.c).sub, e.sub);
    }
}

TEST_F(Country, IgnoreCaseLine)
{
    write_table("ignorecase\n");
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(db_global.options & DT_OPT_IGNORE_CASE);
    EXPECT_EQ(collate("abc", "ABC", 8), 0);
    EXPECT_EQ(collate("abc", "ABD", 8), -1);
    EXPECT_EQ(collate("Zeta", "alpha", 8), 1);
    ASSERT_EQ(dt_off_opt(DT_OPT_IGNORE_CASE, &task), 0);
    EXPECT_EQ(entry('a').sort1, 'a');
    EXPECT_EQ(collate("abc", "ABC", 8), 1);  // lower case after upper case again
}

TEST_F(Country, MapcharRefusals)
{
    const struct {
        int in;
        const char *sort;
        int status;
    } cases[] = {
        {'a', "abc", DT_E_COUNTRY_SORT}, {256, "a", DT_E_COUNTRY_SORT},
        {-1, "a", DT_E_COUNTRY_SORT},    {'a', nullptr, DT_E_NULL_POINTER},
        {255, "ab", 0},                  {0, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dt_mapchar(c.in, 'o', c.sort, 1, &task), c.status);
        EXPECT_EQ(db_status, c.status);
    }
    EXPECT_EQ(entry(255).sort2, 'b');
}

// A character with the sort string "ss" sorts beside that two-letter sequence and is told
// apart from it by the sub-sort values; nothing is read past the field's length.
TEST_F(Country, LigatureCollation)
{
    ASSERT_EQ(dt_mapchar(0xDF, 0xDF, "ss", 1, &task), 0);
    const std::string sz = "\xdf";
    const struct {
        std::string a, b;
        int len, expected;
    } cases[] = {
        {sz, "ss", 4, 1},            // equal in sort characters, sub-sort 1 after 0
        {sz, "st", 4, -1},
        {sz, "sr", 4, 1},
        {"a" + sz, "ass", 4, 1},
        {"ma" + sz + "e", "masse", 8, 1},
        {"ma" + sz + "a", "masse", 8, 1},   // the sub-sort value decides at once
        {"a" + sz, "as", 2, 1},      // the ligature at the field's last byte
        {"as", "a" + sz, 2, -1},
        {"abc", "abc", 3, 0},        // full-length strings, no terminator in the field
        {"abc", "abd", 3, -1},
        {"", "", 4, 0},
        {"", "a", 4, -1},
        {"ab", "abc", 4, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(collate(c.a, c.b, c.len), c.expected);
        EXPECT_EQ(collate(c.b, c.a, c.len), -c.expected);
    }
    EXPECT_EQ(ctb_strcmp(nullptr, nullptr, 0), 0);  // a field of length 0 reads nothing
}

// Over random strings of letters, a ligature and its letters, the collation is antisymmetric
// and reflexive.
TEST_F(Country, CollationIsAntisymmetric)
{
    ASSERT_EQ(dt_mapchar(0xDF, 0xDF, "ss", 1, &task), 0);
    ASSERT_EQ(dt_on_opt(DT_OPT_IGNORE_CASE, &task), 0);
    const char alphabet[] = {'s', 'S', 't', 'a', '\xdf', 'z'};
    std::mt19937 rng(11);
    std::vector<std::string> v;
    for (int i = 0; i < 60; ++i) {
        std::string s;
        for (int n = static_cast<int>(rng() % 6); n > 0; --n)
            s += alphabet[rng() % sizeof alphabet];
        v.push_back(s);
    }
    for (const auto &a : v) {
        ASSERT_EQ(collate(a, a, 5), 0);
        for (const auto &b : v)
            ASSERT_EQ(collate(a, b, 5), -collate(b, a, 5)) << a << " / " << b;
    }
}

}  // namespace
