// Server identity, each scenario in a sandboxed child process that runs as root with a private
// user database: effective-id switches with their supplementary groups and the step down to
// nobody, checked in /proc/self/status; the host file and its refusal of links; identity
// directories written, read, replaced, restored after an interrupted replacement, refused when
// an entry breaks the rules, and taken on for good.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fileutl_test_support.h"
#include "ks/server_id.h"
#include "ks/sysutl.h"
#include "sid_test_util.h"
#include "test_env.h"
#include "user_test_db.h"

namespace {

using fileutl_test::read_file;
using fileutl_test::write_file;

// The values of one line of /proc/self/status ("Uid:", "Gid:", "Groups:").
std::vector<std::string> status_of(const char *field)
{
    // The kernel's own view also shows the saved and the filesystem ids. The Uid and Gid lines
    // hold four numbers: real, effective, saved, filesystem.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, strlen(field), field) != 0)
            continue;
        std::istringstream words(line.substr(strlen(field)));
        std::vector<std::string> out;
        for (std::string w; words >> w;)
            out.push_back(w);
        return out;
    }
    // A field that is not found gives an empty list, just like a field without values.
    return {};
}

using ids = std::vector<std::string>;

struct stat lstat_of(const std::string &path)
{
    struct stat st;
    // After a failed lstat the caller gets zeros and a recorded failure, not undefined contents.
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A storage directory owned by uid:gid inside a temporary tree others may traverse.
struct Storage {
    // The members are initialised in this order and each path is built from the one before, so
    // they must not be rearranged.
    tarn_test::TempDir top{"storage"};
    std::string dir = top.file("s");
    std::string identity = dir + "/.identity";
    Storage(uid_t uid = 0, gid_t gid = 0)
    {
        // The code under test often works with another user's ids, which need search permission on
        // this directory to reach s.
        EXPECT_EQ(chmod(top.path().c_str(), 0755), 0);
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        EXPECT_EQ(chown(dir.c_str(), uid, gid), 0);
    }
    std::string entry(const std::string &name) const { return identity + "/" + name; }
};

// Gives owner, group and mode as one string, such as 4711:4712 0444. The four octal digits include
// the set-id and sticky bits, which carry meaning in identity directories.
std::string owner_mode(const std::string &path)
{
    struct stat st = lstat_of(path);
    char buf[64];
    snprintf(buf, sizeof buf, "%u:%u %04o", (unsigned)st.st_uid, (unsigned)st.st_gid,
             (unsigned)(st.st_mode & 07777));
    return buf;
}

// Turns credentials into text, so that one comparison covers user, group and the group list, and a
// failure prints both sides readably.
std::string creds_text(const credutl_sid_credentials_t &c)
{
    char buf[CREDUTL_SID_CREDS_STR_SIZE];
    return credutl_sid_credentials_to_str(&c, sizeof buf, buf);
}

// Walks from root to a user, tries to go on to another, returns to root and then takes ids unknown
// to the database. After each step the kernel's ids and group list are compared.
TEST(ServerId, EffectiveIdSwitchesCarryTheGroups)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        // A recognisable set of groups for root, so that its return can be checked after each
        // switch back.
        gid_t root_groups[] = {0, 10};
        ASSERT_EQ(setgroups(2, root_groups), 0);
        // 99 is neither the old nor the new id, so the zeros below must have been written by the
        // call.
        uid_t old_uid = 99;
        gid_t old_gid = 99;
        // plain: primary group 4999, member of crew (4713).
        ASSERT_EQ(server_set_effective_ids(4802, 4999, &old_uid, &old_gid), 0);
        EXPECT_EQ(old_uid, 0u);
        EXPECT_EQ(old_gid, 0u);
        // Only the effective and filesystem ids move. Real and saved stay 0, which is what makes
        // the return to root possible.
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "4802", "0", "4802"}));
        EXPECT_EQ(status_of("Gid:"), (ids{"0", "4999", "0", "4999"}));
        EXPECT_EQ(status_of("Groups:"), (ids{"4713", "4999"}));
        // A process that changed its effective ids must not be left dumpable. The exact value
        // depends on a system setting, so the test only excludes 1.
        EXPECT_NE(prctl(PR_GET_DUMPABLE), 1);

        // Away from root nothing else can be taken on; the failure changes nothing.
        std::string err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_set_effective_ids(4711, 4712, nullptr, nullptr), EPERM); });
        // The group id is the step that fails, so the user id and the group list are still those
        // of 4802 afterwards.
        EXPECT_NE(err.find("unable to setegid to 4712: "), std::string::npos) << err;
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "4802", "0", "4802"}));
        EXPECT_EQ(status_of("Groups:"), (ids{"4713", "4999"}));

        // Back to root: root's own groups again.
        ASSERT_EQ(server_set_effective_ids(old_uid, old_gid, &old_uid, &old_gid), 0);
        // The variables served as input and output of the same call: they went in as 0 and came
        // back as the ids that were left.
        EXPECT_EQ(old_uid, 4802u);
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "0", "0", "0"}));
        EXPECT_EQ(status_of("Gid:"), (ids{"0", "0", "0", "0"}));
        EXPECT_EQ(status_of("Groups:"), (ids{"0", "10"}));
        EXPECT_NE(prctl(PR_GET_DUMPABLE), 1);

        // A uid without a user entry gets its gid as its only group.
        ASSERT_EQ(server_set_effective_ids(5555, 5556, nullptr, nullptr), 0);
        EXPECT_EQ(status_of("Groups:"), (ids{"5556"}));
        ASSERT_EQ(server_set_effective_ids(0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(status_of("Groups:"), (ids{"0", "10"}));
    });
}

// Unlike the switch of effective ids, this step replaces all four ids, so no saved root id remains
// to return to. The second sandbox has no entry for nobody and must stay root.
TEST(ServerId, DroppingToNobody)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        gid_t root_groups[] = {0, 10};
        ASSERT_EQ(setgroups(2, root_groups), 0);
        ASSERT_EQ(server_establish_nonpriv_identity(), 0);
        // nobody's primary group is nogroup (65534); there is no group named nobody.
        EXPECT_EQ(status_of("Uid:"), (ids{"65534", "65534", "65534", "65534"}));
        EXPECT_EQ(status_of("Gid:"), (ids{"65534", "65534", "65534", "65534"}));
        EXPECT_EQ(status_of("Groups:"), (ids{"65534"}));
        EXPECT_NE(prctl(PR_GET_DUMPABLE), 1);
        EXPECT_EQ(server_establish_nonpriv_identity(), EPERM);  // no way back, no way further
    });
    user_sandbox::Files no_nobody = user_test_db::files();
    // With root as the only entry the lookup of nobody can fail, unless the name service supplies
    // the user itself.
    no_nobody.passwd = "root:x:0:0:root:/root:/bin/bash\n";
    USER_SANDBOX_RUN(no_nobody, [] {
        if (getpwnam("nobody") != nullptr) {  // the name service makes one up
            printf("skipped: the name service knows \"nobody\" without a passwd entry\n");
            return;
        }
        // The failure is found before any id is changed, as the Uid line shows.
        EXPECT_EQ(server_establish_nonpriv_identity(), EINVAL);
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "0", "0", "0"}));
    });
}

// Writes the host file, reads it back in each state that matters, then puts obstacles in its
// place.
TEST(ServerId, HostFile)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        Storage s(4711, 4712);
        credutl_sid_credentials_t zed = sid_creds(4711, 4712);
        std::string host = s.dir + "/.hostname";
        ASSERT_EQ(server_create_hostname_file(s.dir.c_str(), "elsewhere", &zed), 0);
        EXPECT_EQ(read_file(host), "elsewhere\n");
        EXPECT_EQ(owner_mode(host), "4711:4712 0444");
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "0", "0", "0"}));  // switched back

        char buffer[SERVER_HOSTNAME_BUFFER_SIZE];
        // The answer has three values: -1 for another host's name, 1 for this host's, 0 when the
        // file is empty or cannot be opened. The buffer receives the name that was read.
        EXPECT_EQ(server_validate_hostname(s.dir.c_str(), buffer), -1);
        EXPECT_STREQ(buffer, "elsewhere");
        // The existing file has mode 0444 and belongs to zed, yet it can be rewritten with the new
        // name.
        ASSERT_EQ(server_create_hostname_file(s.dir.c_str(), sysutl_myhostname(), &zed), 0);
        EXPECT_EQ(owner_mode(host), "4711:4712 0444");
        EXPECT_EQ(server_validate_hostname(s.dir.c_str(), buffer), 1);
        EXPECT_STREQ(buffer, sysutl_myhostname());
        write_file(host, "");
        EXPECT_EQ(server_validate_hostname(s.dir.c_str(), buffer), 0);
        EXPECT_STREQ(buffer, "");
        unlink(host.c_str());
        std::string err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_validate_hostname(s.dir.c_str(), buffer), 0); });
        EXPECT_NE(err.find("Unable to open " + host + ": "), std::string::npos) << err;

        // The file is written with the owner's ids: not in a directory that only root may
        // write.
        Storage locked(0, 0);
        err = tarn_test::captured(2, [&] {
            // Mode 0755 lets zed pass through the directory but not create in it. Root could have,
            // so the refusal shows which ids were in use.
            EXPECT_EQ(server_create_hostname_file(locked.dir.c_str(), "h", &zed), 1);
        });
        EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
        EXPECT_NE(access((locked.dir + "/.hostname").c_str(), F_OK), 0);

        // A symbolic or hard link in its place is refused and its target left alone.
        std::string target = s.top.file("target");
        write_file(target, "keep\n", 0644);
        // The target belongs to the very user whose ids do the writing, so file permissions would
        // allow the change and only the check for links can prevent it.
        ASSERT_EQ(chown(target.c_str(), 4711, 4712), 0);
        ASSERT_EQ(symlink(target.c_str(), host.c_str()), 0);
        err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_create_hostname_file(s.dir.c_str(), "h", &zed), 1); });
        EXPECT_EQ(read_file(target), "keep\n");
        EXPECT_EQ(owner_mode(target), "4711:4712 0644");
        unlink(host.c_str());
        // A hard link cannot be told from a regular file by its type, only by its link count,
        // which is now two.
        ASSERT_EQ(link(target.c_str(), host.c_str()), 0);
        err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_create_hostname_file(s.dir.c_str(), "h", &zed), 1); });
        EXPECT_NE(err.find("Too many links"), std::string::npos) << err;
        EXPECT_EQ(read_file(target), "keep\n");
    });
}

// Takes one storage directory through the life of an identity: written, read, replaced, extended
// by groups, opened to others, removed, and written again with root-owned group files.
TEST(ServerId, IdentityWrittenReadAndReplaced)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        Storage s;
        credutl_sid_credentials_t zed = sid_creds(4711, 4712, {4713, 4999});
        ASSERT_EQ(server_set_ids(s.dir.c_str(), &zed), 0);
        EXPECT_EQ(owner_mode(s.dir), "4711:4712 0755");
        EXPECT_EQ(owner_mode(s.identity), "4711:4712 0700");
        // The ids are held as file ownership plus a set-id bit: 4400 is set-uid and readable by
        // the owner, 2410 is set-gid, readable by the owner and executable by the group. Each
        // supplementary group has its own file, named after its number and owned by that group.
        EXPECT_EQ(owner_mode(s.entry("uid")), "4711:4712 4400");
        EXPECT_EQ(owner_mode(s.entry("gid")), "4711:4712 2410");
        EXPECT_EQ(owner_mode(s.entry("group.4713")), "4711:4713 2410");
        EXPECT_EQ(owner_mode(s.entry("group.4999")), "4711:4999 2410");

        // Read back as root, which reads with the storage directory owner's ids.
        credutl_sid_credentials_t got;
        ASSERT_EQ(server_get_ids(s.dir.c_str(), &got), 0);
        credutl_sid_credentials_t want;
        // The expected value is built from the same user, group and groups that were written, and
        // compared as text with what was read.
        credutl_init_sid_credentials(&zed.usid, &zed.gsid, zed.count, zed.groups, &want);
        EXPECT_EQ(creds_text(got), creds_text(want));
        EXPECT_EQ(status_of("Uid:"), (ids{"0", "0", "0", "0"}));

        // Replaced: no old directory is left, the storage directory changes hands.
        credutl_sid_credentials_t plain = sid_creds(4802, 4999);
        ASSERT_EQ(server_set_ids(s.dir.c_str(), &plain), 0);
        EXPECT_NE(access((s.dir + "/.identity.old").c_str(), F_OK), 0);
        // The new identity has no supplementary groups, so a file left from the old one would
        // grant a group that was not asked for.
        EXPECT_NE(access(s.entry("group.4713").c_str(), F_OK), 0);
        EXPECT_EQ(owner_mode(s.dir), "4802:4999 0755");
        ASSERT_EQ(server_get_ids(s.dir.c_str(), &got), 0);
        EXPECT_EQ(text(got.usid), "UNIX:UID-4802");
        EXPECT_EQ(got.count, 0);

        // Groups added and removed; the repeated cases are reported and succeed.
        credutl_sid_t crew = G(4713);
        // Adding or removing a group edits the identity in place: the new file belongs to the
        // current user 4802 and to the added group 4713.
        ASSERT_EQ(server_add_group_id(s.dir.c_str(), &crew), 0);
        EXPECT_EQ(owner_mode(s.entry("group.4713")), "4802:4713 2410");
        std::string err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_add_group_id(s.dir.c_str(), &crew), 0); });
        EXPECT_NE(err.find("Group \"crew\"(4713) already added"), std::string::npos) << err;
        ASSERT_EQ(server_remove_group_id(s.dir.c_str(), &crew), 0);
        EXPECT_NE(access(s.entry("group.4713").c_str(), F_OK), 0);
        err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_remove_group_id(s.dir.c_str(), &crew), 0); });
        EXPECT_NE(err.find("Group \"crew\"(4713) does not exist."), std::string::npos) << err;

        // Opened to others: sticky for everybody, or set-gid for the group.
        struct {
            int allow;
            const char *mode;
        } modes[] = {{SERVER_ALLOW_ADD_ANY, "1777"}, {SERVER_ALLOW_ADD_GROUP, "2770"},
                     {SERVER_ALLOW_ADD_NONE, "0700"}};
        for (auto &m : modes) {
            // The mode is set anew each time, so the last row takes back what the first two had
            // opened.
            ASSERT_EQ(server_allow_add_group_id(s.dir.c_str(), m.allow), 0);
            EXPECT_EQ(owner_mode(s.identity), std::string("4802:4999 ") + m.mode);
        }
        ASSERT_EQ(server_remove_id_dir(s.dir.c_str()), 0);
        EXPECT_NE(access(s.identity.c_str(), F_OK), 0);
        tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_allow_add_group_id(s.dir.c_str(), 1), 1); });

        // Root-owned group files once the server says it impersonates as root.
        server_advice_impersonation();
        ASSERT_EQ(server_set_ids(s.dir.c_str(), &zed), 0);
        // Owner root, set-gid, and read and execute for the group only: 2050. The uid of the
        // identity no longer owns the files, yet reading it gives the same credentials as before.
        EXPECT_EQ(owner_mode(s.entry("gid")), "0:4712 2050");
        EXPECT_EQ(owner_mode(s.entry("group.4713")), "0:4713 2050");
        ASSERT_EQ(server_get_ids(s.dir.c_str(), &got), 0);
        EXPECT_EQ(creds_text(got), creds_text(want));
    });
}

TEST(ServerId, InterruptedReplacementIsUndone)
{
    // Each operation that changes the identity first puts the old directory back.
    std::vector<std::function<int(const std::string &)>> operations = {
        [](const std::string &dir) {
            credutl_sid_credentials_t c = sid_creds(4711, 4712, {4713});
            return server_set_ids(dir.c_str(), &c);
        },
        [](const std::string &dir) {
            credutl_sid_t g = G(4999);
            return server_add_group_id(dir.c_str(), &g);
        },
        [](const std::string &dir) {
            credutl_sid_t g = G(4713);
            return server_remove_group_id(dir.c_str(), &g);
        },
        [](const std::string &dir) { return server_establish_identity_substituted(dir.c_str()); },
    };
    // Each operation needs its own child process, because the last one gives up root for good and
    // could not be followed by another.
    for (size_t i = 0; i < operations.size(); i++) {
        USER_SANDBOX_RUN(user_test_db::files(), [&] {
            Storage s;
            credutl_sid_credentials_t zed = sid_creds(4711, 4712, {4713});
            ASSERT_EQ(server_set_ids(s.dir.c_str(), &zed), 0);
            // As if a replacement stopped after setting the old identity aside.
            ASSERT_EQ(rename(s.identity.c_str(), (s.dir + "/.identity.old").c_str()), 0);
            ASSERT_EQ(mkdir(s.identity.c_str(), 0700), 0);
            // Marks the half-made directory: if junk is gone afterwards, the old directory was put
            // back instead of the new one being kept.
            write_file(s.entry("junk"), "half-made");
            ASSERT_EQ(operations[i](s.dir), 0) << i;
            EXPECT_NE(access((s.dir + "/.identity.old").c_str(), F_OK), 0) << i;
            EXPECT_NE(access(s.entry("junk").c_str(), F_OK), 0) << i;
            if (i == 3) {  // taken on for good: the identity's ids and groups
                EXPECT_EQ(status_of("Uid:"), (ids{"4711", "4711", "4711", "4711"}));
                EXPECT_EQ(status_of("Gid:"), (ids{"4712", "4712", "4712", "4712"}));
                EXPECT_EQ(status_of("Groups:"), (ids{"4713"}));
                return;
            }
            credutl_sid_credentials_t got;
            ASSERT_EQ(server_get_ids(s.dir.c_str(), &got), 0) << i;
            // Holds for the first three operations, whichever change they made to the groups.
            EXPECT_EQ(text(got.usid), "UNIX:UID-4711") << i;
        });
    }
}

// Spoils one detail of a valid identity per row and expects the read to fail for that reason.
// Every row gets a new sandbox and storage directory, so the damage does not add up.
TEST(ServerId, EntriesThatBreakTheRulesAreRefused)
{
    struct Case {
        // The text names the row, spoil does the damage, and result and message are what reading
        // must then give. An empty message means that nothing may be printed.
        const char *what;
        std::function<void(const Storage &)> spoil;
        int result;
        const char *message;
    } cases[] = {
        {"two links", [](const Storage &s) {
             // The second name lies outside the identity directory, so the link count of uid is
             // the only thing that changes.
             ASSERT_EQ(link(s.entry("uid").c_str(), (s.dir + "/extra").c_str()), 0);
         }, 1, "has more than one hard link"},
        {"no set-uid", [](const Storage &s) { ASSERT_EQ(chmod(s.entry("uid").c_str(), 0400), 0); },
         1, "is not set-id"},
        {"a link", [](const Storage &s) {
             // The moved file keeps its owner and mode, so only the link standing in its place is
             // wrong.
             ASSERT_EQ(rename(s.entry("uid").c_str(), (s.dir + "/moved").c_str()), 0);
             ASSERT_EQ(symlink((s.dir + "/moved").c_str(), s.entry("uid").c_str()), 0);
         }, 1, "is not a regular file"},
        {"another owner", [](const Storage &s) {
             ASSERT_EQ(chown(s.entry("uid").c_str(), 4802, 4712), 0);
             // Changing the owner may clear the set-uid bit, so it is put back; otherwise the row
             // could fail as not set-id instead of for its owner.
             ASSERT_EQ(chmod(s.entry("uid").c_str(), 04400), 0);
         }, 1, "Operation not permitted"},
        {"group file without set-gid",
         [](const Storage &s) { ASSERT_EQ(chmod(s.entry("group.4713").c_str(), 0410), 0); }, 1,
         "is not set-id"},
        {"33 groups", [](const Storage &s) {
             // With group.4713 already there, these 32 make 33. Each has the right owner, group
             // and mode, so the number alone is at fault.
             for (int g = 0; g < 32; g++) {
                 std::string f = s.entry("group." + std::to_string(6000 + g));
                 write_file(f, "");
                 ASSERT_EQ(chown(f.c_str(), 4711, 6000 + g), 0);
                 ASSERT_EQ(chmod(f.c_str(), 02410), 0);
             }
         }, 1, "too many groups in group list"},
        {"unreadable for the owner", [](const Storage &s) {
             // The identity is read with the ids of the storage directory's owner, 4711. The
             // directory has mode 0700 and now belongs to 4802, so 4711 cannot enter it.
             ASSERT_EQ(chown(s.identity.c_str(), 4802, 4999), 0);
         }, EACCES, ""},
    };
    for (const Case &c : cases) {
        USER_SANDBOX_RUN(user_test_db::files(), [&] {
            Storage s;
            credutl_sid_credentials_t zed = sid_creds(4711, 4712, {4713});
            ASSERT_EQ(server_set_ids(s.dir.c_str(), &zed), 0);
            c.spoil(s);
            credutl_sid_credentials_t got;
            int rc = -1;
            std::string err = tarn_test::captured(2, 
                [&] { rc = server_get_ids(s.dir.c_str(), &got); });
            EXPECT_EQ(rc, c.result) << c.what;
            if (*c.message != '\0')
                EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
            else
                EXPECT_EQ(err, "") << c.what;
            // A refused read must also give up the borrowed ids and return to root.
            EXPECT_EQ(status_of("Uid:"), (ids{"0", "0", "0", "0"})) << c.what;
        });
    }
}

// Here the process is the plain user itself, not root, and its own ids and groups become the
// identity.
TEST(ServerId, SavingTheProcessIdentity)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        Storage s(4802, 4999);
        gid_t groups[] = {4713};
        // Groups first, then gid, then uid: after the last step the process lacks the right to
        // change the others.
        ASSERT_EQ(setgroups(1, groups), 0);
        ASSERT_EQ(setresgid(4999, 4999, 4999), 0);
        ASSERT_EQ(setresuid(4802, 4802, 4802), 0);
        ASSERT_EQ(server_save_ids(s.dir.c_str()), 0);
        EXPECT_EQ(owner_mode(s.entry("uid")), "4802:4999 4400");
        EXPECT_EQ(owner_mode(s.entry("group.4713")), "4802:4713 2410");
        credutl_sid_credentials_t got;
        ASSERT_EQ(server_get_ids(s.dir.c_str(), &got), 0);
        EXPECT_EQ(text(got.gsid), "UNIX:GID-4999");
        // An ASSERT, because the next line reads the first group and needs it to exist.
        ASSERT_EQ(got.count, 1);
        EXPECT_EQ(text(got.groups[0]), "UNIX:GID-4713");
        std::string err = tarn_test::captured(2, 
            [&] { EXPECT_EQ(server_save_ids(s.dir.c_str()), EEXIST); });
        EXPECT_NE(err.find("unable to create directory"), std::string::npos) << err;
    });
}

}  // namespace
