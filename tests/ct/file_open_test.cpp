// Database files: the open-file limit and its clock, missing and unreadable files reported
// as errors, reads past the end refused without growing the file, writes past the next slot
// refused, the block-size rule and the record-lock bit on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ct/dio.h"
#include "dio_int.h"
#include "file_fixture.h"
#include "task_int.h"

using namespace file_test;

namespace {

bool is_open(int file)
{
    return db_global.files[file].state == 'o' && db_global.files[file].desc >= 0;
}

int open_count()
{
    int n = 0;
    for (int f = 0; f <= db_global.file_count; f++)
        n += is_open(f) ? 1 : 0;
    return n;
}

TEST(FileOpen, LimitClosesTheFileTheClockReachesFirstWithoutRecentUse)
{
    tarn_test::TempDir dir("fopenlru");
    Db db(dir, 5);
    ASSERT_EQ(db.load_status(), 0);
    ASSERT_EQ(dt_setfiles(3, nullptr), 0);
    for (int f = 0; f < 3; f++)
        ASSERT_EQ(dio_open(f), 0);
    EXPECT_EQ(open_count(), 3);
    // All three were used since the hand last passed: one turn clears their marks and the
    // file at the hand's start goes.
    ASSERT_EQ(dio_open(3), 0);
    EXPECT_FALSE(is_open(0));
    EXPECT_TRUE(is_open(1) && is_open(2) && is_open(3));
    // File 2 is used again; the hand, now past file 0's entry, spares it and takes file 1.
    ASSERT_EQ(dio_open(2), 0);
    ASSERT_EQ(dio_open(4), 0);
    EXPECT_FALSE(is_open(1));
    EXPECT_TRUE(is_open(2) && is_open(3) && is_open(4));
    EXPECT_EQ(open_count(), 3);
    EXPECT_EQ(db_global.ofile_open, 3);

    // Any order of accesses keeps within the limit, and the open-file table and the file rows
    // agree on who holds which descriptor.
    std::mt19937 rng(7);
    for (int op = 0; op < 300; op++) {
        int f = static_cast<int>(rng() % 6);
        int32_t next;
        db_global.pgzero[f].next = 0;
        ASSERT_EQ(dio_pznext(f, &next), 0) << f;
        ASSERT_LE(open_count(), 3);
        ASSERT_EQ(open_count(), db_global.ofile_open);
        int entries = 0;
        for (int i = 0; i <= db_global.ofile_last; i++) {
            int file = db_global.ofiles[i].file;
            if (file < 0)
                continue;
            entries++;
            ASSERT_EQ(db_global.files[file].desc, i);
            ASSERT_TRUE(is_open(file));
        }
        ASSERT_EQ(entries, open_count());
    }
}

TEST(FileOpen, SetFilesAcceptsOneTo255)
{
    struct Case {
        int limit;
        int expect;
    } cases[] = {{0, 8}, {256, 8}, {-1, 8}, {1, 1}, {255, 255}, {20, 20}};
    for (const Case &c : cases) {
        tarn_test::TempDir dir("fsetfiles");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        ASSERT_EQ(dio_open(DATA_A), 0);
        EXPECT_EQ(dt_setfiles(c.limit, nullptr), 0);
        EXPECT_EQ(db_global.ofile_limit, c.expect) << c.limit;
        // The files of an open database are closed, the database stays.
        EXPECT_FALSE(is_open(DATA_A));
        EXPECT_EQ(db_global.db_count, 1);
    }
}

TEST(FileOpen, MissingOrUnreadableFilesAreErrors)
{
    enum Damage { MISSING, DIRECTORY, SHORT_PAGE_ZERO, EMPTY, NO_NEXT_SLOT };
    struct Case {
        const char *name;
        Damage damage;
        int expect;
    } cases[] = {
        {"missing", MISSING, DT_E_OPEN_FILE},
        {"a directory", DIRECTORY, DT_E_OPEN_FILE},
        {"page zero cut short", SHORT_PAGE_ZERO, DT_E_READ},
        {"empty", EMPTY, DT_E_READ},
        {"next slot 0", NO_NEXT_SLOT, DT_E_SYSTEM},
    };
    for (const Case &c : cases) {
        tarn_test::TempDir dir("fmissing");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        std::string path = db.path(DATA_A);
        switch (c.damage) {
        case MISSING:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            break;
        case DIRECTORY:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
            break;
        case SHORT_PAGE_ZERO:
            ASSERT_EQ(::truncate(path.c_str(), 5), 0);
            break;
        case EMPTY:
            ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            break;
        case NO_NEXT_SLOT:
            db.init_file(DATA_A, 0);
            break;
        }
        clear_reported();
        int32_t next = -7;
        EXPECT_EQ(dio_pznext(DATA_A, &next), c.expect) << c.name;
        EXPECT_EQ(next, -7) << c.name;
        EXPECT_TRUE(was_reported(c.expect)) << c.name;
        // Every caller sees it: reading a slot, allocating one, the statistics.
        char *slot = nullptr;
        EXPECT_EQ(dio_read(dba(DATA_A, 1), &slot, 0), c.expect) << c.name;
        EXPECT_EQ(slot, nullptr);
        int32_t s;
        EXPECT_EQ(dio_pzalloc(DATA_A, &s), c.expect) << c.name;
        dt_filestats st;
        EXPECT_NE(dt_getdbfilestats("d0.dat", &st, nullptr, 0), 0) << c.name;
        EXPECT_STREQ(st.name, "") << c.name;
        // Nothing was created in its place, and the other file still works.
        struct stat sb;
        if (c.damage == MISSING) {
            EXPECT_NE(::stat(path.c_str(), &sb), 0);
        }
        ASSERT_EQ(dio_pznext(DATA_B, &next), 0);
        EXPECT_EQ(next, 1);
    }
}

TEST(FileOpen, ReadsPastTheEndAreErrorsAndNeverGrowTheFile)
{
    tarn_test::TempDir dir("fpastend");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    // Page zero hands out slots 1..19, but nothing beyond page zero is on disk yet.
    db.init_file(DATA_A, 20);
    off_t data_size = db.file_size(DATA_A);
    off_t key_size = db.file_size(KEYS);
    ASSERT_EQ(data_size, 256);
    struct Case {
        const char *name;
        uint32_t address;
        int expect;
    } reads[] = {
        {"slot at the next slot", dba(DATA_A, 20), DT_E_BAD_ADDRESS},
        {"slot far beyond", dba(DATA_A, 5000), DT_E_BAD_ADDRESS},
        {"slot 0", dba(DATA_A, 0), DT_E_BAD_ADDRESS},
        {"file part beyond the database", dba(7, 1), DT_E_SYSTEM},
        {"slot handed out, page not written yet", dba(DATA_A, 19), 0},
    };
    for (int pass = 0; pass < 2; pass++) {
        // The second pass runs under the read-only option.
        if (pass == 1) {
            ASSERT_EQ(dt_on_opt(DT_OPT_READ_ONLY, nullptr), 0);
        }
        for (const Case &c : reads) {
            clear_reported();
            char *slot = nullptr;
            EXPECT_EQ(dio_read(c.address, &slot, 0), c.expect) << c.name;
            if (c.expect == 0) {
                ASSERT_NE(slot, nullptr);
                EXPECT_EQ(slot[0], 0);
            } else {
                EXPECT_TRUE(was_reported(c.expect)) << c.name;
            }
        }
        // A key node beyond the file that page zero does not hand out.
        dio_setdef(KEYS);
        char *node = nullptr;
        clear_reported();
        EXPECT_EQ(dio_get(9, &node, 0), DT_E_READ);
        EXPECT_TRUE(was_reported(DT_E_READ));
        EXPECT_EQ(dio_get(1, &node, 0), 0);
        ASSERT_EQ(dio_flush(), 0);
        ASSERT_EQ(dio_clear(), 0);
        EXPECT_EQ(db.file_size(DATA_A), data_size);
        EXPECT_EQ(db.file_size(KEYS), key_size);
    }
}

TEST(FileOpen, WritesPastTheNextSlotAreRefused)
{
    tarn_test::TempDir dir("fwritepast");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 3);
    std::vector<char> buf(static_cast<size_t>(db.slot_len(DATA_A)), 0x5A);
    buf[0] = buf[1] = 0;
    clear_reported();
    EXPECT_EQ(dio_write(dba(DATA_A, 3), buf.data(), 0), DT_E_BAD_ADDRESS);
    EXPECT_EQ(dio_write(dba(DATA_A, 300), buf.data(), 0), DT_E_BAD_ADDRESS);
    EXPECT_TRUE(was_reported(DT_E_BAD_ADDRESS));
    EXPECT_EQ(dio_wrlb(dba(DATA_A, 300), DIO_LOCK_BIT), DT_E_BAD_ADDRESS);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(db.file_size(DATA_A), 256);
    // Below the next slot the write goes to the slot's page, which the flush writes.
    EXPECT_EQ(dio_write(dba(DATA_A, 2), buf.data(), 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(db.file_size(DATA_A), 512);
}

TEST(FileOpen, RecordLockBitOnDisk)
{
    tarn_test::TempDir dir("flockbit");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    db.init_file(DATA_A, 4);
    std::vector<char> buf(static_cast<size_t>(db.slot_len(DATA_A)), 0);
    int16_t type = 1;
    std::memcpy(buf.data(), &type, 2);
    ASSERT_EQ(dio_write(dba(DATA_A, 3), buf.data(), 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    struct Step {
        int bit;
        int16_t expect;
    } steps[] = {{DIO_LOCK_BIT, 0x4001}, {DIO_LOCK_BIT, 0x4001}, {0, 1}};
    for (const Step &s : steps) {
        ASSERT_EQ(dio_wrlb(dba(DATA_A, 3), s.bit), 0);
        char word[2];
        ASSERT_EQ(dio_rrlb(dba(DATA_A, 3), word), 0);
        int16_t got;
        std::memcpy(&got, word, 2);
        EXPECT_EQ(got, s.expect);
        // The cached copy follows.
        char *slot;
        ASSERT_EQ(dio_read(dba(DATA_A, 3), &slot, 0), 0);
        std::memcpy(&got, slot, 2);
        EXPECT_EQ(got, s.expect);
    }
    ASSERT_EQ(dt_on_opt(DT_OPT_READ_ONLY, nullptr), 0);
    EXPECT_EQ(dio_wrlb(dba(DATA_A, 3), DIO_LOCK_BIT), DT_E_READ_ONLY);
}

TEST(FileOpen, BlockSizeRule)
{
    struct Case {
        long size;
        int expect_status;
        int expect;
    } cases[] = {{4096, 0, 4096}, {100, 0, 512}, {512, 0, 512}, {1, 0, 512},
                 {65536, 0, 65536}, {3000, DT_E_TAF_FILE, 0}, {1536, DT_E_TAF_FILE, 0}};
    db_enter(DT_DB_TASK, nullptr);
    dt_set_dberr([](int, const char *) {}, nullptr);
    for (const Case &c : cases) {
        int out = 0;
        EXPECT_EQ(fsblock_check(c.size, &out), c.expect_status) << c.size;
        if (c.expect_status == 0) {
            EXPECT_EQ(out, c.expect) << c.size;
        }
    }
    tarn_test::TempDir dir("fblock");
    int fd = ::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    int out = 0;
    EXPECT_EQ(fsblock_size(fd, &out), 0);
    EXPECT_GE(out, 512);
    EXPECT_EQ(out & (out - 1), 0);
    ::close(fd);
    dt_set_dberr(nullptr, nullptr);
}

TEST(FileOpen, CloseSyncsWrittenFilesAndForgetsTheDescriptor)
{
    tarn_test::TempDir dir("fclose");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    ASSERT_EQ(dt_on_opt(DT_OPT_SYNC | DT_OPT_CLOSE_AFTER_IO, nullptr), 0);
    int32_t s;
    ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
    ASSERT_EQ(dio_flush(), 0);
    // Closed again after each I/O, synced, and nothing left marked written.
    EXPECT_FALSE(is_open(DATA_A));
    EXPECT_EQ(db_global.files[DATA_A].flags & DT_FILE_WRITTEN, 0);
    EXPECT_EQ(read_disk_pz(db.path(DATA_A)).next, 2);
    EXPECT_EQ(db_global.ofile_open, 0);
    EXPECT_EQ(dio_close(DATA_A), 0);
}

}  // namespace

namespace {

TEST(FileStats, UsageOfDataAndKeyFiles)
{
    tarn_test::TempDir dir("fstats");
    Db db(dir);
    ASSERT_EQ(db.load_status(), 0);
    const int spp = db.slots(DATA_A);
    // Three pages of slots handed out, two of them written; slots 2 and 3 deleted.
    db.init_file(DATA_A, 2 * spp + 2);
    std::vector<char> buf(static_cast<size_t>(db.slot_len(DATA_A)), 0);
    for (int32_t s = 1; s <= 2 * spp + 1; s++) {
        uint32_t self = dba(DATA_A, s);
        std::memcpy(buf.data() + 2, &self, 4);
        ASSERT_EQ(dio_write(dba(DATA_A, s), buf.data(), 0), 0);
    }
    ASSERT_EQ(dio_pzdel(DATA_A, 2), 0);
    ASSERT_EQ(dio_pzdel(DATA_A, 3), 0);
    ASSERT_EQ(dio_flush(), 0);
    struct Case {
        const char *name;
        int type;
        int32_t capacity, in_use, maximum;
    } cases[] = {
        {"d0.dat", DT_FILESTATS_DATA, 3 * spp, 2 * spp + 1 - 2,
         spp * (2147483647 / 256 - 1) > 16777215 ? 16777215 : spp * (2147483647 / 256 - 1)},
        {"/somewhere/else/k.key", DT_FILESTATS_KEY, 1, 0, 2147483647 / 256 - 1},
    };
    for (const Case &c : cases) {
        dt_filestats st;
        std::memset(&st, 0x7F, sizeof st);
        ASSERT_EQ(dt_getdbfilestats(c.name, &st, nullptr, 0), 0) << c.name;
        EXPECT_EQ(st.type, c.type) << c.name;
        EXPECT_EQ(st.capacity, c.capacity) << c.name;
        EXPECT_EQ(st.in_use, c.in_use) << c.name;
        EXPECT_EQ(st.maximum, c.maximum) << c.name;
    }
    // No such file: -4, nothing printed, the name emptied.
    dt_filestats st;
    std::strcpy(st.name, "x");
    clear_reported();
    EXPECT_EQ(dt_getdbfilestats("none.dat", &st, nullptr, 0), DT_E_BAD_DATABASE);
    EXPECT_STREQ(st.name, "");
    EXPECT_TRUE(reported().empty());

    // A chain slot that is not deleted is reported and the walk goes on.
    ASSERT_EQ(dio_clear(), 0);
    int32_t page = 1;
    off_t off = page * 256 + 4 + 1 * db.slot_len(DATA_A);  // slot 2, head of the chain
    int fd = ::open(db.path(DATA_A).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int16_t live = 0;
    ASSERT_EQ(::pwrite(fd, &live, 2, off), 2);
    ::close(fd);
    testing::internal::CaptureStdout();
    int status = dt_getdbfilestats("d0.dat", &st, nullptr, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("KQDBM0550W Bad deleted rec (2)"), std::string::npos) << out;
    EXPECT_EQ(st.in_use, 2 * spp + 1 - 1);
}

}  // namespace

namespace {

TEST(FileOpen, ReadOnlyOptionRefusesEveryWrite)
{
    struct Case {
        const char *name;
        bool change_page, change_page_zero;
    } cases[] = {{"changed page", true, false}, {"changed page zero", false, true}};
    for (const Case &c : cases) {
        tarn_test::TempDir dir("freadonly");
        Db db(dir);
        ASSERT_EQ(db.load_status(), 0);
        db.init_file(DATA_A, 3);
        DiskPz before = read_disk_pz(db.path(DATA_A));
        ASSERT_EQ(dt_on_opt(DT_OPT_READ_ONLY, nullptr), 0);
        if (c.change_page) {
            ASSERT_EQ(dio_write(dba(DATA_A, 1), nullptr, 0), 0);
        }
        int32_t s;
        if (c.change_page_zero) {
            ASSERT_EQ(dio_pzalloc(DATA_A, &s), 0);
        }
        clear_reported();
        EXPECT_EQ(dio_flush(), DT_E_READ_ONLY) << c.name;
        EXPECT_TRUE(was_reported(DT_E_READ_ONLY)) << c.name;
        EXPECT_EQ(db.file_size(DATA_A), 256) << c.name;
        EXPECT_EQ(read_disk_pz(db.path(DATA_A)).next, before.next) << c.name;
        // Opened for reading only.
        ASSERT_EQ(dio_open(DATA_A), 0);
        int flags = ::fcntl(db_global.files[DATA_A].desc, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << c.name;
        // Dropped again so that the teardown has nothing to write.
        dio_pzclr();
        ASSERT_EQ(dio_clear(), 0);
    }
}

}  // namespace
