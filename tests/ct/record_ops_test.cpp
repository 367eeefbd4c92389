// Record operations over a test database: records made, read, rewritten, scanned by type in
// slot order and deleted, compared with an in-memory model, and the current-record, stamp,
// slot-part and file-initialisation calls with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <unistd.h>
#include <vector>

#include "check_int.h"
#include "ct/record.h"
#include "dio_int.h"
#include "record_int.h"
#include "record_db.h"
#include "record_schema.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace rectest;
using bytes_t = std::vector<unsigned char>;

int64_t fieldno(int rec, int f)
{
    return 1000 * rec + f;
}

class Records : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(open_db(&db, record_schema(), dir.path(), "rt", true), 0);
        enter();
    }
    void TearDown() override { close_db(&db); }
    void enter() { ASSERT_EQ(db_enter(0, &db.task), 0); }

    const dt_record_row *rec_row(int rec)
    {
        return &db_global.records[db_global.curr_db_row->first_record + rec];
    }
    const dt_field_row *fld_row(int rec, int f)
    {
        return &db_global.fields[rec_row(rec)->first_field + f];
    }
    template <typename T>
    void put(bytes_t &d, int rec, int f, T v)
    {
        memcpy(&d[static_cast<size_t>(field_at(rec, f))], &v, sizeof v);
    }
    void put_text(bytes_t &d, int rec, int f, const char *s)
    {
        int len = fld_row(rec, f)->length;
        memset(&d[static_cast<size_t>(field_at(rec, f))], 0, static_cast<size_t>(len));
        memcpy(&d[static_cast<size_t>(field_at(rec, f))], s, strnlen(s, static_cast<size_t>(len)));
    }
    bytes_t blank(int rec) { return bytes_t(static_cast<size_t>(data_len(rec)), 0); }
    bytes_t person(const char *name, int32_t age)
    {
        bytes_t d = blank(R_PERSON);
        put_text(d, R_PERSON, P_NAME, name);
        put<int32_t>(d, R_PERSON, P_AGE, age);
        return d;
    }
    bytes_t read_current()
    {
        size_t n = static_cast<size_t>(data_len(R_PERSON));
        bytes_t d(n + 64, 0xEE);
        EXPECT_EQ(dt_recread(d.data(), &db.task, 0), 0);
        EXPECT_EQ(d[n], 0xEE);  // exactly the data part is copied
        d.resize(n);
        return d;
    }
    // Addresses that a scan of the type visits, in order.
    std::vector<db_address> scan(int rec)
    {
        std::vector<db_address> out;
        int s = dt_recfrst(DT_RECORD_BASE + rec, &db.task, 0);
        while (s == 0) {
            db_address a = 0;
            EXPECT_EQ(dt_crget(&a, &db.task, 0), 0);
            out.push_back(a);
            s = dt_recnext(&db.task, 0);
        }
        EXPECT_EQ(s, DT_NOT_FOUND);
        return out;
    }
    bytes_t file_bytes(const char *name)
    {
        std::ifstream in(db.dir + name, std::ios::binary);
        return bytes_t(std::istreambuf_iterator<char>(in), {});
    }
    int32_t word(const bytes_t &b, size_t at)
    {
        int32_t v;
        memcpy(&v, &b[at], 4);
        return v;
    }

    tarn_test::TempDir dir{"rec"};
    test_db db;
};

TEST_F(Records, ModelOfCreateReadRewriteScanDelete)
{
    std::mt19937 rng(1234);
    auto letters = [&](int max) {
        std::string s;
        for (int n = static_cast<int>(rng() % static_cast<unsigned>(max + 1)); n > 0; --n)
            s += static_cast<char>('a' + rng() % 26);
        return s;
    };
    auto random_data = [&](int rec) {
        bytes_t d = blank(rec);
        if (rec == R_PERSON) {
            put_text(d, rec, P_NAME, letters(10).c_str());
            put<int32_t>(d, rec, P_AGE, static_cast<int32_t>(rng() % 100));
            put<double>(d, rec, P_SCORE, static_cast<double>(rng() % 1000) / 8.0);
            put<char>(d, rec, P_TAG, static_cast<char>(rng()));
            for (int i = 0; i < 6; ++i)
                d[static_cast<size_t>(field_at(rec, P_GRID) + i)] = static_cast<unsigned char>(rng() % 3);
            put<int32_t>(d, rec, P_OPT, static_cast<int32_t>(rng()));
        } else if (rec == R_ITEM) {
            put<int32_t>(d, rec, I_ID, static_cast<int32_t>(rng()));
            put_text(d, rec, I_LABEL, letters(8).c_str());
        } else {
            put<int16_t>(d, rec, O_X, static_cast<int16_t>(rng()));
        }
        return d;
    };
    struct model_rec {
        int type;
        bytes_t data;
    };
    std::map<db_address, model_rec> live;
    std::map<int, std::set<int32_t>> freed;  // deleted slots per file part
    std::map<int, int32_t> top;             // highest slot per file part
    top[0] = 1;                              // the system record

    auto check_scans = [&]() {
        for (int rec = R_PERSON; rec <= R_OTHER; ++rec) {
            std::vector<db_address> expect;
            for (const auto &[a, m] : live)
                if (m.type == rec)
                    expect.push_back(a);  // map order is slot order within one file
            ASSERT_EQ(scan(rec), expect) << "type " << rec;
        }
    };
    auto check_all = [&]() {
        for (const auto &[a, m] : live) {
            ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
            bytes_t buf(m.data.size() + 16, 0xEE);
            ASSERT_EQ(dt_recread(buf.data(), &db.task, 0), 0);
            // Exactly the data part is copied: the bytes after it are untouched.
            ASSERT_TRUE(std::equal(m.data.begin(), m.data.end(), buf.begin()));
            ASSERT_EQ(buf[m.data.size()], 0xEE);
            int type = 0;
            ASSERT_EQ(dt_crtype(&type, &db.task, 0), 0);
            ASSERT_EQ(type, DT_RECORD_BASE + m.type);
        }
    };

    for (int step = 0; step < 1500; ++step) {
        unsigned op = rng() % 10;
        if (op < 4 || live.empty()) {
            int rec = R_PERSON + static_cast<int>(rng() % 3);
            bytes_t d = random_data(rec);
            enter();
            db_address a = make_record(rec, d);
            ASSERT_NE(a, 0u);
            int file = dba_file(a);
            int32_t slot = dba_slot(a);
            if (!freed[file].empty()) {
                // A deleted slot of the file is reused before the file grows.
                ASSERT_EQ(freed[file].count(slot), 1u) << "slot " << slot;
                freed[file].erase(slot);
            } else {
                ASSERT_EQ(slot, top[file] + 1);
                top[file] = slot;
            }
            live[a] = {rec, d};
            continue;
        }
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        db_address a = it->first;
        if (op < 6) {
            bytes_t d = random_data(it->second.type);
            // The person's name is a unique key: a new name that another record holds is
            // refused with 3 and nothing changes.
            bool dup = false;
            if (it->second.type == R_PERSON) {
                auto name = [&](const bytes_t &b) {
                    return reinterpret_cast<const char *>(&b[static_cast<size_t>(field_at(R_PERSON, P_NAME))]);
                };
                if (strncmp(name(d), name(it->second.data), 10) != 0)
                    for (const auto &[other, m] : live)
                        if (other != a && m.type == R_PERSON && strncmp(name(m.data), name(d), 10) == 0)
                            dup = true;
            }
            ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
            ASSERT_EQ(dt_recwrite(d.data(), &db.task, 0), dup ? DT_DUPLICATE : 0);
            if (!dup)
                it->second.data = d;
        } else if (op < 7) {
            ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
            bytes_t buf(it->second.data.size(), 0);
            ASSERT_EQ(dt_recread(buf.data(), &db.task, 0), 0);
            ASSERT_EQ(buf, it->second.data);
        } else if (op < 9) {
            enter();
            ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + it->second.type, a), 0);
            if (db_global.curr_rec == a)
                db_global.curr_rec = 0;
            freed[dba_file(a)].insert(dba_slot(a));
            live.erase(it);
            ASSERT_EQ(dt_crset(&a, &db.task, 0), DT_DELETED);
        } else {
            check_scans();
        }
    }
    check_all();
    check_scans();

    // Everything is on disk: the same records after the database is closed and opened again.
    close_only(&db);
    ASSERT_EQ(open_again(&db), 0);
    check_all();
    check_scans();
}

TEST_F(Records, InitialisedFiles)
{
    // The system record is slot 1 of its file and the current record after the open.
    db_address a = 0;
    ASSERT_EQ(dt_crget(&a, &db.task, 0), 0);
    EXPECT_EQ(a, dba_make(0, 1));
    int type = 0;
    ASSERT_EQ(dt_crtype(&type, &db.task, 0), 0);
    EXPECT_EQ(type, DT_RECORD_BASE + R_SYS);
    EXPECT_EQ(make_record(R_ITEM, blank(R_ITEM)), dba_make(0, 2));
    EXPECT_EQ(make_record(R_OTHER, blank(R_OTHER)), dba_make(1, 1));
    close_db(&db);  // the task too: open_db makes a new one

    const struct {
        const char *name;
        int32_t chain, next, stamp;
    } files[] = {{"rt.d0", 0, 2, 1}, {"rt.d1", 0, 1, 1}, {"rt.k0", -1, 2, 0}};
    ASSERT_EQ(open_db(&db, record_schema(), dir.path(), "rt", true), 0);
    close_only(&db);
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        bytes_t b = file_bytes(f.name);
        ASSERT_EQ(b.size(), 2 * 512u - (f.next == 1 ? 512u : 0u));
        EXPECT_EQ(word(b, 0), f.chain);
        EXPECT_EQ(word(b, 4), f.next);
        EXPECT_EQ(word(b, 8), f.stamp);
        EXPECT_NE(word(b, 12), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(&b[20]), "db_NEMBA Version 3.20");
    }
    bytes_t k = file_bytes("rt.k0");
    int16_t count;
    memcpy(&count, &k[512 + 4], 2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(word(k, 512 + 6), -1);
    bytes_t d = file_bytes("rt.d0");
    int16_t sys_type;
    memcpy(&sys_type, &d[512 + 4], 2);
    EXPECT_EQ(sys_type, R_SYS);
    EXPECT_EQ(static_cast<db_address>(word(d, 512 + 4 + 2)), dba_make(0, 1));
    ASSERT_EQ(open_again(&db), 0);
}

TEST_F(Records, InitialisationRefusals)
{
    EXPECT_EQ(dt_initfile(3, &db.task, 0), DT_E_OPEN_FILE);
    EXPECT_EQ(dt_initfile(-1, &db.task, 0), DT_E_OPEN_FILE);
    ASSERT_EQ(dt_on_opt(DT_OPT_READ_ONLY, &db.task), 0);
    EXPECT_EQ(dt_initialize(&db.task, 0), DT_E_READ_ONLY);
    EXPECT_EQ(dt_initfile(0, &db.task, 0), DT_E_READ_ONLY);
    ASSERT_EQ(dt_off_opt(DT_OPT_READ_ONLY, &db.task), 0);
    // One file re-created: its records are gone, the other file's stay.
    make_record(R_ITEM, blank(R_ITEM));
    db_address other = make_record(R_OTHER, blank(R_OTHER));
    ASSERT_EQ(dt_initfile(0, &db.task, 0), 0);
    EXPECT_EQ(scan(R_ITEM), std::vector<db_address>{});
    EXPECT_EQ(scan(R_OTHER), std::vector<db_address>{other});

    // A data file that is gone is an error for a scan, never an empty file.
    close_only(&db);
    ASSERT_EQ(unlink(dir.file("rt.d1").c_str()), 0);
    ASSERT_EQ(open_again(&db), 0);
    int s = dt_recfrst(DT_RECORD_BASE + R_OTHER, &db.task, 0);
    EXPECT_LT(s, 0);
}

TEST_F(Records, StringFieldsStoredWithZeros)
{
    db_address a = make_record(R_PERSON, person("zz", 1));
    ASSERT_NE(a, 0u);
    const char value[10] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'q', 'r', 's'};
    ASSERT_EQ(dt_crwrite(fieldno(R_PERSON, P_NAME), value, &db.task, 0), 0);
    char out[10];
    ASSERT_EQ(dt_crread(fieldno(R_PERSON, P_NAME), out, &db.task, 0), 0);
    const char expect[10] = {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, expect, 10), 0);

    // The whole-record write stores strings the same way; other character fields verbatim.
    bytes_t d = person("", 3);
    memcpy(&d[static_cast<size_t>(field_at(R_PERSON, P_NAME))], value, 10);
    const unsigned char grid[6] = {'a', 0, 'b', 0, 0, 'c'};
    memcpy(&d[static_cast<size_t>(field_at(R_PERSON, P_GRID))], grid, 6);
    put<char>(d, R_PERSON, P_TAG, 'T');
    put<double>(d, R_PERSON, P_SCORE, 2.5);
    ASSERT_EQ(dt_recwrite(d.data(), &db.task, 0), 0);
    bytes_t got = read_current();
    EXPECT_EQ(memcmp(&got[static_cast<size_t>(field_at(R_PERSON, P_NAME))], expect, 10), 0);
    EXPECT_EQ(memcmp(&got[static_cast<size_t>(field_at(R_PERSON, P_GRID))], grid, 6), 0);

    // A compound key reads back assembled from its parts in natural form: the tag, then
    // the score.
    unsigned char comp[9];
    ASSERT_EQ(dt_crread(fieldno(R_PERSON, P_COMP), comp, &db.task, 0), 0);
    EXPECT_EQ(comp[0], 'T');
    double got_score;
    memcpy(&got_score, comp + 1, 8);
    EXPECT_EQ(got_score, 2.5);
}

TEST_F(Records, ScanPositions)
{
    db_address p1 = make_record(R_PERSON, person("a", 1));
    db_address i1 = make_record(R_ITEM, blank(R_ITEM));
    db_address p2 = make_record(R_PERSON, person("b", 2));
    db_address o1 = make_record(R_OTHER, blank(R_OTHER));

    // No scan position yet in this database.
    EXPECT_EQ(dt_recnext(&db.task, 0), DT_E_NO_CURRENT_TYPE);

    // After the last record of its type: 2, and the position stays on that record, so a
    // record made later is found by the next step.
    ASSERT_EQ(dt_recfrst(DT_RECORD_BASE + R_PERSON, &db.task, 0), 0);
    ASSERT_EQ(dt_recnext(&db.task, 0), 0);
    db_address a = 0;
    dt_crget(&a, &db.task, 0);
    EXPECT_EQ(a, p2);
    EXPECT_EQ(dt_recnext(&db.task, 0), DT_NOT_FOUND);
    EXPECT_EQ(dt_recnext(&db.task, 0), DT_NOT_FOUND);
    db_address p3 = make_record(R_PERSON, person("c", 3));
    ASSERT_EQ(dt_recnext(&db.task, 0), 0);
    dt_crget(&a, &db.task, 0);
    EXPECT_EQ(a, p3);

    // dt_recset: from the current record, within its file only.
    ASSERT_EQ(dt_crset(&p1, &db.task, 0), 0);
    ASSERT_EQ(dt_recset(DT_RECORD_BASE + R_ITEM, &db.task, 0), 0);
    ASSERT_EQ(dt_recnext(&db.task, 0), 0);
    dt_crget(&a, &db.task, 0);
    EXPECT_EQ(a, i1);
    EXPECT_EQ(dt_recset(DT_RECORD_BASE + R_OTHER, &db.task, 0), DT_E_BAD_RECORD);
    EXPECT_EQ(dt_recset(DT_RECORD_BASE + 4, &db.task, 0), DT_E_BAD_RECORD);

    // Without a current record: accepted for a type of the first file, and the next step
    // finds the type's first record.
    ASSERT_EQ(dt_crset(nullptr, &db.task, 0), 0);
    EXPECT_EQ(dt_crget(&a, &db.task, 0), DT_E_NO_CURRENT_RECORD);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(dt_recset(DT_RECORD_BASE + R_OTHER, &db.task, 0), DT_E_BAD_RECORD);
    ASSERT_EQ(dt_recset(DT_RECORD_BASE + R_PERSON, &db.task, 0), 0);
    ASSERT_EQ(dt_recnext(&db.task, 0), 0);
    dt_crget(&a, &db.task, 0);
    EXPECT_EQ(a, p1);
    EXPECT_EQ(scan(R_OTHER), std::vector<db_address>{o1});
}

TEST_F(Records, LockBitIsIgnoredByTypeChecks)
{
    db_address a = make_record(R_ITEM, blank(R_ITEM));
    ASSERT_EQ(dio_wrlb(a, R_LOCK_BIT), 0);
    char *slot = nullptr;
    ASSERT_EQ(dio_read(a, &slot, 0), 0);
    ASSERT_TRUE(r_type_word(slot) & R_LOCK_BIT);
    EXPECT_EQ(scan(R_ITEM), std::vector<db_address>{a});
    int type = 0;
    ASSERT_EQ(dt_crtype(&type, &db.task, 0), 0);
    EXPECT_EQ(type, DT_RECORD_BASE + R_ITEM);
    bytes_t buf = blank(R_ITEM);
    EXPECT_EQ(dt_recread(buf.data(), &db.task, 0), 0);
    EXPECT_EQ(dt_recwrite(buf.data(), &db.task, 0), 0);
}

TEST_F(Records, DeletedAndMissingRecords)
{
    db_address a = make_record(R_ITEM, blank(R_ITEM));
    enter();
    ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + R_ITEM, a), 0);
    // Currency still naming the deleted record finds status 6 everywhere.
    db_global.curr_rec = a;
    bytes_t buf = blank(R_ITEM);
    uint32_t stamp = 77;
    int type = 5;
    EXPECT_EQ(dt_recread(buf.data(), &db.task, 0), DT_DELETED);
    EXPECT_EQ(dt_recwrite(buf.data(), &db.task, 0), DT_DELETED);
    EXPECT_EQ(dt_utscr(&stamp, &db.task, 0), DT_DELETED);
    EXPECT_EQ(stamp, 77u);
    EXPECT_EQ(dt_crtype(&type, &db.task, 0), DT_DELETED);
    EXPECT_EQ(dt_crread(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0), DT_DELETED);
    EXPECT_EQ(dt_crset(&a, &db.task, 0), DT_DELETED);
    db_address now = 1;
    EXPECT_EQ(dt_crget(&now, &db.task, 0), DT_E_NO_CURRENT_RECORD);
    EXPECT_EQ(now, 0u);

    // No current record at all.
    const struct {
        const char *what;
        int status;
    } none[] = {
        {"recread", dt_recread(buf.data(), &db.task, 0)},
        {"recwrite", dt_recwrite(buf.data(), &db.task, 0)},
        {"crtype", dt_crtype(&type, &db.task, 0)},
        {"crread", dt_crread(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0)},
        {"crwrite", dt_crwrite(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0)},
        {"utscr", dt_utscr(&stamp, &db.task, 0)},
    };
    for (const auto &c : none)
        EXPECT_EQ(c.status, DT_E_NO_CURRENT_RECORD) << c.what;
}

// A slot whose type word or own address does not fit the database is refused, not read.
TEST_F(Records, DamagedSlots)
{
    db_address a = make_record(R_ITEM, blank(R_ITEM));
    db_address b = make_record(R_ITEM, blank(R_ITEM));
    bytes_t buf = blank(R_ITEM);
    uint32_t stamp = 0;
    int type = 0;
    char *slot = nullptr;

    ASSERT_EQ(dio_read(a, &slot, 1), 0);
    memcpy(slot + R_ADDR, &b, sizeof b);
    ASSERT_EQ(dio_write(a, nullptr, 1), 0);
    ASSERT_EQ(dt_crset(&a, &db.task, 0), 0);
    EXPECT_EQ(dt_recread(buf.data(), &db.task, 0), DT_E_BAD_ADDRESS);

    ASSERT_EQ(dio_read(b, &slot, 1), 0);
    int16_t bad = 4;  // one past the database's record types
    memcpy(slot + R_TYPE, &bad, sizeof bad);
    ASSERT_EQ(dio_write(b, nullptr, 1), 0);
    ASSERT_EQ(dt_crset(&b, &db.task, 0), 0);
    EXPECT_EQ(dt_recread(buf.data(), &db.task, 0), DT_E_BAD_RECORD);
    EXPECT_EQ(dt_recwrite(buf.data(), &db.task, 0), DT_E_BAD_RECORD);
    EXPECT_EQ(dt_utscr(&stamp, &db.task, 0), DT_E_BAD_RECORD);
    EXPECT_EQ(dt_crread(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0), DT_E_BAD_FIELD);
    EXPECT_EQ(dt_crtype(&type, &db.task, 0), 0);
    EXPECT_EQ(type, DT_RECORD_BASE + 4);
    // Neither is seen by a scan of its former type.
    EXPECT_EQ(scan(R_ITEM), std::vector<db_address>{a});
}

TEST_F(Records, FieldNumbersOfWritesAndReads)
{
    db_address p = make_record(R_PERSON, person("p", 1));
    bytes_t buf(64, 0);
    const struct {
        const char *what;
        int status;
    } cases[] = {
        {"compound key", dt_crwrite(fieldno(R_PERSON, P_COMP), buf.data(), &db.task, 0)},
        {"part of a compound key", dt_crwrite(fieldno(R_PERSON, P_TAG), buf.data(), &db.task, 0)},
        {"field beyond the type", dt_crread(fieldno(R_PERSON, 7), buf.data(), &db.task, 0)},
        {"field of the system type", dt_crread(fieldno(R_SYS, 0), buf.data(), &db.task, 0)},
        {"field of another type", dt_crread(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0)},
        {"write to another type", dt_crwrite(fieldno(R_ITEM, I_ID), buf.data(), &db.task, 0)},
        {"record part too high", dt_crread(fieldno(4, 0), buf.data(), &db.task, 0)},
    };
    const int expect[] = {DT_E_FIELD_IS_COMPOUND, DT_E_IN_COMPOUND, DT_E_BAD_FIELD, DT_E_BAD_FIELD,
                          DT_E_BAD_FIELD,         DT_E_BAD_FIELD,   DT_E_BAD_FIELD};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].status, expect[i]) << cases[i].what;
    db_address a = 0;
    dt_crget(&a, &db.task, 0);
    EXPECT_EQ(a, p);
    EXPECT_EQ(read_current()[static_cast<size_t>(field_at(R_PERSON, P_NAME))], 'p');
}

TEST_F(Records, UpdateStamps)
{
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    db_address p = make_record(R_PERSON, person("p", 1));
    ASSERT_EQ(dt_utscr(&s0, &db.task, 0), 0);
    EXPECT_GT(s0, 0u);
    EXPECT_EQ(db_global.curr_rec_stamp, s0);
    ASSERT_EQ(dt_recwrite(person("q", 2).data(), &db.task, 0), 0);
    ASSERT_EQ(dt_utscr(&s1, &db.task, 0), 0);
    EXPECT_GT(s1, s0);
    EXPECT_EQ(db_global.curr_rec_stamp, s1);
    // A field write with the value already stored still takes a new stamp.
    int32_t age = 2;
    ASSERT_EQ(dt_crwrite(fieldno(R_PERSON, P_AGE), &age, &db.task, 0), 0);
    ASSERT_EQ(dt_utscr(&s2, &db.task, 0), 0);
    EXPECT_GT(s2, s1);
    EXPECT_EQ(read_current(), person("q", 2));

    // An untimestamped type has stamp 0.
    make_record(R_ITEM, blank(R_ITEM));
    s3 = 9;
    ASSERT_EQ(dt_utscr(&s3, &db.task, 0), 0);
    EXPECT_EQ(s3, 0u);

    // Deleting a timestamped record stamps it once more.
    enter();
    ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + R_PERSON, p), 0);
    char *slot = nullptr;
    ASSERT_EQ(dio_read(p, &slot, 0), 0);
    uint32_t created, updated;
    memcpy(&created, slot + R_CSTAMP, 4);
    memcpy(&updated, slot + R_USTAMP, 4);
    EXPECT_GT(updated, s2);
    EXPECT_EQ(created, updated);
}

TEST_F(Records, SetStampsAndCurrency)
{
    const int owned = db_global.curr_db_row->first_set + 1;  // item owns other, timestamped
    db_address item = make_record(R_ITEM, blank(R_ITEM));
    db_address other = make_record(R_OTHER, blank(R_OTHER));
    uint32_t s = 0;
    // The system record owns set 0 after the open; it is untimestamped.
    ASSERT_EQ(dt_utsco(DT_SET_BASE, &s, &db.task, 0), 0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(dt_utsco(DT_SET_BASE + 1, &s, &db.task, 0), DT_E_NO_CURRENT_OWNER);
    EXPECT_EQ(dt_utscs(DT_SET_BASE + 1, &s, &db.task, 0), DT_E_NO_CURRENT_OWNER);
    EXPECT_EQ(dt_utscm(DT_SET_BASE + 1, &s, &db.task, 0), DT_E_NO_CURRENT_MEMBER);
    EXPECT_EQ(dt_utscs(DT_SET_BASE + 2, &s, &db.task, 0), DT_E_BAD_SET);
    EXPECT_EQ(dt_utsco(DT_SET_BASE - 1, &s, &db.task, 0), DT_E_BAD_SET);

    // The set's stamp is the one in its current owner's owner pointer.
    enter();
    char *slot = nullptr;
    ASSERT_EQ(dio_read(item, &slot, 1), 0);
    r_owner_ptr op{1, other, other, 4321};
    ASSERT_EQ(r_pset(owned, slot, &op), 0);
    ASSERT_EQ(dio_write(item, nullptr, 1), 0);
    db_global.curr_owner[owned] = item;
    db_global.curr_member[owned] = other;
    ASSERT_EQ(dt_utscs(DT_SET_BASE + 1, &s, &db.task, 0), 0);
    EXPECT_EQ(s, 4321u);
    ASSERT_EQ(dt_utscm(DT_SET_BASE + 1, &s, &db.task, 0), 0);
    EXPECT_EQ(s, 0u);
}

TEST_F(Records, SlotParts)
{
    db_address p = make_record(R_PERSON, person("p", 1));
    db_address i = make_record(R_ITEM, blank(R_ITEM));
    enter();
    const int sorted = db_global.curr_db_row->first_set;
    const int owned = sorted + 1;
    char *ps = nullptr, *is = nullptr;
    ASSERT_EQ(dio_read(p, &ps, 1), 0);
    ASSERT_EQ(dio_read(i, &is, 1), 0);

    // Optional-key bit of the first optional key: the top bit of the byte after the stamps.
    const dt_field_row *opt = fld_row(R_PERSON, P_OPT);
    EXPECT_EQ(r_tstopt(opt, ps), 0);
    ASSERT_EQ(r_setopt(opt, ps), 0);
    EXPECT_EQ(static_cast<unsigned char>(ps[R_OPT_STAMPED]), 0x80);
    EXPECT_EQ(r_tstopt(opt, ps), DT_DUPLICATE);
    ASSERT_EQ(r_clropt(opt, ps), 0);
    EXPECT_EQ(static_cast<unsigned char>(ps[R_OPT_STAMPED]), 0);
    EXPECT_EQ(r_tstopt(fld_row(R_PERSON, P_AGE), ps), DT_E_SYSTEM);
    EXPECT_EQ(r_setopt(fld_row(R_PERSON, P_AGE), ps), DT_E_SYSTEM);

    // Owner and member pointers only in the types that own or belong to the set.
    r_owner_ptr op{};
    r_member_ptr mp{};
    EXPECT_EQ(r_gset(owned, ps, &op), DT_E_NOT_OWNER_TYPE);
    EXPECT_EQ(r_pset(owned, ps, &op), DT_E_NOT_OWNER_TYPE);
    EXPECT_EQ(r_gmem(sorted, is, &mp), DT_E_NOT_MEMBER_TYPE);
    EXPECT_EQ(r_pmem(owned, ps, &mp), DT_E_NOT_MEMBER_TYPE);
    r_member_ptr in{dba_make(0, 1), 0, 0};
    ASSERT_EQ(r_pmem(sorted, ps, &in), 0);
    ASSERT_EQ(r_gmem(sorted, ps, &mp), 0);
    EXPECT_EQ(memcmp(&mp, &in, sizeof mp), 0);
    r_owner_ptr own{2, 7, 8, 99};
    ASSERT_EQ(r_pset(owned, is, &own), 0);
    ASSERT_EQ(r_gset(owned, is, &op), 0);
    EXPECT_EQ(op.count, 2);
    EXPECT_EQ(op.stamp, 99u);  // the set is timestamped: 16 bytes
    dio_write(p, nullptr, 1);
    dio_write(i, nullptr, 1);
    // The data part was not touched by the pointers.
    ASSERT_EQ(dt_crset(&p, &db.task, 0), 0);
    EXPECT_EQ(read_current(), person("p", 1));
}

// Changing the sort field of a connected member keeps it in its set and puts the set's
// currency back as it was before the write.
TEST_F(Records, SortFieldWriteKeepsMembershipAndCurrency)
{
    db_address p = make_record(R_PERSON, person("p", 1));
    db_address q = make_record(R_PERSON, person("q", 5));
    enter();
    const int sorted = db_global.curr_db_row->first_set;
    char *ps = nullptr;
    ASSERT_EQ(dio_read(p, &ps, 1), 0);
    r_member_ptr in{dba_make(0, 1), 0, 0};
    ASSERT_EQ(r_pmem(sorted, ps, &in), 0);
    ASSERT_EQ(dio_write(p, nullptr, 1), 0);
    db_global.curr_owner[sorted] = dba_make(0, 1);
    db_global.curr_member[sorted] = q;

    ASSERT_EQ(dt_crset(&p, &db.task, 0), 0);
    int32_t age = 9;
    ASSERT_EQ(dt_crwrite(fieldno(R_PERSON, P_AGE), &age, &db.task, 0), 0);
    EXPECT_EQ(db_global.curr_owner[sorted], dba_make(0, 1));
    EXPECT_EQ(db_global.curr_member[sorted], q);
    EXPECT_EQ(db_global.curr_rec, p);
    ASSERT_EQ(dio_read(p, &ps, 0), 0);
    r_member_ptr mp{};
    ASSERT_EQ(r_gmem(sorted, ps, &mp), 0);
    EXPECT_EQ(mp.owner, dba_make(0, 1));
    EXPECT_EQ(read_current(), person("p", 9));
}

}  // namespace
