// The engine's file I/O unit through its seam: transfers cut short by the system are
// completed, interrupted calls are made again, a write that the file cannot take stops short
// with the count written, and an error during a read is never a partly read buffer. Then the
// whole engine under a seam that cuts every transfer short and interrupts every first
// attempt: its results are those of a run without.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "crash_workload.h"
#include "ct/io_seam.h"
#include "ct/open.h"
#include "file_os_int.h"
#include "test_env.h"
#include "trans_fixture.h"

namespace {

// What the seam does to each attempt (counted from 1): attempts cut_from to cut_to of a read
// or write move at most `cut` bytes, and attempt fail_at fails with fail_errno.
struct script {
    size_t cut = SIZE_MAX;
    int cut_from = 1, cut_to = 1000000;
    int fail_at = 0, fail_errno = 0;
    int attempts = 0;
};

int scripted(dt_io_call *call, void *arg)
{
    script *s = static_cast<script *>(arg);
    int n = ++s->attempts;
    if (n == s->fail_at)
        return s->fail_errno;
    if (n >= s->cut_from && n <= s->cut_to && call->len > s->cut)
        call->len = s->cut;
    return 0;
}

struct seam_guard {
    explicit seam_guard(script *s) { dt_set_io_hook(scripted, s); }
    ~seam_guard() { dt_set_io_hook(nullptr, nullptr); }
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

std::string contents(int fd, size_t n)
{
    std::string s(n, '\0');
    ssize_t got = ::pread(fd, &s[0], n, 0);
    s.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return s;
}

class FileOs : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = ::open(dir_.file("f").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    tarn_test::TempDir dir_{"fos"};
    int fd_ = -1;
};

// Cuts and interruptions: every call still moves all its bytes.
TEST_F(FileOs, ShortAndInterruptedTransfersAreCompleted)
{
    struct row {
        const char *name;
        script s;
        bool at_offset;
    };
    const row rows[] = {
        {"every attempt cut to 3 bytes, at an offset", {3, 1, 1000000, 0, 0, 0}, true},
        {"every attempt cut to 3 bytes, sequential", {3, 1, 1000000, 0, 0, 0}, false},
        {"first attempt interrupted", {SIZE_MAX, 1, 1, 1, EINTR, 0}, true},
        {"cut once, then interrupted", {10, 1, 1, 2, EINTR, 0}, false},
    };
    const std::string data = pattern(200);
    for (const row &r : rows) {
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
        script w = r.s;
        ssize_t put;
        {
            seam_guard g(&w);
            put = r.at_offset ? fos_pwrite(fd_, data.data(), data.size(), 0)
                              : fos_write(fd_, data.data(), data.size());
        }
        EXPECT_EQ(put, 200) << r.name;
        EXPECT_EQ(contents(fd_, 400), data) << r.name;
        ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
        script rd = r.s;
        std::string back(200, '\0');
        ssize_t got;
        {
            seam_guard g(&rd);
            got = r.at_offset ? fos_pread(fd_, &back[0], back.size(), 0)
                              : fos_read(fd_, &back[0], back.size());
        }
        EXPECT_EQ(got, 200) << r.name;
        EXPECT_EQ(back, data) << r.name;
        EXPECT_GT(rd.attempts, 1) << r.name << ": the seam saw no retry";
    }
}

TEST_F(FileOs, WriteStopsShortOnlyWhenTheFileTakesNoMore)
{
    const std::string data = pattern(100);
    struct row {
        const char *name;
        int err;
        ssize_t result;
    };
    // The first attempt takes 10 bytes, the second fails.
    const row rows[] = {
        {"no space", ENOSPC, 10},
        {"over the file size limit", EFBIG, 10},
        {"device error", EIO, -1},
    };
    for (const row &r : rows) {
        script s{10, 1, 1, 2, r.err, 0};
        ssize_t put;
        {
            seam_guard g(&s);
            errno = 0;
            put = fos_pwrite(fd_, data.data(), data.size(), 0);
        }
        EXPECT_EQ(put, r.result) << r.name;
        EXPECT_EQ(errno, r.err) << r.name;
    }
    {
        // The system takes 10 bytes, then nothing more: a short write, not an endless loop.
        int attempts = 0;
        dt_set_io_hook(
            [](dt_io_call *call, void *arg) -> int {
                call->len = ++*static_cast<int *>(arg) == 1 ? 10 : 0;
                return 0;
            },
            &attempts);
        EXPECT_EQ(fos_pwrite(fd_, data.data(), data.size(), 0), 10);
        dt_set_io_hook(nullptr, nullptr);
        EXPECT_EQ(attempts, 2);
    }
    // A failure before the first byte is a failure, whatever the error.
    script s{SIZE_MAX, 1, 1, 1, ENOSPC, 0};
    seam_guard g(&s);
    EXPECT_EQ(fos_pwrite(fd_, data.data(), data.size(), 0), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(FileOs, ReadsStopShortAtTheEndAndFailWhole)
{
    const std::string data = pattern(40);
    ASSERT_EQ(::pwrite(fd_, data.data(), data.size(), 0), 40);
    std::string buf(100, 'x');
    {
        script s{7, 1, 1000000, 0, 0, 0};
        seam_guard g(&s);
        EXPECT_EQ(fos_pread(fd_, &buf[0], buf.size(), 0), 40);  // the end of the file
        EXPECT_EQ(buf.substr(0, 40), data);
    }
    {
        // Part of the read arrived, then the device failed: no count, the failure.
        script s{10, 1, 1, 2, EIO, 0};
        seam_guard g(&s);
        EXPECT_EQ(fos_pread(fd_, &buf[0], 30, 0), -1);
        EXPECT_EQ(errno, EIO);
    }
}

TEST_F(FileOs, SyncStatSeekTruncateAndLockAnswerAsTheSystem)
{
    const std::string data = pattern(64);
    ASSERT_EQ(::pwrite(fd_, data.data(), data.size(), 0), 64);
    {
        script s{SIZE_MAX, 1, 1, 1, EINTR, 0};  // every one is interrupted once
        seam_guard g(&s);
        EXPECT_EQ(fos_sync(fd_), 0);
        s.attempts = 0;
        fos_info info{};
        EXPECT_EQ(fos_stat(fd_, &info), 0);
        EXPECT_EQ(info.size, 64);
        EXPECT_EQ(info.kind, FOS_REGULAR);
        s.attempts = 0;
        EXPECT_EQ(fos_truncate(fd_, 16), 0);
        s.attempts = 0;
        EXPECT_EQ(fos_seek(fd_, 5), 5);
        s.attempts = 0;
        EXPECT_EQ(fos_lock(fd_, F_TLOCK, 8), 0);
        s.attempts = 0;
        EXPECT_EQ(fos_lock(fd_, F_ULOCK, 8), 0);
        s.attempts = 0;
        EXPECT_EQ(fos_path_stat(dir_.path().c_str(), true, &info), 0);
        EXPECT_EQ(info.kind, FOS_DIRECTORY);
    }
    EXPECT_EQ(contents(fd_, 100), data.substr(0, 16));
    ASSERT_EQ(::symlink("f", dir_.file("link").c_str()), 0);
    fos_info info{};
    EXPECT_EQ(fos_path_stat(dir_.file("link").c_str(), false, &info), 0);
    EXPECT_EQ(info.kind, FOS_LINK);
    EXPECT_EQ(fos_path_stat(dir_.file("link").c_str(), true, &info), 0);
    EXPECT_EQ(info.kind, FOS_REGULAR);
    script s{SIZE_MAX, 1, 1, 1, EIO, 0};
    seam_guard g(&s);
    EXPECT_EQ(fos_sync(fd_), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(FileOs, OpenWithFlagsAndAFailedCloseStillReleasesTheDescriptor)
{
    // A link is not followed where the caller says so.
    ASSERT_EQ(::symlink("f", dir_.file("link").c_str()), 0);
    EXPECT_EQ(fos_open(dir_.file("link").c_str(), O_RDWR | O_NOFOLLOW, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    int fd;
    {
        script s{SIZE_MAX, 1, 1, 1, EINTR, 0};
        seam_guard g(&s);
        fd = fos_open(dir_.file("new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    ASSERT_GE(fd, 0);
    script s{SIZE_MAX, 1, 1, 1, EIO, 0};
    {
        seam_guard g(&s);
        EXPECT_EQ(fos_close(fd), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// The engine under a seam that cuts every read and write to at most 5 bytes and interrupts
// every other attempt: the workload and its read-back give what the model says, and so does
// a later open without the seam.
TEST(FileOsEngine, TheEngineSeesOnlyWholeTransfers)
{
    int attempts = 0;
    auto hook = [](dt_io_call *call, void *arg) -> int {
        int *n = static_cast<int *>(arg);
        if (call->kind == DT_IO_CLOSE)
            return 0;  // a close is not made again: it would be a real failure
        if (++*n % 2 == 1)
            return EINTR;
        if (call->len > 5)
            call->len = 5;
        return 0;
    };
    transtest::tx_db db;
    ASSERT_EQ(db.create(), "");
    dt_on_opt(DT_OPT_SYNC, &db.task);
    crashtest::model m;
    dt_set_io_hook(hook, &attempts);
    int status = db.open();
    for (int t = 0; status == 0 && t < 4; t++) {
        std::vector<crashtest::op> ops = crashtest::plan(m, 41, t);
        status = crashtest::run(ops, t);
        crashtest::apply(&m, ops);
    }
    crashtest::model got;
    std::string why = status == 0 ? crashtest::read_back(&got) : "not run";
    int closed = dt_close(&db.task);
    dt_set_io_hook(nullptr, nullptr);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(why, "");
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(got == m);
    EXPECT_GT(attempts, 100);
    ASSERT_EQ(db.open(), 0);
    crashtest::model again;
    EXPECT_EQ(crashtest::read_back(&again), "");
    EXPECT_TRUE(again == m);
}

}  // namespace
