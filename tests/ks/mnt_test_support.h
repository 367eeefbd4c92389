// Helpers of the host:path and mount-table tests. Every test body runs in a sandboxed child
// (user_sandbox.h: a mount namespace of its own, so it may mount and bind freely, and a fresh
// copy of the process-wide mount cache, libmount binding and configuration), where a private
// hosts file names this host and the test's hosts and the name service reads files only, so no
// name is ever looked up on the network.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileutl_test_support.h"
#include "test_env.h"
#include "user_sandbox.h"

namespace mnt_test {

// A directory that never exists, so paths below it are made absolute as they stand.
constexpr const char *kNowhere = "/tarn-nowhere";

inline std::string myhost()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Names of the tests' hosts: srv and srv-alias share an address, other has its own.
inline std::string hosts_text()
{
    return "127.0.0.1 localhost " + myhost() +
           "\n192.0.2.10 srv srv-alias\n192.0.2.20 other\n192.0.2.30 alt1\n";
}

// Binds file over target (both must exist); fails the test otherwise.
inline void bind_over(const std::string &file, const char *target)
{
    ASSERT_EQ(mount(file.c_str(), target, nullptr, MS_BIND, nullptr), 0) << target;
}

// Inside a sandboxed child: the private hosts file and name-service switch, and an empty
// host-data configuration directory of the child's own.
class Private {
public:
    Private() : dir_("mnt")
    {
        fileutl_test::write_file(dir_.file("hosts"), hosts_text());
        fileutl_test::write_file(dir_.file("nsswitch.conf"),
                                 "passwd: files\ngroup: files\nshadow: files\nhosts: files\n");
        bind_over(dir_.file("hosts"), "/etc/hosts");
        bind_over(dir_.file("nsswitch.conf"), "/etc/nsswitch.conf");
        std::string config = tarn_test::hostdata_dir() + "/config";
        mkdir(config.c_str(), 0755);
        mkdir(dir_.file("config").c_str(), 0755);
        bind_over(dir_.file("config"), config.c_str());
    }
    const tarn_test::TempDir &dir() const { return dir_; }

    // A file of the configuration directory (removed when text is null).
    void config(const char *name, const char *text) const
    {
        std::string path = tarn_test::hostdata_dir() + "/config/" + name;
        if (text == nullptr)
            unlink(path.c_str());
        else
            fileutl_test::write_file(path, text);
    }

private:
    tarn_test::TempDir dir_;
};

inline void set_mtime(const std::string &path, time_t when)
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace mnt_test
