// The control devices: counted shared opens, the disabling variable, reports once per run of
// failures, wrong handles and kinds, the command block handed to the driver, and traces. Each
// scenario runs in a child process with its own host-data tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "lyfs/lyfs_ioctl.h"
#include "lyfs/lyfs_seam.h"
#include "child_check.h"
#include "child_run.h"
#include "lyfs_driver_stub.h"
#include "test_env.h"

namespace {

using tarn_test::count_of;

// Checks how the control devices are opened, shared, counted and closed, and what a command block
// holds when it reaches the driver. Device files are laid out under host.path(), then a lambda
// given to run() makes the library calls and returns 0 once its checks hold. The handles, open
// counts and failure counts are arrays indexed by kind and belong to the process, so what one
// scenario leaves in them ends with its child. Afterwards the parent searches output() for the
// message below or for trace lines.
const char kMessage0[] = "The LYFS file system is not installed or not loaded";

using LyfsTest = tarn_test::HostdataChildTest;

// Five values are tried, each in a child of its own. "true" and "TRUE " leave the devices usable,
// so the comparison respects case and covers the whole string, trailing blank included.
TEST_F(LyfsTest, DisablingVariableMustBeExactlyTrue)
{
    lyfs_test::make_devices(host.path(), true, true);
    // A null value means the variable is unset, which is a separate case from set but empty.
    struct {
        const char *value;
        bool disabled;
    } cases[] = {{"TRUE", true}, {"true", false}, {"TRUE ", false}, {"", false}, {nullptr, false}};
    for (const auto &c : cases) {
        // The variable is changed inside the child, so no case leaks into the next one or into the
        // parent.
        int rc = run([&] {
            if (c.value != nullptr)
                setenv("QUARROW_NO_LYFS", c.value, 1);
            else
                unsetenv("QUARROW_NO_LYFS");
            // Starting from -1 means that a status of 0 must have been written by the open.
            tbs_status_t status = -1;
            for (int kind = 0; kind < 2; kind++) {
                // The same last argument 0 makes a missing device print its message in
                // FailedOpensAreReportedOncePerRun; here the parent expects no message even when
                // the open is refused.
                lyfs_handle_t *h = lyfs_view_root_open_sil_type(kind, &status, 0);
                CHILD_CHECK_EQ((h == nullptr), c.disabled);
                CHILD_CHECK_STATUS(status, c.disabled ? TBS_ST_NOT_OBJ : 0);
                if (h != nullptr)
                    CHILD_CHECK_EQ(lyfs_view_root_close_type(kind, h), 0);
                // Disabled opens touch no counter.
                CHILD_CHECK_EQ(lyfs_open_fail_count[kind], 0);
            }
            CHILD_CHECK_EQ((lyfs_view_root_open_any(&status, 0) == nullptr), c.disabled);
            return 0;
        });
        EXPECT_EQ(0, rc) << (c.value ? c.value : "(unset)") << "\n" << output();
        EXPECT_EQ(0, count_of(output(), kMessage0)) << output();
    }
}

// The first kind is opened twice and the second once, giving counts of 2 and 1. Closing must bring
// each count down by itself, and the descriptor may go only when its own count reaches 0.
TEST_F(LyfsTest, OpensAreCountedAndShared)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        tbs_status_t status = -1;
        // The open without a kind argument yields DYVWROOT, whose counters sit at index 0.
        lyfs_handle_t *a = lyfs_view_root_open(&status);
        CHILD_CHECK_NE(a, nullptr);
        CHILD_CHECK_EQ(status, 0);
        CHILD_CHECK_EQ(a->kind, DYVWROOT);
        lyfs_handle_t *b = lyfs_view_root_open_type(DYVWROOT, &status);
        CHILD_CHECK_EQ(b, a);
        CHILD_CHECK_EQ(lyfs_open_count[0], 2);
        // The number is kept in a local because the last close sets a->fd to -1, and the probes
        // below still need it.
        int fd = a->fd;
        CHILD_CHECK(fd >= 0);
        // The descriptor must not survive an exec into another program.
        CHILD_CHECK_NE((fcntl(fd, F_GETFD) & FD_CLOEXEC), 0);
        lyfs_handle_t *r = lyfs_view_root_open_type(AUVWROOT, &status);
        CHILD_CHECK_NE(r, nullptr);
        CHILD_CHECK_NE(r, a);
        CHILD_CHECK_EQ(r->kind, AUVWROOT);
        CHILD_CHECK_NE(r->fd, fd);
        // The wrong kind's handle changes nothing.
        CHILD_CHECK_STATUS(lyfs_view_root_close_type(DYVWROOT, r), TBS_ST_EINVAL);
        // The close without a kind argument serves DYVWROOT only, so it refuses r as well.
        CHILD_CHECK_STATUS(lyfs_view_root_close(r), TBS_ST_EINVAL);
        CHILD_CHECK_EQ(lyfs_open_count[0], 2);
        CHILD_CHECK_EQ(lyfs_open_count[1], 1);
        // One close leaves the device open; the second closes it.
        CHILD_CHECK_EQ(lyfs_view_root_close(a), 0);
        CHILD_CHECK_EQ(a->fd, fd);
        CHILD_CHECK_NE(fcntl(fd, F_GETFD), -1);
        CHILD_CHECK_EQ(lyfs_view_root_close_type(DYVWROOT, b), 0);
        // a and b are the same pointer. Reading a->fd after the last close relies on the handle's
        // storage outliving the open.
        CHILD_CHECK_EQ(a->fd, -1);
        CHILD_CHECK_EQ(lyfs_open_count[0], 0);
        // This proves the close only while nothing in between opens a descriptor, which could be
        // given the same number.
        CHILD_CHECK_EQ(fcntl(fd, F_GETFD), -1);
        // A close of the handle's own kind.
        CHILD_CHECK_EQ(lyfs_view_root_close_any(r), 0);
        CHILD_CHECK_EQ(r->fd, -1);
        CHILD_CHECK_STATUS(lyfs_view_root_close_any(nullptr), TBS_ST_EINVAL);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

// Only the second device is missing. Failure counts run 1, 2, 3 with one message, then 4 from the
// quiet open; a success sets the count back to 0, and two more failures give one more message.
TEST_F(LyfsTest, FailedOpensAreReportedOncePerRun)
{
    lyfs_test::make_devices(host.path(), true, false);
    // The path has to match the one make_devices builds for the second device, or the file created
    // below would not be found by the open.
    std::string rspec = host.file("cache/kelmane_rspecdev");
    int rc = run([&rspec] {
        tbs_status_t status = -1;
        for (int i = 0; i < 3; i++) {
            CHILD_CHECK_EQ(lyfs_view_root_open_sil_type(AUVWROOT, &status, 0), nullptr);
            CHILD_CHECK_STATUS(status, TBS_ST_NOT_OBJ);
        }
        CHILD_CHECK_EQ(lyfs_open_fail_count[1], 3);
        CHILD_CHECK_EQ(lyfs_open_count[1], 0);
        // Quiet failures say nothing and still count.
        CHILD_CHECK_EQ(lyfs_view_root_open_no_inherit_type(AUVWROOT, &status), nullptr);
        CHILD_CHECK_EQ(lyfs_open_fail_count[1], 4);
        // The marker lets the parent split the output into the part before the device exists and
        // the part after.
        fprintf(stderr, "-- device appears --\n");
        // A success ends the run; the next failure is reported again.
        FILE *f = fopen(rspec.c_str(), "w");
        CHILD_CHECK_NE(f, nullptr);
        fclose(f);
        lyfs_handle_t *h = lyfs_view_root_open_sil_type(AUVWROOT, &status, 0);
        CHILD_CHECK_NE(h, nullptr);
        CHILD_CHECK_EQ(lyfs_open_fail_count[1], 0);
        CHILD_CHECK_EQ(lyfs_view_root_close_type(AUVWROOT, h), 0);
        // Removing the file after the close starts a second run of failures.
        unlink(rspec.c_str());
        CHILD_CHECK_EQ(lyfs_view_root_open_sil_type(AUVWROOT, &status, 0), nullptr);
        CHILD_CHECK_EQ(lyfs_view_root_open_sil_type(AUVWROOT, &status, 0), nullptr);
        return 0;
    });
    ASSERT_EQ(0, rc) << output();
    std::string text = output();
    size_t split = text.find("-- device appears --");
    ASSERT_NE(std::string::npos, split);
    EXPECT_EQ(1, count_of(text.substr(0, split), kMessage0)) << text;
    EXPECT_EQ(1, count_of(text.substr(split), kMessage0)) << text;
    // The status text is counted over the whole output: one report for each of the two runs of
    // failures.
    EXPECT_EQ(2, count_of(text, ": not a Kelmane object.\n")) << text;
}

// Only the second device exists. The failed try of the first kind is counted but prints nothing,
// because the call as a whole succeeds.
TEST_F(LyfsTest, OpenAnyFallsBackToTheSecondKind)
{
    lyfs_test::make_devices(host.path(), false, true);
    int rc = run([] {
        tbs_status_t status = -1;
        lyfs_handle_t *h = lyfs_view_root_open_any(&status, 0);
        CHILD_CHECK_NE(h, nullptr);
        CHILD_CHECK_EQ(status, 0);
        CHILD_CHECK_EQ(h->kind, AUVWROOT);
        CHILD_CHECK_EQ(lyfs_open_fail_count[0], 1);
        CHILD_CHECK_EQ(lyfs_view_root_close_any(h), 0);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
    EXPECT_EQ(0, count_of(output(), kMessage0));
    // Neither kind: reported once.
    tarn_test::remove_tree(host.file("cache"));
    // A new child starts with failure counts of 0, so the failure in the first child cannot
    // suppress this message. Two calls with both kinds missing must still print it just once.
    rc = run([] {
        tbs_status_t status = -1;
        CHILD_CHECK_EQ(lyfs_view_root_open_any(&status, 0), nullptr);
        CHILD_CHECK_STATUS(status, TBS_ST_NOT_OBJ);
        CHILD_CHECK_EQ(lyfs_view_root_open_any(&status, 0), nullptr);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
    EXPECT_EQ(1, count_of(output(), kMessage0)) << output();
}

// The kinds tried are the first value past the two, a negative one and a large one. Used as an
// index, each would fall outside the arrays.
TEST_F(LyfsTest, KindsOutsideTheTwoAreRefused)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        tbs_status_t status = -1;
        const int kinds[] = {2, -1, 100};
        for (int kind : kinds) {
            CHILD_CHECK_EQ(lyfs_view_root_open_type(kind, &status), nullptr);
            CHILD_CHECK_STATUS(status, TBS_ST_NOT_OBJ);
            CHILD_CHECK_EQ(lyfs_view_root_open_sil_type(kind, &status, 0), nullptr);
            // A real handle address is passed, so a null handle cannot be the reason for the
            // refusal.
            CHILD_CHECK_STATUS(lyfs_view_root_close_type(kind, &lyfs_handle[0]), TBS_ST_EINVAL);
        }
        // The refusals must leave no trace in the counters or handles of the two real kinds.
        for (int k = 0; k < 2; k++)
            CHILD_CHECK(lyfs_open_count[k] == 0 && lyfs_open_fail_count[k] == 0 &&
                        lyfs_handle[k].fd == -1);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

// The stub copies each block into script.last on entry, before it writes the status. What is
// checked there is therefore what the library sent, not what the driver answered.
TEST_F(LyfsTest, CommandBlockReachesTheDriver)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        tbs_status_t status = -1;
        lyfs_handle_t *h = lyfs_view_root_open(&status);
        CHILD_CHECK_NE(h, nullptr);
        char path[] = "/v/x";
        lyfs_pname_t pname = {{(uint64_t)(uintptr_t)path, 1, 0, 0, 0, 0}};
        char arg[40];
        int error = -1;
        // The send succeeds while the driver reports a status: error must become 0, and the status
        // must arrive both as the return value and in status.
        lyfs_test::script.status_word = TBS_ST_VOB_UNKNOWN;
        int32_t word = lyfs_cmd(h, &error, &status, 7, nullptr, &pname, arg, sizeof arg);
        // This is a reference, so it shows the most recent send; these checks have to come before
        // the next command.
        const lyfs_mcb_t &b = lyfs_test::script.last;
        CHILD_CHECK_STATUS(word, TBS_ST_VOB_UNKNOWN);
        CHILD_CHECK_STATUS(status, TBS_ST_VOB_UNKNOWN);
        CHILD_CHECK_EQ(error, 0);
        CHILD_CHECK_EQ(lyfs_test::script.last_request, 0xC0584D65UL);
        CHILD_CHECK_EQ(lyfs_test::script.fds[0], h->fd);
        CHILD_CHECK_EQ(b.cmd, 7);
        CHILD_CHECK_EQ(b.info, 0);
        CHILD_CHECK_EQ(b.arg_size, sizeof arg);
        CHILD_CHECK_EQ(b.arg_addr, (uint64_t)(uintptr_t)arg);
        // The block carries the caller's name words by value, and the first of them is the address
        // of path.
        CHILD_CHECK_EQ(b.pname.words[0], (uint64_t)(uintptr_t)path);
        CHILD_CHECK_EQ(b.pname.words[1], 1);
        // A failing send gives the system error number.
        lyfs_test::script.fail_errno = ENOTTY;
        // With no name given, the words must go out as zeros and not as leftovers from the call
        // before.
        lyfs_cmd(h, &error, &status, 20, nullptr, nullptr, nullptr, 0);
        CHILD_CHECK_EQ(error, ENOTTY);
        CHILD_CHECK_EQ(lyfs_test::script.last.pname.words[0], 0);
        CHILD_CHECK_EQ(lyfs_test::script.last.pname.words[1], 0);
        // The caller's own block; the status word stays in it.
        lyfs_test::script.fail_errno = 0;
        lyfs_test::script.status_word = 5;
        lyfs_mcb_t mcb;
        // The whole block is cleared because the stub reads its fields; an arg_addr left undefined
        // could be taken for a buffer.
        memset(&mcb, 0, sizeof mcb);
        mcb.cmd = 63;
        // The status 5 shows up in mcb itself, so the driver worked on the caller's block and not
        // on a private copy.
        lyfs_mcb_cmd(h, &mcb, &error);
        CHILD_CHECK_EQ(error, 0);
        CHILD_CHECK_EQ(mcb.status, 5);
        CHILD_CHECK_EQ(lyfs_test::script.last.cmd, 63);
        // Without the stand-in, the plain file refuses the request.
        lyfs_set_ioctl_proc(nullptr);
        // error was 0 after the previous command, so ENOTTY here comes from this one.
        lyfs_cmd(h, &error, &status, 1, nullptr, nullptr, nullptr, 0);
        CHILD_CHECK_EQ(error, ENOTTY);
        CHILD_CHECK_EQ(lyfs_view_root_close(h), 0);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

// Thread body: 200 rounds alternate between the kinds, 100 each. While this thread holds an open,
// the count is at least 1, so closes in other threads must not take the descriptor away. Failures
// are added to the caller's int.
void *open_close_many(void *failures)
{
    for (int i = 0; i < 200; i++) {
        tbs_status_t status = -1;
        int kind = i % 2;
        lyfs_handle_t *h = lyfs_view_root_open_type(kind, &status);
        if (h == nullptr || h->fd < 0 || lyfs_view_root_close_type(kind, h) != 0)
            ++*(int *)failures;
    }
    return nullptr;
}

// Four threads make 800 opens and 800 closes, 400 of each per kind. A lost count update would
// leave a count other than 0 or a descriptor still open at the end.
TEST_F(LyfsTest, ThreadsShareTheDevices)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        pthread_t threads[4];
        // Each thread writes its own element and the parent reads after the joins, so no lock is
        // needed.
        int failures[4] = {0, 0, 0, 0};
        for (int t = 0; t < 4; t++)
            CHILD_CHECK_EQ(pthread_create(&threads[t], nullptr, open_close_many, &failures[t]), 0);
        for (int t = 0; t < 4; t++)
            CHILD_CHECK_EQ(pthread_join(threads[t], nullptr), 0);
        for (int t = 0; t < 4; t++)
            CHILD_CHECK_EQ(failures[t], 0);
        for (int k = 0; k < 2; k++)
            CHILD_CHECK(lyfs_open_count[k] == 0 && lyfs_handle[k].fd == -1);
        return 0;
    });
    EXPECT_EQ(0, rc) << output();
}

TEST(LyfsNames, CommandNames)
{
    // The ends of the range matter most: 65 is known but has an empty name, while 0, 66 and the
    // largest 64-bit value are invalid.
    struct {
        uint64_t cmd;
        const char *name;
    } cases[] = {{1, "GET_VIEWINFO"},  {11, "GET_VIEWTAG_DIR"}, {20, "GET_VXSUFFIX"},
                 {55, "(RETIRED)"},    {60, "COMPUTE_CACHE_DEFAULTS(WIN32_ONLY)"},
                 {63, "DISABLE_PVIEW_STATS"}, {64, "LPC_MESSAGE"}, {65, ""},
                 {0, "(invalid)"},     {66, "(invalid)"},  {~0ULL, "(invalid)"}};
    for (const auto &c : cases)
        EXPECT_STREQ(c.name, lyfs_cmd_name(c.cmd)) << c.cmd;
}

// The search strings contain whole line ends with the line break, and the count of 1 also shows
// that an entry point does not trace itself twice.
TEST_F(LyfsTest, TracesNameEntryPointsAndCommands)
{
    lyfs_test::make_devices(host.path(), true, true);
    int rc = run([] {
        // The trace settings go in before the first library call, so that the open is traced too.
        setenv("TRACE_VERBOSITY", "3", 1);
        setenv("TRACE_SUBSYS", "lyfs", 1);
        lyfs_set_ioctl_proc(lyfs_test::stub_ioctl);
        tbs_status_t status = -1;
        lyfs_handle_t *h = lyfs_view_root_open(&status);
        CHILD_CHECK_NE(h, nullptr);
        int error = 0;
        char path[] = "/v/x";
        lyfs_pname_t pname = {{(uint64_t)(uintptr_t)path, 1, 0, 0, 0, 0}};
        lyfs_cmd(h, &error, &status, 63, nullptr, &pname, nullptr, 0);
        lyfs_mcb_t mcb;
        // The cleared block has no name address, which is why its trace line must show
        // pname=(null).
        memset(&mcb, 0, sizeof mcb);
        mcb.cmd = 64;
        lyfs_mcb_cmd(h, &mcb, &error);
        // 99 is no known command, yet its trace must still give the number beside "(invalid)".
        lyfs_cmd(h, &error, &status, 99, nullptr, nullptr, nullptr, 0);
        lyfs_view_root_close(h);
        return 0;
    });
    ASSERT_EQ(0, rc) << output();
    std::string text = output();
    EXPECT_EQ(1, count_of(text, "lyfs_view_root_open called\n")) << text;
    EXPECT_EQ(1, count_of(text, "lyfs_view_root_close called\n")) << text;
    EXPECT_EQ(1, count_of(text, "lyfs_cmd called; cmd=DISABLE_PVIEW_STATS (63), pname=/v/x\n"))
        << text;
    EXPECT_EQ(1, count_of(text, "lyfs_mcb_cmd called; cmd=LPC_MESSAGE (64), pname=(null)\n"))
        << text;
    EXPECT_EQ(1, count_of(text, "lyfs_cmd called; cmd=(invalid) (99), pname=(null)\n")) << text;
}

}  // namespace
