// The journal's and the catalogue's bytes as the engine writes them in the shared mode: a new
// pair of files, the entries of a committed transaction with their checksums and padding, the
// header after a commit, the id after the last one, and the checkpoint limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crash_workload.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "journal_fixture.h"
#include "journal_int.h"
#include "fd_capture.h"
#include "message_line.h"
#include "task_int.h"

namespace {

using namespace journaltest;
using transtest::slurp;

long file_block(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_blksize < 512 ? 512 : static_cast<long>(st.st_blksize);
}

// The bytes of an empty file of each kind, one block long.
std::string empty_journal(const std::string &path, uint32_t last_id = 0)
{
    std::string h = le32(0xC0C01EAF) + le32(2) + le32(28) + le32(0) + le32(last_id) +
                    le32(last_id) + le32(0);
    return h + std::string(static_cast<size_t>(file_block(path)) - h.size(), '\0');
}

std::string empty_catalogue(const std::string &path)
{
    std::string h = le32(0xC0C01EAC) + le32(2) + le32(12);
    return h + std::string(static_cast<size_t>(file_block(path)) - h.size(), '\0');
}

struct journal_db {
    transtest::tx_db db;
    std::string open()
    {
        std::string why = db.create();
        if (why.empty() && open_shared(&db) != 0)
            why = "shared open: " + std::to_string(db_status);
        return why;
    }
    std::string tjf() const { return db.path("nemba.tjf"); }
    std::string tcf() const { return db.path("nemba.tcf"); }
};

// One item created in a transaction of its own.
int create_item(int32_t id, const char *text)
{
    crashtest::item v;
    v.val = id;
    v.text = text;
    return crashtest::run({{crashtest::op::create, id, v}}, id);
}

TEST(JournalFiles, TheFirstSharedOpenMakesAnEmptyJournalAndCatalogueOfOneBlock)
{
    fresh_table table;
    journal_db j;
    tarn_test::OutputCapture out;
    std::string why = j.open();
    std::string text = out.finish();
    ASSERT_EQ(why, "");
    EXPECT_EQ(slurp(j.tjf()), empty_journal(j.tjf()));
    EXPECT_EQ(slurp(j.tcf()), empty_catalogue(j.tcf()));
    // The first opener rolled the (new) journal forward.
    EXPECT_NE(text.find(ct_test::kqdbm(532, 'I') + " Rollforward recovery using \"" + j.tjf() +
                        "\" started "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(ct_test::kqdbm(605, 'I')), std::string::npos) << text;
}

TEST(JournalFiles, ACommittedTransactionIsStartChangesFilesAndCommitWithTheHeaderFollowing)
{
    journal_db j;
    ASSERT_EQ(j.open(), "");
    time_t before = std::time(nullptr);
    ASSERT_EQ(create_item(42, "forty-two"), 0);
    std::string tjf = slurp(j.tjf());
    std::string why;
    std::vector<parsed> entries = entries_of(tjf, &why);
    ASSERT_EQ(why, "");
    ASSERT_GE(entries.size(), 4u);
    // Header: length and commit end at the last entry's end, the one id handed out and
    // committed; the file whole blocks, zero past its length.
    const parsed &last = entries.back();
    uint32_t length = static_cast<uint32_t>(last.at + ((last.length + 1) & ~1u));
    EXPECT_EQ(header_words(tjf, 7),
              (std::vector<uint32_t>{0xC0C01EAF, 2, length, length, 1, 0, 1}));
    EXPECT_EQ(tjf.size() % static_cast<size_t>(file_block(j.tjf())), 0u);
    EXPECT_EQ(tjf.find_first_not_of('\0', length), std::string::npos);

    EXPECT_EQ(entries[0].type, 1u);
    EXPECT_EQ(entries[0].length, 16u);
    EXPECT_GE(static_cast<time_t>(u32(entries[0].body, 0)), before);
    for (size_t i = 1; i + 2 < entries.size(); i++) {
        EXPECT_EQ(entries[i].type, 2u) << i;
        EXPECT_LT(u16(entries[i].body, 4), 2u) << "file number of entry " << i;
    }
    // The files entry names both files by their catalogue slots; the commit's bytes are fixed.
    const parsed &f = entries[entries.size() - 2];
    EXPECT_EQ(f.type, 3u);
    EXPECT_EQ(f.body, le16(2) + le16(0) + le16(0) + le16(1) + le16(1));
    EXPECT_EQ(tjf.substr(last.at, 12),
              std::string("\x01\x00\x00\x00\x0c\x00\x04\x00\xaf\x1e\x6f\x3d", 12));
    for (const parsed &e : entries)
        EXPECT_EQ(e.id, 1u);

    // The catalogue: both names, the first with its bytes spelt out.
    std::string tcf = slurp(j.tcf());
    EXPECT_EQ(names_of(tcf), (std::vector<std::string>{"tx.dat", "tx.key"}));
    EXPECT_EQ(tcf.substr(12, 12), std::string("\x07\x00\x42\xc1tx.dat\x00\x00", 12));
    std::string expected = catalogue({"tx.dat", "tx.key"});
    EXPECT_EQ(tcf.substr(0, expected.size()), expected);
    EXPECT_EQ(tcf.size() % static_cast<size_t>(file_block(j.tcf())), 0u);

    // A second transaction finds both names and adds none.
    ASSERT_EQ(create_item(43, "forty-three"), 0);
    EXPECT_EQ(slurp(j.tcf()), tcf);
    std::vector<parsed> more = entries_of(slurp(j.tjf()), &why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(more[entries.size()].id, 2u);
    EXPECT_EQ(more[entries.size()].type, 1u);
}

TEST(JournalFiles, AnOddChangeIsPaddedAndAnAbortIsWrittenWithoutACommit)
{
    journal_db j;
    ASSERT_EQ(j.open(), "");
    ASSERT_EQ(dt_trbegin("odd", nullptr), 0);
    ASSERT_EQ(dt_reclock(crashtest::kItem, "w", nullptr, 0), 0);
    ASSERT_EQ(tjf_tid(), 1u);
    ASSERT_EQ(tjf_journal(0, 1000, "abc", 3, 9), 0);
    ASSERT_EQ(dt_trabort(nullptr), 0);
    std::string tjf = slurp(j.tjf());
    // {id 1, 23, 2, 0x1EAF + body, header sum}, offset 1000, file 0, tag 9, "abc", a pad byte.
    uint32_t body = 0x1EAF + (1000 & 0xFF) + (1000 >> 8) + 9 + 'a' + 'b' + 'c';
    uint32_t sum = (23 + 2 + 1 + body + 0x1EAF) & 0xFFFF;
    EXPECT_EQ(tjf.substr(28 + 16, 24), le32(1) + le16(23) + le16(2) + le16(body) + le16(sum) +
                                           le32(1000) + le16(0) + le16(9) + "abc" +
                                           std::string(1, '\0'));
    EXPECT_EQ(tjf.substr(28 + 16 + 24, 12), abort_entry(1));
    EXPECT_EQ(header_words(tjf, 7),
              (std::vector<uint32_t>{0xC0C01EAF, 2, 28 + 16 + 24 + 12, 0, 1, 0, 0}));
}

TEST(JournalFiles, AfterTheLastIdTheNextTransactionIsOne)
{
    journal_db j;
    ASSERT_EQ(j.open(), "");
    ASSERT_EQ(create_item(1, "one"), 0);
    int fd = ::open(j.tjf().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string last = le32(0xFFFFFFFF);
    ASSERT_EQ(::pwrite(fd, last.data(), 4, 16), 4);
    ::close(fd);
    ASSERT_EQ(create_item(2, "two"), 0);
    std::string tjf = slurp(j.tjf());
    std::string why;
    std::vector<parsed> entries = entries_of(tjf, &why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(u32(tjf, 16), 1u);
    EXPECT_EQ(entries.back().id, 1u);
    EXPECT_EQ(entries.front().id, 1u);  // the first transaction's id was 1 as well
}

TEST(JournalFiles, CheckpointLimitIsKeptWithinItsBounds)
{
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    struct { long asked, kept; } cases[] = {
        {0, 0x10000000}, {5, 0x100000}, {0x60000000, 0x40000000}, {0x200000, 0x200000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dt_settjfsize(c.asked, &db.task), 0) << c.asked;
        EXPECT_EQ(db_global.tjf_limit, c.kept) << c.asked;
    }
    tarn_test::FdCapture err(2);
    EXPECT_EQ(dt_settjfsize(-1, &db.task), DT_E_JOURNAL);
    std::string text = err.finish();
    EXPECT_NE(text.find(ct_test::kqdbm(206) + " *** db_NEMBA database error -925 - "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Invalid TJF checkpoint limit -1"), std::string::npos) << text;
    EXPECT_EQ(db_global.tjf_limit, 0x200000);
    // A new open starts from the default again.
    ASSERT_EQ(dt_close(&db.task), 0);
    ASSERT_EQ(db.open(), 0);
    EXPECT_EQ(db_global.tjf_limit, 0x10000000);
}

}  // namespace
