// The dump tests' helpers: the programs of the build run as child processes (the dumper and the
// sample view generator), the sample view made in a temp tree, a view dumped in a child with a
// lowered switch size, and a dump's files and lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_dump_format.h"
#include "child_run.h"
#include "test_env.h"
#include "view_fixture.h"

namespace skfdb_test {

// The dumper's exit status for a usage error and for every dump it refuses or cannot finish.
inline constexpr int kDumperFailed = 2;

inline std::string dumper_program()
{
    return tarn_test::product_dir() + "/etc/tarn_dumper_1";
}

inline std::string sample_program()
{
    return tarn_test::binary_dir() + "/bin/tarn_sample_view";
}

inline bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The name of file n of a dump in the view directory.
inline std::string dump_file(const std::string &view, unsigned n)
{
    std::string name = view + "/" SKF_DB_DUMP_FILE;
    return n == 0 ? name : name + "." + std::to_string(n);
}

// The files of the dump in the view directory, in their order.
inline std::vector<std::string> dump_files(const std::string &view)
{
    std::vector<std::string> files;
    for (unsigned n = 0; path_exists(dump_file(view, n)); n++)
        files.push_back(read_file(dump_file(view, n)));
    return files;
}

// The sample view made by the generator in tmp (named name there).
inline std::string make_sample(const tarn_test::TempDir &tmp, const std::string &name = "view")
{
    std::string view = tmp.file(name);
    ProgramRun made = run_program(sample_program(), {view});
    EXPECT_EQ(made.status, 0) << made.err;
    return view;
}

inline void remove_dump(const std::string &view)
{
    for (unsigned n = 0; path_exists(dump_file(view, n)); n++)
        unlink(dump_file(view, n).c_str());
}

// Dumps the view in a child with the switch size (0: the normal one) and the stamp 0x5eed
// (over the files of an earlier dump unless fresh).
inline void dump_with_switch_size(const std::string &view, uint64_t size, bool fresh = true)
{
    if (fresh)
        remove_dump(view);
    ChildResult run = run_in_view(view, [size] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        dump_file_info info;
        memset(&info, 0, sizeof info);
        info.stamp = 0x5eed;
        skf_db_dump_set_switch_size(size);
        CHILD_CHECK_EQ(open_dump_file(&info), 0);
        CHILD_CHECK_EQ(skf_db_dump_passes(&info), 0);
        CHILD_CHECK_EQ(info.eof_written, 1);
        CHILD_CHECK_EQ(close_dump_file(&info), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_TRUE(run.exited && run.status == 0) << run.output;
}

// The dump's text with the stamp of its header replaced by "STAMP".
inline std::string without_stamp(const std::string &dump)
{
    size_t end = dump.find('\n');
    size_t blank = dump.rfind(' ', end);
    if (end == std::string::npos || blank == std::string::npos)
        return dump;
    return dump.substr(0, blank + 1) + "STAMP" + dump.substr(end);
}

// The offsets at which lines of the dump text begin: a line begins after a newline with a
// keyword followed by a blank or a newline (a newline inside a string field is not followed by
// a keyword in the dumps of these tests).
inline std::vector<size_t> line_starts(const std::string &text)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        size_t word_end = text.find_first_of(" \n", at);
        if (word_end != std::string::npos &&
            skf_db_dump_kind_of(text.substr(at, word_end - at).c_str()) >= 0)
            starts.push_back(at);
        if (text.find('\n', at) == std::string::npos)
            break;
    }
    return starts;
}

// The golden dump of the sample view, in the source tree.
inline std::string golden_sample_dump_path()
{
    return tarn_test::source_dir() + "/tests/skfdb/data/sample_view.dump";
}

// Makes the sanitizer of the programs started from here on refuse any single allocation above
// 1 GiB, which no dump of the test views needs: room taken from a damaged count or length is
// then a report, not a quiet success. (Without the sanitizer the setting has no effect.)
inline void refuse_huge_allocations()
{
    const char *old = getenv("ASAN_OPTIONS");
    std::string options = old != nullptr && *old != '\0' ? std::string(old) + ":" : std::string();
    setenv("ASAN_OPTIONS", (options + "max_allocation_size_mb=1024").c_str(), 1);
}

// The outcome of a dumper run under a time limit.
struct TimedRun {
    bool ended = false;    // by itself within the limit
    bool exited = false;   // with a status (not by a signal)
    int status = -1;
    std::string err;
};

// Runs the dumper on the view, killed after limit seconds.
inline TimedRun run_dumper_within(const std::string &view, unsigned long limit)
{
    tarn_test::RunningChild dumper(dumper_program(), {view});
    TimedRun outcome;
    outcome.ended = dumper.wait_until_ended((double)limit);
    if (!outcome.ended)
        dumper.signal(SIGKILL);
    tarn_test::ChildRun run = dumper.finish();
    outcome.exited = outcome.ended && run.exited();
    outcome.status = outcome.exited ? run.exit_code() : -1;
    outcome.err = run.err;
    return outcome;
}

}  // namespace skfdb_test
