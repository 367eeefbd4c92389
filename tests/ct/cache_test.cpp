// The page cache: sizing, clock replacement with more pages than frames, held pages never
// replaced, contents kept right through replacement, flushes and drops (against a model),
// flushes keeping hold counts, statistics and the callback, dropping a file's pages, change
// stamps, sync on request, and pages of two tasks.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ct/dio.h"
#include "dio_int.h"
#include "file_fixture.h"
#include "task_int.h"
#include "case_name.h"

using namespace file_test;

namespace {

// Sets the pool sizes for the next Db (the cache must not exist yet).
struct Pages {
    Pages(int db, int ix) { EXPECT_EQ(d_setpages(db, ix), 0); }
    ~Pages() { d_setpages(16, 4); }
};

// Whether the active task has the page in the cache (looked up without touching it).
bool cached(int file, int32_t page)
{
    for (int i = 0; i < db_pgtab_sz; i++)
        if (Db_lookup[i].owner == Nembatask && Db_lookup[i].file == file &&
            Db_lookup[i].pageno == page)
            return true;
    return false;
}

int rows_of(int file, int32_t page)
{
    int n = 0;
    for (int i = 0; i < db_pgtab_sz; i++)
        if (Db_lookup[i].file == file && Db_lookup[i].pageno == page)
            n++;
    return n;
}

// Rows that are changed or held, counted the slow way.
int changed_or_held()
{
    int n = 0;
    for (int i = 0; i < db_pgtab_sz; i++)
        if (Dbpg_table[i].modified || Dbpg_table[i].holdcnt != 0)
            n++;
    return n;
}

int32_t first_slot(int file, int32_t page)
{
    return (page - 1) * db_global.files[file].slots + 1;
}

int read_page(int file, int32_t page, int hold = 0)
{
    char *slot;
    return dio_read(dba(file, first_slot(file, page)), &slot, hold);
}

std::vector<char> disk_bytes(const std::string &path, off_t offset, size_t n)
{
    std::vector<char> out(n, 0);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ssize_t got = ::pread(fd, out.data(), n, offset);
        if (got < 0)
            got = 0;
        out.resize(static_cast<size_t>(got));
        ::close(fd);
    }
    return out;
}

off_t slot_offset(int file, int32_t slot)
{
    const dt_file_row *row = &db_global.files[file];
    return static_cast<off_t>((slot - 1) / row->slots + 1) * row->page_size + 4 +
           ((slot - 1) % row->slots) * row->slot_len;
}

TEST(CacheSize, SetPagesBeforeTheCacheExists)
{
    struct Case {
        int db, ix, want_db, want_ix;
    } cases[] = {{4, 1, 8, 2}, {0, 0, 8, 2}, {20, 5, 20, 5}, {8, 2, 8, 2}, {5000, 3, 5000, 3}};
    db_enter(DT_DB_TASK, nullptr);
    for (const Case &c : cases) {
        ASSERT_FALSE(dio_cache_exists());
        EXPECT_EQ(d_setpages(c.db, c.ix), 0);
        EXPECT_EQ(db_pgtab_sz, c.want_db);
        EXPECT_EQ(ix_pgtab_sz, c.want_ix);
    }
    {
        Pages pages(4, 1);
        tarn_test::TempDir dir("csize");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        ASSERT_TRUE(dio_cache_exists());
        clear_reported();
        EXPECT_EQ(d_setpages(30, 30), DT_E_PAGES_PARAM);
        EXPECT_TRUE(was_reported(DT_E_PAGES_PARAM));
        EXPECT_EQ(db_pgtab_sz, 8);
        EXPECT_EQ(ix_pgtab_sz, 2);
    }
    EXPECT_FALSE(dio_cache_exists());
}

TEST(CacheReplacement, ClockGivesReferencedPagesASecondChance)
{
    Pages pages(8, 2);
    tarn_test::TempDir dir("cclock");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 40 * db.slots(DATA_A));
    for (int32_t p = 1; p <= 8; p++)
        ASSERT_EQ(read_page(DATA_A, p), 0);
    // A ninth page: one turn clears every reference bit, the row at the hand goes.
    ASSERT_EQ(read_page(DATA_A, 9), 0);
    EXPECT_FALSE(cached(DATA_A, 1));
    for (int32_t p = 2; p <= 9; p++)
        EXPECT_TRUE(cached(DATA_A, p)) << p;
    // Page 2 is used again, so the hand passes it and takes page 3.
    ASSERT_EQ(read_page(DATA_A, 2), 0);
    ASSERT_EQ(read_page(DATA_A, 10), 0);
    EXPECT_TRUE(cached(DATA_A, 2));
    EXPECT_FALSE(cached(DATA_A, 3));
    EXPECT_TRUE(cached(DATA_A, 10));
    // None of this wrote anything: the pages were never on disk and were not changed.
    EXPECT_EQ(db.file_size(DATA_A), 256);
}

TEST(CacheReplacement, HeldPagesAreNeverReplaced)
{
    Pages pages(8, 2);
    tarn_test::TempDir dir("chold");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 60 * db.slots(DATA_A));
    for (int32_t p = 1; p <= 7; p++)
        ASSERT_EQ(read_page(DATA_A, p, 1), 0);
    for (int32_t p = 8; p <= 40; p++)
        ASSERT_EQ(read_page(DATA_A, p), 0);
    for (int32_t p = 1; p <= 7; p++)
        EXPECT_TRUE(cached(DATA_A, p)) << p;
    EXPECT_EQ(no_modheld, 7);
    // Every frame held: nothing can be loaded.
    ASSERT_EQ(read_page(DATA_A, 41, 1), 0);
    clear_reported();
    EXPECT_EQ(read_page(DATA_A, 42), DT_E_PAGE_FAULT);
    EXPECT_TRUE(was_reported(DT_E_PAGE_FAULT));
    // A release makes room again.
    ASSERT_EQ(dio_release(dba(DATA_A, first_slot(DATA_A, 3)), 1), 0);
    EXPECT_EQ(read_page(DATA_A, 42), 0);
    EXPECT_FALSE(cached(DATA_A, 3));
    EXPECT_EQ(changed_or_held(), no_modheld);
}

struct ModelSetting {
    const char *name;
    int options;     // turned on
    int file_limit;  // open-file limit
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const ModelSetting &c)
{
    return os << c.name;
}

class CacheModel : public testing::TestWithParam<ModelSetting> {};

TEST_P(CacheModel, ContentsFollowAModelThroughReplacementFlushesAndDrops)
{
    Pages pages(8, 2);
    tarn_test::TempDir dir("cmodel");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    if (GetParam().options != 0) {
        ASSERT_EQ(dt_on_opt(GetParam().options, nullptr), 0);
    }
    ASSERT_EQ(dt_setfiles(GetParam().file_limit, nullptr), 0);
    const int files[2] = {DATA_A, DATA_B};
    const int32_t slots = 14 * db.slots(DATA_A);
    for (int f : files)
        db.init_file(f, slots + 1);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    std::map<std::pair<int, int32_t>, std::vector<char>> model;
    auto expected = [&](int f, int32_t s) {
        auto it = model.find({f, s});
        return it != model.end() ? it->second : std::vector<char>(len, 0);
    };
    std::multiset<std::pair<int, int32_t>> held;  // (file, slot) held once per entry
    std::mt19937 rng(99);
    for (int op = 0; op < 3000; op++) {
        int f = files[rng() % 2];
        int32_t s = static_cast<int32_t>(rng() % static_cast<uint32_t>(slots)) + 1;
        unsigned what = rng() % 100;
        if (what < 40) {
            std::vector<char> buf(len);
            for (char &c : buf)
                c = static_cast<char>(rng());
            ASSERT_EQ(dio_write(dba(f, s), buf.data(), 0), 0) << op;
            model[{f, s}] = buf;
        } else if (what < 80) {
            char *p = nullptr;
            ASSERT_EQ(dio_read(dba(f, s), &p, 0), 0) << op;
            ASSERT_EQ(std::vector<char>(p, p + len), expected(f, s)) << "op " << op;
        } else if (what < 88 && held.size() < 4) {
            char *p = nullptr;
            ASSERT_EQ(dio_read(dba(f, s), &p, 1), 0) << op;
            held.insert({f, s});
        } else if (what < 94 && !held.empty()) {
            auto it = held.begin();
            std::advance(it, rng() % held.size());
            ASSERT_EQ(dio_release(dba(it->first, it->second), 1), 0) << op;
            held.erase(it);
        } else if (what < 98) {
            ASSERT_EQ(dio_flush(), 0) << op;
        } else if (held.empty()) {
            ASSERT_EQ(dio_flush(), 0) << op;
            ASSERT_EQ(dio_clear(), 0) << op;
        }
        ASSERT_EQ(changed_or_held(), no_modheld) << "op " << op;
        for (const auto &h : held) {
            int32_t page = (h.second - 1) / db.slots(h.first) + 1;
            ASSERT_TRUE(cached(h.first, page)) << "held page gone at op " << op;
        }
    }
    for (const auto &h : held)
        ASSERT_EQ(dio_release(dba(h.first, h.second), 1), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(no_modheld, 0);
    // What the files hold now is what the model says.
    for (const auto &entry : model) {
        int f = entry.first.first;
        int32_t s = entry.first.second;
        ASSERT_EQ(disk_bytes(db.path(f), slot_offset(f, s), len), entry.second)
            << "file " << f << " slot " << s;
    }
    EXPECT_LE(db_global.ofile_open, GetParam().file_limit);
}

INSTANTIATE_TEST_SUITE_P(Settings, CacheModel,
                         testing::Values(ModelSetting{"defaults", 0, 8},
                                         ModelSetting{"close_after_io_and_sync",
                                                      DT_OPT_CLOSE_AFTER_IO | DT_OPT_SYNC, 8},
                                         ModelSetting{"one_open_file", 0, 1}),
                         tarn_test::CaseName());

TEST(CacheFlush, KeepsTheHoldCountsOfPagesStillHeld)
{
    Pages pages(8, 2);
    tarn_test::TempDir dir("cflushhold");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 40 * db.slots(DATA_A));
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    uint32_t addr = dba(DATA_A, 2);
    char *slot;
    ASSERT_EQ(dio_read(addr, &slot, 1), 0);
    std::vector<char> buf(len, 0x33);
    ASSERT_EQ(dio_write(addr, buf.data(), 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(disk_bytes(db.path(DATA_A), slot_offset(DATA_A, 2), len), buf);
    // Still held after the flush: the page outlives a cache full of other pages...
    EXPECT_EQ(no_modheld, 1);
    for (int32_t p = 2; p <= 30; p++)
        ASSERT_EQ(read_page(DATA_A, p), 0);
    EXPECT_TRUE(cached(DATA_A, 1));
    // ...and the caller's release pairs with its read.
    clear_reported();
    ASSERT_EQ(dio_write(addr, nullptr, 1), 0);
    EXPECT_TRUE(reported().empty());
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(no_modheld, 0);
    EXPECT_EQ(changed_or_held(), 0);
}

struct Event {
    int kind, file;
    int32_t page;
    int written;
    bool operator==(const Event &o) const
    {
        return kind == o.kind && file == o.file && page == o.page && written == o.written;
    }
};

std::vector<Event> events;

void on_cache(void *handle, int kind, int file, int32_t page, int written)
{
    EXPECT_EQ(handle, &events);
    events.push_back({kind, file, page, written});
}

TEST(CacheStats, AccessesRedundantAccessesMissesAndTheCallback)
{
    tarn_test::TempDir dir("cstats");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 3 * db.slots(DATA_A));
    ASSERT_EQ(d_zerocachestats(), 0);
    events.clear();
    ASSERT_EQ(d_cachecallback(on_cache, &events), 0);
    char *p;
    ASSERT_EQ(dio_read(dba(DATA_A, 1), &p, 0), 0);
    ASSERT_EQ(dio_read(dba(DATA_A, 1), &p, 0), 0);
    int64_t acc = -1, red = -1, miss = -1;
    ASSERT_EQ(d_getcachestats(&acc, &red, &miss), 0);
    EXPECT_EQ(acc, 2);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(miss, 1);
    // Another page of the file, then back: the second page is a miss, the first a hit in
    // its bucket (not the last hit).
    int32_t s2 = first_slot(DATA_A, 2);
    ASSERT_EQ(dio_read(dba(DATA_A, s2), &p, 0), 0);
    ASSERT_EQ(dio_read(dba(DATA_A, 1), &p, 0), 0);
    ASSERT_EQ(d_getcachestats(&acc, &red, &miss), 0);
    EXPECT_EQ(acc, 4);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(miss, 2);
    ASSERT_EQ(dio_write(dba(DATA_A, s2), nullptr, 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    std::vector<Event> want = {{DT_CACHE_READ, DATA_A, 1, 0},
                               {DT_CACHE_READ, DATA_A, 2, 0},
                               {DT_CACHE_WRITTEN, DATA_A, 2, 1}};
    EXPECT_EQ(events, want);
    ASSERT_EQ(d_zerocachestats(), 0);
    ASSERT_EQ(d_getcachestats(&acc, &red, &miss), 0);
    EXPECT_EQ(acc + red + miss, 0);
    ASSERT_EQ(d_cachecallback(nullptr, nullptr), 0);
}

TEST(CacheDrop, ChangedPagesOfOneFileAreDroppedUnwritten)
{
    tarn_test::TempDir dir("cdrop");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 5);
    db.init_file(DATA_B, 5);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    std::vector<char> buf(len, 0x44);
    ASSERT_EQ(dio_write(dba(DATA_A, 1), buf.data(), 0), 0);
    ASSERT_EQ(dio_write(dba(DATA_B, 1), buf.data(), 0), 0);
    int32_t s;
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    EXPECT_EQ(s, 5);
    ASSERT_EQ(dio_clrfile(DATA_A), 0);
    EXPECT_FALSE(cached(DATA_A, 1));
    EXPECT_TRUE(cached(DATA_B, 1));
    EXPECT_EQ(no_modheld, 1);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(db.file_size(DATA_A), 256);
    EXPECT_EQ(disk_bytes(db.path(DATA_B), slot_offset(DATA_B, 1), len), buf);
    // Page zero of the dropped file is read again: the allocation is gone.
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    EXPECT_EQ(s, 5);
    clear_reported();
    EXPECT_EQ(dio_clrfile(db_global.file_count), DT_E_SYSTEM);
}

TEST(CacheDrop, NewerChangeStampDropsOnlyThatFile)
{
    tarn_test::TempDir dir("cstamp");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 30);
    db.init_file(DATA_B, 30);
    for (int f : {DATA_A, DATA_B})
        for (int32_t p = 1; p <= 2; p++)
            ASSERT_EQ(read_page(f, p), 0);
    struct Step {
        int file;
        uint32_t stamp, value;
        bool a_kept, b_kept;
    } steps[] = {
        {DATA_A, 0, 4, true, true},   // recorded 0 is not below 0: kept, stamp becomes 4
        {DATA_A, 4, 4, true, true},   // not newer
        {DATA_B, 7, 7, true, false},  // newer: B's pages go, A's stay
        {DATA_A, 5, 6, false, false},
    };
    dio_clrfile_cond_prep();
    for (const Step &s : steps) {
        ASSERT_EQ(dio_clrfile_cond(s.file, s.stamp, s.value), 0);
        EXPECT_EQ(cached(DATA_A, 1) && cached(DATA_A, 2), s.a_kept) << s.stamp;
        EXPECT_EQ(cached(DATA_B, 1) || cached(DATA_B, 2), s.b_kept) << s.stamp;
        EXPECT_EQ(db_global.file_stamps[s.file], s.value);
    }
    dio_upgrade_fdtm(DATA_B, 20);
    EXPECT_EQ(db_global.file_stamps[DATA_B], 20u);
}

TEST(CacheSync, SyncFilesWritesChangedPagesAndPageZero)
{
    tarn_test::TempDir dir("csync");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    int32_t s;
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    std::vector<char> buf(len, 0x21);
    ASSERT_EQ(dio_write(dba(DATA_A, s), buf.data(), 0), 0);
    EXPECT_EQ(db.file_size(DATA_A), 256);
    ASSERT_EQ(dt_syncfiles(nullptr), 0);
    EXPECT_EQ(disk_bytes(db.path(DATA_A), slot_offset(DATA_A, s), len), buf);
    EXPECT_EQ(read_disk_pz(db.path(DATA_A)).next, 2);
    EXPECT_EQ(db_global.files[DATA_A].flags & DT_FILE_WRITTEN, 0);
    EXPECT_EQ(dt_isyncfiles(nullptr, 0), 0);
    std::strcpy(db_global.trans_id, "t1");
    clear_reported();
    EXPECT_EQ(dt_isyncfiles(nullptr, -1), DT_E_IN_TRANSACTION);
    EXPECT_TRUE(was_reported(DT_E_IN_TRANSACTION));
    db_global.trans_id[0] = '\0';
}

TEST(CacheTasks, EachTaskHasItsOwnPagesAndTheirChangesGoToItsOwnFiles)
{
    Pages pages(8, 2);
    dt_task t1 = nullptr, t2 = nullptr;
    db_enter(DT_DB_TASK, nullptr);
    ASSERT_EQ(dt_opentask(&t1), 0);
    ASSERT_EQ(dt_opentask(&t2), 0);
    tarn_test::TempDir dir1("ctask1"), dir2("ctask2");
    ASSERT_EQ(task_switch(&t1), 0);
    Db *db1 = new Db(dir1);
    ASSERT_EQ(db1->load_status(), 0);
    db1->init_file(DATA_A, 40 * db1->slots(DATA_A));
    ASSERT_EQ(task_switch(&t2), 0);
    Db *db2 = new Db(dir2);
    ASSERT_EQ(db2->load_status(), 0);
    db2->init_file(DATA_A, 40 * db2->slots(DATA_A));

    // Page 1 of file 0 in each task: two rows.
    ASSERT_EQ(read_page(DATA_A, 1), 0);
    ASSERT_EQ(task_switch(&t1), 0);
    ASSERT_EQ(read_page(DATA_A, 1), 0);
    EXPECT_EQ(rows_of(DATA_A, 1), 2);

    // Task 1 changes its page; task 2 then fills the cache, which writes task 1's page under
    // task 1's state into task 1's file.
    const size_t len = static_cast<size_t>(db1->slot_len(DATA_A));
    std::vector<char> buf(len, 0x66);
    ASSERT_EQ(dio_write(dba(DATA_A, 1), buf.data(), 0), 0);
    ASSERT_EQ(task_switch(&t2), 0);
    for (int32_t p = 2; p <= 20; p++)
        ASSERT_EQ(read_page(DATA_A, p), 0);
    EXPECT_EQ(Nembatask, t2);
    EXPECT_EQ(disk_bytes(dir1.file("d0.dat"), slot_offset(DATA_A, 1), len), buf);
    EXPECT_EQ(disk_bytes(dir2.file("d0.dat"), slot_offset(DATA_A, 1), len).size(), 0u);
    EXPECT_EQ(no_modheld, 0);

    // Each task closes its own; the cache goes with the last one.
    teardown();
    ASSERT_EQ(dt_closetask(&t2), 0);
    ASSERT_EQ(task_switch(&t1), 0);
    teardown();
    ASSERT_EQ(dt_closetask(&t1), 0);
    delete db2;
    delete db1;
    EXPECT_FALSE(dio_cache_exists());
}

}  // namespace

namespace {

TEST(CacheIndexPool, ChangedIndexBlocksGoToTheLogWhenReplaced)
{
    Pages pages(8, 2);
    tarn_test::TempDir dir("cindex");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    // The log's row as the transaction layer names it.
    dt_file_row *log = &db_global.files[db_global.overflow_file];
    std::string path = dir.file("nemba.log");
    std::strcpy(log->name, path.c_str());
    log->type = 'o';
    log->slots = 1;
    log->slot_len = DIO_OVERFLOW_PAGE;
    log->page_size = DIO_OVERFLOW_PAGE;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const int log_file = db_global.overflow_file;
    const int32_t offsets[] = {4106, 5130, 6154};
    dio_page *pg = nullptr;
    dio_lookup *lu = nullptr;
    // A block beyond the log's end starts zeroed; the caller fills it and marks it changed.
    ASSERT_EQ(dio_findpg(log_file, offsets[0], DIO_IX_POOL, &pg, &lu), 0);
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(pg->ovfl_addr, offsets[0]);
    EXPECT_EQ(pg->buff[0], 0);
    std::memset(pg->buff, 0x5C, DIO_OVERFLOW_PAGE);
    pg->modified = 1;
    // Index lookups are not database-page accesses.
    int64_t acc = -1;
    ASSERT_EQ(d_getcachestats(&acc, nullptr, nullptr), 0);
    EXPECT_EQ(acc, 0);
    // Two more blocks in a pool of two: the changed one is written at its offset and goes.
    ASSERT_EQ(dio_findpg(log_file, offsets[1], DIO_IX_POOL, &pg, &lu), 0);
    ASSERT_EQ(dio_findpg(log_file, offsets[2], DIO_IX_POOL, &pg, &lu), 0);
    EXPECT_EQ(disk_bytes(path, offsets[0], DIO_OVERFLOW_PAGE),
              std::vector<char>(DIO_OVERFLOW_PAGE, 0x5C));
    // Read back through the pool, and dropped with the task's index pages.
    ASSERT_EQ(dio_findpg(log_file, offsets[0], DIO_IX_POOL, &pg, &lu), 0);
    EXPECT_EQ(pg->buff[DIO_OVERFLOW_PAGE - 1], 0x5C);
    ASSERT_EQ(dio_ixclear(), 0);
    for (int i = 0; i < ix_pgtab_sz; i++) {
        EXPECT_EQ(Ix_lookup[i].file, -1);
        EXPECT_EQ(Ixpg_table[i].buff, nullptr);
    }
    // The database pool never saw any of it.
    EXPECT_FALSE(cached(log_file, offsets[0]));
}

}  // namespace
