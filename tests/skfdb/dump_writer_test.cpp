// The dump writer over real view databases: the switch to continuation files with a lowered
// switch size (headers, no split line, the same lines as one file, "Eof" last), and the
// dumper's exit status for a view without a view record, a damaged record left out and a dump
// file that cannot be written.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include "ct/record.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_vob.h"
#include "dump_fixture.h"

using namespace skfdb_test;

namespace {

// The sample view made by the generator in tmp.
std::string make_sample(const tarn_test::TempDir &tmp)
{
    std::string view = tmp.file("view");
    ProgramRun made = run_program(sample_program(), {view});
    EXPECT_EQ(made.status, 0) << made.err;
    return view;
}

void remove_dump(const std::string &view)
{
    for (unsigned n = 0; path_exists(dump_file(view, n)); n++)
        unlink(dump_file(view, n).c_str());
}

// Dumps the view in a child with the switch size (0: the normal one) and the stamp 0x5eed.
void dump_with_switch_size(const std::string &view, uint64_t size)
{
    remove_dump(view);
    ChildResult run = run_in_view(view, [size] {
        CHILD_CHECK(skf_db_state_file_open() == 0);
        CHILD_CHECK(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) == 0);
        dump_file_info info;
        memset(&info, 0, sizeof info);
        info.stamp = 0x5eed;
        skf_db_dump_set_switch_size(size);
        CHILD_CHECK(open_dump_file(&info) == 0);
        CHILD_CHECK(skf_db_dump_passes(&info) == 0);
        CHILD_CHECK(info.eof_written == 1);
        CHILD_CHECK(close_dump_file(&info) == 0);
        CHILD_CHECK(skf_db_close_db() == 0);
        return 0;
    });
    ASSERT_TRUE(run.exited && run.status == 0) << run.output;
}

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

// A view directory whose database holds one VOB and no view record.
std::string make_view_without_view_record(const ViewDir &dir)
{
    ChildResult made = run_in_view(dir.path(), [] {
        CHILD_CHECK(skf_db_state_file_open() == 0);
        CHILD_CHECK(open_fresh() == 0);
        CHILD_CHECK(skf_db_trans_start(1) == 0);
        tbs_uuid_t uuid = {7, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
        tbs_dbid_t dbid = 0;
        CHILD_CHECK(skf_db_vob_create(&uuid, "h:/lonely", &dbid) == 0);
        CHILD_CHECK(skf_db_trans_end(1) == 0);
        CHILD_CHECK(skf_db_close_db() == 0);
        return 0;
    });
    EXPECT_TRUE(made.exited && made.status == 0) << made.output;
    return dir.path();
}

TEST(DumpWriter, NoViewRecordDumpsToEofAndFails)
{
    ViewDir dir("i\n", "1\n", Dict::View);
    std::string view = make_view_without_view_record(dir);
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, 2) << run.err;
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
    if (!path_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    tarn_test::TempDir tmp("dump");
    std::string view = make_sample(tmp);
    ASSERT_EQ(symlink("/dev/full", dump_file(view, 0).c_str()), 0);
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("\"" SKF_DB_DUMP_FILE "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Unable to"), std::string::npos) << run.err;
}

// Damages the first inode record: an owner identifier length above what an identifier holds.
void damage_first_inode(const std::string &view)
{
    ChildResult damaged = run_in_view(view, [] {
        CHILD_CHECK(skf_db_state_file_open() == 0);
        CHILD_CHECK(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) == 0);
        CHILD_CHECK(skf_db_trans_start(1) == 0);
        CHILD_CHECK(dt_recfrst(DB_INODE, &view_db_task, DT_DB_DEFAULT) == 0);
        uint16_t length = 40;
        CHILD_CHECK(dt_crwrite(INODE_FSTAT_USID_LEN, &length, &view_db_task, DT_DB_DEFAULT) == 0);
        CHILD_CHECK(skf_db_trans_end(1) == 0);
        CHILD_CHECK(skf_db_close_db() == 0);
        return 0;
    });
    ASSERT_TRUE(damaged.exited && damaged.status == 0) << damaged.output;
}

TEST(DumpWriter, ADamagedRecordIsToldAndLeftOutWithStatusZero)
{
    tarn_test::TempDir tmp("dump");
    std::string view = make_sample(tmp);
    ProgramRun clean = run_program(dumper_program(), {view});
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::string before = read_file(dump_file(view, 0));
    size_t first = before.find("\nInode ") + 1;
    ASSERT_NE(first, 0u) << before;
    damage_first_inode(view);
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("identifier length 40"), std::string::npos) << run.err;
    // Exactly the damaged inode's line is gone.
    size_t end = before.find('\n', first) + 1;
    std::string expected = before.substr(0, first) + before.substr(end);
    EXPECT_EQ(without_stamp(read_file(dump_file(view, 0))), without_stamp(expected));
}

}  // namespace
