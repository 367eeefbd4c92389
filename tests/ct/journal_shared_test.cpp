// The journal in the engine's shared-mode work: the settings a journalled transaction needs,
// the files one commit may name, changes larger than the append buffer and offsets past what
// the journal holds, a transaction started by its first change, checkpoints (asked for, and
// after the journal outgrew its limit), files whose creation was cut short, and planted
// catalogues and journal links that must never make the engine touch another file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/io_seam.h"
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
using transtest::spit;

// A transaction of new items (ids from 1000 x (t + 1)): its status.
int commit_items(int t)
{
    crashtest::model m;
    // The number offset keeps the items of different calls apart: t = 0 starts at 1000, t = 1 at
    // 2000. The model is a new, empty one on each call, so it says nothing of what the database
    // already holds.
    m.next_id = 1000 * (t + 1);
    return crashtest::run(crashtest::plan(m, 3, t), t);
}

TEST(JournalSettings, AJournalledTransactionNeedsTheSharedModeAndTheOverflowFile)
{
    // Each row breaks one condition alone: the first has every option but opens in mode "o", the
    // second opens shared with the overflow option taken off. The message number tells which of
    // the two checks refused the transaction.
    struct setting {
        const char *mode;
        int off;      // options taken off
        int msgno;
    } settings[] = {{"o", 0, 971}, {"s", DT_OPT_OVERFLOW, 972}};
    for (const setting &s : settings) {
        transtest::tx_db db;
        ASSERT_EQ(db.create(), "");
        // The options are set before the open; for the "o" row this is the only place that turns
        // the journal on, since db.open is called there instead of open_shared.
        dt_on_opt(DT_OPT_JOURNAL, &db.task);
        dt_off_opt(s.off, &db.task);
        ASSERT_EQ(s.mode[0] == 's' ? open_shared(&db, DT_OPT_JOURNAL) : db.open(s.mode), 0);
        tarn_test::FdCapture err(2);
        EXPECT_EQ(dt_trbegin("t", &db.task), DT_E_JOURNAL) << s.mode;
        std::string text = err.finish();
        EXPECT_NE(text.find(ct_test::kqdbm(s.msgno)), std::string::npos) << text;
        // The refused begin must leave no transaction behind, so ending one here has to fail as
        // well.
        EXPECT_EQ(dt_trend(&db.task), DT_E_NO_TRANSACTION);
    }
}

// A database of n data files, one record type in each.
struct many_files {
    // The object points into itself: files holds c_str() pointers into names, records point to
    // field, and schema points to the data of both vectors. It must therefore stay where it was
    // built and outlive every use of schema; a copy would still refer to the first object.
    std::vector<std::string> names;
    std::vector<dt_schema_file> files;
    std::vector<dt_schema_record> records;
    dt_schema_field field = {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0};
    dt_schema schema = {};
    explicit many_files(int n)
    {
        // All names are in place before the first c_str() is taken. Growing the vector moves its
        // strings, and a short name such as "m0.dat" may be stored inside the string object, so
        // pointers taken in this loop could dangle.
        for (int i = 0; i < n; i++)
            names.push_back("m" + std::to_string(i) + ".dat");
        for (int i = 0; i < n; i++) {
            files.push_back({names[static_cast<size_t>(i)].c_str(), 'd', 0, 0});
            // Record type i lives in file i, so writing one record of each of n types changes n
            // different files, and that makes the count of files in a commit easy to choose. All
            // the types share the one field description.
            records.push_back({static_cast<int16_t>(i), &field, 1, false, false, false});
        }
        schema = {512, files.data(), n, records.data(), n, nullptr, 0};
    }
};

// One record in each of the first n record types, in one transaction; the commit's status.
int one_in_each(int n)
{
    // Record types are numbered from 10000, so type i of this schema is 10000 + i. All n write
    // locks are asked for in a single call, before the first record is made.
    std::vector<dt_lock_item> items;
    for (int i = 0; i < n; i++)
        items.push_back({10000 + i, 'w'});
    if (dt_trbegin("many", nullptr) != 0 || dt_lock(n, items.data(), nullptr, 0) != 0)
        return db_status;
    // The index is a 32-bit integer because its four bytes are copied to the start of the record
    // as its long field. A failure returns without ending the transaction, which leaves the abort
    // to the caller.
    for (int32_t i = 0; i < n; i++) {
        char data[64] = {};
        std::memcpy(data, &i, sizeof i);
        if (dt_fillnew(10000 + i, data, nullptr, 0) != 0)
            return db_status;
    }
    return dt_trend(nullptr);
}

int count_records(int n)
{
    // The result is the sum over the first n types, or -1 when a lock is refused. The scan of a
    // type stops at the first status other than 0, and the read locks gathered on the way are
    // given back together at the end.
    int total = 0;
    dt_lock_item item = {0, 'r'};
    for (int i = 0; i < n; i++) {
        item.item = 10000 + i;
        if (dt_lock(1, &item, nullptr, 0) != 0)
            return -1;
        for (int s = dt_recfrst(10000 + i, nullptr, 0); s == 0; s = dt_recnext(nullptr, 0))
            total++;
    }
    dt_freeall(nullptr);
    return total;
}

TEST(JournalFilesOfACommit, TwentyAreNamedAndMoreAreRefusedBeforeTheCommitPoint)
{
    // One file more than a commit may name, so that the same database serves for the largest
    // accepted transaction (20 files) and the smallest refused one (21).
    many_files schema(21);
    tarn_test::TempDir dir("journal");
    ASSERT_EQ(crashtest::create_database(dir.path(), "many", &schema.schema, nullptr), "");
    transtest::tx_db db;   // for its task; the database is "many"
    ASSERT_EQ(db.create(), "");
    std::string wdir = dir.path() + "/";
    ASSERT_EQ(dt_dbwdir(wdir.c_str(), &db.task), 0);
    ::setenv("DBUSERID", "many", 1);
    dt_on_opt(DT_OPT_JOURNAL, &db.task);
    ASSERT_EQ(dt_open("many", "s", &db.task), 0);
    ::unsetenv("DBUSERID");
    ASSERT_EQ(one_in_each(20), 0);
    std::string why;
    std::vector<parsed> entries = entries_of(slurp(dir.file("nemba.tjf")), &why);
    ASSERT_EQ(why, "");
    ASSERT_GE(entries.size(), 2u);
    // The commit entry comes last and the files entry just before it; the first two bytes of that
    // entry's body are its count of pairs.
    EXPECT_EQ(entries[entries.size() - 2].type, 3u);
    EXPECT_EQ(u16(entries[entries.size() - 2].body, 0), 20u);
    // The schema has 21 files but the catalogue lists 20: a file gets its name there when a
    // transaction changes it, not when the database is opened.
    EXPECT_EQ(names_of(slurp(dir.file("nemba.tcf"))).size(), 20u);

    std::string journal_before = slurp(dir.file("nemba.tjf"));
    tarn_test::FdCapture err(2);
    EXPECT_EQ(one_in_each(21), DT_E_JOURNAL);
    std::string text = err.finish();
    EXPECT_NE(text.find(ct_test::kqdbm(977)), std::string::npos) << text;
    // Still in the transaction, which aborts; nothing of it committed.
    EXPECT_EQ(dt_trabort(nullptr), 0);
    // One record from each of the 20 types of the first transaction; a 21st or more would mean
    // that part of the refused one stayed.
    EXPECT_EQ(count_records(21), 20);
    // The entries of the first transaction are still at the front, so the loop starts at their old
    // count and looks only at what the refused transaction added, which must end in an abort
    // entry.
    std::vector<parsed> after = entries_of(slurp(dir.file("nemba.tjf")), &why);
    EXPECT_EQ(after.back().type, 5u);
    for (size_t i = entries.size(); i < after.size(); i++)
        EXPECT_NE(after[i].type, 4u) << "a commit entry for the refused transaction";
}

TEST(JournalLargeChange, AnEntryLargerThanTheAppendBufferIsJournalledWhole)
{
    // A database of 512-byte pages first (the buffer is made for them), then one whose record
    // slot alone is larger than that buffer.
    static const dt_schema_file big_files[] = {{"big.dat", 'd', 0, 16384}};
    static const dt_schema_field big_fields[] = {
        {'c', {4000, 0, 0}, 'n', 0, false, false, nullptr, 0}};
    static const dt_schema_record big_records[] = {{0, big_fields, 1, false, false, false}};
    static const dt_schema big = {16384, big_files, 1, big_records, 1, nullptr, 0};
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(crashtest::create_database(db.dir.path(), "big", &big, nullptr), "");
    // The files are copied before anything is journalled, so this directory holds the state that
    // the journal's first entry starts from. Rolling forward onto it later has to redo all the
    // work.
    tarn_test::TempDir start_state("journal");
    for (const char *f : {"tx.dbd", "tx.dat", "tx.key", "big.dbd", "big.dat"})
        spit(start_state.file(f), slurp(db.path(f)));
    ASSERT_EQ(open_shared(&db), 0);
    ASSERT_EQ(commit_items(0), 0);
    // The test's premise: the 4000-byte field alone must not fit the append buffer, or the path
    // for oversized entries would not be taken.
    ASSERT_LT(db_global.tjf_buf_size, 4000);
    ::setenv("DBUSERID", "jay", 1);
    // The second database is added to a task that is already open and becomes database 1, the last
    // argument of the record calls below.
    ASSERT_EQ(dt_iopen("big", &db.task), 0);
    ::unsetenv("DBUSERID");
    std::string text(4000, 'q');
    ASSERT_EQ(dt_trbegin("big", nullptr), 0);
    ASSERT_EQ(dt_reclock(10000, "w", nullptr, 1), 0);
    ASSERT_EQ(dt_fillnew(10000, text.data(), nullptr, 1), 0);
    ASSERT_EQ(dt_trend(nullptr), 0);
    std::string why;
    std::vector<parsed> entries = entries_of(slurp(db.path("nemba.tjf")), &why);
    ASSERT_EQ(why, "");
    // The whole text must be found in the body of one change entry; a record split over several
    // entries would not pass.
    bool whole = false;
    for (const parsed &e : entries)
        whole = whole || (e.type == 2 && e.body.find(text) != std::string::npos);
    EXPECT_TRUE(whole);
    ASSERT_EQ(dt_close(&db.task), 0);

    // Rolled forward onto the starting files, the record is there.
    for (const char *f : {"nemba.tjf", "nemba.tcf"})
        spit(start_state.file(f), slurp(db.path(f)));
    // With a lock table of its own the open below counts as the first shared one of the directory,
    // which is what sets off the roll-forward.
    fresh_table table;
    // This object is wanted for its task; the working directory set below points at the copied
    // files, not at the database it creates.
    transtest::tx_db again;
    ASSERT_EQ(again.create(), "");
    std::string wdir = start_state.path() + "/";
    ASSERT_EQ(dt_dbwdir(wdir.c_str(), &again.task), 0);
    ::setenv("DBUSERID", "kay", 1);
    dt_on_opt(DT_OPT_JOURNAL, &again.task);
    tarn_test::OutputCapture out;
    // Both databases are opened in the same order as before, so "big" is again database 1.
    int status = dt_open("tx;big", "s", &again.task);
    std::string said = out.finish();
    ::unsetenv("DBUSERID");
    ASSERT_EQ(status, 0) << said;
    char got[4000] = {};
    ASSERT_EQ(dt_reclock(10000, "r", nullptr, 1), 0);
    ASSERT_EQ(dt_recfrst(10000, nullptr, 1), 0);
    ASSERT_EQ(dt_recread(got, nullptr, 1), 0);
    EXPECT_EQ(std::string(got, sizeof got), text);
    dt_freeall(nullptr);
}

TEST(JournalOffsets, AnOffsetPastThirtyTwoBitsIsRefused)
{
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(open_shared(&db), 0);
    ASSERT_EQ(dt_trbegin("far", nullptr), 0);
    // The write lock taken inside the transaction gives it its journal id, which the direct calls
    // to tjf_journal_pg below then write under.
    ASSERT_EQ(dt_reclock(crashtest::kItem, "w", nullptr, 0), 0);
    char page[512] = {};
    tarn_test::FdCapture err(2);
    // Page 0x800000 of 512 bytes lies at 4 GiB.
    EXPECT_EQ(tjf_journal_pg(0, page, page + 8, 4, 0x800000, 1), DT_E_JOURNAL);
    // One page lower is the last that fits: 0x7FFFFF x 512 = 0xFFFFFE00, and the change 8 bytes
    // into the page lies at 0xFFFFFE08, still within 32 bits.
    EXPECT_EQ(tjf_journal_pg(0, page, page + 8, 4, 0x7FFFFF, 1), 0);
    // The database has only files 0 and 1, so file 7 fails with another status than an offset that
    // is too large.
    EXPECT_EQ(tjf_journal_pg(7, page, page + 8, 4, 1, 1), DT_E_SYSTEM);
    std::string text = err.finish();
    EXPECT_NE(text.find(ct_test::kqdbm(976)), std::string::npos) << text;
    EXPECT_NE(text.find(ct_test::kqdbm(232)), std::string::npos) << text;
    EXPECT_EQ(dt_trabort(nullptr), 0);
}

TEST(JournalStart, LocksHeldFromBeforeTheTransactionStartItAtItsFirstChange)
{
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(open_shared(&db), 0);
    ASSERT_EQ(dt_reclock(crashtest::kItem, "x", nullptr, 0), 0);
    ASSERT_EQ(dt_trbegin("held", nullptr), 0);
    // No lock was taken since the transaction began, so it has no journal id yet; the id is first
    // seen after the new record below, the transaction's first change.
    EXPECT_EQ(tjf_tid(), 0u);
    int32_t id = 5;
    char data[256] = {};
    std::memcpy(data, &id, 4);
    ASSERT_EQ(dt_fillnew(crashtest::kItem, data, nullptr, 0), 0);
    EXPECT_NE(tjf_tid(), 0u);
    ASSERT_EQ(dt_trend(nullptr), 0);
    // The lock dates from before the transaction, so it is given back by hand once the transaction
    // has ended.
    EXPECT_EQ(dt_recfree(crashtest::kItem, nullptr, 0), 0);
    std::string why;
    std::vector<parsed> entries = entries_of(slurp(db.path("nemba.tjf")), &why);
    ASSERT_EQ(why, "");
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().type, 1u);
    EXPECT_EQ(entries.back().type, 4u);
}

// Counts the calls of a kind on a file, by the file's base name.
struct counter {
    dt_io_kind kind;
    std::string file;
    int seen = 0;
};

std::string base_of_fd(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length. On failure the name is empty and matches no counted file.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    std::string p = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    // A target without a slash is returned whole, since npos + 1 wraps round to 0.
    return p.substr(p.rfind('/') + 1);
}

int count_calls(dt_io_call *call, void *arg)
{
    counter *c = static_cast<counter *>(arg);
    // Calls without a descriptor are passed over before the lookup, and the kind is compared first
    // so that the link is read only for calls that could count.
    if (call->kind == c->kind && call->fd >= 0 && base_of_fd(call->fd) == c->file)
        c->seen++;
    return 0;
}

// The counting hook while the object lives.
struct counting {
    explicit counting(counter *c) { dt_set_io_hook(count_calls, c); }
    // The destructor clears the hook and does not bring back an earlier one, so two of these
    // objects must not overlap.
    ~counting() { dt_set_io_hook(nullptr, nullptr); }
};

TEST(JournalCheckpoint, AnAskedCheckpointSyncsTheCataloguedFilesAndEmptiesTheJournal)
{
    fresh_table table;
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(open_shared(&db), 0);
    // Nothing to do on an empty journal and catalogue: neither file is written.
    std::string tjf = slurp(db.path("nemba.tjf")), tcf = slurp(db.path("nemba.tcf"));
    // This call only asks for a checkpoint; the next lock request carries it out. That is why the
    // counters here and below are hooked in around dt_reclock and not around this call.
    ASSERT_EQ(dt_checkpoint(&db.task), 0);
    counter writes{DT_IO_WRITE, "nemba.tjf"};
    {
        counting hook(&writes);
        ASSERT_EQ(dt_reclock(crashtest::kItem, "r", nullptr, 0), 0);
    }
    dt_freeall(nullptr);
    EXPECT_EQ(writes.seen, 0);
    EXPECT_EQ(slurp(db.path("nemba.tjf")), tjf);
    EXPECT_EQ(slurp(db.path("nemba.tcf")), tcf);

    crashtest::model m;
    for (int t = 0; t < 3; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, 9, t);
        ASSERT_EQ(crashtest::run(ops, t), 0);
        crashtest::apply(&m, ops);
    }
    // 28 is the length of the header alone, so anything above it shows that there are entries for
    // the checkpoint to remove.
    ASSERT_GT(u32(slurp(db.path("nemba.tjf")), 8), 28u);
    ASSERT_EQ(dt_checkpoint(&db.task), 0);
    counter syncs{DT_IO_SYNC, "tx.key"};
    {
        counting hook(&syncs);
        ASSERT_EQ(dt_reclock(crashtest::kItem, "r", nullptr, 0), 0);   // the checkpoint runs here
    }
    EXPECT_GE(syncs.seen, 1);
    std::string now = slurp(db.path("nemba.tjf"));
    // After three transactions the emptied header has length 28, commit end 0, last id 3, base id
    // 3 and commit id 0: the entries are gone but the numbering is kept.
    EXPECT_EQ(header_words(now, 7), (std::vector<uint32_t>{0xC0C01EAF, 2, 28, 0, 3, 3, 0}));
    EXPECT_EQ(header_words(slurp(db.path("nemba.tcf")), 3),
              (std::vector<uint32_t>{0xC0C01EAC, 2, 12}));
    crashtest::model got;
    EXPECT_EQ(crashtest::read_all(&got), "");
    dt_freeall(nullptr);
    EXPECT_TRUE(got == m);
    // The ids go on from the last one.
    ASSERT_EQ(crashtest::run(crashtest::plan(m, 9, 3), 3), 0);
    // Offset 28 is the first entry after the header and begins with its id, so the fourth
    // transaction stands at the front of the emptied journal with id 4.
    EXPECT_EQ(u32(slurp(db.path("nemba.tjf")), 28), 4u);
}

TEST(JournalCheckpoint, AJournalPastItsLimitIsCheckpointedAfterTheNextCommit)
{
    fresh_table table;
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    ASSERT_EQ(open_shared(&db), 0);
    db_global.tjf_limit = 8192;   // below what the API allows, for a short test
    crashtest::model m;
    uint32_t base = 0;
    int t = 0;
    // The base id in the header stays 0 until a checkpoint sets it to the last id, so a value
    // other than 0 ends the loop. The bound of 200 turns a checkpoint that never comes into a
    // failure instead of an endless run.
    for (; t < 200 && base == 0; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, 4, t);
        ASSERT_EQ(crashtest::run(ops, t), 0) << t;
        crashtest::apply(&m, ops);
        std::string tjf = slurp(db.path("nemba.tjf"));
        // The journal may pass its limit before the checkpoint comes, but here by no more than
        // 4096 bytes.
        EXPECT_LE(tjf.size(), 8192u + 4096u) << t;
        base = u32(tjf, 20);
    }
    ASSERT_NE(base, 0u) << "never checkpointed";
    crashtest::model got;
    EXPECT_EQ(crashtest::read_back(&got), "");
    EXPECT_TRUE(got == m);
}

TEST(JournalCreation, FilesWhoseCreationWasCutShortAreMadeAgain)
{
    struct cut {
        const char *name;
        // Two states of an unfinished creation: files with no bytes at all, and files that have
        // their size but no header yet. Neither may be taken for a damaged journal that stops the
        // open.
        std::string tjf, tcf;
    } cuts[] = {{"Empty", "", ""}, {"ZeroBlock", std::string(4096, '\0'), std::string(512, '\0')}};
    for (const cut &c : cuts) {
        fresh_table table;
        transtest::tx_db db;
        ASSERT_EQ(db.create(), "");
        spit(db.path("nemba.tjf"), c.tjf);
        spit(db.path("nemba.tcf"), c.tcf);
        tarn_test::OutputCapture out;
        int status = open_shared(&db);
        std::string text = out.finish();
        ASSERT_EQ(status, 0) << c.name << text;
        EXPECT_EQ(header_words(slurp(db.path("nemba.tjf")), 3),
                  (std::vector<uint32_t>{0xC0C01EAF, 2, 28}))
            << c.name;
        EXPECT_EQ(header_words(slurp(db.path("nemba.tcf")), 3),
                  (std::vector<uint32_t>{0xC0C01EAC, 2, 12}))
            << c.name;
        EXPECT_EQ(commit_items(0), 0) << c.name;
    }
}

// Catalogues and journals planted to make the engine write another file: a name outside the
// directory, an absolute one, a link beside the database's files, the database file itself
// replaced by a link; and journal files that are links.
struct planted {
    const char *name;
    int how;   // 0 "../", 1 absolute, 2 a link in the directory, 3 tx.dat a link
};

class JournalPlanted : public ::testing::TestWithParam<planted> {};

TEST_P(JournalPlanted, ACatalogueNamingAnotherFileIsRefusedAndTheFileUntouched)
{
    const planted &p = GetParam();
    tarn_test::TempDir outside("victim");
    std::string victim = outside.file("victim");
    // The file reaches well past the planted change (8 bytes at offset 100), so a write that got
    // through would alter the content even though the size stayed the same.
    std::string content(2048, 'v');
    ASSERT_TRUE(tarn_test::write_file(victim, content));
    struct stat before;
    ASSERT_EQ(::stat(victim.c_str(), &before), 0);

    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    // The database is opened before the files are planted, so it is the two direct calls below
    // that meet them, not the open.
    ASSERT_EQ(db.open(), 0);
    std::string name;
    if (p.how == 0) {
        // From the database directory up and into the victim's.
        name = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/victim";
    } else if (p.how == 1) {
        name = victim;
    } else if (p.how == 2) {
        name = "tx.link";
        ASSERT_EQ(::symlink(victim.c_str(), db.path("tx.link").c_str()), 0);
    } else {
        name = "tx.dat";
        ASSERT_EQ(::unlink(db.path("tx.dat").c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), db.path("tx.dat").c_str()), 0);
    }
    // Apart from the name in the catalogue the journal is in order: a started and committed
    // transaction whose file 0 is slot 0. Nothing but the check of the name or of the file can
    // stop the change from being applied.
    std::string tjf = journal(start(1) + change(1, 100, 0, "XXXXXXXX") + files(1, {{0, 0}}) +
                              commit(1));
    std::string tcf = catalogue({name});
    spit(db.path("nemba.tjf"), tjf);
    spit(db.path("nemba.tcf"), tcf);
    tarn_test::OutputCapture out;
    // The roll-forward has to come first, since the checkpoint after it empties the journal that
    // it reads.
    EXPECT_EQ(tjf_roll_forward(1), DT_E_JOURNAL);
    // A checkpoint syncs what it may and passes the rest over; then it empties the journal.
    EXPECT_EQ(tjf_chkpoint(), 0);
    std::string text = out.finish();
    // A link in place of tx.dat bears a name that belongs to the database, so it is refused with
    // another message than the three names that do not.
    EXPECT_NE(text.find(ct_test::kqdbm(p.how == 3 ? 240 : 981)), std::string::npos) << text;
    EXPECT_NE(text.find(ct_test::kqdbm(984, 'W')), std::string::npos) << text;
    EXPECT_EQ(tarn_test::read_file(victim), content);
    struct stat after;
    ASSERT_EQ(::stat(victim.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(u32(slurp(db.path("nemba.tjf")), 8), 28u);
}

INSTANTIATE_TEST_SUITE_P(Catalogues, JournalPlanted,
                         ::testing::Values(planted{"UpAndOut", 0}, planted{"Absolute", 1},
                                           planted{"LinkBeside", 2}, planted{"DataFileALink", 3}),
                         [](const ::testing::TestParamInfo<planted> &info) {
                             // The names become part of the test names, where gtest accepts only
                             // letters, digits and underscores.
                             return info.param.name;
                         });

TEST(JournalPlantedFiles, AJournalOrCatalogueThatIsALinkIsNeverFollowed)
{
    // One of the two files is a link in each round while the other does not exist, so each is
    // shown to be refused on its own.
    for (const char *which : {"nemba.tjf", "nemba.tcf"}) {
        tarn_test::TempDir outside("victim");
        std::string victim = outside.file("victim");
        ASSERT_TRUE(tarn_test::write_file(victim, "untouched"));
        fresh_table table;
        transtest::tx_db db;
        ASSERT_EQ(db.create(), "");
        ASSERT_EQ(::symlink(victim.c_str(), db.path(which).c_str()), 0);
        tarn_test::OutputCapture out;
        int status = open_shared(&db);
        std::string text = out.finish();
        EXPECT_EQ(status, DT_E_JOURNAL) << which;
        EXPECT_NE(text.find(ct_test::kqdbm(214)), std::string::npos) << text;
        EXPECT_EQ(tarn_test::read_file(victim), "untouched") << which;
    }
}

}  // namespace
