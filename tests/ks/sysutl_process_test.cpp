// Process-wide state of the system-utility unit: the umask (fresh process, scoped temporary
// umask, one-time initialisation), the open-file limit, descriptor closing, the user's shell;
// each scenario that changes what a process keeps runs in a child of its own.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "ks/kvthread.h"
#include "ks/sysutl.h"
#include "child_run.h"

namespace {

// The process umask as the kernel reports it, read without changing it.
int kernel_umask(void)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return (int)strtol(line.c_str() + 6, nullptr, 8);
    // No mask is negative, so -1 can only mean that the line was not found; callers test for it
    // and skip.
    return -1;
}

TEST(SysutlUmask, FreshProcessHasNoValueBeforeTheSnapshot)
{
    // The strings own writable storage for argv, whose elements are non-const, and must outlive
    // the call below.
    std::string words[] = {SYSUTL_PROBE_PATH, "umask-fresh"};
    char *argv[] = {words[0].data(), words[1].data(), nullptr};
    // A start value other than 0, so that the check for 0 below proves the call stored its result.
    int error = -7;
    EXPECT_EQ(sysutl_invokev_redirect(argv[0], argv, &error), 0);
    EXPECT_EQ(error, 0);
}

// Changes the umask of the test process itself, so each set that succeeds here is paired with a
// restore and the kernel's value is compared with the original at the end.
TEST(SysutlUmask, ScopedTemporaryUmask)
{
    if (kernel_umask() < 0)
        GTEST_SKIP() << "no Umask line in /proc/self/status";
    sysutl_umask_init();
    uint32_t believed = 0;
    ASSERT_EQ(sysutl_get_umask(&believed), 0);
    int original = kernel_umask();
    ASSERT_EQ((int)believed, original);

    ASSERT_EQ(sysutl_set_umask(077), 0);
    EXPECT_EQ(kernel_umask(), 077);
    uint32_t during = 0;
    EXPECT_EQ(sysutl_get_umask(&during), 0);  // the holder itself reads it
    EXPECT_EQ(during, 077u);
    // A second set by the same thread fails and leaves the first in force.
    EXPECT_EQ(sysutl_set_umask(0), 1);
    EXPECT_EQ(kernel_umask(), 077);

    // Another thread's umask calls wait for the restore.
    std::atomic<int> seen{-1};
    // Started while this thread holds the temporary umask, so its read has to block; a read that
    // did not wait would replace the -1 in seen.
    std::thread other([&] {
        uint32_t value = 0;
        sysutl_get_umask(&value);
        seen = (int)value;
    });
    // Gives the other thread time to reach its call. If it starts late, the next check still
    // passes but shows less; it cannot fail because of a slow machine.
    usleep(50000);
    EXPECT_EQ(seen.load(), -1);
    // Must come before the join: the other thread waits for this restore, so joining first would
    // never return.
    sysutl_restore_umask();
    other.join();
    EXPECT_EQ(seen.load(), original);
    EXPECT_EQ(kernel_umask(), original);

    // After the restore a new temporary umask can be set again.
    ASSERT_EQ(sysutl_set_umask(027), 0);
    sysutl_restore_umask();
    EXPECT_EQ(kernel_umask(), original);
}

TEST(SysutlUmask, RestoreWithoutSetIsFatal)
{
    // This style runs the binary again for the dying statement instead of only forking, so that
    // process has not been through the other tests' umask calls.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sysutl_restore_umask(), "something_saved");
}

TEST(SysutlUmask, InitialisedOnceOrWithTheCurrentMaskAdded)
{
    if (kernel_umask() < 0)
        GTEST_SKIP() << "no Umask line in /proc/self/status";
    struct row {
        int add_current;
        uint32_t mask;
        int expected;
    };
    // Each child starts with mask 020. Adding the current mask gives 020 | 002 = 022; without
    // adding, the given mask replaces it, so 002 and 077 come out unchanged.
    const row rows[] = {{1, 002, 022}, {0, 002, 002}, {0, 077, 077}};
    for (const row &r : rows) {
        // Initialisation takes effect once in a process, so each row needs a child of its own. The
        // child's exit status, 1 to 4, tells which check failed.
        tarn_test::ChildRun run = tarn_test::run_in_child([&] {
            // Has to precede the init call, which takes note of the mask in force.
            umask(020);
            sysutl_umask_init();
            if (sysutl_initialize_umask(r.add_current, r.mask) != 0)
                return 1;
            uint32_t value = 0;
            if (sysutl_get_umask(&value) != 0 || (int)value != r.expected)
                return 2;
            if (kernel_umask() != r.expected)
                return 3;
            // A second initialisation answers 1 and changes nothing, even when it asks for mask 0.
            if (sysutl_initialize_umask(0, 0) != 1 || kernel_umask() != r.expected)
                return 4;
            return 0;
        });
        EXPECT_TRUE(run.exited(0))
            << run.ending() << ": add " << r.add_current << " mask " << r.mask;
    }
}

TEST(SysutlLimits, OpenFileLimitIsSetWithinTheHardLimit)
{
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    struct row {
        rlim_t soft;
        rlim_t hard;
        rlim_t expected;
    };
    // The expected limit is the smaller of the hard limit and 16384: soft 1024 with hard 4096 is
    // raised to 4096, while soft 20000 with hard 30000 comes down to 16384.
    const row rows[] = {
        {1024, 4096, 4096},
        {100, 200, 200},
        {16384, 20000, 16384},
        {20000, 30000, 16384},    // a larger soft limit is lowered
        {65536, RLIM_INFINITY, 16384},
    };
    for (const row &r : rows) {
        tarn_test::ChildRun run = tarn_test::run_in_child([&] {
            struct rlimit set = {r.soft, r.hard};
            if (setrlimit(RLIMIT_NOFILE, &set) != 0)
                return 77;  // the hard limit cannot be had here
            long max = sysutl_get_max_fds();
            struct rlimit after;
            getrlimit(RLIMIT_NOFILE, &after);
            if (after.rlim_cur != r.expected)
                return 1;
            if (max != (long)r.expected)
                return 2;
            // The recorded value is the soft limit from before the adjustment: 1024 in the first
            // row, although 4096 is in force by now.
            int64_t recorded = 0;
            sysutl_get_proc_fds(&recorded);
            if (recorded != (int64_t)r.soft)
                return 3;
            if (after.rlim_max != r.hard)
                return 4;
            return 0;
        });
        // Raising a hard limit needs privilege, so a row that this machine refuses is passed over
        // and not counted as a failure.
        if (run.exited(77))
            continue;
        EXPECT_TRUE(run.exited(0)) << run.ending() << ": soft " << r.soft << " hard " << r.hard;
    }
}

TEST(SysutlLimits, CloseFdsClosesFromTheFirstUp)
{
    tarn_test::ChildRun run = tarn_test::run_in_child([] {
        int null = open("/dev/null", O_RDONLY);
        // 40 lies just below the first number to close and 41 is that number itself; 300 lies
        // beyond a gap, so closing must not stop at the first unused number.
        const int numbers[] = {40, 41, 42, 300};
        for (int n : numbers)
            if (dup2(null, n) != n)
                return 10;
        sysutl_close_fds(41);
        // F_GETFD changes nothing and fails with -1 on a closed descriptor, which makes it a plain
        // test for being open.
        if (fcntl(40, F_GETFD) == -1)
            return 1;  // below the first: kept
        for (int n : {41, 42, 300})
            if (fcntl(n, F_GETFD) != -1)
                return 2;
        for (int n : {0, 1, 2})
            if (fcntl(n, F_GETFD) == -1)
                return 3;
        return 0;
    });
    EXPECT_TRUE(run.exited(0)) << run.ending();
}

TEST(SysutlShell, ChosenOnceFromTheEnvironment)
{
    // 1101 characters with the slash, for the row where the call answers 1 yet still fills in
    // /bin/sh.
    const std::string long_shell = "/" + std::string(1100, 'z');
    struct row {
        const char *shell;  // null: unset
        int ignore;
        int result;
        const char *path;
        const char *name;
    };
    const row rows[] = {
        {nullptr, 0, 0, "/bin/sh", "sh"},
        {"/usr/local/bin/zsh", 0, 0, "/usr/local/bin/zsh", "zsh"},
        {"/usr/local/bin/zsh", 1, 0, "/bin/sh", "sh"},
        {long_shell.c_str(), 0, 1, "/bin/sh", "sh"},
    };
    for (const row &r : rows) {
        tarn_test::ChildRun run = tarn_test::run_in_child([&] {
            if (r.shell != nullptr)
                setenv("SHELL", r.shell, 1);
            else
                unsetenv("SHELL");
            char path[SYSUTL_SHELL_PATH_SIZE];
            char name[SYSUTL_SHELL_NAME_SIZE];
            const char *option = nullptr;
            if (sysutl_get_shell_info(path, name, &option, r.ignore) != r.result)
                return 1;
            if (strcmp(path, r.path) != 0 || strcmp(name, r.name) != 0)
                return 2;
            if (option == nullptr || strcmp(option, "-c") != 0)
                return 3;
            // Kept for the process, whatever later calls ask.
            setenv("SHELL", "/bin/other", 1);
            // Both the variable and the ignore flag now differ from the first call, yet path and
            // result must repeat, including the 1 of the overlong row. Null is accepted for the
            // outputs not wanted.
            if (sysutl_get_shell_info(path, nullptr, nullptr, !r.ignore) != r.result ||
                strcmp(path, r.path) != 0)
                return 4;
            return 0;
        });
        EXPECT_TRUE(run.exited(0))
            << run.ending() << ": " << (r.shell ? r.shell : "(unset)") << " ignore " << r.ignore;
    }
}

TEST(SysutlShell, PlatformDescription)
{
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    char buffer[SYSUTL_PLATFORM_SIZE];
    EXPECT_EQ(sysutl_platform_description(buffer), 0);
    // Built from the same uname fields: system Linux, release R and machine x86_64 would give
    // "Linux R (x86_64)".
    EXPECT_EQ(std::string(buffer), std::string(names.sysname) + " " + names.release + " (" +
                                        names.machine + ")");
}

}  // namespace
