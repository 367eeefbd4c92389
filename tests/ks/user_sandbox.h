// A private user and group database for tests: a forked child gets a mount namespace of its own
// in which the test's passwd, group and shadow files are bound over the system's (and, when
// asked, a host domain name in a UTS namespace of its own), so tests see exactly the entries
// they wrote and the machine's databases are never changed. The body runs in the child; its
// gtest failures are reported there and make the child's exit status nonzero.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "test_env.h"

namespace user_sandbox {

constexpr int kUnsupported = 77;

struct Files {
    std::string passwd;
    std::string group;
    std::string shadow;
    const char *domain = nullptr;  // host domain name inside the sandbox, or none
};

inline bool bind_file(const std::string &source, const char *target)
{
    return mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// Runs body in a sandboxed child; returns its exit status (kUnsupported when the namespaces
// cannot be had).
inline int run(const Files &files, const std::function<void()> &body)
{
    tarn_test::TempDir dir("users");
    std::string paths[3] = {dir.file("passwd"), dir.file("group"), dir.file("shadow")};
    const std::string *texts[3] = {&files.passwd, &files.group, &files.shadow};
    for (int i = 0; i < 3; i++)
        std::ofstream(paths[i]) << *texts[i];
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int flags = CLONE_NEWNS | (files.domain != nullptr ? CLONE_NEWUTS : 0);
        if (unshare(flags) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kUnsupported);
        if (!bind_file(paths[0], "/etc/passwd") || !bind_file(paths[1], "/etc/group") ||
            !bind_file(paths[2], "/etc/shadow"))
            _exit(kUnsupported);
        if (files.domain != nullptr && setdomainname(files.domain, strlen(files.domain)) != 0)
            _exit(kUnsupported);
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in the sandbox and checks that it passed (skips where namespaces are unavailable).
#define USER_SANDBOX_RUN(files, ...)                                               \
    do {                                                                           \
        int sandbox_status_ = user_sandbox::run((files), (__VA_ARGS__));           \
        if (sandbox_status_ == user_sandbox::kUnsupported)                         \
            GTEST_SKIP() << "no mount namespace for a private user database";      \
        EXPECT_EQ(sandbox_status_, 0) << "failures in the sandboxed child above";  \
    } while (0)

// Captures what is written to standard error while fn runs.
inline std::string capture_stderr(const std::function<void()> &fn)
{
    fflush(stderr);
    char path[] = "/tmp/tarn-stderr-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    close(fd);
    unlink(path);
    return ss.str();
}

}  // namespace user_sandbox
