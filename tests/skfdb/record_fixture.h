// Set-up shared by the record tests: a fresh view database open in a transaction (with the
// default scope when asked), a test fixture that runs a body in a child on such a view, record
// counts by type, records read back by dbid, numbered ids, and a VOB record stored directly for
// tests that are not about the VOB operations.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>

#include <gtest/gtest.h>

#include "ct/currency.h"
#include "ct/dt.h"
#include "ct/record.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_scope.h"
#include "view_fixture.h"

namespace record_test {

// Opens the state file and a fresh view database and starts a transaction (write_flag 1: a
// write one); the first failing status (told on stderr), or 0.
inline int start_view(int write_flag = 1)
{
    int st = skf_db_state_file_open();
    if (st == 0)
        st = skfdb_test::open_view();
    if (st == 0)
        st = skf_db_trans_start(write_flag);
    if (st != 0)
        fprintf(stderr, "view start: %d\n", st);
    return st;
}

// start_view in a write transaction, then the default scope: 0, or 1 on any failure.
inline int start_with_def_scope()
{
    int st = start_view(1);
    if (st == 0) {
        st = skf_db_create_def_scope();
        if (st != 0)
            fprintf(stderr, "view start: %d\n", st);
    }
    return st != 0 ? 1 : 0;
}

// A view directory with the view dictionary; run() runs a body in a child inside it, on a fresh
// view database in a write transaction with the default scope (run_without_scope: without it),
// and expects the child to end with status 0 (a failed start: 101). The child's result is
// returned.
class ViewTest : public ::testing::Test {
protected:
    skfdb_test::ViewDir dir{skfdb_test::by_start_up};
    skfdb_test::ChildResult run(const std::function<int()> &body, bool with_scope = true)
    {
        return run_unstarted([&] {
            int rc = with_scope ? start_with_def_scope() : (start_view(1) != 0 ? 1 : 0);
            return rc != 0 ? 100 + rc : body();
        });
    }
    skfdb_test::ChildResult run_without_scope(const std::function<int()> &body)
    {
        return run(body, false);
    }
    // The body alone, for tests that open the view database themselves.
    skfdb_test::ChildResult run_unstarted(const std::function<int()> &body)
    {
        skfdb_test::ChildResult r = skfdb_test::run_in_view(dir.path(), body);
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        return r;
    }
};

// The number of records of the type.
inline int64_t count_records(int type)
{
    int64_t n = 0;
    for (int rc = dt_recfrst(type, &view_db_task, DT_DB_DEFAULT); rc == 0;
         rc = dt_recnext(&view_db_task, DT_DB_DEFAULT))
        ++n;
    return n;
}

// The record of the dbid (zeros when unreadable).
template <typename T>
inline T read_record(tbs_dbid_t dbid)
{
    T rec;
    memset(&rec, 0, sizeof rec);
    db_address dba = dbid & ~SKF_DB_DBID_BIT;
    if (dt_crset(&dba, &view_db_task, DT_DB_DEFAULT) == 0)
        dt_recread(&rec, &view_db_task, DT_DB_DEFAULT);
    return rec;
}

// The bytes that set one test file's ids apart (from another file's, and from ids the layer
// makes); all other bytes of a numbered id are zero.
struct IdMark {
    uint16_t time_mid = 0;
    uint8_t clock_seq_low = 0;
    uint8_t node0 = 0;
    uint8_t node5 = 0;
};

// An object id or uuid (tbs_oid_t, tbs_uuid_t) numbered n (its time_low), with mark's bytes.
template <typename Id>
inline Id numbered_id(uint32_t n, const IdMark &mark = {})
{
    Id id;
    memset(&id, 0, sizeof id);
    id.time_low = n;
    id.time_mid = mark.time_mid;
    id.clock_seq_low = mark.clock_seq_low;
    id.node[0] = mark.node0;
    id.node[5] = mark.node5;
    return id;
}

// A VOB record stored directly (replica uuid time_low n, node counter 1, name "h:/vob"); its
// dbid, or 0.
inline tbs_dbid_t store_vob(uint32_t n)
{
    db_vob rec;
    memset(&rec, 0, sizeof rec);
    rec.replica_uuid.time_low = n;
    rec.vob_node_id = 1;
    rec.vob_name_len = 6;
    memcpy(rec.vob_name, "h:/vob", 6);
    if (dt_fillnew(DB_VOB, &rec, &view_db_task, DT_DB_DEFAULT) != 0)
        return 0;
    db_address dba = 0;
    dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
    return skf_db_dbid(dba);
}

}  // namespace record_test
