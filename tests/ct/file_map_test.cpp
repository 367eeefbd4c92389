// Page reads through the read-only map of a file: what the cache reads is what the file holds
// while another writer rewrites it, grows it past the map and cuts it short under the map (no
// fault reaches the reader), every read still reaches a hook on the I/O seam, and a file that
// does not fit in the maps' budget is read without one.
#include <fcntl.h>
#include <unistd.h>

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
void write_pages(const std::string &path, int32_t first, int32_t last, int tag)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> page(PAGE);
    for (int32_t p = first; p <= last; p++) {
        page.assign(PAGE, static_cast<char>((p + tag) & 0xff));
        ASSERT_EQ(::pwrite(fd, page.data(), PAGE, static_cast<off_t>(p) * PAGE), PAGE);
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

}  // namespace
