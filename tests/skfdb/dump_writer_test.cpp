// The dump writer over real view databases: the switch to continuation files with a lowered
// switch size (headers, no split line, the same lines as one file, "Eof" last), and the
// dumper's exit status for a view without a view record, a damaged record left out and a dump
// file that cannot be written.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "ct/record.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_vob.h"
#include "dump_fixture.h"
#include "dump_reader.h"

using namespace skfdb_test;

namespace {

TEST(DumpWriter, ContinuationFilesHoldTheSameLinesUnsplitWithTheirHeaders)
{
    tarn_test::TempDir tmp("dump");
    std::string view = make_sample(tmp);
    dump_with_switch_size(view, 0);
    std::vector<std::string> whole = dump_files(view);
    ASSERT_EQ(whole.size(), 1u);
    const std::string header0 = "Ver 1 0 5eed\n";
    ASSERT_EQ(whole[0].compare(0, header0.size(), header0), 0) << whole[0];
    const std::string body = whole[0].substr(header0.size());
    ASSERT_GE(body.size(), 4u);
    ASSERT_EQ(body.substr(body.size() - 4), "Eof\n");
    std::vector<size_t> starts = line_starts(body);
    ASSERT_GT(starts.size(), 10u);

    for (uint64_t limit : {1ull, 200ull, 700ull, 3000ull}) {
        SCOPED_TRACE(limit);
        dump_with_switch_size(view, limit);
        std::vector<std::string> files = dump_files(view);
        ASSERT_GT(files.size(), 1u);
        std::string joined;
        for (size_t n = 0; n < files.size(); n++) {
            const std::string &file = files[n];
            std::string header = "Ver 1 " + std::to_string(n) + " 5eed\n";
            ASSERT_EQ(file.compare(0, header.size(), header), 0) << n << ": " << file;
            std::string part = file.substr(header.size());
            size_t begin = joined.size();
            joined += part;
            size_t end = joined.size();
            // The file ends at a line boundary of the whole dump.
            ASSERT_TRUE(end == body.size() ||
                        std::binary_search(starts.begin(), starts.end(), end))
                << "file " << n << " splits a line";
            if (n + 1 < files.size()) {
                // Past the switch size, but not before its last line.
                size_t last = *(std::upper_bound(starts.begin(), starts.end(), end - 1) - 1);
                ASSERT_GE(last, begin);
                EXPECT_GT(file.size(), limit) << n;
                EXPECT_LE(header.size() + (last - begin), limit > header.size() ? limit : header.size())
                    << n;
                EXPECT_EQ(part.find("\nEof\n"), std::string::npos) << n;
            }
        }
        EXPECT_EQ(joined, body);
    }
}

TEST(DumpWriter, AShorterDumpLeavesNoContinuationOfAnEarlierOne)
{
    tarn_test::TempDir tmp("dump");
    std::string view = make_sample(tmp);
    dump_with_switch_size(view, 200);
    size_t longest = dump_files(view).size();
    ASSERT_GT(longest, 3u);
    // Names beside the series that are not files of it stay.
    const std::vector<std::string> others = {SKF_DB_DUMP_FILE ".01", SKF_DB_DUMP_FILE ".x",
                                             SKF_DB_DUMP_FILE ".1.1", SKF_DB_DUMP_FILE "_1"};
    for (const std::string &name : others)
        write_file(view + "/" + name, "other\n");
    // A gap in the old series: the files after it go too.
    write_file(dump_file(view, (unsigned)longest + 2), "Ver 1 9 0\n");

    dump_with_switch_size(view, 3000, false);
    std::vector<std::string> shorter = dump_files(view);
    ASSERT_GT(shorter.size(), 1u);
    ASSERT_LT(shorter.size(), longest);
    for (unsigned n = (unsigned)shorter.size(); n <= longest + 2; n++)
        EXPECT_FALSE(path_exists(dump_file(view, n))) << n;
    std::vector<DumpLine> lines;
    std::string error;
    EXPECT_TRUE(read_dump(shorter, &lines, &error)) << error;

    // The dumper itself, in one file.
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dump_files(view).size(), 1u);
    EXPECT_FALSE(path_exists(dump_file(view, 1)));
    for (const std::string &name : others)
        EXPECT_EQ(read_file(view + "/" + name), "other\n") << name;
}

// A view directory whose database holds one VOB and no view record.
std::string make_view_without_view_record(const ViewDir &dir)
{
    ChildResult made = run_in_view(dir.path(), [] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(open_view(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        tbs_uuid_t uuid = {7, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
        tbs_dbid_t dbid = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&uuid, "h:/lonely", &dbid), 0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    EXPECT_TRUE(made.exited && made.status == 0) << made.output;
    return dir.path();
}

TEST(DumpWriter, NoViewRecordDumpsToEofAndFails)
{
    ViewDir dir(by_start_up);
    std::string view = make_view_without_view_record(dir);
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, kDumperFailed) << run.err;
    EXPECT_NE(run.err.find("no view record"), std::string::npos) << run.err;
    std::string dump = read_file(dump_file(view, 0));
    EXPECT_NE(dump.find("\nVob 00000007.00000000.0000.00:00:00:00:00:00 9:h:/lonely 0 0\n"),
              std::string::npos)
        << dump;
    ASSERT_GE(dump.size(), 5u);
    EXPECT_EQ(dump.substr(dump.size() - 5), "\nEof\n");
    EXPECT_EQ(dir.state(), "i\n");
}

TEST(DumpWriter, ADumpFileThatCannotBeWrittenFails)
{
    tarn_test::TempDir tmp("dump");
    std::string view = make_sample(tmp);
    // No file may grow past 6000 bytes: the engine's files stay below it, the dump (about
    // 8 kB) does not, and its writes fail with EFBIG.
    ProgramRun run = run_program(dumper_program(), {view}, "/", [] {
        struct rlimit limit = {6000, 6000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(run.status, kDumperFailed) << run.err;
    EXPECT_NE(run.err.find("\"" SKF_DB_DUMP_FILE "\""), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.find("Unable to write file") != std::string::npos ||
                run.err.find("Unable to close file") != std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(strerror(EFBIG)), std::string::npos) << run.err;
}

// Damages, in the view's database, the first record of type record that select accepts: its
// field (of width bytes) gets value.
template <typename T>
void damage(const std::string &view, int record, bool (*select)(const T &), int64_t field,
            uint32_t value, size_t width)
{
    ChildResult damaged = run_in_view(view, [&] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        int rc = dt_recfrst(record, &view_db_task, DT_DB_DEFAULT);
        for (; rc == 0; rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
            T rec;
            CHILD_CHECK_EQ(dt_recread(&rec, &view_db_task, DT_DB_DEFAULT), 0);
            if (select(rec))
                break;
        }
        CHILD_CHECK_EQ(rc, 0);
        uint16_t narrow = (uint16_t)value;
        CHILD_CHECK_EQ(dt_crwrite(field, width == 2 ? (const void *)&narrow : (const void *)&value,
                                  &view_db_task, DT_DB_DEFAULT),
                       0);
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_TRUE(damaged.exited && damaged.status == 0) << damaged.output;
}

bool any_inode(const db_inode &)
{
    return true;
}

bool readme_name(const db_dir_ent &rec)
{
    return rec.dir_ent_name_len == 6 && memcmp(rec.dir_ent_name, "README", 6) == 0;
}

bool readme_version(const vns_db_dir_ver_ent &rec)
{
    return rec.dir_ver_ent_name_len == 6 && memcmp(rec.dir_ver_ent_name, "README", 6) == 0;
}

struct DamageCase {
    const char *what;
    std::function<void(const std::string &)> damage;
    const char *line;      // a text of the one line that goes
    const char *message;   // a text of the message that tells why
};

TEST(DumpWriter, ADamagedRecordIsToldAndLeftOutWithStatusZero)
{
    const std::vector<DamageCase> cases = {
        {"owner identifier longer than an identifier",
         [](const std::string &view) {
             damage(view, DB_INODE, any_inode, INODE_FSTAT_USID_LEN, 40, 2);
         },
         "\nInode ", "identifier length 40"},
        {"directory entry name longer than a name",
         [](const std::string &view) {
             damage(view, DB_DIR_ENT, readme_name, DIR_ENT_NAME_LEN, 300, 2);
         },
         " 6:README 5a07", "name length 300"},
        {"namespace entry of an unknown kind",
         [](const std::string &view) {
             damage(view, DIR_VER_ENT, readme_version, DIR_VER_ENT_MTYPE, 9, 4);
         },
         "  6:README\n", "unknown kind"},
    };
    tarn_test::TempDir tmp("dump");
    std::string sample = make_sample(tmp);
    ProgramRun clean = run_program(dumper_program(), {sample});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string before = read_file(dump_file(sample, 0));
    for (size_t n = 0; n < cases.size(); n++) {
        const DamageCase &c = cases[n];
        SCOPED_TRACE(c.what);
        std::string view = make_sample(tmp, "view" + std::to_string(n));
        c.damage(view);
        ProgramRun run = run_program(dumper_program(), {view});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly the damaged record's line is gone.
        size_t at = before.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        size_t first = before.rfind('\n', at + (c.line[0] == '\n' ? 1 : 0) - 1) + 1;
        size_t end = before.find('\n', at + strlen(c.line) - 1) + 1;
        std::string expected = before.substr(0, first) + before.substr(end);
        EXPECT_EQ(without_stamp(read_file(dump_file(view, 0))), without_stamp(expected));
    }
}

}  // namespace
