// A private user and group database for tests: a forked child gets a mount namespace of its own
// in which the test's passwd, group and shadow files are bound over the system's (and, when
// asked, a host domain name in a UTS namespace of its own), so tests see exactly the entries
// they wrote and the machine's databases are never changed. The body runs in the child; its
// gtest failures make the child's exit status nonzero and are shown with its output.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child_run.h"
#include "fd_capture.h"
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

// Runs body in a sandboxed child; its ending is exit status kUnsupported when the namespaces
// cannot be had.
inline tarn_test::ChildRun run(const Files &files, const std::function<void()> &body)
{
    tarn_test::TempDir dir("users");
    std::string paths[3] = {dir.file("passwd"), dir.file("group"), dir.file("shadow")};
    const std::string *texts[3] = {&files.passwd, &files.group, &files.shadow};
    for (int i = 0; i < 3; i++)
        tarn_test::write_file(paths[i], *texts[i]);
    return tarn_test::run_in_child([&] {
        int flags = CLONE_NEWNS | (files.domain != nullptr ? CLONE_NEWUTS : 0);
        if (unshare(flags) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kUnsupported;
        if (!bind_file(paths[0], "/etc/passwd") || !bind_file(paths[1], "/etc/group") ||
            !bind_file(paths[2], "/etc/shadow"))
            return kUnsupported;
        if (files.domain != nullptr && setdomainname(files.domain, strlen(files.domain)) != 0)
            return kUnsupported;
        body();
        return 0;
    });
}

// Runs body in the sandbox and checks that it passed (skips where namespaces are unavailable).
#define USER_SANDBOX_RUN(files, ...)                                                               \
    do {                                                                                           \
        tarn_test::ChildRun sandbox_run_ = user_sandbox::run((files), (__VA_ARGS__));              \
        if (sandbox_run_.exited(user_sandbox::kUnsupported))                                       \
            GTEST_SKIP() << "no mount namespace for a private user database";                      \
        EXPECT_TRUE(tarn_test::exited_with(sandbox_run_, 0)) << "failures in the sandboxed child"; \
    } while (0)

}  // namespace user_sandbox
