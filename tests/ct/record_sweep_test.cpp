// The sweep of a data file for several record types (dt_recsweep) against the scans by type:
// the same records in slot order with their types, through deletions, a visitor that moves the
// current record and the cache, a visitor that stops the sweep, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "ct/record.h"
#include "check_int.h"
#include "ct/sweep.h"
#include "dio_int.h"
#include "record_db.h"
#include "record_int.h"
#include "record_schema.h"
#include "task_int.h"
#include "test_env.h"

namespace {

using namespace rectest;
using bytes_t = std::vector<unsigned char>;

struct visit_log {
    dt_task *task = nullptr;
    std::vector<std::pair<int, db_address>> seen;
    bool current_ok = true;          // each record handed out was the current record
    std::vector<db_address> wander;  // records the visitor makes current in between
    size_t stop_after = 0;           // 0: never stop
};

int record_visit(void *context, int record, db_address address)
{
    visit_log *log = static_cast<visit_log *>(context);
    db_address current = 0;
    if (dt_crget(&current, log->task, 0) != 0 || current != address)
        log->current_ok = false;
    log->seen.emplace_back(record, address);
    // Other records made current and read, as a pass's work on each record does.
    for (db_address other : log->wander) {
        bytes_t buf(4096);
        if (dt_crset(&other, log->task, 0) != 0 || dt_recread(buf.data(), log->task, 0) != 0)
            log->current_ok = false;
    }
    if (log->stop_after != 0 && log->seen.size() == log->stop_after)
        return 77;
    return 0;
}

class RecordSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(open_db(&db, record_schema(), dir.path(), "rt", true), 0);
        ASSERT_EQ(db_enter(0, &db.task), 0);
    }
    void TearDown() override { close_db(&db); }

    bytes_t person(int32_t n)
    {
        bytes_t d(static_cast<size_t>(data_len(R_PERSON)), 0);
        std::string name = "p" + std::to_string(n);
        memcpy(&d[static_cast<size_t>(field_at(R_PERSON, P_NAME))], name.data(), name.size());
        return d;
    }
    int sweep(visit_log *log, std::vector<int> types)
    {
        log->task = &db.task;
        for (int &t : types)
            t += DT_RECORD_BASE;
        return dt_recsweep(types.data(), static_cast<int>(types.size()), record_visit, log,
                           &db.task, 0);
    }

    tarn_test::TempDir dir{"sweep"};
    test_db db;
};

TEST_F(RecordSweep, HandsOutTheRecordsOfTheScansInSlotOrder)
{
    // Persons and items in one file, mixed, some deleted, over many pages of the cache.
    std::mt19937 rng(7);
    std::map<db_address, int> live;
    for (int i = 0; i < 3000; ++i) {
        int type = rng() % 3 == 0 ? R_ITEM : R_PERSON;
        ASSERT_EQ(db_enter(0, &db.task), 0);
        bytes_t data =
            type == R_PERSON ? person(i) : bytes_t(static_cast<size_t>(data_len(R_ITEM)), 1);
        db_address a = make_record(type, data);
        ASSERT_NE(a, 0u);
        live[a] = type;
    }
    for (auto it = live.begin(); it != live.end();) {
        if (rng() % 4 == 0) {
            ASSERT_EQ(db_enter(0, &db.task), 0);
            ASSERT_EQ(r_delrec(db_global.curr_db_row->first_record + it->second, it->first), 0);
            it = live.erase(it);
        } else {
            ++it;
        }
    }
    db_global.curr_rec = 0;

    struct sweep_case {
        std::vector<int> types;
        bool wander;
    };
    const sweep_case cases[] = {{{R_PERSON, R_ITEM}, false},
                                {{R_ITEM, R_PERSON}, true},
                                {{R_ITEM}, true},
                                {{R_PERSON}, false}};
    for (const sweep_case &c : cases) {
        visit_log log;
        if (c.wander)
            log.wander = {live.begin()->first, std::prev(live.end())->first};
        ASSERT_EQ(sweep(&log, c.types), 0);
        std::vector<std::pair<int, db_address>> expect;
        for (const auto &[a, type] : live)
            for (int t : c.types)
                if (t == type)
                    expect.emplace_back(DT_RECORD_BASE + type, a);
        EXPECT_EQ(log.seen, expect);
        EXPECT_TRUE(log.current_ok);
        // The scan position is the last record handed out, as the scan by type leaves it.
        if (!expect.empty()) {
            EXPECT_EQ(dt_recnext(&db.task, 0), DT_NOT_FOUND);
        }
    }
}

TEST_F(RecordSweep, VisitorStopsItAndRefusals)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(make_record(R_PERSON, person(i)), 0u);
    visit_log log;
    log.stop_after = 2;
    EXPECT_EQ(sweep(&log, {R_PERSON}), 77);
    EXPECT_EQ(log.seen.size(), 2u);

    // Types of two files, no types, a number that names no type.
    visit_log none;
    EXPECT_NE(sweep(&none, {R_PERSON, R_OTHER}), 0);
    none.task = &db.task;
    EXPECT_NE(dt_recsweep(nullptr, 0, record_visit, &none, &db.task, 0), 0);
    EXPECT_NE(sweep(&none, {99}), 0);
    EXPECT_TRUE(none.seen.empty());

    // An empty file: nothing handed out, 0.
    visit_log empty;
    EXPECT_EQ(sweep(&empty, {R_OTHER}), 0);
    EXPECT_TRUE(empty.seen.empty());
}

}  // namespace
