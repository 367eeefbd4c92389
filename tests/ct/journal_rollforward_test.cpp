// Roll-forward over journals and catalogues built by hand: what is applied (committed
// transactions in commit order, nothing of an uncommitted or aborted one, a damaged tail up to
// its last good entry with the old files kept aside), the errors that stop it (the journal
// then kept as it is), the old file versions, the commit test of a recovery log, and the
// shared open that rolls a real journal forward onto the files it started from.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "journal_fixture.h"
#include "journal_int.h"
#include "key_int.h"
#include "fd_capture.h"
#include "message_line.h"
#include "task_int.h"

namespace {

using namespace journaltest;
using transtest::slurp;
using transtest::spit;

// The files of a directory whose names begin with prefix, other than prefix itself.
std::vector<std::string> aside(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != prefix && n.rfind(prefix + ".", 0) == 0)
            names.push_back(n);
    }
    ::closedir(d);
    return names;
}

// Bytes of the data file at an offset (zero past its end).
std::string at(const std::string &file, size_t offset, size_t n)
{
    std::string s = offset < file.size() ? file.substr(offset, n) : "";
    s.resize(n, '\0');
    return s;
}

const std::vector<std::string> kFiles = {"tx.dat", "tx.key"};

// A journal of the given entries over the two files, the writer's file 5 being tx.dat.
struct rf_case {
    const char *name;
    std::string tjf;
    std::string tcf;
    std::vector<std::pair<size_t, std::string>> applied;   // offsets of tx.dat and bytes
    std::vector<size_t> untouched;                          // offsets left as they were
    int status;     // 0 or the failure
    int msgno;      // of the failure
    bool kept;      // the old files renamed aside
};

void PrintTo(const rf_case &c, std::ostream *os)
{
    *os << c.name;
}

std::string tx(uint32_t id, size_t offset, const std::string &bytes)
{
    return start(id) + change(id, static_cast<uint32_t>(offset), 5, bytes) + files(id, {{5, 0}}) +
           commit(id);
}

std::string flip_last(std::string s)
{
    s.back() = static_cast<char>(s.back() ^ 0x40);
    return s;
}

std::vector<rf_case> cases()
{
    std::string cat = catalogue(kFiles);
    std::string t1 = tx(1, 2000, "first");
    std::vector<rf_case> c;
    c.push_back({"Committed", journal(t1, {0, 0, 1, 0, 1}), cat, {{2000, "first"}}, {}, 0, 0,
                 false});
    // Commit order, not start order: 2 commits first, 1 last and wins.
    c.push_back({"InCommitOrderWhenInterleaved",
                 journal(start(1) + start(2) + change(1, 2000, 5, "AAAA") +
                         change(2, 2000, 5, "BBBB") + change(2, 2010, 5, "b2") +
                         files(2, {{5, 0}}) + commit(2) + files(1, {{5, 0}}) + commit(1)),
                 cat, {{2000, "AAAA"}, {2010, "b2"}}, {}, 0, 0, false});
    c.push_back({"UncommittedAndAbortedAreNotApplied",
                 journal(start(1) + change(1, 2000, 5, "lost") + files(1, {{5, 0}}) + start(3) +
                         change(3, 2100, 5, "gone") + abort_entry(3) + tx(2, 2200, "kept")),
                 cat, {{2200, "kept"}}, {2000, 2100}, 0, 0, false});
    c.push_back({"AnOddChangeIsReadPastItsPad",
                 journal(tx(1, 2000, "abc") + tx(2, 2003, "de")), cat, {{2000, "abcde"}}, {}, 0, 0,
                 false});
    c.push_back({"DamagedTailUpToTheLastGoodEntry",
                 journal(t1 + flip_last(tx(2, 2100, "second"))), cat, {{2000, "first"}}, {2100},
                 0, 0, true});
    {
        std::string cut = journal(t1 + tx(2, 2100, "second"));
        cut.resize(cut.size() - 5);
        c.push_back({"CutTailUpToTheLastGoodEntry", cut, cat, {{2000, "first"}}, {2100}, 0, 0,
                     true});
    }
    {
        // The header's length reaches past the file's end: the rest is not there.
        std::string j = journal(t1, {static_cast<uint32_t>(28 + t1.size() + 4096), 0, 1, 0, 1});
        c.push_back({"HeaderLengthPastTheFileEnd", j, cat, {{2000, "first"}}, {}, 0, 0, false});
    }
    c.push_back({"CatalogueLengthPastTheFileEnd", journal(t1),
                 catalogue(kFiles, static_cast<uint32_t>(cat.size() + 100)), {{2000, "first"}},
                 {}, 0, 0, false});
    c.push_back({"DamagedCatalogueTailKeptAside", journal(t1),
                 flip_last(catalogue({"tx.dat", "tx.key", "other.dat"})), {{2000, "first"}}, {},
                 0, 0, true});
    c.push_back({"VersionOneFiles", old_journal(t1 + tx(2, 2010, "v1")), old_catalogue(kFiles),
                 {{2000, "first"}, {2010, "v1"}}, {}, 0, 0, false});
    // Errors: nothing after them is applied, the journal stays.
    std::string later = tx(9, 2300, "later");
    c.push_back({"DuplicateStart", journal(start(1) + start(1) + later), cat, {}, {2300},
                 DT_E_JOURNAL, 261, false});
    c.push_back({"ChangeWithoutStart", journal(change(1, 2000, 5, "x") + later), cat, {}, {2300},
                 DT_E_JOURNAL, 262, false});
    c.push_back({"FilesWithoutStart", journal(files(1, {{5, 0}}) + later), cat, {}, {2300},
                 DT_E_JOURNAL, 263, false});
    c.push_back({"SecondFilesEntry",
                 journal(start(1) + files(1, {{5, 0}}) + files(1, {{5, 0}}) + later), cat, {},
                 {2300}, DT_E_JOURNAL, 264, false});
    {
        std::vector<std::pair<uint16_t, uint16_t>> many(21, {5, 0});
        c.push_back({"MoreThanTwentyFiles", journal(start(1) + files(1, many) + later), cat, {},
                     {2300}, DT_E_JOURNAL, 265, false});
    }
    c.push_back({"SlotPastTheCatalogue", journal(start(1) + files(1, {{5, 2}}) + later), cat, {},
                 {2300}, DT_E_JOURNAL, 266, false});
    c.push_back({"CommitWithoutStart", journal(commit(1) + later), cat, {}, {2300}, DT_E_JOURNAL,
                 267, false});
    c.push_back({"UnknownType", journal(start(1) + entry(1, 9, "??") + later), cat, {}, {2300},
                 DT_E_JOURNAL, 268, false});
    c.push_back({"ChangeOfAFileTheCommitDoesNotName",
                 journal(start(1) + change(1, 2000, 6, "x") + files(1, {{5, 0}}) + commit(1) +
                         later),
                 cat, {}, {2000, 2300}, DT_E_JOURNAL, 257, false});
    c.push_back({"EntryOfIdZero", journal(entry(0, 1, le32(0)) + later), cat, {}, {2300},
                 DT_E_JOURNAL, 251, false});
    {
        std::string bad = journal(later);
        bad[0] = 'X';
        c.push_back({"BadJournalHeader", bad, cat, {}, {2300}, DT_E_JOURNAL, 247, false});
    }
    {
        std::string bad = cat;
        bad[4] = 7;
        c.push_back({"BadCatalogueHeader", journal(later), bad, {}, {2300}, DT_E_JOURNAL, 224,
                     false});
    }
    return c;
}

class JournalRollForward : public ::testing::TestWithParam<rf_case> {};

TEST_P(JournalRollForward, AppliesWhatCommittedAndStopsAtWhatIsWrong)
{
    const rf_case &c = GetParam();
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    spit(db.path("nemba.tjf"), c.tjf);
    spit(db.path("nemba.tcf"), c.tcf);
    std::string before = slurp(db.path("tx.dat"));
    tarn_test::OutputCapture out;
    int status = tjf_roll_forward(1);
    std::string text = out.finish();
    EXPECT_EQ(status, c.status) << text;
    std::string data = slurp(db.path("tx.dat"));
    for (const auto &a : c.applied)
        EXPECT_EQ(at(data, a.first, a.second.size()), a.second) << "at " << a.first;
    for (size_t off : c.untouched)
        EXPECT_EQ(at(data, off, 8), at(before, off, 8)) << "at " << off;
    EXPECT_NE(text.find(ct_test::kqdbm(532, 'I')), std::string::npos) << text;
    if (c.status != 0) {
        EXPECT_NE(text.find(ct_test::kqdbm(c.msgno)), std::string::npos) << text;
        EXPECT_NE(text.find(ct_test::kqdbm(533) + " Rollforward recovery using"),
                  std::string::npos)
            << text;
        EXPECT_EQ(slurp(db.path("nemba.tjf")), c.tjf);
        EXPECT_EQ(slurp(db.path("nemba.tcf")), c.tcf);
        return;
    }
    EXPECT_NE(text.find(ct_test::kqdbm(605, 'I')), std::string::npos) << text;
    // Emptied: both headers alone (version 2), the journal's last id kept.
    std::string tjf = slurp(db.path("nemba.tjf"));
    uint32_t last = c.tjf.size() >= 28 && u32(c.tjf, 4) == 2 ? u32(c.tjf, 16) : 0;
    EXPECT_EQ(header_words(tjf, 7),
              (std::vector<uint32_t>{0xC0C01EAF, 2, 28, 0, last, last, 0}));
    EXPECT_EQ(header_words(slurp(db.path("nemba.tcf")), 3),
              (std::vector<uint32_t>{0xC0C01EAC, 2, 12}));
    std::vector<std::string> old_tjf = aside(db.dir.path(), "nemba.tjf");
    std::vector<std::string> old_tcf = aside(db.dir.path(), "nemba.tcf");
    if (c.kept) {
        ASSERT_EQ(old_tjf.size(), 1u);
        ASSERT_EQ(old_tcf.size(), 1u);
        EXPECT_EQ(slurp(db.path(old_tjf[0])), c.tjf);
        EXPECT_EQ(slurp(db.path(old_tcf[0])), c.tcf);
    } else {
        EXPECT_TRUE(old_tjf.empty());
        EXPECT_TRUE(old_tcf.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalRollForward, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<rf_case> &info) {
                             return info.param.name;
                         });

TEST(JournalRollForwardRefused, UnderTheReadOnlyOptionNothingIsTouched)
{
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    std::string tjf = journal(tx(1, 2000, "first"));
    spit(db.path("nemba.tjf"), tjf);
    spit(db.path("nemba.tcf"), catalogue(kFiles));
    std::string before = slurp(db.path("tx.dat"));
    dt_on_opt(DT_OPT_READ_ONLY, &db.task);
    tarn_test::OutputCapture out;
    EXPECT_EQ(tjf_roll_forward(1), DT_E_READ_ONLY);
    std::string text = out.finish();
    dt_off_opt(DT_OPT_READ_ONLY, &db.task);
    EXPECT_NE(text.find(ct_test::kqdbm(260)), std::string::npos) << text;
    EXPECT_NE(text.find(ct_test::kqdbm(533)), std::string::npos) << text;
    EXPECT_EQ(text.find(ct_test::kqdbm(532, 'I')), std::string::npos) << text;
    EXPECT_EQ(slurp(db.path("tx.dat")), before);
    EXPECT_EQ(slurp(db.path("nemba.tjf")), tjf);
}

// The commit test of a recovery log: whether its journal transaction committed.
TEST(JournalRecoverCommit, OnlyACommitEntryOfTheIdCounts)
{
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(db.open(), 0);
    spit(db.path("nemba.tjf"),
         journal(start(1) + start(2) + start(3) + change(3, 2000, 5, "x") + commit(1) +
                     abort_entry(2),
                 {0, 0, 3, 0, 1}));
    spit(db.path("nemba.tcf"), catalogue(kFiles));
    struct { uint32_t tid; int answer; } asked[] = {
        {0, 0}, {1, 0}, {2, DT_NOT_FOUND}, {3, DT_NOT_FOUND}, {4, DT_NOT_FOUND},
    };
    for (const auto &a : asked)
        EXPECT_EQ(tjf_recover_commit(a.tid), a.answer) << a.tid;
    spit(db.path("nemba.tjf"), journal(start(1) + entry(1, 9, "") + commit(1)));
    tarn_test::FdCapture err(2);
    EXPECT_EQ(tjf_recover_commit(1), DT_E_JOURNAL);
    std::string text = err.finish();
    EXPECT_NE(text.find(ct_test::kqdbm(271) + " *** db_NEMBA database error -925 - "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Unknown tjf entry type (0x0000002C)"), std::string::npos) << text;
}

// A directory with the starting files of another and that one's journal: its first shared
// opener rolls every committed transaction forward and ends with the same database, the data
// file the same byte for byte (but for the pages' write times) and the key file a sound tree
// of the same keys.
TEST(JournalRollForwardAtOpen, RedoesEveryCommittedTransactionOntoTheStartingFiles)
{
    transtest::tx_db a, b;
    ASSERT_EQ(a.create(), "");
    ASSERT_EQ(b.create(), "");
    for (const char *f : {"tx.dat", "tx.key", "tx.dbd"})
        spit(b.path(f), slurp(a.path(f)));
    ASSERT_EQ(open_shared(&a), 0);
    crashtest::model m;
    for (int t = 0; t < 12; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, 5, t);
        ASSERT_EQ(crashtest::run(ops, t), 0);
        crashtest::apply(&m, ops);
    }
    // One more that does not commit: its changes reach the journal but count for nothing.
    ASSERT_EQ(crashtest::run(crashtest::plan(m, 5, 12), 12, false), 0);
    ASSERT_EQ(dt_close(&a.task), 0);
    for (const char *f : {"nemba.tjf", "nemba.tcf"})
        spit(b.path(f), slurp(a.path(f)));
    fresh_table table;
    tarn_test::OutputCapture out;
    int status = open_shared(&b);
    std::string text = out.finish();
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find(ct_test::kqdbm(605, 'I')), std::string::npos) << text;
    crashtest::model got;
    EXPECT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m) << got.items.size() << " items for " << m.items.size();
    std::string x = slurp(a.path("tx.dat")), y = slurp(b.path("tx.dat"));
    size_t len = std::max(x.size(), y.size());
    x.resize(len, '\0');
    y.resize(len, '\0');
    for (size_t page = 512; page < len; page += 512) {
        x.replace(page, 4, 4, '\0');
        y.replace(page, 4, 4, '\0');
    }
    EXPECT_TRUE(x == y) << "the data files differ";
    char why[256] = "";
    key_tree_info info{};
    ASSERT_EQ(dt_reclock(crashtest::kItem, "r", nullptr, 0), 0);
    EXPECT_EQ(key_check_tree(1, nullptr, nullptr, &info, why, sizeof why), 0) << why;
    dt_freeall(nullptr);
    // The journal is empty again; its last id stays.
    std::string tjf = slurp(b.path("nemba.tjf"));
    EXPECT_EQ(u32(tjf, 8), 28u);
    EXPECT_EQ(u32(tjf, 16), 13u);
}

}  // namespace
