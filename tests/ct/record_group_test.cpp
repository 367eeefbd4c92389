// Group fields: a group is written element by element through the field write, each string
// element stored with its zero fill, and a group compares element by element.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "check_int.h"
#include "compare_int.h"
#include "ct/record.h"
#include "record_db.h"
#include "task_int.h"
#include "test_env.h"

namespace {

// One record type: an int, then a group of a short and a 4-character string, then an int.
// The writer has no group type, so the dictionary is patched: the 6-byte placeholder becomes
// the group and the two fields after it its elements, laid over its bytes.
int write_group_dictionary(const std::string &path)
{
    static const dt_schema_file files[] = {{"gr.d0", 'd', 0, 0}};
    static const dt_schema_field fields[] = {
        {'i', {}, 'n', 0, false, false, nullptr, 0},
        {'c', {6}, 'n', 0, false, false, nullptr, 0},   // the group
        {'s', {}, 'n', 0, false, false, nullptr, 0},    // element at the group's offset
        {'c', {4}, 'n', 0, false, false, nullptr, 0},   // element at the group's offset + 2
        {'i', {}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {{0, fields, 5, true, false, false}};
    static const dt_schema schema = {512, files, 1, records, 1, nullptr, 0};
    dt_dict_image image;
    char err[256];
    if (dt_dict_build(&schema, &image, err, sizeof err) != 0)
        return -1;
    dt_field_row *g = &image.fields[1];
    g->type = 'g';
    g->dims[0] = 0;
    image.fields[2].offset = g->offset;
    image.fields[2].flags |= DT_FLD_GROUPED;
    image.fields[3].offset = static_cast<int16_t>(g->offset + 2);
    image.fields[3].flags |= DT_FLD_GROUPED;
    int s = dt_dict_write(path.c_str(), &image, err, sizeof err);
    dt_dict_release(&image);
    return s;
}

class Groups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // open_db writes a dictionary from a schema; the patched one replaces it.
        static const dt_schema_file files[] = {{"gr.d0", 'd', 0, 0}};
        static const dt_schema_record none[] = {{0, nullptr, 0, false, false, false}};
        static const dt_schema dummy = {512, files, 1, none, 1, nullptr, 0};
        ASSERT_EQ(rectest::open_db(&db, &dummy, dir.path(), "gr", false), 0);
        rectest::close_only(&db);
        ASSERT_EQ(write_group_dictionary(dir.file("gr.dbd")), 0);
        ASSERT_EQ(rectest::open_again(&db), 0);
        ASSERT_EQ(dt_initialize(&db.task, 0), 0);
        ASSERT_EQ(db_enter(0, &db.task), 0);
    }
    void TearDown() override { rectest::close_db(&db); }
    std::vector<unsigned char> group(int16_t s, const char *text)
    {
        std::vector<unsigned char> v(6, 0);
        memcpy(&v[0], &s, 2);
        memcpy(&v[2], text, strnlen(text, 4));
        return v;
    }
    tarn_test::TempDir dir{"grp"};
    rectest::test_db db;
};

TEST_F(Groups, WrittenElementByElement)
{
    std::vector<unsigned char> data(static_cast<size_t>(rectest::data_len(0)), 0);
    ASSERT_NE(rectest::make_record(0, data), 0u);

    // A group value with bytes after the string's end: the element write fills with zeros.
    std::vector<unsigned char> v = group(-7, "ab");
    v[5] = 'Z';
    ASSERT_EQ(dt_crwrite(1, v.data(), &db.task, 0), 0);
    int16_t s = 0;
    char text[4] = {1, 1, 1, 1};
    ASSERT_EQ(dt_crread(2, &s, &db.task, 0), 0);
    ASSERT_EQ(dt_crread(3, text, &db.task, 0), 0);
    EXPECT_EQ(s, -7);
    const char expect[4] = {'a', 'b', 0, 0};
    EXPECT_EQ(memcmp(text, expect, 4), 0);
    std::vector<unsigned char> back(6, 0xEE);
    ASSERT_EQ(dt_crread(1, back.data(), &db.task, 0), 0);
    EXPECT_EQ(back, group(-7, "ab"));

    // An element written alone changes only its bytes of the group.
    ASSERT_EQ(dt_crwrite(3, "wxyz", &db.task, 0), 0);
    ASSERT_EQ(dt_crread(1, back.data(), &db.task, 0), 0);
    EXPECT_EQ(back, group(-7, "wxyz"));

    // A whole-record write goes through the group, not its elements twice.
    int at = rectest::field_at(0, 1);
    std::vector<unsigned char> g = group(3, "q");
    memcpy(&data[static_cast<size_t>(at)], g.data(), 6);
    data[static_cast<size_t>(at) + 4] = 'J';  // after the string's end: not stored
    ASSERT_EQ(dt_recwrite(data.data(), &db.task, 0), 0);
    ASSERT_EQ(dt_crread(1, back.data(), &db.task, 0), 0);
    EXPECT_EQ(back, group(3, "q"));

    // The group's order is its elements' order.
    const dt_field_row *gf = &db_global.fields[db_global.curr_db_row->first_field + 1];
    std::vector<unsigned char> a = group(1, "zz"), b = group(2, "aa"), c = group(2, "ab");
    EXPECT_LT(fldcmp(gf, a.data(), b.data()), 0);
    EXPECT_LT(fldcmp(gf, b.data(), c.data()), 0);
    EXPECT_EQ(fldcmp(gf, c.data(), c.data()), 0);
}

}  // namespace
