// Host:path mapping through a mount table of the tests' own, with libmount absent (the
// mount-table way): where and unwhere over NFS, bind and local mounts, options as whole words,
// ignored entries and long names; the shared cache renewed when its file changes while open
// handles keep their entries; the mount queries; the automount prefix; global path location.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../lib/ks/fileutl_mnt_int.h"
#include "ks/fileutl_mnt.h"
#include "mnt_test_support.h"
#include "user_test_db.h"

namespace {

using mnt_test::kNowhere;

const std::string P = kNowhere;
const std::string kLongDir = P + "/long/" + std::string(3000, 'd');
const std::string kLongExport = "/" + std::string(1000, 'e');
const std::string kHugeName = "srv:/" + std::string(4100, 'h');

// The table of these tests.
std::string table_text()
{
    return "# a comment line\n"
           "/dev/vda / ext4 rw,relatime 0 0\n"
           "srv:/ " + P + "/x nfs rw,hard 0 0\n"
           "srv:/export " + P + "/e nfs4 rw,soft 0 0\n"
           "srv:/export/deep " + P + "/e/deep nfs rw 0 0\n"
           "/data " + P + "/b none rw,bind 0 0\n"
           "/ " + P + "/r none bind 0 0\n"
           "/data2 " + P + "/nb none rw,nobind,binding 0 0\n"
           "skip:/x " + P + "/i ignore rw 0 0\n"
           "skip:/x " + P + "/j nfs rw,ignore 0 0\n"
           "keep:/x " + P + "/k nfs rw,noignore 0 0\n"
           "/dev/sdb " + P + "/ls ext4 rw,soft 0 0\n"
           "srv:/ns " + P + "/ns nfs rw,nosoft,softer 0 0\n"
           "srv:" + kLongExport + " " + kLongDir + " nfs rw 0 0\n"
           "" + kHugeName + " " + P + "/huge nfs rw 0 0\n"
           "srv:/auto " + P + "/amnt/srv/auto nfs rw 0 0\n";
}

// Inside the child: the table above, libmount absent.
void use_table(const mnt_test::Private &p, const std::string &text = table_text())
{
    static std::string path;
    path = p.dir().file("mtab");
    fileutl_test::write_file(path, text);
    fileutl_mnt_set_table(path.c_str());
    fileutl_mnt_set_libmount("/nonexistent/libmount.so.1");
}

std::string where(const std::string &path, int host_only = 0, int *rc = nullptr)
{
    char buf[4097];
    int r = fileutl_where_int(path.c_str(), buf, sizeof buf, host_only);
    if (rc != nullptr)
        *rc = r;
    return r == 0 ? buf : "<fail " + std::to_string(errno) + ">";
}

std::string unwhere(const std::string &hp)
{
    char buf[4097];
    return fileutl_unwhere(hp.c_str(), buf, sizeof buf) == 0 ? buf : "<fail>";
}

TEST(MntTable, WhereThroughTheTable)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        use_table(p);
        const std::string me = mnt_test::myhost();
        struct Case {
            std::string path, where, host;
        } cases[] = {
            {P + "/x/a", "srv:/a", "srv"},  // srv:/ and /a: one slash
            {P + "/x", "srv:/", "srv"},
            {P + "/e/f/g", "srv:/export/f/g", "srv"},
            {P + "/e/deep/z", "srv:/export/deep/z", "srv"},  // the longest mount wins
            {P + "/e2/q", me + ":" + P + "/e2/q", me},      // /e covers only at a "/"
            {P + "/b/y", me + ":/data/y", me},               // bind: the directory shown
            {P + "/b", me + ":/data", me},
            {P + "/r/y", me + ":/y", me},                    // bind of "/"
            {P + "/nb/y", me + ":" + P + "/nb/y", me},       // "nobind", "binding" are no bind
            {P + "/i/y", me + ":" + P + "/i/y", me},         // type "ignore": not kept
            {P + "/j/y", me + ":" + P + "/j/y", me},         // option "ignore": not kept
            {P + "/k/y", "keep:/x/y", "keep"},               // "noignore" is kept
            {"/", me + ":/", me},
            {"/net/h/a/b", me + ":/net/h/a/b", me},          // no automounter without libmount
            {kLongDir + "/a", "srv:" + kLongExport + "/a", "srv"},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(where(c.path), c.where) << c.path;
            EXPECT_EQ(where(c.path, 1), c.host) << c.path;
        }

        // Results that do not fit, and a file-system name longer than a path.
        char small[8];
        errno = 0;
        EXPECT_EQ(fileutl_where((P + "/e/f").c_str(), small, sizeof small), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(fileutl_where((P + "/e/f").c_str(), small, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(where(P + "/huge/a"), "<fail " + std::to_string(ENAMETOOLONG) + ">");
        char mount[4097];
        ASSERT_EQ(fileutl_mount_pname((P + "/huge/a").c_str(), mount, sizeof mount), 0);
        EXPECT_EQ(std::string(mount), P + "/huge");  // the long line was read whole

        int equal = -1;
        ASSERT_EQ(fileutl_path_host_cmp((P + "/e/f").c_str(), "srv-alias", &equal), 0);
        EXPECT_EQ(equal, 1);
        ASSERT_EQ(fileutl_path_host_cmp((P + "/e/f").c_str(), nullptr, &equal), 0);
        EXPECT_EQ(equal, 0);
        ASSERT_EQ(fileutl_path_host_cmp("/tmp", nullptr, &equal), 0);
        EXPECT_EQ(equal, 1);
    });
}

TEST(MntTable, UnwhereThroughNamesTableAndHome)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        use_table(p);
        p.config("alternate_hostnames", "\nalt1\n");
        p.config("automount_prefix", (P + "/amnt\n").c_str());
        const std::string me = mnt_test::myhost();
        std::string upper = me;
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        struct Case {
            std::string hp, local;
        } cases[] = {
            {me + ":/p", "/p"},  // this host: the path itself, no table
            {upper + ":/p", "/p"},
            {"alt1:/p/q", "/p/q"},
            {"srv:/a", P + "/x/a"},
            {"srv:", P + "/x"},
            {"srv:/export/f", P + "/e/f"},
            {"srv-alias:/export/f", P + "/e/f"},  // the same host by address
            {"srv:/export/deep/z", P + "/e/deep/z"},
            {"srv:/exportx", P + "/x/exportx"},   // /export leads only at a "/"
            {"srv:/auto/q", P + "/x/auto/q"},     // mounts under the automount prefix skipped
            {"other:/export/f", "<fail>"},
            {"keep:/x/y", P + "/k/y"},
        };
        for (const Case &c : cases)
            EXPECT_EQ(unwhere(c.hp), c.local) << c.hp;

        // The home directory of the login user (root, /root in the sandbox) on this host.
        EXPECT_EQ(unwhere("nohost-in-table:/root/f"), "<fail>");
        char buf[8];
        EXPECT_EQ(fileutl_unwhere("srv:/export/f", buf, sizeof buf), -1);
    });
}

TEST(MntTable, AutomountPrefixMissingEmptyOrSet)
{
    enum Kind { kMissing, kEmpty, kSet };
    for (Kind kind : {kMissing, kEmpty, kSet}) {
        USER_SANDBOX_RUN(user_test_db::files(), [&] {
            mnt_test::Private p;
            std::string dir = p.dir().file("auto");
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
            ASSERT_EQ(mkdir((dir + "x").c_str(), 0755), 0);
            // Two mounts of srv:/auto; the first is under the prefix when it is set.
            use_table(p, "srv:/auto " + dir + "/srv/auto nfs rw 0 0\n" + table_text());
            if (kind == kEmpty)
                p.config("automount_prefix", "");
            if (kind == kSet)
                p.config("automount_prefix", (dir + "\nsecond line\n").c_str());

            char cwd[4097];
            ASSERT_EQ(chdir((dir + "/sub").c_str()), 0);
            ASSERT_EQ(fileutl_getcwd_noauto(cwd, sizeof cwd), 0);
            EXPECT_EQ(std::string(cwd), kind == kSet ? "/sub" : dir + "/sub") << kind;
            ASSERT_EQ(fileutl_getcwd(cwd, sizeof cwd), 0);
            EXPECT_EQ(std::string(cwd), dir + "/sub");
            EXPECT_EQ(unwhere("srv:/auto/q"),
                      kind == kSet ? P + "/amnt/srv/auto/q" : dir + "/srv/auto/q")
                << kind;
            // The prefix goes only when a "/" or the end follows it.
            ASSERT_EQ(chdir(dir.c_str()), 0);
            ASSERT_EQ(fileutl_getcwd_noauto(cwd, sizeof cwd), 0);
            EXPECT_EQ(std::string(cwd), kind == kSet ? "" : dir);
            ASSERT_EQ(chdir((dir + "x").c_str()), 0);
            ASSERT_EQ(fileutl_getcwd_noauto(cwd, sizeof cwd), 0);
            EXPECT_EQ(std::string(cwd), dir + "x");
            ASSERT_EQ(chdir("/"), 0);
        });
    }
}

TEST(MntTable, MountQueries)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        use_table(p);
        EXPECT_TRUE(fileutl_is_mount_point((P + "/e").c_str()));
        EXPECT_FALSE(fileutl_is_mount_point((P + "/e/").c_str()));
        EXPECT_FALSE(fileutl_is_mount_point((P + "/i").c_str()));  // ignored entry
        struct Case {
            std::string path, mount;
            int soft;
        } cases[] = {
            {P + "/e/f", P + "/e", 1},         // nfs4 with "soft"
            {P + "/e/deep/z", P + "/e/deep", 0},
            {P + "/x/a", P + "/x", 0},         // "hard"
            {P + "/ls/a", P + "/ls", 0},       // a local mount with "soft" is no soft mount
            {P + "/ns/a", P + "/ns", 0},       // "nosoft" and "softer" are other words
            {"/etc", "/", 0},                  // on the root file system
            {"/", "/", 0},
        };
        char buf[4097];
        for (const Case &c : cases) {
            ASSERT_EQ(fileutl_mount_pname(c.path.c_str(), buf, sizeof buf), 0) << c.path;
            EXPECT_EQ(std::string(buf), c.mount) << c.path;
            EXPECT_EQ(fileutl_is_softmnt(c.path.c_str()), c.soft) << c.path;
        }
        errno = 0;
        EXPECT_EQ(fileutl_mount_pname((P + "/e/f").c_str(), buf, 4), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);

        // An unreadable table: the queries fail with the message.
        fileutl_mnt_set_table("/nonexistent/mtab");
        std::string err = tarn_test::captured(2, [&] {
            EXPECT_EQ(fileutl_mount_pname("/etc", buf, sizeof buf), -1);
            EXPECT_EQ(where("/etc"), "<fail " + std::to_string(ENOENT) + ">");
            EXPECT_FALSE(fileutl_is_softmnt("/etc"));
            EXPECT_FALSE(fileutl_is_mount_point("/"));
            // This host's own names need no table.
            EXPECT_EQ(unwhere(mnt_test::myhost() + ":/p"), "/p");
        });
        EXPECT_NE(err.find("Unable to open mount table: No such file or directory"),
                  std::string::npos)
            << err;
    });
}

// The entries' mount directories seen through a new handle.
std::vector<std::string> dirs(fileutl_mnt_hdl_t *h)
{
    std::vector<std::string> out;
    struct mntent *e;
    while ((e = fileutl_getmntent(h)) != nullptr)
        out.push_back(e->mnt_dir);
    return out;
}

std::vector<std::string> current_dirs()
{
    fileutl_mnt_hdl_t *h = fileutl_setmntent();
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return {};
    std::vector<std::string> out = dirs(h);
    fileutl_endmntent(h);
    return out;
}

TEST(MntTable, CacheRenewedWhenItsFileChanges)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        std::string path = p.dir().file("mtab");
        fileutl_test::write_file(path, "a /m/one ext4 rw 0 0\nb /m/one-b ext4 rw 0 0\n");
        time_t past = time(nullptr) - 3600;
        mnt_test::set_mtime(path, past);
        fileutl_mnt_set_table(path.c_str());

        fileutl_mnt_hdl_t *h1 = fileutl_setmntent();
        ASSERT_NE(h1, nullptr);
        struct mntent *e = fileutl_getmntent(h1);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->mnt_fsname, "a");
        EXPECT_STREQ(e->mnt_type, "ext4");
        EXPECT_STREQ(e->mnt_opts, "rw");
        EXPECT_EQ(e->mnt_freq, -1);
        EXPECT_EQ(e->mnt_passno, -1);

        // Same size, time and inode: the shared copy is used again.
        fileutl_test::write_file(path, "a /m/two ext4 rw 0 0\nb /m/two-b ext4 rw 0 0\n");
        mnt_test::set_mtime(path, past);
        EXPECT_EQ(current_dirs(), (std::vector<std::string>{"/m/one", "/m/one-b"}));

        // A changed time: read again; the open handle keeps its entries.
        mnt_test::set_mtime(path, past + 1);
        EXPECT_EQ(current_dirs(), (std::vector<std::string>{"/m/two", "/m/two-b"}));
        fileutl_mnt_hdl_t *h2 = fileutl_setmntent();
        EXPECT_EQ(fileutl_flushmntent(), -1);  // h2 reads the current copy
        fileutl_endmntent(h2);
        EXPECT_EQ(fileutl_flushmntent(), 0);
        EXPECT_EQ(current_dirs(), (std::vector<std::string>{"/m/two", "/m/two-b"}));
        fileutl_mnt_hdl_t *again = fileutl_setmntent();
        fileutl_test::write_file(path, "a /m/three ext4 rw 0 0\nb /m/four ext4 rw 0 0\n");
        EXPECT_EQ(current_dirs(), (std::vector<std::string>{"/m/three", "/m/four"}));
        EXPECT_EQ(dirs(again), (std::vector<std::string>{"/m/two", "/m/two-b"}));
        fileutl_endmntent(again);
        EXPECT_EQ(dirs(h1), std::vector<std::string>{"/m/one-b"});  // the first copy lives on
        fileutl_endmntent(h1);

        // A table read in the second of its last change is read again even when its status
        // looks the same.
        for (int tries = 0; tries < 5; tries++) {
            fileutl_test::write_file(path, "a /m/same1 ext4 rw 0 0\n");
            time_t now = time(nullptr);
            mnt_test::set_mtime(path, now);
            std::vector<std::string> seen = current_dirs();
            if (time(nullptr) != now)
                continue;  // the second ended meanwhile: try again
            EXPECT_EQ(seen, std::vector<std::string>{"/m/same1"});
            fileutl_test::write_file(path, "a /m/same2 ext4 rw 0 0\n");
            mnt_test::set_mtime(path, now);
            EXPECT_EQ(current_dirs(), std::vector<std::string>{"/m/same2"});
            break;
        }

        // A table that cannot be read: no handle; readable again, it is read.
        unlink(path.c_str());
        EXPECT_EQ(fileutl_setmntent(), nullptr);
        fileutl_test::write_file(path, "a /m/back ext4 rw 0 0\n");
        EXPECT_EQ(current_dirs(), std::vector<std::string>{"/m/back"});
    });
}

TEST(MntTable, GlobalPathLocation)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        use_table(p);
        const std::string me = mnt_test::myhost();
        std::string file = p.dir().file("local-file");
        fileutl_test::write_file(file, "x");
        std::string hints = p.dir().file("hints");
        ASSERT_EQ(mkdir(hints.c_str(), 0755), 0);

        struct Case {
            const char *hints;  // KVNE_GPATH_HINTS, null: unset
            std::string path, host, host_path, global;
        } cases[] = {
            {nullptr, file, me, file, file},                       // this host: itself
            {nullptr, P + "/e/f", "srv", "/export/f", P + "/e/f"},  // the mount of srv:/export
            {"", "local-file", me, file, "local-file"},            // set and empty: as given
            {"@", file, me, file, hints + "/" + me + file},        // a hint directory
            {"/nonexistent:@", file, me, file, hints + "/" + me + file},  // a missing one skipped
        };
        ASSERT_EQ(chdir(p.dir().path().c_str()), 0);
        for (const Case &c : cases) {
            if (c.hints == nullptr)
                unsetenv("KVNE_GPATH_HINTS");
            else if (std::string(c.hints) == "@")
                setenv("KVNE_GPATH_HINTS", hints.c_str(), 1);
            else if (std::string(c.hints) == "/nonexistent:@")
                setenv("KVNE_GPATH_HINTS", ("/nonexistent:" + hints).c_str(), 1);
            else
                setenv("KVNE_GPATH_HINTS", c.hints, 1);
            char host[256], host_path[4097], global[4097];
            ASSERT_EQ(fileutl_path_locate(c.path.c_str(), host, sizeof host, host_path,
                                          sizeof host_path, global, sizeof global),
                      0)
                << c.path;
            EXPECT_EQ(std::string(host), c.host) << c.path;
            EXPECT_EQ(std::string(host_path), c.host_path) << c.path;
            EXPECT_EQ(std::string(global), c.global) << c.path;
        }
        unsetenv("KVNE_GPATH_HINTS");

        // Texts that do not fit their buffers: ENAMETOOLONG and all three empty.
        char host[256], host_path[4097], global[4097];
        struct Small {
            size_t host, host_path, global;
        } smalls[] = {{3, sizeof host_path, sizeof global},
                      {sizeof host, 5, sizeof global},
                      {sizeof host, sizeof host_path, 5}};
        for (const Small &s : smalls) {
            memset(host, 'x', sizeof host);
            memset(host_path, 'x', sizeof host_path);
            memset(global, 'x', sizeof global);
            errno = 0;
            EXPECT_EQ(fileutl_path_locate((P + "/e/f").c_str(), host, s.host, host_path,
                                          s.host_path, global, s.global),
                      -1);
            EXPECT_EQ(errno, ENAMETOOLONG);
            EXPECT_EQ(host[0], '\0');
            EXPECT_EQ(host_path[0], '\0');
            EXPECT_EQ(global[0], '\0');
        }

        // The host that serves a path and the directory it exports.
        char mount[4097];
        ASSERT_EQ(fileutl_get_location((P + "/e/f").c_str(), host, sizeof host, mount,
                                       sizeof mount),
                  0);
        EXPECT_EQ(std::string(host), "srv");
        EXPECT_EQ(std::string(mount), "/export");
        ASSERT_EQ(fileutl_get_location(file.c_str(), host, sizeof host, mount, sizeof mount), 0);
        EXPECT_EQ(std::string(host), "");
        EXPECT_EQ(std::string(mount), "/");
        errno = 0;
        EXPECT_EQ(fileutl_get_location((P + "/e/f").c_str(), host, sizeof host, mount, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        ASSERT_EQ(chdir("/"), 0);
    });
}

TEST(MntTable, HostNames)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        mnt_test::Private p;
        const std::string me = mnt_test::myhost();
        const std::string l64 = std::string(63, 'h');
        struct Case {
            std::string a, b;
            int names, hosts;
        } cases[] = {
            {"srv", "srv", 1, 1},
            {"SRV", "srv", 1, 1},
            {"srv", "srv-alias", 0, 1},  // one address
            {"srv", "other", 0, 0},
            {"srv", "unknown-host", 0, 0},
            {l64 + "a", l64 + "b", 0, 0},  // different past the 63rd byte
            {l64 + "a", l64 + "A", 1, 1},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(fileutl_hostnames_equal(c.a.c_str(), c.b.c_str()), c.names) << c.a << c.b;
            EXPECT_EQ(fileutl_hosts_equal(c.a.c_str(), c.b.c_str()), c.hosts) << c.a << c.b;
        }

        // Alternate names: a line longer than a name is skipped whole, never a piece of it.
        EXPECT_TRUE(fileutl_is_localhost(me.c_str()));
        EXPECT_TRUE(fileutl_is_localhost("localhost"));  // this host's address
        p.config("alternate_hostnames", ("alt1\n" + std::string(5000, 'z') + "\nalt2").c_str());
        EXPECT_TRUE(fileutl_is_localhost("alt1"));
        EXPECT_TRUE(fileutl_is_localhost("ALT2"));
        EXPECT_FALSE(fileutl_is_localhost(std::string(4094, 'z').c_str()));
        EXPECT_FALSE(fileutl_is_localhost("srv"));

        char buf[64] = "untouched";
        EXPECT_EQ(fileutl_pick_path("srv", "/p", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "untouched");
        EXPECT_EQ(fileutl_pick_path(nullptr, "/p", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "untouched");
        EXPECT_EQ(fileutl_pick_path("alt1", "/p", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "/p");
        EXPECT_EQ(fileutl_pick_path("alt1", "/longer/path", buf, 4), -1);
        int found = 7;
        EXPECT_EQ(fileutl_get_local_path("/p", &found), 0);
        EXPECT_EQ(found, 0);

        // Once found missing, the file is not looked for again in the process.
        p.config("alternate_hostnames", nullptr);
        EXPECT_FALSE(fileutl_is_localhost("alt1"));
        p.config("alternate_hostnames", "alt1\n");
        EXPECT_EQ(fileutl_set_alt_hostname(), nullptr);
        EXPECT_FALSE(fileutl_is_localhost("alt1"));
    });
}

}  // namespace
