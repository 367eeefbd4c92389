// Where through libmount, loaded and absent, over real mounts made in the sandbox's mount
// namespace and described by a table of the tests' own: network mounts, the automounter's
// directories, a local mount given below a shorter mount of the same source; a library that
// lacks a required function; and the kernel's own table noticed to change.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../lib/ks/fileutl_mnt_int.h"
#include "ks/fileutl_mnt.h"
#include "ks/imsg.h"
#include "mnt_test_support.h"
#include "user_test_db.h"

namespace {

std::string where(const std::string &path, int host_only = 0)
{
    char buf[4097];
    return fileutl_where_int(path.c_str(), buf, sizeof buf, host_only) == 0 ? buf : "<fail>";
}

void mount_tmpfs(const std::string &dir)
{
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr), 0) << dir;
}

TEST(MntLibmount, LoadedAndAbsent)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        const std::string me = mnt_test::myhost();
        const std::string d = p.dir().path();
        mount_tmpfs(d + "/n");
        mount_tmpfs(d + "/l");
        ASSERT_EQ(mkdir((d + "/s").c_str(), 0755), 0);
        for (const char *f : {"/n/f", "/l/f", "/s/f"})
            fileutl_test::write_file(d + f, "");
        std::string table = p.dir().file("mtab");
        fileutl_test::write_file(table, "/dev/vda / ext4 rw 0 0\n"
                                        "tmpfs /dev/shm tmpfs rw 0 0\n"
                                        "srv:/export " + d + "/n nfs4 rw 0 0\n"
                                        "tmpfs " + d + "/l tmpfs rw 0 0\n");
        fileutl_mnt_set_table(table.c_str());

        struct Case {
            std::string path, loaded, loaded_host, absent;
        } cases[] = {
            {d + "/n/f", "srv:/export/f", "srv", "srv:/export/f"},
            {d + "/n", "srv:/export", "srv", "srv:/export"},
            // A local mount whose source is also mounted at a shorter directory.
            {d + "/l/f", me + ":/dev/shm/f", me, me + ":" + d + "/l/f"},
            {d + "/s/f", me + ":" + d + "/s/f", me, me + ":" + d + "/s/f"},
            // Paths that do not exist under the automounter's directories.
            {"/net/h/a/b", "h:/a/b", "h", me + ":/net/h/a/b"},
            {"/hosts/h2/a", "h2:/a", "h2", me + ":/hosts/h2/a"},
            {"/nfs/h3", "h3:", "h3", me + ":/nfs/h3"},
            {"/network/x", me + ":/network/x", me, me + ":/network/x"},
            {"/net//x", me + ":/net//x", me, me + ":/net//x"},  // an empty host
        };
        for (const Case &c : cases) {
            EXPECT_EQ(where(c.path), c.loaded) << c.path;
            EXPECT_EQ(where(c.path, 1), c.loaded_host) << c.path;
        }
        fileutl_mnt_set_libmount("/nonexistent/libmount.so.1");
        for (const Case &c : cases)
            EXPECT_EQ(where(c.path), c.absent) << c.path;

        // A library without the functions: the first missing one is traced, the table answers.
        fileutl_mnt_set_libmount("libc.so.6");
        imsg_set_trace_verbosity(5);
        imsg_set_trace_subsys("ks");
        std::string err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(where(d + "/l/f"), me + ":" + d + "/l/f"); });
        imsg_set_trace_verbosity(0);
        EXPECT_NE(err.find("Can't get address of mnt_new_table"), std::string::npos) << err;
        EXPECT_EQ(err.find("mnt_free_table"), std::string::npos) << err;
    });
}

// The mount directories of a new handle on the current copy.
std::vector<std::string> current_dirs()
{
    std::vector<std::string> out;
    fileutl_mnt_hdl_t *h = fileutl_setmntent();
    if (h == nullptr)
        return out;
    struct mntent *e;
    while ((e = fileutl_getmntent(h)) != nullptr)
        out.push_back(e->mnt_dir);
    fileutl_endmntent(h);
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(MntLibmount, KernelTableNoticedToChange)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        fileutl_mnt_set_table(nullptr);  // the system's table, the kernel's own
        const std::string m = p.dir().file("m");
        fileutl_mnt_hdl_t *before = fileutl_setmntent();
        ASSERT_NE(before, nullptr);
        EXPECT_FALSE(has(current_dirs(), m));
        mount_tmpfs(m);

        // Seen at once where the kernel reports the change, else after the time limit.
        bool seen = false;
        for (time_t end = time(nullptr) + FILEUTL_MNT_PROC_LIFE + 2; !seen && time(nullptr) <= end;) {
            seen = has(current_dirs(), m);
            if (!seen)
                usleep(100 * 1000);
        }
        EXPECT_TRUE(seen);
        std::vector<std::string> old;
        struct mntent *e;
        while ((e = fileutl_getmntent(before)) != nullptr)
            old.push_back(e->mnt_dir);
        EXPECT_FALSE(has(old, m));  // the open handle keeps the copy it began with
        EXPECT_FALSE(old.empty());
        fileutl_endmntent(before);
        ASSERT_EQ(umount(m.c_str()), 0);
    });
}

}  // namespace
