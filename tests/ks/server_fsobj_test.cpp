// File-object protection on real files of a temporary tree (the tests run as root, so any
// owner can be given): protections set by class, never through a symbolic link, with ACLs;
// objects created and removed; the check and its report (names from a private user database);
// access decisions by mode bits and by ACL against a table of credentials; whole trees
// protected and removed, with a refused removal in a child that runs as another user.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "ks/server_fsobj.h"
#include "ks/stg.h"
#include "sid_test_util.h"
#include "child_run.h"
#include "test_env.h"
#include "user_test_db.h"

namespace {

using fileutl_test::write_file;

// Starts from ordinary credentials and replaces both ids by the don't-care value, which asks the
// server functions to leave owner and group as they are.
credutl_sid_credentials_t keep_both()
{
    credutl_sid_credentials_t c = sid_creds(0, 0);
    c.usid = CREDUTL_SID_DONTCARE;
    c.gsid = CREDUTL_SID_DONTCARE;
    return c;
}
const credutl_sid_credentials_t kKeep = keep_both();

struct stat lstat_of(const std::string &path)
{
    // The record is zeroed first, so a failed lstat hands back zeros along with the recorded
    // failure instead of stack contents. lstat rather than stat makes a link report its own owner,
    // which the link tests depend on.
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Whether the file system of path keeps POSIX ACLs with named entries.
bool posix_acls(const std::string &path)
{
    // The named entry for 4803 is what makes this a test: an ACL of only user, group and other is
    // no more than mode bits and could succeed without ACL support. On success the ACL stays on
    // path, so callers start from it and not from the mode they had set.
    acl_t acl = acl_from_text("u::rw-,u:4803:r--,g::r--,m::r--,o::---");
    bool ok = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

// Writes the access ACL in the short one-line form the tables use, for example u::rw-,u:4803:r--.
// Ids stay numeric, so the result does not depend on the names in a user database; a failed
// conversion gives an empty string.
std::string acl_text(const std::string &path)
{
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char *text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string out = text != nullptr ? text : "";
    acl_free(text);
    acl_free(acl);
    return out;
}

// Runs each row on a fresh file, then checks don't-care ids and a missing path. Every row also
// changes the owner from root to 4711:4712, so mode and ownership are tested together.
TEST(ServerFsobj, ProtectionsSetByClass)
{
    tarn_test::TempDir dir("protect");
    // The expected mode is the old one without the clear bits and with the set bits: 0777 with
    // 0022 cleared gives 0755, and 06755 with 06000 cleared and 01000 set gives 01755. A clear of
    // -1 drops all old bits, so 04755 becomes exactly 0444; a set of -1 leaves the mode alone.
    struct Case {
        mode_t before;
        int32_t clear, set;
        mode_t after;
    } cases[] = {
        {04755, -1, 0444, 0444},
        {0444, 0, 0200, 0644},
        {0640, 0, -1, 0640},
        {0777, 0022, 0, 0755},
        {0700, 0, 02070, 02770},
        {06755, 06000, 01000, 01755},
    };
    credutl_sid_credentials_t zed = sid_creds(4711, 4712);
    for (const Case &c : cases) {
        std::string f = dir.file("f");
        write_file(f, "x");
        ASSERT_EQ(chmod(f.c_str(), c.before), 0);
        // A change of owner makes the kernel drop set-id bits from an executable file, so a row
        // such as 0700 with 02070 set reaches 02770 only if the mode is settled after the
        // ownership.
        EXPECT_EQ(server_protect_fsobj(f.c_str(), &zed, c.clear, c.set), 0) << std::oct
                                                                            << c.before;
        struct stat st = lstat_of(f);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before << " " << c.clear;
        EXPECT_EQ(st.st_uid, 4711u);
        EXPECT_EQ(st.st_gid, 4712u);
        // The next row reuses the name and needs a file that belongs to root again.
        unlink(f.c_str());
    }

    // Don't-care ids keep the owner or the group.
    std::string f = dir.file("g");
    write_file(f, "x");
    // Owner 10 and group 20 differ from root and from the requested ids, so a kept id can be told
    // from a reset one.
    ASSERT_EQ(chown(f.c_str(), 10, 20), 0);
    // 0xFFFFFFFF stands for the owner to keep: the file goes from 10:20 to 10:4713.
    credutl_sid_credentials_t group_only = sid_creds(0xFFFFFFFF, 4713);
    EXPECT_EQ(server_protect_fsobj(f.c_str(), &group_only, 0, -1), 0);
    EXPECT_EQ(lstat_of(f).st_uid, 10u);
    EXPECT_EQ(lstat_of(f).st_gid, 4713u);

    std::string err = tarn_test::captured(2, [&] {
        // Failures come back as the errno value itself, here ENOENT, besides the message on
        // standard error.
        EXPECT_EQ(server_protect_fsobj(dir.file("missing").c_str(), &zed, 0, 0644), ENOENT);
    });
    EXPECT_NE(err.find("unable to access file " + dir.file("missing") +
                       ": No such file or directory"),
              std::string::npos)
        << err;
}

// The target starts as root's with mode 0600, so a call that went through the link would show up
// as a changed owner or mode. Only the last part, which names the target itself, may change it.
TEST(ServerFsobj, ProtectionNeverFollowsALink)
{
    tarn_test::TempDir dir("link");
    std::string target = dir.file("target"), link = dir.file("link");
    write_file(target, "x", 0600);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    credutl_sid_credentials_t zed = sid_creds(4711, 4712);

    // Ownership is the link's own; a mode cannot be given to a link.
    EXPECT_EQ(server_protect_fsobj(link.c_str(), &zed, 0, -1), 0);
    EXPECT_EQ(lstat_of(link).st_uid, 4711u);
    std::string err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(server_protect_fsobj(link.c_str(), &zed, -1, 0777), ELOOP); });
    // The message prints the mode in octal without a leading zero.
    EXPECT_NE(err.find("unable to chmod " + link + " to 777"), std::string::npos) << err;
    // Checked after both calls, so neither the change of owner nor the refused chmod can have
    // reached the target.
    struct stat st = lstat_of(target);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);

    // The descriptor form, relative to an open directory.
    int dfd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // The name is looked up in dfd and not in the working directory. This time the target is a
    // regular file, so both the owner and the mode change.
    EXPECT_EQ(server_protect_fsobj_at(dfd, "target", &zed, -1, 0640, 0, nullptr), 0);
    EXPECT_EQ(lstat_of(target).st_mode & 07777, 0640u);
    EXPECT_EQ(lstat_of(target).st_uid, 4711u);
    close(dfd);
}

// Covers both ways of protecting a file that carries an ACL: with a new ACL given, which replaces
// the old one, and with none given, where clear and set are applied to the entries that are there.
TEST(ServerFsobj, ProtectionsWithAcls)
{
    tarn_test::TempDir dir("protacl");
    std::string f = dir.file("f");
    write_file(f, "x");
    if (!posix_acls(f))
        GTEST_SKIP() << "the temporary file system keeps no POSIX ACLs";
    credutl_sid_credentials_t zed = sid_creds(4711, 4712);

    // A given ACL becomes the access ACL.
    sysutl_acl_t *acl = nullptr;
    ASSERT_EQ(sysutl_acl_from_text("u::rw-,u:4803:rwx,g::r--,m::rwx,o::---", &acl), 0);
    EXPECT_EQ(server_protect_fsobj_acl(f.c_str(), &zed, -1, 0600, 1, acl), 0);
    EXPECT_EQ(acl_text(f), "u::rw-,u:4803:rwx,g::r--,m::rwx,o::---");
    // With an ACL the group bits of the mode show the mask, not the owning group's entry. The mask
    // rwx gives 0670 although g:: is only r-- and the mode passed in was 0600.
    EXPECT_EQ(lstat_of(f).st_mode & 07777, 0670u);
    sysutl_acl_free(&acl);

    // Without one, named entries follow the class change and the file gets exactly the mode
    // asked for: nothing is granted beyond its group bits.
    struct Case {
        // Each row starts from u:4803:rwx and g::r-- under the mask r--. Clearing 0020 takes w
        // from the named user, leaving r-x, while setting 0070 raises named user, group and mask
        // to rwx and the mode to 0670. Setting 0200 concerns the owner class alone, so the named
        // entry keeps its rwx and the mask still limits it to r.
        int32_t clear, set;
        mode_t mode;
        const char *acl;
    } cases[] = {
        {-1, 0640, 0640, "u::rw-,u:4803:r--,g::r--,m::r--,o::---"},
        {0, 0200, 0640, "u::rw-,u:4803:rwx,g::r--,m::r--,o::---"},
        {0020, 0, 0640, "u::rw-,u:4803:r-x,g::r--,m::r--,o::---"},
        {0, 0070, 0670, "u::rw-,u:4803:rwx,g::rwx,m::rwx,o::---"},
    };
    for (const Case &c : cases) {
        // The previous row rewrote the ACL, so the starting one is put back; otherwise the
        // expected values would depend on the order of the rows.
        acl_t start = acl_from_text("u::rw-,u:4803:rwx,g::r--,m::r--,o::---");
        ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, start), 0);
        acl_free(start);
        EXPECT_EQ(server_protect_fsobj_acl(f.c_str(), &zed, c.clear, c.set, 1, nullptr), 0);
        EXPECT_EQ(lstat_of(f).st_mode & 07777, c.mode) << c.clear << " " << c.set;
        EXPECT_EQ(acl_text(f), c.acl) << c.clear << " " << c.set;
    }
}

// Follows a file and a directory from creation through refused creation to removal, then repeats
// the basic steps with the descriptor forms. The last argument of the create calls chooses the
// kind: 0 for a file, 1 for a directory.
TEST(ServerFsobj, CreatingAndRemovingObjects)
{
    tarn_test::TempDir dir("create");
    credutl_sid_credentials_t zed = sid_creds(4711, 4712);
    // This mask would cut 04755 down to 04700 if the creating call alone decided the mode. It is
    // restored right after the two calls, because it belongs to the whole process.
    mode_t saved = umask(077);
    std::string f = dir.file("f"), d = dir.file("d");
    EXPECT_EQ(server_create_fsobj(f.c_str(), &zed, 04755, 0), 0);
    EXPECT_EQ(server_create_fsobj(d.c_str(), &zed, 02775, 1), 0);
    umask(saved);
    struct stat st = lstat_of(f);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 04755u);  // set-id kept through the change of owner
    EXPECT_EQ(st.st_uid, 4711u);
    EXPECT_EQ(st.st_gid, 4712u);
    st = lstat_of(d);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 02775u);

    // An existing object, or a link in its place, is left alone without a message.
    ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    std::string link = dir.file("link");
    // The link points nowhere, so a creation that followed it would bring the file nowhere into
    // being; the access check further down shows that this did not happen.
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
    std::string err = tarn_test::captured(2, [&] {
        EXPECT_EQ(server_create_fsobj(f.c_str(), &zed, 0644, 0), EEXIST);
        EXPECT_EQ(server_create_fsobj(link.c_str(), &zed, 0644, 0), EEXIST);
        EXPECT_EQ(server_create_fsobj(link.c_str(), &zed, 0755, 1), EEXIST);
    });
    EXPECT_EQ(err, "");
    // Still 0600 and not the requested 0644: the EEXIST path does not protect the object it found
    // either.
    EXPECT_EQ(lstat_of(f).st_mode & 07777, 0600u);
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);

    // Removal: a file, a link (not its target), an empty directory; a full one is refused.
    write_file(dir.file("kept"), "k");
    ASSERT_EQ(symlink(dir.file("kept").c_str(), dir.file("l2").c_str()), 0);
    EXPECT_EQ(server_remove_fsobj(dir.file("l2").c_str()), 0);
    EXPECT_EQ(access(dir.file("kept").c_str(), F_OK), 0);
    EXPECT_EQ(server_remove_fsobj(f.c_str()), 0);
    // One entry is enough to make the removal of d fail with ENOTEMPTY; once it is gone, the same
    // call succeeds.
    write_file(d + "/inner", "i");
    err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(server_remove_fsobj(d.c_str()), ENOTEMPTY); });
    EXPECT_NE(err.find("unable to remove " + d), std::string::npos) << err;
    unlink((d + "/inner").c_str());
    EXPECT_EQ(server_remove_fsobj(d.c_str()), 0);
    // Removing what is already gone returns ENOENT but prints nothing, unlike the refusal above.
    err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(server_remove_fsobj(d.c_str()), ENOENT); });
    EXPECT_EQ(err, "");

    // The descriptor forms.
    int dfd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // kKeep asks for no change of owner, so only the mode is given; the null pointer means no ACL.
    EXPECT_EQ(server_create_fsobj_at(dfd, "at", &kKeep, 0640, nullptr, 0), 0);
    EXPECT_EQ(lstat_of(dir.file("at")).st_mode & 07777, 0640u);
    EXPECT_EQ(server_remove_fsobj_at(dfd, "at"), 0);
    close(dfd);
}

// The first half creates a directory with an ACL that can be set, the second a file with one that
// cannot, to see that the failed creation leaves nothing behind.
TEST(ServerFsobj, CreatingWithAnAcl)
{
    tarn_test::TempDir dir("createacl");
    if (!posix_acls(dir.path()))
        GTEST_SKIP() << "the temporary file system keeps no POSIX ACLs";
    credutl_sid_credentials_t zed = sid_creds(4711, 4712);
    sysutl_acl_t *acl = nullptr;
    ASSERT_EQ(sysutl_acl_from_text("u::rwx,u:4803:r-x,g::---,m::r-x,o::---", &acl), 0);
    std::string d = dir.file("d");
    // The ACL has the last word over the mode 0700: its mask r-x and the entry for 4803 are there
    // afterwards.
    EXPECT_EQ(server_create_fsobj_acl(d.c_str(), &zed, 0700, acl, 1), 0);
    EXPECT_EQ(acl_text(d), "u::rwx,u:4803:r-x,g::---,m::r-x,o::---");
    sysutl_acl_free(&acl);

    // An ACL that cannot be set is an error, and the new object goes again.
    ASSERT_EQ(sysutl_acl_from_text("u::rwx,u:4803:r-x,g::---,o::---", &acl), 0);  // no mask
    std::string f = dir.file("f");
    // An ACL with a named user needs a mask entry, so the system refuses this one with EINVAL.
    std::string err = tarn_test::captured(2, 
        [&] { EXPECT_EQ(server_create_fsobj_acl(f.c_str(), &zed, 0600, acl, 0), EINVAL); });
    EXPECT_NE(err.find("unable to set file system ACL for path '" + f + "'"),
              std::string::npos)
        << err;
    // The ACL is set by path on an object that already exists, so the error path has to remove
    // that object again.
    EXPECT_NE(access(f.c_str(), F_OK), 0);
    sysutl_acl_free(&acl);
}

// Compares one file, owned by 4711:4713 with mode 0640, against several expectations. The private
// user database turns 4711 into zed, 4803 into alice, 4712 into staff and 4713 into crew, which is
// why the reports can be compared word for word.
TEST(ServerFsobj, CheckAndReport)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        tarn_test::TempDir dir("check");
        std::string f = dir.file("f");
        write_file(f, "x");
        ASSERT_EQ(chown(f.c_str(), 4711, 4713), 0);
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);

        credutl_sid_credentials_t got;
        mode_t mode = 0;
        ASSERT_EQ(server_get_fsobj_protections(f.c_str(), 0, &got, &mode), 0);
        EXPECT_EQ(text(got.usid), "UNIX:UID-4711");
        EXPECT_EQ(text(got.gsid), "UNIX:GID-4713");
        EXPECT_EQ(got.count, 0);
        // The mode comes back with the file type bits, not only the permission bits.
        EXPECT_EQ(mode, (mode_t)(S_IFREG | 0640));
        // The second argument 1 asks for silence: ENOENT is still returned, but without a message.
        std::string err = tarn_test::captured(2, [&] {
            EXPECT_EQ(server_get_fsobj_protections(dir.file("m").c_str(), 1, &got, &mode),
                      ENOENT);
        });
        EXPECT_EQ(err, "");

        // Right owner, wrong group and mode: the mode kind, both marked.
        credutl_sid_credentials_t want = sid_creds(4711, 4712);
        int ok = -1;
        char *report = nullptr;
        // The return value 0 only says that the check could be made; whether the file matches is
        // in ok. A mismatch also yields a report, which the caller frees with stg_free.
        ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &want, 0644, &ok, &report), 0);
        EXPECT_EQ(ok, 0);
        ASSERT_NE(report, nullptr);
        EXPECT_STREQ(report,
                     "Expected protections:\n"
                     "    owner: zed  \n    group: staff  \n    mode:  0644  \n"
                     "Actual protections:\n"
                     "    owner: zed  \n    group: crew  *WRONG*\n    mode:  0640  *WRONG*\n");
        stg_free(report);

        // No mode: the ownership kind.
        want = sid_creds(4803, 4713);
        // A mode of -1 is not compared, and the report then has no mode lines and speaks of
        // ownership.
        ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &want, -1, &ok, &report), 0);
        EXPECT_EQ(ok, 0);
        EXPECT_STREQ(report,
                     "Expected ownership:\n    owner: alice  \n    group: crew  \n"
                     "Actual ownership:\n    owner: zed  *WRONG*\n    group: crew  \n");
        stg_free(report);

        // Everything right: no report.
        want = sid_creds(4711, 4713);
        // report still holds the pointer freed above, so the null seen afterwards shows that the
        // call sets it on a match too.
        ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &want, 0640, &ok, &report), 0);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(report, nullptr);
        // The place for the answer is required; a null pointer there is refused with EINVAL.
        EXPECT_EQ(server_check_fsobj_protections(f.c_str(), &want, 0640, nullptr, &report),
                  EINVAL);

        // An expected ACL: the ACL kind.
        if (!posix_acls(f)) {
            printf("skipped: the temporary file system keeps no POSIX ACLs\n");
            return;
        }
        sysutl_acl_t *acl = nullptr;
        // This is the ACL that posix_acls has just left on f, with alice for 4803, so the check
        // must find it equal.
        ASSERT_EQ(sysutl_acl_from_text("u::rw-,u:alice:r--,g::r--,m::r--,o::---", &acl), 0);
        ASSERT_EQ(server_check_fsobj_protections_acl(f.c_str(), &want, -1, acl, &ok, &report),
                  0);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(report, nullptr);
        sysutl_acl_free(&acl);
        // The same base entries without alice and the mask no longer match, even though owner,
        // group and other have equal rights. The report lists both ACLs in the long form, one
        // entry per line with names.
        ASSERT_EQ(sysutl_acl_from_text("u::rw-,g::r--,o::---", &acl), 0);
        ASSERT_EQ(server_check_fsobj_protections_acl(f.c_str(), &want, -1, acl, &ok, &report),
                  0);
        EXPECT_EQ(ok, 0);
        EXPECT_STREQ(report,
                     "Expected protections:\nuser::rw-\ngroup::r--\nother::---\n\n"
                     "Actual protections:\nuser::rw-\nuser:alice:r--\ngroup::r--\nmask::r--\n"
                     "other::---\n\n");
        stg_free(report);
        sysutl_acl_free(&acl);
    });
}

// Builds credentials for the access checks. The group array comes from stg_malloc, and the caller
// releases it with credutl_free_whole_credentials; the extra element keeps the allocation from
// having size zero when groups is empty.
credutl_whole_credentials_t whole(uint32_t uid, uint32_t gid, std::vector<uint32_t> groups)
{
    credutl_whole_credentials_t c;
    memset(&c, 0, sizeof c);
    credutl_uid_to_sid(&c.usid, uid);
    credutl_gid_to_sid(&c.gsid, gid);
    c.count = (int32_t)groups.size();
    c.groups = (credutl_sid_t *)stg_malloc(sizeof(credutl_sid_t) * (groups.size() + 1));
    for (size_t i = 0; i < groups.size(); i++)
        credutl_gid_to_sid(&c.groups[i], groups[i]);
    return c;
}

// One row of an access table: the credentials, the expected answers for reading and writing, and a
// text that names the row when it fails.
struct AccessCase {
    uint32_t uid, gid;
    std::vector<uint32_t> groups;
    bool read, write;
    const char *why;
};

// Asks twice per row, with 1 for reading and 0 for writing, either by mode bits or by ACL. An
// ASSERT that fails leaves this helper only, and the calling test goes on.
void check_access(const std::string &f, const std::vector<AccessCase> &cases, bool by_acl)
{
    for (const AccessCase &c : cases) {
        credutl_whole_credentials_t creds = whole(c.uid, c.gid, c.groups);
        int r = -1, w = -1;
        if (by_acl) {
            ASSERT_EQ(server_check_fsobj_access_acl(f.c_str(), &creds, 1, &r), 0);
            ASSERT_EQ(server_check_fsobj_access_acl(f.c_str(), &creds, 0, &w), 0);
        } else {
            ASSERT_EQ(server_check_fsobj_access(f.c_str(), &creds, 1, &r), 0);
            ASSERT_EQ(server_check_fsobj_access(f.c_str(), &creds, 0, &w), 0);
        }
        // Any non-zero answer counts as granted, so both sides are compared as truth values.
        EXPECT_EQ(r != 0, c.read) << c.why;
        EXPECT_EQ(w != 0, c.write) << c.why;
        credutl_free_whole_credentials(&creds);
    }
}

TEST(ServerFsobj, AccessByModeBits)
{
    tarn_test::TempDir dir("access");
    std::string f = dir.file("f");
    write_file(f, "x");
    ASSERT_EQ(chown(f.c_str(), 4711, 4712), 0);
    // Mode 0604 gives others more than the group, so the table can tell whether the first matching
    // class decides. A member of 4712 gets nothing, although a stranger may read.
    ASSERT_EQ(chmod(f.c_str(), 0604), 0);
    check_access(f,
                 {
                     {4711, 1, {}, true, true, "owner"},
                     {4800, 4712, {}, false, false, "primary group: no group bits"},
                     {4800, 1, {4712}, false, false, "supplementary group"},
                     {4800, 1, {2, 3}, true, false, "other"},
                     {0, 0, {}, true, false, "root is only other here"},
                 },
                 false);
    credutl_whole_credentials_t creds = whole(1, 1, {});
    // Starts at -1 to show that a failed check writes a definite 0, meaning no access, instead of
    // leaving the variable untouched.
    int allowed = -1;
    EXPECT_EQ(server_check_fsobj_access(dir.file("missing").c_str(), &creds, 1, &allowed),
              ENOENT);
    EXPECT_EQ(allowed, 0);
    credutl_free_whole_credentials(&creds);
}

TEST(ServerFsobj, AccessByAclInPosixOrder)
{
    tarn_test::TempDir dir("accessacl");
    std::string f = dir.file("f");
    write_file(f, "x");
    if (!posix_acls(f))
        GTEST_SKIP() << "the temporary file system keeps no POSIX ACLs";
    ASSERT_EQ(chown(f.c_str(), 4711, 4712), 0);
    // The mask r-- cuts the named users and all groups, but neither owner nor other. User 4803 has
    // rw- and keeps only r; the owner's -w- stays as it is. For groups 4714 and 4713 the entries
    // --- and rw- join to rw-, and the mask leaves r.
    acl_t acl = acl_from_text("u::-w-,u:4803:rw-,u:4804:---,g::r--,g:4713:rw-,g:4714:---,"
                              "m::r--,o::r--");
    ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    check_access(f,
                 {
                     {4711, 4712, {}, false, true, "owner entry alone, not other"},
                     {4803, 1, {}, true, false, "named user under the mask"},
                     {4804, 1, {4712}, false, false, "named user entry decides over groups"},
                     {4800, 4712, {}, true, false, "owning group under the mask"},
                     {4800, 1, {4713}, true, false, "named group under the mask"},
                     {4800, 1, {4714}, false, false, "a matching group denies over other"},
                     {4800, 1, {4714, 4713}, true, false, "union of the matching groups"},
                     {4800, 1, {9}, true, false, "other"},
                 },
                 true);

    // Without a mask nothing limits the group class.
    acl = acl_from_text("u::---,g::rw-,o::---");
    ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    // The same owning group as before may now write as well: rw- applies in full, because no mask
    // entry is present.
    check_access(f, {{4800, 4712, {}, true, true, "owning group, no mask"}}, true);
}

// Protects a small tree that holds a link to a file and a link to a directory, both outside it,
// and checks that the walk changes the links but nothing behind them.
TEST(ServerFsobj, ProtectingATreeLeavesLinkTargetsAlone)
{
    tarn_test::TempDir dir("tree"), outside("outside");
    std::string top = dir.file("top"), secret = outside.file("secret");
    write_file(secret, "s", 0600);
    ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
    fileutl_test::make_tree(top, {"a/", "a/f=1", "a/b/", "a/b/g=2", "h=3",
                                  "link->" + secret, "dlink->" + outside.path()});
    // Directories and files get different owners, groups and modes, so a mix-up of the two sets
    // would be seen.
    credutl_sid_credentials_t dirs = sid_creds(4711, 4712), files = sid_creds(4803, 4713);

    testing::internal::CaptureStdout();
    // The numbers are clear and set for directories, then clear and set for files; the final 0
    // asks for progress lines. Success is 1 here, unlike the calls for single objects, which
    // return 0.
    EXPECT_EQ(server_protect_tree(top.c_str(), &dirs, &files, -1, 0750, -1, 0640, 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *d : {"", "/a", "/a/b"})
        EXPECT_NE(out.find("Protecting \"" + top + d + "\"..."), std::string::npos) << out;
    EXPECT_EQ(out.find("link"), std::string::npos) << out;

    for (const char *d : {"", "/a", "/a/b"}) {
        struct stat st = lstat_of(top + d);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
        EXPECT_EQ(st.st_uid, 4711u) << d;
    }
    for (const char *f : {"/a/f", "/a/b/g", "/h"}) {
        struct stat st = lstat_of(top + f);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
        EXPECT_EQ(st.st_gid, 4713u) << f;
    }
    EXPECT_EQ(lstat_of(top + "/link").st_uid, 4803u);  // the link itself
    struct stat st = lstat_of(secret);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // The directory behind dlink keeps its owner, so the walk did not go through that link.
    st = lstat_of(outside.path());
    EXPECT_EQ(st.st_uid, 0u);

    // Quiet: nothing printed; a tree with something that cannot be protected reports FALSE.
    testing::internal::CaptureStdout();
    // Clear and set of 0 change no mode bits, which leaves the quiet flag as the point of this
    // call.
    EXPECT_EQ(server_protect_tree(top.c_str(), &dirs, &files, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Cleared first, so a non-zero value afterwards comes from the failed walk: the result 0 says
    // only that it failed, errno says why.
    errno = 0;
    tarn_test::captured(2, [&] {
        EXPECT_EQ(server_protect_tree(dir.file("none").c_str(), &dirs, &files, 0, 0, 0, 0, 1),
                  0);
    });
    EXPECT_NE(errno, 0);
}

// Runs fn in a child with the given real, effective and saved ids (no supplementary groups);
// returns the child's exit status (-1 when it did not exit).
int as_user(uid_t uid, gid_t gid, const std::function<int()> &fn)
{
    return tarn_test::run_in_child([&] {
               // The order matters: once the uid is given up, the process may no longer change its
               // groups or gid. Exit status 90 keeps a failed switch apart from the 0 and 1 that
               // fn returns.
               if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                   setresuid(uid, uid, uid) != 0)
                   return 90;
               return fn();
           })
        .exit_code();
}

// First removes a whole tree as root, then lets user 4711 try one that it can only partly remove,
// once stopping at the first failure and once going on.
TEST(ServerFsobj, RemovingATree)
{
    tarn_test::TempDir dir("rmtree");
    std::string top = dir.file("top");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    fileutl_test::make_tree(top, {"a/", "a/x=1", "b/", "b/c/", "b/c/y=2", "z=3",
                                  "l->" + dir.file("kept")});
    write_file(dir.file("kept"), "k");
    testing::internal::CaptureStdout();
    EXPECT_EQ(server_remove_tree(top.c_str(), FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_WALK_DESCEND |
                                                  FILEUTL_VERBOSE),
              0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("server_remove_fsobj(" + top + "/b/c/y)\n"), std::string::npos) << out;
    EXPECT_NE(access(top.c_str(), F_OK), 0);
    // The link l went with the tree, but its target outside was neither removed nor emptied.
    EXPECT_EQ(fileutl_test::read_file(dir.file("kept")), "k");

    // A user that cannot remove what root owns: stopping at the first failure attempts
    // nothing after it; going on removes all that can go.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Lies beside top, not in it, so the removal does not touch it and list_tree does not count
    // it.
    std::string log = dir.file("log");
    for (uint32_t flags : {FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_WALK_DESCEND,
                           (uint32_t)FILEUTL_WALK_DESCEND}) {
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        // locked and its file stay root's while top and the rest go to 4711. Deleting a file needs
        // write permission on its directory, so locked/f cannot go, and locked is then not empty.
        fileutl_test::make_tree(top, {"locked/", "locked/f=1", "o1=1", "o2=2", "o3/", "o3/o=4"});
        for (const char *p : {"", "/o1", "/o2", "/o3", "/o3/o"})
            ASSERT_EQ(chown((top + p).c_str(), 4711, 4711), 0);
        write_file(log, "");
        // The child opens the log after it has become 4711, so that user must be able to write it.
        ASSERT_EQ(chown(log.c_str(), 4711, 4711), 0);
        int status = as_user(4711, 4711, [&] {
            int fd = open(log.c_str(), O_WRONLY);
            dup2(fd, 1);
            close(fd);
            errno = 0;
            int rc = 0;
            tarn_test::captured(2, [&] {
                rc = server_remove_tree(top.c_str(), flags | FILEUTL_VERBOSE);
            });
            // Turns the two conditions, a failing result and errno EACCES, into an exit status,
            // since nothing else of the child's state reaches the parent.
            return rc != 0 && errno == EACCES ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << flags;
        std::vector<std::string> lines = tarn_test::lines_of(fileutl_test::read_file(log));
        // The verbose lines name attempts, not successes, so the file that could not be removed is
        // listed as well.
        auto failed = std::find(lines.begin(), lines.end(),
                                "server_remove_fsobj(" + top + "/locked/f)");
        ASSERT_NE(failed, lines.end());
        std::vector<std::string> left = fileutl_test::list_tree(top);
        if (flags & FILEUTL_WALK_STOP_ON_ERROR) {
            EXPECT_EQ(failed + 1, lines.end()) << "attempted after the failure";
            // Directory order decides what was removed before the failure, so only locked and
            // locked/f are certain to be left.
            EXPECT_GE(left.size(), 2u);
        } else {
            // A directory is attempted after its contents, so top comes last even though something
            // in it failed.
            EXPECT_EQ(lines.back(), "server_remove_fsobj(" + top + ")");
            EXPECT_EQ(left, (std::vector<std::string>{"locked/", "locked/f=1"}));
        }
        // Done as root, which can remove locked too; otherwise the mkdir of the next round would
        // fail.
        tarn_test::remove_tree(top);
    }
}

}  // namespace
