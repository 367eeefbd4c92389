// The dump file's output buffers, in a child working in a temp directory: lines of many lengths
// (one longer than a buffer, totals on and around the buffer size) reach the file in order and
// whole; a file that stops taking bytes fails a later line or the close with its error; a process
// that exits without the close leaves whole buffers, all but at most the last one handed on.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_dump.h"
#include "dump_fixture.h"

using namespace skfdb_test;

namespace {

const size_t kMiB = (size_t)1 << 20;
const size_t kBuf = SKF_DB_DUMP_BUFFER_SIZE;
const char kHeader[] = "Ver 1 0 5eed\n";

// The lines of a case: lengths drawn from a fixed sequence until the body holds total bytes,
// plus one line of `huge` bytes in the middle when not 0. Each line ends with "\n".
std::vector<std::string> make_lines(size_t total, size_t huge)
{
    std::vector<std::string> lines;
    uint32_t seed = 12345;
    size_t body = 0;
    bool huge_done = huge == 0;
    while (body < total) {
        seed = seed * 1103515245u + 12345u;
        size_t length = 1 + (seed >> 16) % 300;
        if (!huge_done && body >= total / 2) {
            length = huge;
            huge_done = true;
        }
        if (length > total - body)
            length = total - body;
        std::string line(length, 'a' + (char)(lines.size() % 26));
        line.back() = '\n';
        body += length;
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all = kHeader;
    for (const std::string &line : lines)
        all += line;
    return all;
}

// A directory for a child to work in, below the temp directory.
std::string work_dir(tarn_test::TempDir &tmp)
{
    std::string dir = tmp.file("view");
    mkdir(dir.c_str(), 0755);
    return dir;
}

dump_file_info fresh_info()
{
    dump_file_info info;
    memset(&info, 0, sizeof info);
    info.stamp = 0x5eed;
    return info;
}

TEST(DumpOutput, LinesReachTheFileWholeAndInOrder)
{
    struct Case {
        const char *what;
        size_t total, huge;
    };
    const size_t header = sizeof kHeader - 1;
    const Case cases[] = {
        {"a few lines", 500, 0},
        {"one buffer exactly, with the header", kBuf - header, 0},
        {"one byte past a buffer", kBuf - header + 1, 0},
        {"two buffers exactly", 2 * kBuf - header, 0},
        {"many buffers", 5 * kMiB + 77, 0},
        {"a line longer than three buffers", 8 * kBuf, 3 * kBuf + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tarn_test::TempDir tmp("dumpout");
        std::string dir = work_dir(tmp);
        std::vector<std::string> lines = make_lines(c.total, c.huge);
        ChildResult run = run_in_view(dir, [&] {
            dump_file_info info = fresh_info();
            CHILD_CHECK(open_dump_file(&info) == 0);
            for (const std::string &line : lines)
                CHILD_CHECK(skf_db_dump_write_line(&info, line) == 0);
            CHILD_CHECK(info.written == joined(lines).size());
            CHILD_CHECK(close_dump_file(&info) == 0);
            CHILD_CHECK(info.stream == NULL);
            return 0;
        });
        ASSERT_TRUE(run.exited && run.status == 0) << run.output;
        std::string file = read_file(dir + "/" SKF_DB_DUMP_FILE);
        ASSERT_EQ(file.size(), joined(lines).size());
        EXPECT_TRUE(file == joined(lines));
    }
}

TEST(DumpOutput, AFileThatStopsTakingBytesFailsALaterLineOrTheClose)
{
    // The file may not grow past the limit: each case has the writes fail in another buffer.
    const rlim_t limits[] = {6000, kBuf + 4096, 3 * kMiB};
    for (rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        tarn_test::TempDir tmp("dumpout");
        std::string dir = work_dir(tmp);
        std::vector<std::string> lines = make_lines(6 * kMiB, 0);
        ChildResult run = run_in_view(dir, [&] {
            struct rlimit cap = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &cap);
            signal(SIGXFSZ, SIG_IGN);
            dump_file_info info = fresh_info();
            CHILD_CHECK(open_dump_file(&info) == 0);
            tbs_status_t failed = 0;
            for (const std::string &line : lines)
                if ((failed = skf_db_dump_write_line(&info, line)) != 0)
                    break;
            tbs_status_t closed = close_dump_file(&info);
            // Once failed, the file fails again at the close; never a success.
            CHILD_CHECK(closed != 0);
            return failed != 0 ? 3 : 4;
        });
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_TRUE(run.status == 3 || run.status == 4) << run.output;
        EXPECT_NE(run.output.find(strerror(EFBIG)), std::string::npos) << run.output;
        // What reached the file is the start of the dump, no more than the limit.
        std::string file = read_file(dir + "/" SKF_DB_DUMP_FILE);
        EXPECT_LE(file.size(), (size_t)limit);
        EXPECT_TRUE(joined(lines).compare(0, file.size(), file) == 0);
    }
}

TEST(DumpOutput, AnExitWithoutTheCloseLeavesTheBuffersHandedOnWhole)
{
    // Bytes of each case's lines (the header included) and the bytes of the buffers handed on (a
    // full one goes when the next byte comes): the last of them may be dropped at the exit when
    // its write has not begun, those before it are on the file.
    struct Case {
        size_t total, handed;
    };
    const Case cases[] = {{100, 0}, {kBuf, 0}, {kBuf + 1, kBuf}, {3 * kMiB + 11, 3 * kMiB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        size_t total = c.total - (sizeof kHeader - 1);
        tarn_test::TempDir tmp("dumpout");
        std::string dir = work_dir(tmp);
        std::vector<std::string> lines = make_lines(total, 0);
        ChildResult run = run_in_view(dir, [&] {
            dump_file_info info = fresh_info();
            CHILD_CHECK(open_dump_file(&info) == 0);
            for (const std::string &line : lines)
                CHILD_CHECK(skf_db_dump_write_line(&info, line) == 0);
            exit(7);   // no close
            return 0;
        });
        ASSERT_TRUE(run.exited && run.status == 7) << run.output;
        std::string file = read_file(dir + "/" SKF_DB_DUMP_FILE);
        EXPECT_EQ(file.size() % kBuf, 0u) << file.size();
        EXPECT_LE(file.size(), c.handed);
        EXPECT_GE(file.size() + kBuf, c.handed) << file.size();
        EXPECT_TRUE(joined(lines).compare(0, file.size(), file) == 0);
    }
}

}  // namespace
