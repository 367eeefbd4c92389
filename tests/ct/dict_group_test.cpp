// Group fields and aligned data parts in the dictionary writer: a group spans the fields after
// it, which become its elements; a data file marked aligned lays each record's data out as a
// naturally aligned struct. The engine then reads a group whole and by element, writes it
// whole, and keys on it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "ct/dictwriter.h"
#include "ct/key.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "test_env.h"

namespace {

// The record's data part as a struct: a 3-byte name, a group of a short, an int and 5 raw
// bytes, and an int after the group.
struct group_t {
    int16_t s;
    int32_t i;
    unsigned char b[5];
};
struct rec_t {
    char name[3];
    group_t g;
    int32_t after;
};

enum { F_NAME, F_GROUP, F_S, F_I, F_B, F_AFTER };

const dt_schema_field fields[] = {
    {'c', {3, 0, 0}, 'n', 0, false, false, nullptr, 0},
    {'g', {0, 0, 0}, 'u', 1, false, false, nullptr, 3},   // the next three fields, unique key
    {'s', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    {'c', {5, 1, 0}, 'n', 0, false, false, nullptr, 0},
    {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
};
const dt_schema_record records[] = {{0, fields, 6, false, false, false}};

dt_schema schema_with(const dt_schema_file *files)
{
    return {512, files, 2, records, 1, nullptr, 0};
}

const dt_schema_file aligned_files[] = {{"gt.d0", 'd', DT_SCHEMA_ALIGNED, 0}, {"gt.k0", 'k', 0, 0}};
const dt_schema_file plain_files[] = {{"gt.d0", 'd', 0, 0}, {"gt.k0", 'k', 0, 0}};

TEST(DictGroup, GroupSpansItsElementsAndAlignedDataIsAStruct)
{
    dt_schema schema = schema_with(aligned_files);
    dt_dict_image image;
    char err[256] = "";
    ASSERT_EQ(dt_dict_build(&schema, &image, err, sizeof err), 0) << err;
    const dt_record_row &rec = image.records[0];
    const dt_field_row *f = image.fields;
    EXPECT_EQ(rec.data_offset % 4, 0);
    EXPECT_EQ(rec.slot_len - rec.data_offset, static_cast<int>(sizeof(rec_t)));
    auto at = [&](int field) { return f[field].offset - rec.data_offset; };
    EXPECT_EQ(at(F_NAME), static_cast<int>(offsetof(rec_t, name)));
    EXPECT_EQ(at(F_S), static_cast<int>(offsetof(rec_t, g.s)));
    EXPECT_EQ(at(F_I), static_cast<int>(offsetof(rec_t, g.i)));
    EXPECT_EQ(at(F_B), static_cast<int>(offsetof(rec_t, g.b)));
    EXPECT_EQ(at(F_AFTER), static_cast<int>(offsetof(rec_t, after)));
    // The group: from its first element to the end of its last; elements marked, others not.
    EXPECT_EQ(f[F_GROUP].type, 'g');
    EXPECT_EQ(at(F_GROUP), at(F_S));
    EXPECT_EQ(f[F_GROUP].length, at(F_B) + 5 - at(F_S));
    EXPECT_EQ(f[F_GROUP].key, 'u');
    for (int i = 0; i < 6; i++)
        EXPECT_EQ((f[i].flags & DT_FLD_GROUPED) != 0, i >= F_S && i <= F_B) << i;
    dt_dict_release(&image);

    // Without the flag the data part starts right after the slot header, as before.
    schema = schema_with(plain_files);
    ASSERT_EQ(dt_dict_build(&schema, &image, err, sizeof err), 0) << err;
    EXPECT_EQ(image.records[0].data_offset, 6);
    EXPECT_EQ(image.fields[F_NAME].offset, 6);
    dt_dict_release(&image);
}

TEST(DictGroup, MalformedGroupsAreRefused)
{
    static const dt_schema_part part[] = {{0, false}};
    struct Case {
        const char *name;
        dt_schema_field group;
    };
    const Case cases[] = {
        {"no fields", {'g', {0, 0, 0}, 'n', 0, false, false, nullptr, 0}},
        {"past the record's end", {'g', {0, 0, 0}, 'n', 0, false, false, nullptr, 3}},
        {"with key parts", {'g', {0, 0, 0}, 'n', 0, false, false, part, 1}},
    };
    for (const Case &c : cases) {
        const dt_schema_field f[] = {c.group,
                                     {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
                                     {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0}};
        const dt_schema_record r[] = {{0, f, 3, false, false, false}};
        const dt_schema s = {512, plain_files, 2, r, 1, nullptr, 0};
        dt_dict_image image;
        char err[256] = "";
        EXPECT_EQ(dt_dict_build(&s, &image, err, sizeof err), -1) << c.name;
        EXPECT_NE(err[0], '\0') << c.name;
    }
    // A compound key inside a group.
    static const dt_schema_part parts[] = {{0, false}};
    const dt_schema_field f[] = {{'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
                                 {'g', {0, 0, 0}, 'n', 0, false, false, nullptr, 2},
                                 {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
                                 {'k', {0, 0, 0}, 'd', 1, false, false, parts, 1}};
    const dt_schema_record r[] = {{0, f, 4, false, false, false}};
    const dt_schema s = {512, plain_files, 2, r, 1, nullptr, 0};
    dt_dict_image image;
    char err[256] = "";
    EXPECT_EQ(dt_dict_build(&s, &image, err, sizeof err), -1);
}

TEST(DictGroup, EngineReadsWritesAndKeysAGroup)
{
    tarn_test::TempDir dir("dgrp");
    dt_schema schema = schema_with(aligned_files);
    char err[256] = "";
    ASSERT_EQ(dt_dict_write_schema(dir.file("gt.dbd").c_str(), &schema, err, sizeof err), 0) << err;
    dt_task task = nullptr;
    ASSERT_EQ(dt_opentask(&task), 0);
    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), &task), 0);
    ASSERT_EQ(dt_open("gt", "o", &task), 0);
    ASSERT_EQ(dt_initialize(&task, -1), 0);
    int length = 0;
    ASSERT_EQ(dt_reclen(10000, &length, &task, -1), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof(rec_t)));
    int count = 0;
    ASSERT_EQ(dt_reccount(&count, &task, -1), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(dt_trbegin("g", &task), 0);

    rec_t rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.name, "abc", 3);
    rec.g.s = -2;
    rec.g.i = 0x01020304;
    const unsigned char bytes[5] = {9, 0, 7, 0, 5};   // zero bytes are kept
    memcpy(rec.g.b, bytes, 5);
    rec.after = 77;
    ASSERT_EQ(dt_fillnew(10000, &rec, &task, -1), 0);

    // Whole and by element.
    group_t g;
    memset(&g, 0xEE, sizeof g);
    ASSERT_EQ(dt_crread(F_GROUP, &g, &task, -1), 0);
    EXPECT_EQ(memcmp(&g, &rec.g, offsetof(group_t, b) + 5), 0);
    int32_t i = 0;
    ASSERT_EQ(dt_crread(F_I, &i, &task, -1), 0);
    EXPECT_EQ(i, 0x01020304);
    unsigned char b[5] = {};
    ASSERT_EQ(dt_crread(F_B, b, &task, -1), 0);
    EXPECT_EQ(memcmp(b, bytes, 5), 0);

    // A whole write changes every element and the key; the old value is free again.
    group_t old = rec.g;
    g = rec.g;
    g.s = 5;
    g.b[4] = 6;
    ASSERT_EQ(dt_crwrite(F_GROUP, &g, &task, -1), 0);
    int16_t s = 0;
    ASSERT_EQ(dt_crread(F_S, &s, &task, -1), 0);
    EXPECT_EQ(s, 5);
    rec_t back;
    ASSERT_EQ(dt_recread(&back, &task, -1), 0);
    EXPECT_EQ(back.g.b[4], 6);
    EXPECT_EQ(back.after, 77);
    ASSERT_EQ(dt_keyfind(F_GROUP, &g, &task, -1), 0);
    EXPECT_EQ(dt_keyfind(F_GROUP, &old, &task, -1), DT_NOT_FOUND);

    // The group is a unique key: a second record with the same value is refused.
    rec.g = g;
    EXPECT_EQ(dt_fillnew(10000, &rec, &task, -1), DT_DUPLICATE);
    rec.g = old;
    EXPECT_EQ(dt_fillnew(10000, &rec, &task, -1), 0);

    ASSERT_EQ(dt_trend(&task), 0);
    EXPECT_EQ(dt_close(&task), 0);
    EXPECT_EQ(dt_closetask(&task), 0);
}

}  // namespace
