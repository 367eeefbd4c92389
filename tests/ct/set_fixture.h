// Fixture of the set and currency tests: the set schema opened by a task, records made with
// dt_fillnew, owner and member pointers read straight from the slots, and the error codes
// that the engine reports collected instead of printed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check_int.h"
#include "ct/currency.h"
#include "ct/record.h"
#include "ct/set.h"
#include "dio_int.h"
#include "record_int.h"
#include "record_db.h"
#include "set_schema.h"
#include "task_int.h"
#include "test_env.h"

namespace settest {

using bytes_t = std::vector<unsigned char>;

// Codes reported through the error callback since the last clear.
inline std::vector<int> &reported()
{
    static std::vector<int> codes;
    return codes;
}
inline void collect(int code, const char *)
{
    reported().push_back(code);
}

inline int setno(int s)
{
    return DT_SET_BASE + s;
}
inline int recno(int r)
{
    return DT_RECORD_BASE + r;
}
inline int64_t fieldno(int r, int f)
{
    return DT_FIELD_MULT * r + f;
}

class SetDb : public ::testing::Test {
protected:
    void SetUp() override { open_with('n'); }
    void TearDown() override { rectest::close_db(&db); }

    void open_with(char next_order)
    {
        schema = set_schema_with(next_order);
        ASSERT_EQ(rectest::open_db(&db, &schema, dir.path(), "st", true), 0);
        ASSERT_EQ(dt_set_dberr(collect, &db.task), 0);
        enter();
        sys = db_global.curr_db_row->system_record;
        ASSERT_NE(sys, 0u);
        reported().clear();
    }
    void enter() { ASSERT_EQ(db_enter(0, &db.task), 0); }

    const dt_record_row *rec_row(int r)
    {
        return &db_global.records[db_global.curr_db_row->first_record + r];
    }
    int set_index(int s) { return db_global.curr_db_row->first_set + s; }

    template <typename T>
    void put(bytes_t &d, int r, int f, T v)
    {
        memcpy(&d[static_cast<size_t>(rectest::field_at(r, f))], &v, sizeof v);
    }
    void put_text(bytes_t &d, int r, int f, const std::string &s)
    {
        memcpy(&d[static_cast<size_t>(rectest::field_at(r, f))], s.data(), s.size());
    }
    bytes_t blank(int r) { return bytes_t(static_cast<size_t>(rectest::data_len(r)), 0); }

    // Records made through dt_fillnew; 0 when the creation failed.
    db_address make(int r, const bytes_t &data)
    {
        if (dt_fillnew(recno(r), data.data(), &db.task, 0) != 0)
            return 0;
        db_address a = 0;
        dt_crget(&a, &db.task, 0);
        return a;
    }
    db_address make_owner(int32_t id)
    {
        bytes_t d = blank(R_OWNER);
        put<int32_t>(d, R_OWNER, OW_ID, id);
        return make(R_OWNER, d);
    }
    // A member (R_MEMBER) or alternative member (R_ALT) with its sort value.
    db_address make_member(int r, int32_t value)
    {
        bytes_t d = blank(r);
        if (r == R_MEMBER) {
            put<int32_t>(d, r, M_VAL, value);
            put_text(d, r, M_NAME, "m" + std::to_string(++names));
        } else {
            put<int32_t>(d, r, A_X, value);
        }
        return make(r, d);
    }

    // Slot parts read straight from the page cache.
    r_owner_ptr owner_ptr(int s, db_address owner)
    {
        char *slot = nullptr;
        r_owner_ptr op{};
        EXPECT_EQ(dio_read(owner, &slot, 0), 0);
        EXPECT_EQ(r_gset(set_index(s), slot, &op), 0);
        return op;
    }
    r_member_ptr member_ptr(int s, db_address member)
    {
        char *slot = nullptr;
        r_member_ptr mp{};
        EXPECT_EQ(dio_read(member, &slot, 0), 0);
        EXPECT_EQ(r_gmem(set_index(s), slot, &mp), 0);
        return mp;
    }
    // The chain of an owner, walked through the member pointers on disk, checked link by
    // link against the owner pointer (first, last, count) and each member's owner.
    std::vector<db_address> chain(int s, db_address owner)
    {
        r_owner_ptr op = owner_ptr(s, owner);
        std::vector<db_address> out;
        db_address prev = 0;
        for (db_address at = op.first; at != 0 && out.size() <= static_cast<size_t>(op.count);) {
            r_member_ptr mp = member_ptr(s, at);
            EXPECT_EQ(mp.owner, owner) << "set " << s;
            EXPECT_EQ(mp.prev, prev) << "set " << s;
            out.push_back(at);
            prev = at;
            at = mp.next;
        }
        EXPECT_EQ(op.last, prev) << "set " << s;
        EXPECT_EQ(static_cast<size_t>(op.count), out.size()) << "set " << s;
        return out;
    }
    // The chain through the API walk dt_findfm / dt_findnm (which ends with 1).
    std::vector<db_address> walk(int s, db_address owner)
    {
        std::vector<db_address> out;
        EXPECT_EQ(dt_csoset(setno(s), &owner, &db.task, 0), 0);
        int st = dt_findfm(setno(s), &db.task, 0);
        while (st == 0 && out.size() < 10000) {
            db_address a = 0;
            EXPECT_EQ(dt_crget(&a, &db.task, 0), 0);
            EXPECT_EQ(db_global.curr_member[set_index(s)], a);
            out.push_back(a);
            st = dt_findnm(setno(s), &db.task, 0);
        }
        EXPECT_EQ(st, DT_END_OF_SET);
        EXPECT_EQ(db_global.curr_member[set_index(s)], 0u);
        return out;
    }
    // Connects a record to an owner with the set's current member given (0 = none).
    int connect(int s, db_address owner, db_address after, db_address member)
    {
        int st = dt_csoset(setno(s), &owner, &db.task, 0);
        if (st == 0 && after != 0)
            st = dt_csmset(setno(s), &after, &db.task, 0);
        if (st == 0)
            st = dt_crset(&member, &db.task, 0);
        return st == 0 ? dt_connect(setno(s), &db.task, 0) : st;
    }
    // Disconnects a member through dt_csmset (which makes its owner the current owner).
    int discon(int s, db_address member)
    {
        int st = dt_csmset(setno(s), &member, &db.task, 0);
        return st == 0 ? dt_discon(setno(s), &db.task, 0) : st;
    }
    bool is_free(int s, db_address member)
    {
        r_member_ptr mp = member_ptr(s, member);
        return mp.owner == 0 && mp.prev == 0 && mp.next == 0;
    }
    // Cache pages held now; every operation releases what it read for update.
    int held_pages()
    {
        int n = 0;
        for (int i = 0; i < db_pgtab_sz; ++i)
            n += Dbpg_table[i].holdcnt > 0;
        return n;
    }
    int32_t next_slot(int r)
    {
        int32_t next = 0;
        EXPECT_EQ(dio_pznext(rec_row(r)->file, &next), 0);
        return next;
    }

    tarn_test::TempDir dir{"set"};
    rectest::test_db db;
    dt_schema schema{};
    db_address sys = 0;
    int names = 0;
};

}  // namespace settest
