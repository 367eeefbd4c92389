// A termination signal during a long pass: the pass runs in a read transaction, which holds
// raises off, yet the dumper ends with status 4 at the next record it looks at instead of
// finishing the pass first.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vob.h"
#include "dump_fixture.h"

using namespace skfdb_test;

namespace {

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits, up to five seconds, until the process is stopped: a stop signal takes effect only when
// the process next leaves the kernel, so it may still write once after the signal is sent.
bool stopped(pid_t pid)
{
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    for (int poll = 0; poll < 50000; poll++) {
        std::string line = read_file(stat_path);
        std::string::size_type end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() &&
            (line[end + 2] == 'T' || line[end + 2] == 't'))
            return true;
        usleep(100);
    }
    return false;
}

TEST(DumpSignal, TerminationInsideALongPassEndsTheDumpAtTheNextRecord)
{
    // About 12 MB of "Inode" lines in one pass.
    const int inodes = 6000;
    const std::string text(2000, 't');
    ViewDir view(by_start_up);
    ChildResult made = run_in_view(view.path(), [&] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(open_view(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        tbs_uuid_t uuid = {0x516e, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
        CHILD_CHECK_EQ(skf_db_create_vns_view(&uuid, 1), 0);
        tbs_dbid_t vob = 0;
        CHILD_CHECK_EQ(skf_db_vob_create(&uuid, "h:/signal", &vob), 0);
        tbs_fstat_db_t fs;
        memset(&fs, 0, sizeof fs);
        fs.type = TBS_FTYPE_SYMLINK;
        for (int n = 0; n < inodes; n++) {
            tbs_oid_t oid = {};
            oid.time_low = 0x5000000u + (uint32_t)n;
            tbs_dbid_t inode = 0;
            CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &fs, 7, &inode, nullptr), 0);
            CHILD_CHECK_EQ(skf_db_inode_write_text(inode, text.c_str()), 0);
        }
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;

    const std::string dump = dump_file(view.path(), 0);
    const off_t whole = (off_t)inodes * (off_t)text.size();
    tarn_test::RunningChild dumper(dumper_program(), {view.path()});
    // Caught inside the inode pass: past its first lines, well before its end. The file grows
    // a whole output buffer (1 MiB) at a time, so the window spans several of those steps: a
    // poller kept off the processor for one step still finds the next.
    const off_t window_end = 4 << 20;
    off_t at_stop = -1;
    for (int poll = 0; poll < 200000 && at_stop < 0; poll++) {
        off_t size = size_of(dump);
        if (size > 256 * 1024 && size < window_end && dumper.signal(SIGSTOP) &&
            stopped(dumper.pid()))
            at_stop = size_of(dump);
        else if (size >= window_end || dumper.ended())
            break;
        else
            usleep(50);
    }
    ASSERT_GE(at_stop, 0) << "the dumper was not caught inside its inode pass";
    ASSERT_TRUE(dumper.signal(SIGTERM));
    ASSERT_TRUE(dumper.signal(SIGCONT));
    tarn_test::ChildRun run = dumper.finish();
    EXPECT_TRUE(tarn_test::exited_with(run, 4));
    // What was written after the signal is what the stream held (at most its 1 MiB buffer)
    // and the records read until the signal thread noted the signal, which a busy machine may
    // run some milliseconds late: at most 4 MiB more, far short of the rest of the pass.
    std::string written = read_file(dump);
    EXPECT_LT((off_t)written.size(), at_stop + (1 << 20) + (4 << 20));
    EXPECT_LT((off_t)written.size(), whole);
    EXPECT_EQ(written.find("\nEof\n"), std::string::npos);
}

}  // namespace
