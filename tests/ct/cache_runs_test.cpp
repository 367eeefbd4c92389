// Changed neighbouring pages written out in one call: a flush writes a run of them with one
// write through the I/O seam and the bytes land where each page belongs; a failed write of a
// run leaves every page of it changed, to be written by the next flush.
#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ct/dio.h"
#include "ct/io_seam.h"
#include "dio_int.h"
#include "file_fixture.h"

using namespace file_test;

namespace {

struct Pages {
    Pages(int db, int ix) { EXPECT_EQ(d_setpages(db, ix), 0); }
    ~Pages() { d_setpages(16, 4); }
};

enum { PAGE = 256 };

// The writes the seam saw (offset and length) of one descriptor; with fail_runs, a write of
// more than one page fails with EIO.
struct Writes {
    int fd = -1;
    bool fail_runs = false;
    std::vector<std::pair<off_t, size_t>> seen;
};

int record_writes(dt_io_call *call, void *arg)
{
    Writes *w = static_cast<Writes *>(arg);
    if (call->kind != DT_IO_WRITE || call->fd != w->fd)
        return 0;
    w->seen.emplace_back(call->offset, call->len);
    return w->fail_runs && call->len > PAGE ? EIO : 0;
}

bool changed(int file, int32_t page)
{
    for (int i = 0; i < db_pgtab_sz; i++)
        if (Db_lookup[i].file == file && Db_lookup[i].pageno == page)
            return Dbpg_table[Db_lookup[i].pg_row].modified != 0;
    return false;
}

std::vector<char> on_disk(const std::string &path, off_t offset, size_t n)
{
    std::vector<char> out(n, 0);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ssize_t got = ::pread(fd, out.data(), n, offset);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        ::close(fd);
    }
    return out;
}

TEST(CacheWriteRuns, NeighboursGoOutInOneWriteAndStayChangedWhenItFails)
{
    Pages pages(16, 2);
    tarn_test::TempDir dir("cruns");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    const int slots = db.slots(DATA_A);
    const size_t len = static_cast<size_t>(db.slot_len(DATA_A));
    db.init_file(DATA_A, 10 * slots + 1);
    // The first slot of pages 1 to 6 and of page 8 changed.
    const std::vector<int32_t> written = {1, 2, 3, 4, 5, 6, 8};
    for (int32_t p : written) {
        std::vector<char> bytes(len, static_cast<char>(0x30 + p));
        ASSERT_EQ(dio_write(dba(DATA_A, (p - 1) * slots + 1), bytes.data(), 0), 0);
    }
    Writes w;
    w.fd = db_global.files[DATA_A].desc;
    ASSERT_GE(w.fd, 0);

    // The run of pages 1 to 6 fails: all six stay changed, page 8 (alone) went out.
    w.fail_runs = true;
    dt_set_io_hook(record_writes, &w);
    clear_reported();
    EXPECT_EQ(dio_flush(), DT_E_WRITE);
    dt_set_io_hook(nullptr, nullptr);
    for (int32_t p = 1; p <= 6; p++)
        EXPECT_TRUE(changed(DATA_A, p)) << p;
    EXPECT_FALSE(changed(DATA_A, 8));
    EXPECT_EQ(no_modheld, 6);

    // The next flush writes the six pages in one call.
    w.fail_runs = false;
    w.seen.clear();
    dt_set_io_hook(record_writes, &w);
    ASSERT_EQ(dio_flush(), 0);
    dt_set_io_hook(nullptr, nullptr);
    std::vector<std::pair<off_t, size_t>> runs;
    for (const auto &s : w.seen)
        if (s.first >= PAGE)
            runs.push_back(s);
    EXPECT_EQ(runs, (std::vector<std::pair<off_t, size_t>>{{PAGE, 6 * PAGE}}));
    EXPECT_EQ(no_modheld, 0);
    for (int32_t p : written)
        EXPECT_EQ(on_disk(db.path(DATA_A), static_cast<off_t>(p) * PAGE + 4, len),
                  std::vector<char>(len, static_cast<char>(0x30 + p)))
            << p;
}

}  // namespace
