// Checks of record, set and field numbers and of database addresses, on a database of three
// record types with fields of different counts.
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

#include "check_int.h"
#include "dio_int.h"
#include "record_db.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using rectest::make_record;

// Field rows run on across the types in one table: type 0 owns rows 0 and 1, type 1 owns row 2,
// and type 2 owns rows 3 to 7. The expected field indexes below depend on these counts.
const dt_schema *three_types()
{
    static const dt_schema_file files[] = {{"ck.d0", 'd', 0, 0}, {"ck.d1", 'd', 0, 0}};
    static const dt_schema_field two[] = {{'i', {}, 'n', 0, false, false, nullptr, 0},
                                          {'s', {}, 'n', 0, false, false, nullptr, 0}};
    static const dt_schema_field one[] = {{'i', {}, 'n', 0, false, false, nullptr, 0}};
    static const dt_schema_field five[] = {
        {'c', {4}, 'n', 0, false, false, nullptr, 0}, {'i', {}, 'n', 0, false, false, nullptr, 0},
        {'s', {}, 'n', 0, false, false, nullptr, 0},  {'F', {}, 'n', 0, false, false, nullptr, 0},
        {'l', {}, 'n', 0, false, false, nullptr, 0}};
    // The first value is the file's position: types 0 and 1 share ck.d0, while type 2 has ck.d1 to
    // itself.
    static const dt_schema_record records[] = {
        {0, two, 2, false, false, false}, {0, one, 1, false, false, false}, {1, five, 5, false, false, false}};
    static const dt_schema_member members[] = {{1, nullptr, 0}};
    static const dt_schema_set sets[] = {{'f', 0, members, 1, false}};
    static const dt_schema schema = {512, files, 2, records, 3, sets, 1};
    return &schema;
}

class Checks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rectest::open_db(&db, three_types(), dir.path(), "ck", true), 0);
        // The checks are called directly and work on db_global, so the task has to be entered
        // first.
        ASSERT_EQ(db_enter(0, &db.task), 0);
    }
    void TearDown() override { rectest::close_db(&db); }
    tarn_test::TempDir dir{"chk"};
    rectest::test_db db;
};

TEST_F(Checks, RecordSetAndFieldNumbers)
{
    const struct {
        // Record numbers are 10000 plus the type's position, so with three types 10002 is the last
        // valid one.
        int number, status, index;
    } records[] = {{10000, 0, 0}, {10002, 0, 2}, {10003, -3, 0}, {9999, -3, 0}, {0, -3, 0}};
    for (const auto &c : records) {
        int index = -1;
        dt_record_row *row = nullptr;
        EXPECT_EQ(nrec_check(c.number, &index, &row), c.status) << c.number;
        EXPECT_EQ(db_status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(row, &db_global.records[c.index]);
        }
    }
    const struct {
        // There is one set, so only 20000 passes; 10000 is a valid record number but not a set
        // number.
        int number, status;
    } sets[] = {{20000, 0}, {20001, -2}, {19999, -2}, {10000, -2}};
    for (const auto &c : sets) {
        int index = -1;
        EXPECT_EQ(nset_check(c.number, &index, nullptr), c.status) << c.number;
        if (c.status == 0) {
            EXPECT_EQ(index, c.number - 20000);
        }
    }
    // Field numbers: 1000 * record position + field position among the type's own fields.
    const struct {
        // 64 bits wide, so that a number cut to 32 bits would show: (1 << 32) + 1 would become 1,
        // which is valid.
        int64_t number;
        // The field index is a position in the whole table: 2003 is field 3 of type 2, whose rows
        // start at 3, giving 6. 2 is refused although row 2 exists, as type 0 has only two fields.
        int status, rec, field;
    } fields[] = {
        {0, 0, 0, 0},       {1, 0, 0, 1},       {1000, 0, 1, 2},   {2003, 0, 2, 6},
        {2004, 0, 2, 7},    {2, -5, 0, 0},      {1001, -5, 0, 0},  {2005, -5, 0, 0},
        {-1, -5, 0, 0},     {3000, -5, 0, 0},   {999, -5, 0, 0},   {-1000, -5, 0, 0},
        {INT64_MAX, -5, 0, 0}, {(int64_t(1) << 32) + 1, -5, 0, 0},
    };
    for (const auto &c : fields) {
        int rec = -1, fld = -1;
        dt_record_row *rrow = nullptr;
        dt_field_row *frow = nullptr;
        EXPECT_EQ(nfld_check(c.number, &rec, &fld, &rrow, &frow), c.status) << c.number;
        if (c.status == 0) {
            EXPECT_EQ(rec, c.rec) << c.number;
            EXPECT_EQ(fld, c.field) << c.number;
            EXPECT_EQ(frow->record, rec);
        }
    }
}

TEST_F(Checks, Addresses)
{
    std::vector<unsigned char> data(64, 0);
    db_address a = make_record(0, data);
    db_address b = make_record(2, data);
    // Slots are counted per file, so the first record in each file gets slot 1.
    ASSERT_EQ(a, dba_make(0, 1));
    ASSERT_EQ(b, dba_make(1, 1));
    const struct {
        db_address address;
        int status;
    } cases[] = {
        {a, 0},
        {b, 0},
        {0, -6},                  // the null address: slot 0
        {dba_make(0, 2), -6},     // the file's next slot
        {dba_make(1, 0xFFFFFF), -6},
        {dba_make(2, 1), -6},     // file part beyond the database's files
        {dba_make(255, 1), -6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check_dba(c.address), c.status) << std::hex << c.address;
        EXPECT_EQ(db_status, c.status);
    }
    // Relies on the null address staying third in cases.
    EXPECT_TRUE(null_dba(&cases[2].address));
    EXPECT_FALSE(null_dba(&a));

    // A file whose page zero cannot be read: the read's failure, not a valid address.
    ASSERT_EQ(dio_flush(), 0);
    // With page zero still cached, the check could succeed without touching the disk.
    ASSERT_EQ(dio_clear(), 0);
    // The file must be closed before the unlink, since an open descriptor would keep its contents
    // readable.
    ASSERT_EQ(dio_close(db_global.curr_db_row->first_file + 1), 0);
    ASSERT_EQ(unlink(dir.file("ck.d1").c_str()), 0);
    int s = check_dba(b);
    EXPECT_LT(s, 0);
    EXPECT_NE(s, -6);
    // The failure stays with its own file: an address in ck.d0 still passes after the cache was
    // emptied.
    EXPECT_EQ(check_dba(a), 0);
}

}  // namespace
