// The transaction activity file and recovery at open: creation of a missing file, corrupt
// and old-format entries, the journal magic, a log that changed nothing, and planted
// activity files and logs, which are refused without a single write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/open.h"
#include "ct/trans.h"
#include "trans_fixture.h"

namespace {

using transtest::log_image;
using transtest::slurp;
using transtest::spit;
using transtest::taf_image;
using transtest::tx_db;

// Plants hand-made activity files and recovery logs beside a small database, then checks what
// dt_open returns and what it leaves on disk. The two readers and entry_name pick fields out of an
// activity file read back with slurp: a 2-byte magic, a 4-byte time, then five 1028-byte entries,
// each a 2-byte checksum and a name. Fields are read in the host's byte order, as taf_image writes
// them. Apart from the creation test, each test first calls prepare, so that the data files hold
// committed records and the database is closed, then writes its images and opens again.
uint16_t u16(const std::string &s, size_t at)
{
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

uint32_t u32(const std::string &s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

std::string entry_name(const std::string &taf, int i)
{
    // Skips the 6-byte header, the entries before i and the entry's own checksum: entry 2 has its
    // name at 6 + 2056 + 2 = 2064. The name ends at its first null byte, so a free entry gives an
    // empty string.
    return std::string(taf.c_str() + 6 + 1028 * static_cast<size_t>(i) + 2);
}

// A database with one committed transaction.
void prepare(tx_db *db)
{
    ASSERT_EQ(db->create(), "");
    ASSERT_EQ(db->open(), 0);
    crashtest::model m;
    ASSERT_EQ(crashtest::run(crashtest::plan(m, 3, 0), 0), 0);
    // Only the database is closed. The task keeps its working directory, so a test can plant files
    // and call open() on the same tx_db.
    ASSERT_EQ(dt_close(&db->task), 0);
}

class TafCreated : public ::testing::TestWithParam<bool> {};

// Missing, or empty (its creation cut short by a crash before its first write).
TEST_P(TafCreated, MissingOrEmptyFileGetsFiveFreeEntries)
{
    tx_db db;
    ASSERT_EQ(db.create(), "");
    if (GetParam())
        spit(db.path("nemba.taf"), "");
    else
        ::unlink(db.path("nemba.taf").c_str());
    // Taken on both sides of the open, so that the stored time can be checked against a range
    // instead of an exact second.
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(db.open(), 0);
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    std::string taf = slurp(db.path("nemba.taf"));
    ASSERT_EQ(taf.size(), 5146u);
    EXPECT_EQ(u16(taf, 0), 0x3EAF);
    EXPECT_GE(u32(taf, 2), before);
    EXPECT_LE(u32(taf, 2), after);
    for (int i = 0; i < 5; i++) {
        // A free entry is not all zeros: its checksum is the start value 0xBEEF with no name bytes
        // added.
        EXPECT_EQ(u16(taf, 6 + 1028 * static_cast<size_t>(i)), 0xBEEF) << i;
        EXPECT_EQ(entry_name(taf, i), "") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Taf, TafCreated, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Empty" : "Missing";
                         });

TEST(Taf, CorruptEntryIsReportedAndStoredFree)
{
    tx_db db;
    prepare(&db);
    // The valid checksum of entry 2 is 0xBEEF plus the bytes of x.log (488), which is 0xC0D7. The
    // name itself stays intact, so only the checksum can give the entry away.
    std::string taf = taf_image({"", "", "x.log"});
    taf[6 + 1028 * 2] ^= 0x5A;  // entry 2's checksum no longer matches
    spit(db.path("nemba.taf"), taf);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(db.open(), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KQDBM0534W Note:  TAF entry #2 is corrupt, skipping"), std::string::npos)
        << out;
    // Reported for every read of the file, for that entry only.
    for (const char *other : {"#0", "#1", "#3", "#4"})
        EXPECT_EQ(out.find(other), std::string::npos) << out;
    std::string now = slurp(db.path("nemba.taf"));
    EXPECT_EQ(entry_name(now, 2), "");
    EXPECT_EQ(u16(now, 6 + 1028 * 2), 0xBEEF);
}

TEST(Taf, OldFormatIsReadWithTimeOneAndRewritten)
{
    tx_db db;
    prepare(&db);
    std::string img = taf_image({});
    // Drops bytes 2 to 5, which leaves 5142 bytes with the first entry directly after the magic.
    std::string old = img.substr(0, 2) + img.substr(6);  // no time field
    uint16_t magic = 0x1EAF;
    std::memcpy(&old[0], &magic, 2);
    spit(db.path("nemba.taf"), old);
    ASSERT_EQ(db.open(), 0);
    std::string now = slurp(db.path("nemba.taf"));
    ASSERT_EQ(now.size(), 5146u);
    EXPECT_EQ(u16(now, 0), 0x3EAF);
    // There was no time to carry over, so the rewritten file holds 1, neither the 1234 that
    // taf_image put in nor the current time.
    EXPECT_EQ(u32(now, 2), 1u);
}

TEST(Taf, JournalMagicIsWrittenAndStopsALaterReplayWithoutTheLockManager)
{
    tx_db db;
    prepare(&db);
    dt_on_opt(DT_OPT_JOURNAL, &db.task);
    ASSERT_EQ(db.open(), 0);
    EXPECT_EQ(u16(slurp(db.path("nemba.taf")), 0), 0x2EAF);
    ASSERT_EQ(dt_close(&db.task), 0);
    // With the option off again, the refusal below depends on the planted file and not on the
    // task's own setting.
    dt_off_opt(DT_OPT_JOURNAL, &db.task);
    spit(db.path("nemba.taf"), taf_image({"nemba.log"}, 0x2EAF));
    std::string data = slurp(db.path("tx.dat"));
    EXPECT_EQ(db.open(), DT_E_NO_LOCK_MANAGER);
    EXPECT_EQ(dt_trbegin("x", &db.task), DT_E_NOT_OPEN);
    EXPECT_EQ(slurp(db.path("tx.dat")), data);
    EXPECT_EQ(entry_name(slurp(db.path("nemba.taf")), 0), "nemba.log");
}

TEST(Taf, LogThatChangedNothingOnlyLosesItsEntry)
{
    tx_db db;
    prepare(&db);
    std::string data = slurp(db.path("tx.dat")), keys = slurp(db.path("tx.key"));
    // Index -1 matches no file, so both records keep a zero page count, area and flag, although a
    // page of x bytes still follows in the log. Copying that page into either file would show in
    // the comparisons below.
    spit(db.path("nemba.log"),
         log_image({{512, "tx.dat"}, {512, "tx.key"}}, -1, std::string(512, 'x')));
    spit(db.path("nemba.taf"), taf_image({"nemba.log"}));
    ASSERT_EQ(db.open(), 0);
    EXPECT_EQ(entry_name(slurp(db.path("nemba.taf")), 0), "");
    EXPECT_EQ(slurp(db.path("tx.dat")), data);
    EXPECT_EQ(slurp(db.path("tx.key")), keys);
}

// Planted activity files and logs. Only a log that is the task's own and changes files of
// the open database, as the dictionary gives them, is replayed.
TEST(TafPlanted, OnlyTheTasksOwnLogOverItsOwnFilesIsReplayed)
{
    enum setup { plain, log_is_link, data_is_link, taf_is_link, read_only };
    struct planted {
        const char *what;
        std::string entry;                       // the activity file's entry
        std::vector<transtest::log_file_entry> files;  // the log's file table
        int changed;                             // the file the log changes
        // Added to the area offset stored in the log's record. The area itself does not move, so 1
        // << 20 points far past the end of the log.
        int32_t area_shift;
        setup how;
        int expected;
    };
    tarn_test::TempDir outside("victim");
    const std::string victim = outside.path() + "/victim";
    // Climbs one level and names the last part of outside's path, which reaches the victim from a
    // sibling directory.
    const std::string victim_rel =
        "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/victim";
    // An empty file table means that no log is written and the entry alone has to be refused. The
    // last case is the control: without it, an open that refused every log would pass.
    const std::vector<planted> cases = {
        {"another log, relative", victim_rel, {}, 0, 0, plain, DT_E_TAF_FILE},
        {"another log, absolute", victim, {}, 0, 0, plain, DT_E_TAF_FILE},
        {"own log naming a file outside", "nemba.log", {{512, "tx.dat"}, {512, victim_rel}}, 1, 0, plain, DT_E_TAF_FILE},
        {"own log naming an absolute file", "nemba.log", {{512, victim}}, 0, 0, plain,
         DT_E_TAF_FILE},
        {"own log with another page size", "nemba.log", {{1024, "tx.dat"}}, 0, 0, plain,
         DT_E_TAF_FILE},
        {"own log with an area past its end", "nemba.log", {{512, "tx.dat"}}, 0, 1 << 20,
         plain, DT_E_TAF_FILE},
        {"own log that is a link", "nemba.log", {{512, "tx.dat"}}, 0, 0, log_is_link,
         DT_E_TAF_FILE},
        {"own log over a data file that is a link", "nemba.log", {{512, "tx.dat"}}, 0, 0,
         data_is_link, DT_E_TAF_FILE},
        {"activity file that is a link", "nemba.log", {{512, "tx.dat"}}, 0, 0, taf_is_link,
         DT_E_TAF_FILE},
        {"own log, read-only open", "nemba.log", {{512, "tx.dat"}}, 0, 0, read_only,
         DT_E_READ_ONLY},
        {"own log over its own file", "nemba.log", {{512, "tx.dat"}, {512, "tx.key"}}, 0, 0,
         plain, 0},
    };
    for (const planted &c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten for each case and compared after the open, so that a write through a link or a
        // foreign name shows up in the case that caused it.
        spit(victim, std::string(2048, 'v'));
        tx_db db;
        prepare(&db);
        const std::string data = slurp(db.path("tx.dat"));
        // Page 1 starts at byte 512, right after page zero. One changed byte, at 512 + 500 = 1012
        // in the file, tells the replayed page from the old one.
        std::string page = data.substr(512, 512);
        page[500] = static_cast<char>(page[500] ^ 0x77);
        // Page zero's own bytes, unchanged, so a replay that restores them leaves the file's
        // header as it was.
        std::string pz = data.substr(0, 12);
        if (!c.files.empty()) {
            std::string log = log_image(c.files, c.changed, page.substr(0, 512), pz,
                                        c.area_shift);
            ::unlink(db.path("nemba.log").c_str());
            if (c.how == log_is_link) {
                spit(outside.path() + "/planted.log", log);
                // symlink() fails when the name exists, which is why the old log is unlinked
                // first.
                ASSERT_EQ(::symlink((outside.path() + "/planted.log").c_str(),
                                    db.path("nemba.log").c_str()),
                          0);
            } else {
                spit(db.path("nemba.log"), log);
            }
        }
        // Must come after data and page were read, because from here on tx.dat reads as the
        // victim.
        if (c.how == data_is_link) {
            ::unlink(db.path("tx.dat").c_str());
            ASSERT_EQ(::symlink(victim.c_str(), db.path("tx.dat").c_str()), 0);
        }
        const std::string taf = taf_image({c.entry});
        if (c.how == taf_is_link) {
            ::unlink(db.path("nemba.taf").c_str());
            spit(outside.path() + "/planted.taf", taf);
            ASSERT_EQ(::symlink((outside.path() + "/planted.taf").c_str(),
                                db.path("nemba.taf").c_str()),
                      0);
        } else {
            spit(db.path("nemba.taf"), taf);
        }
        // Set only now, because prepare has to write to the database.
        if (c.how == read_only)
            dt_on_opt(DT_OPT_READ_ONLY, &db.task);
        ::testing::internal::CaptureStderr();
        int status = db.open();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(slurp(victim), std::string(2048, 'v'));
        if (c.expected != 0) {
            // Through the link tx.dat gives the victim's bytes, and those were compared above.
            if (c.how != data_is_link) {
                EXPECT_EQ(slurp(db.path("tx.dat")), data);
            }
            // The whole image is compared, time field included, so a refusal may neither free the
            // entry nor rewrite the file.
            EXPECT_EQ(slurp(db.path("nemba.taf")), taf);
            EXPECT_EQ(dt_iopen("tx", &db.task), DT_E_NOT_OPEN);  // the task stays closed
        } else {
            std::string now = slurp(db.path("tx.dat"));
            EXPECT_EQ(now.substr(512, 512), page);
            EXPECT_EQ(entry_name(slurp(db.path("nemba.taf")), 0), "");
        }
    }
}

}  // namespace

namespace {

// A replay that fails while writing stops the process and leaves the entry for the next
// opener, which replays the log once the file can be written.
TEST(TafReplayFailure, StopsTheProcessAndKeepsTheEntry)
{
    tx_db db;
    prepare(&db);
    const std::string data = slurp(db.path("tx.dat"));
    std::string page = data.substr(512, 512);
    page[499] = static_cast<char>(page[499] ^ 0x3C);
    // No page zero bytes are passed, so the record's flag stays 0 and the log replaces page 1
    // alone.
    spit(db.path("nemba.log"), log_image({{512, "tx.dat"}}, 0, page));
    spit(db.path("nemba.taf"), taf_image({"nemba.log"}));
    // The data file cannot be opened for writing: in its place stands a directory.
    ASSERT_EQ(::rename(db.path("tx.dat").c_str(), db.path("tx.dat.away").c_str()), 0);
    ASSERT_EQ(::mkdir(db.path("tx.dat").c_str(), 0700), 0);
    // The open runs in a child process, since it ends by exiting. The parent's task stays as it
    // was, but the files are shared, so the next line sees what the child left on disk.
    EXPECT_EXIT(db.open(), ::testing::ExitedWithCode(EXIT_FAILURE), "Auto-recovery of ");
    EXPECT_EQ(entry_name(slurp(db.path("nemba.taf")), 0), "nemba.log");
    ASSERT_EQ(::rmdir(db.path("tx.dat").c_str()), 0);
    ASSERT_EQ(::rename(db.path("tx.dat.away").c_str(), db.path("tx.dat").c_str()), 0);
    ::testing::internal::CaptureStderr();
    // The same task tries again: log and entry are still in place, and tx.dat is a regular file
    // once more.
    ASSERT_EQ(db.open(), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(db.path("tx.dat")).substr(512, 512), page);
    EXPECT_EQ(entry_name(slurp(db.path("nemba.taf")), 0), "");
}

}  // namespace
