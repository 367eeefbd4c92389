// Page reads through the map of a file: what the cache reads is what the file holds while
// another writer rewrites it, grows it past the map and cuts it short under the map (no fault
// reaches the reader), every read still reaches a hook on the I/O seam, and a file that does
// not fit in the maps' budget is read without one. Pages handed out in place: a page written
// there shows the file again once the cache lets go of it, however it does, and a page held in
// place keeps its address and bytes while the file grows and its descriptor closes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ct/dio.h"
#include "ct/io_seam.h"
#include "dio_int.h"
#include "file_fixture.h"
#include "file_map_int.h"

using namespace file_test;

namespace {

struct Pages {
    Pages(int db, int ix) { EXPECT_EQ(d_setpages(db, ix), 0); }
    ~Pages() { d_setpages(16, 4); }
};

// The maps' budget for one test, none again after it.
struct MapBytes {
    explicit MapBytes(int64_t bytes) { EXPECT_EQ(d_setmapbytes(bytes), 0); }
    ~MapBytes() { d_setmapbytes(0); }
};

enum { PAGE = 256 };

// Writes pages first..last of the file as another process would: every byte of page p is
// (p + tag) & 0xff.
void write_pages(const std::string &path, int32_t first, int32_t last, int tag, int size = PAGE)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> page(static_cast<size_t>(size));
    for (int32_t p = first; p <= last; p++) {
        page.assign(page.size(), static_cast<char>((p + tag) & 0xff));
        ASSERT_EQ(::pwrite(fd, page.data(), page.size(), static_cast<off_t>(p) * size), size);
    }
    ::close(fd);
}

// The first slot of page p as the cache reads it, dropped from the cache first so that it is
// read from the file again; an empty vector when the read fails.
std::vector<char> slot_of(int32_t p)
{
    EXPECT_EQ(dio_clrfile(DATA_A), 0);
    char *slot = nullptr;
    int32_t first = (p - 1) * db_global.files[DATA_A].slots + 1;
    if (dio_read(dba(DATA_A, first), &slot, 0) != 0)
        return {};
    return std::vector<char>(slot, slot + db_global.files[DATA_A].slot_len);
}

std::vector<char> filled(int32_t p, int tag, size_t len)
{
    return std::vector<char>(len, static_cast<char>((p + tag) & 0xff));
}

// Counts the reads of page 100.
int count_reads(dt_io_call *call, void *arg)
{
    if (call->kind == DT_IO_READ && call->offset == 100 * PAGE)
        ++*static_cast<int *>(arg);
    return 0;
}

TEST(FileMap, ReadsFollowTheFileThroughRewritesGrowthAndCuts)
{
    Pages pages(8, 2);
    MapBytes map_bytes(1 << 20);
    tarn_test::TempDir dir("fmap");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    ASSERT_EQ(db.slots(DATA_A) * db.slot_len(DATA_A) + 4, PAGE);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    // Slots handed out up to page 800; pages 1 to 400 on disk.
    db.init_file(DATA_A, 800 * db.slots(DATA_A) + 1);
    write_pages(db.path(DATA_A), 1, 400, 1);
    for (int32_t p = 1; p <= 400; p += 7)
        ASSERT_EQ(slot_of(p), filled(p, 1, len)) << p;
    const int fd = db_global.files[DATA_A].desc;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fmap_length(fd), 401u * PAGE);

    // Rewritten under the map: the new bytes.
    write_pages(db.path(DATA_A), 10, 10, 2);
    EXPECT_EQ(slot_of(10), filled(10, 2, len));

    // Grown past the map: read whole, and mapped again once it has grown enough.
    write_pages(db.path(DATA_A), 401, 800, 3);
    for (int round = 0; round < 2; round++)
        for (int32_t p = 401; p <= 800; p++)
            ASSERT_EQ(slot_of(p), filled(p, 3, len)) << p;
    EXPECT_EQ(fmap_length(fd), 801u * PAGE);

    // Cut short under the map: a page past the new end reads as a page never written (a fault
    // of the map is not seen), the pages before it as they are.
    ASSERT_EQ(::truncate(db.path(DATA_A).c_str(), 300 * PAGE), 0);
    EXPECT_EQ(slot_of(600), std::vector<char>(len, 0));
    EXPECT_EQ(slot_of(200), filled(200, 1, len));
    EXPECT_LE(fmap_length(fd), 300u * PAGE);

    // With a hook on the seam every read reaches it.
    int reads = 0;
    dt_set_io_hook(count_reads, &reads);
    EXPECT_EQ(slot_of(100), filled(100, 1, len));
    dt_set_io_hook(nullptr, nullptr);
    EXPECT_EQ(reads, 1);
}

TEST(FileMap, AFileLargerThanTheBudgetIsReadWithoutAMap)
{
    Pages pages(8, 2);
    MapBytes map_bytes(100 * PAGE);
    tarn_test::TempDir dir("fmapbudget");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    db.init_file(DATA_A, 400 * db.slots(DATA_A) + 1);
    write_pages(db.path(DATA_A), 1, 400, 5);
    for (int32_t p = 1; p <= 400; p += 3)
        ASSERT_EQ(slot_of(p), filled(p, 5, len)) << p;
    EXPECT_EQ(fmap_length(db_global.files[DATA_A].desc), 0u);
    // Without a budget nothing is mapped either.
    ASSERT_EQ(d_setmapbytes(0), 0);
    for (int32_t p = 1; p <= 400; p += 3)
        ASSERT_EQ(slot_of(p), filled(p, 5, len)) << p;
    EXPECT_EQ(fmap_length(db_global.files[DATA_A].desc), 0u);
}

// Pages in place: a database of 4 KB pages, the pages of the system.
enum { BIG = 4096, BIG_PAGES = 40 };

// A small cache, maps on, and DATA_A with slots handed out up to page last and pages 1 to
// BIG_PAGES on disk, every byte of page p (p + 1) & 0xff.
struct BigDb {
    Pages pages{8, 2};
    MapBytes map_bytes{1 << 22};
    tarn_test::TempDir dir;
    Db db;
    size_t len = 0;   // of a slot of DATA_A
    BigDb(const char *name, int32_t last) : dir(name), db(dir, 2, false, BIG)
    {
        if (db.load_status() != 0)
            return;
        len = static_cast<size_t>(db.slot_len(DATA_A));
        db.init_file(DATA_A, last * db.slots(DATA_A) + 1);
        write_pages(db.path(DATA_A), 1, BIG_PAGES, 1, BIG);
    }
};

// The cached page of DATA_A, or null.
dio_page *cached(int32_t p)
{
    dio_page *pg = nullptr;
    dio_lookup *lu = nullptr;
    if (dio_findpg(DATA_A, p, DIO_LOOKUP_ONLY, &pg, &lu) != 0)
        return nullptr;
    return pg;
}

// The first slot of page p as the cache has it now (read in when not cached).
std::vector<char> slot_now(int32_t p)
{
    char *slot = nullptr;
    int32_t first = (p - 1) * db_global.files[DATA_A].slots + 1;
    if (dio_read(dba(DATA_A, first), &slot, 0) != 0)
        return {};
    return std::vector<char>(slot, slot + db_global.files[DATA_A].slot_len);
}

// Writes the first slot of page p through the cache, every byte tag.
void write_slot(int32_t p, int tag)
{
    std::vector<char> bytes(static_cast<size_t>(db_global.files[DATA_A].slot_len),
                            static_cast<char>(tag));
    int32_t first = (p - 1) * db_global.files[DATA_A].slots + 1;
    ASSERT_EQ(dio_write(dba(DATA_A, first), bytes.data(), 0), 0);
}

struct let_go_case {
    const char *name;
    bool flush;          // the change is written to the file before the page goes
    bool rewrite;        // then another descriptor writes the page with tag 9
    bool evict;          // the clock takes the row (else the file's pages are dropped)
};

class FileMapLetGo : public ::testing::TestWithParam<let_go_case> {};

// A page changed in place reads, once the cache let go of it, what the file holds: the old
// bytes when the change was dropped, the change when it went out, another writer's bytes when
// they came after.
TEST_P(FileMapLetGo, APageChangedInPlaceReadsTheFileOnceLetGo)
{
    const let_go_case c = GetParam();
    BigDb big("fmapplace", BIG_PAGES);
    ASSERT_EQ(big.db.load_status(), 0);
    Db &db = big.db;
    const size_t len = big.len;

    ASSERT_EQ(slot_now(5), filled(5, 1, len));
    dio_page *pg = cached(5);
    ASSERT_NE(pg, nullptr);
    ASSERT_NE(pg->in_map, nullptr) << "not handed out in place";
    write_slot(5, 0x5a);
    ASSERT_EQ(slot_now(5), std::vector<char>(len, 0x5a));
    if (c.flush) {
        ASSERT_EQ(dio_flush(), 0);
    }
    if (c.rewrite) {
        write_pages(db.path(DATA_A), 5, 5, 9, BIG);
    }
    if (c.evict) {
        for (int32_t p = 10; p < 30; p++)
            ASSERT_EQ(slot_now(p), filled(p, 1, len)) << p;
        ASSERT_EQ(cached(5), nullptr);
    } else {
        ASSERT_EQ(dio_clrfile(DATA_A), 0);
    }
    std::vector<char> want = c.rewrite ? filled(5, 9, len)
                             : c.flush ? std::vector<char>(len, 0x5a)
                                       : filled(5, 1, len);
    EXPECT_EQ(slot_now(5), want);
    // The rest of the page as well: the whole page is the file's.
    pg = cached(5);
    ASSERT_NE(pg, nullptr);
    if (c.rewrite) {
        EXPECT_EQ(std::vector<char>(pg->buff + BIG / 2, pg->buff + BIG / 2 + 8), filled(5, 9, 8));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FileMapLetGo,
    ::testing::Values(let_go_case{"Dropped", false, false, false},
                      let_go_case{"WrittenThenRewrittenThenDropped", true, true, false},
                      let_go_case{"WrittenThenEvicted", true, false, true},
                      let_go_case{"WrittenThenRewrittenThenEvicted", true, true, true}),
    [](const ::testing::TestParamInfo<let_go_case> &info) { return info.param.name; });

// A page held in place and changed keeps its address and its bytes while the file grows past
// the map and while its descriptor is closed; the change then goes to the file. A file cut
// short under the map reads as the file is.
TEST(FileMap, AHeldPageInPlaceKeepsItsAddressThroughGrowthAndClose)
{
    BigDb big("fmapheld", 4 * BIG_PAGES);
    ASSERT_EQ(big.db.load_status(), 0);
    Db &db = big.db;
    const size_t len = big.len;

    char *slot = nullptr;
    int32_t first = (5 - 1) * db.slots(DATA_A) + 1;
    ASSERT_EQ(dio_read(dba(DATA_A, first), &slot, 1), 0);
    ASSERT_NE(cached(5)->in_map, nullptr);
    const char *page = cached(5)->buff;
    std::memset(slot, 0x33, len);
    ASSERT_EQ(dio_write(dba(DATA_A, first), nullptr, 0), 0);
    const size_t mapped = fmap_length(db_global.files[DATA_A].desc);

    // Grown to four times its size and read there: the map grows, the page stays.
    write_pages(db.path(DATA_A), BIG_PAGES + 1, 4 * BIG_PAGES, 2, BIG);
    for (int32_t p = BIG_PAGES + 1; p <= 4 * BIG_PAGES; p += 3)
        ASSERT_EQ(slot_now(p), filled(p, 2, len)) << p;
    EXPECT_GT(fmap_length(db_global.files[DATA_A].desc), mapped);
    EXPECT_EQ(cached(5)->buff, page);
    EXPECT_EQ(std::vector<char>(slot, slot + len), std::vector<char>(len, 0x33));

    // Closed: still there; the flush opens the file again and writes it.
    ASSERT_EQ(dio_close(DATA_A), 0);
    EXPECT_EQ(std::vector<char>(slot, slot + len), std::vector<char>(len, 0x33));
    ASSERT_EQ(dio_release(dba(DATA_A, first), 1), 0);
    ASSERT_EQ(dio_flush(), 0);
    ASSERT_EQ(dio_clrfile(DATA_A), 0);
    int fd = ::open(db.path(DATA_A).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> disk(len);
    ASSERT_EQ(::pread(fd, disk.data(), len, 5 * BIG + 4), static_cast<ssize_t>(len));
    ::close(fd);
    EXPECT_EQ(disk, std::vector<char>(len, 0x33));
    EXPECT_EQ(slot_now(5), std::vector<char>(len, 0x33));

    // Cut short by another writer: a page past the new end faults when it is taken in place,
    // and reads as a page never written; the pages before it as they are.
    ASSERT_EQ(dio_clrfile(DATA_A), 0);
    ASSERT_EQ(::truncate(db.path(DATA_A).c_str(), 20 * BIG), 0);
    EXPECT_EQ(slot_now(30), std::vector<char>(len, 0));
    EXPECT_EQ(slot_now(10), filled(10, 1, len));
}

}  // namespace
