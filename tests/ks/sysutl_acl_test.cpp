// The POSIX ACL layer: handles and their release rules, permission changes by class, equality,
// real ACLs on files of a temporary tree, the id-mapping domain file, both NFSv4 conversions
// (with a private user database for the names), and the NFS path of reading and writing
// through a local file system that the tests make count as NFS, with the list in an attribute
// of the "user." name space.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <functional>
#include <string>
#include <vector>

#include "../../lib/ks/nfs4_acl_int.h"
#include "../../lib/ks/sysutl_acl_int.h"
#include "fileutl_test_support.h"
#include "ks/sysutl_acl.h"
#include "nfs4_test_util.h"
#include "sid_test_util.h"
#include "test_env.h"
#include "user_test_db.h"

namespace {

// The caller owns the result and releases it with sysutl_acl_free. A text that cannot be read is
// only recorded as a failure here; the test goes on with whatever the call left in the handle,
// which starts as null.
sysutl_acl_t *parse(const char *text)
{
    sysutl_acl_t *acl = nullptr;
    EXPECT_EQ(sysutl_acl_from_text(text, &acl), 0) << text;
    return acl;
}

// The library's short text form of an ACL (entries separated by commas).
std::string text_of(sysutl_acl_t *acl)
{
    char *text = nullptr;
    EXPECT_EQ(sysutl_acl_to_text(acl, nullptr, &text), 0);
    std::string out = text != nullptr ? text : "<none>";
    // The text is a library object, so it goes back through sysutl_acl_free and not free(). It has
    // been copied into out before that, because the pointer keeps its old value after the release
    // and must not be read again.
    sysutl_acl_free(&text);
    for (char &c : out)
        if (c == '\n')
            c = ',';
    // The library ends the last entry with a newline too, which has just become a comma:
    // "user::rw-,group::r--," loses its last character.
    if (!out.empty() && out.back() == ',')
        out.pop_back();
    return out;
}

bool equal(sysutl_acl_t *a, sysutl_acl_t *b)
{
    // The start value is neither answer, so a call that reports success without writing its result
    // is not taken for "equal".
    int eq = -1;
    EXPECT_EQ(sysutl_acl_eq(a, b, &eq), 0);
    return eq == 1;
}

TEST(SysutlAcl, HandlesAndTheirReleaseRules)
{
    EXPECT_EQ(sysutl_acl_free(nullptr), 0);
    sysutl_acl_t *none = nullptr;
    // Both forms of nothing are accepted: a null address, as above, and the address of a null
    // handle.
    EXPECT_EQ(sysutl_acl_free(&none), 0);

    sysutl_acl_t *acl = parse("u::rw-,g::r--,o::---");
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->magic, SYSUTL_ACL_MAGIC);
    EXPECT_EQ(text_of(acl), "user::rw-,group::r--,other::---");
    ssize_t length = 0;
    char *shown = nullptr;
    EXPECT_EQ(sysutl_acl_to_text(acl, &length, &shown), 0);
    EXPECT_EQ(length, (ssize_t)strlen(shown));
    char *raw = shown;
    EXPECT_EQ(sysutl_acl_free(&shown), 0);  // a library object: released, pointer kept
    EXPECT_EQ(shown, raw);
    EXPECT_EQ(sysutl_acl_to_text(acl, nullptr, nullptr), EINVAL);
    // A null ACL is no error and has a null text. shown still holds the address released above, so
    // the next check proves that the call wrote to it.
    EXPECT_EQ(sysutl_acl_to_text(nullptr, nullptr, &shown), 0);
    EXPECT_EQ(shown, nullptr);

    // An entry handle goes, its ACL stays.
    sysutl_acl_t *entry = nullptr, *permset = nullptr;
    // Entry and permission set are handles of their own beside the ACL. Each is released
    // separately, and releasing them must not harm the ACL, whose text is compared again further
    // down.
    ASSERT_EQ(sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry), 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(sysutl_acl_get_permset(entry, &permset), 0);
    int yes = -1;
    EXPECT_EQ(sysutl_acl_check_perm(permset, SYSUTL_ACL_WRITE, &yes), 0);
    EXPECT_EQ(yes, 1);
    // 3 is write (2) and execute (1) together. The check takes a single permission, so it refuses
    // the pair and also resets the answer from 1 to 0, which keeps a caller that ignores the error
    // from reading the old "yes".
    EXPECT_EQ(sysutl_acl_check_perm(permset, 3, &yes), EINVAL);
    EXPECT_EQ(yes, 0);
    EXPECT_EQ(sysutl_acl_check_perm(permset, SYSUTL_ACL_READ, nullptr), EINVAL);
    EXPECT_EQ(sysutl_acl_set_tag_type(entry, 3), EINVAL);
    EXPECT_EQ(sysutl_acl_set_qualifier(entry, &CREDUTL_SID_NOBODY), EINVAL);
    credutl_sid_t sid = U(4803);
    EXPECT_EQ(sysutl_acl_set_qualifier(entry, &sid), 0);  // USER_OBJ: no qualifier to set
    // sid goes in as user 4803 and comes back as NOBODY. This shows that the owner entry stored
    // nothing when the qualifier was set, although that call reported success.
    EXPECT_EQ(sysutl_acl_get_qualifier(entry, &sid), 0);
    EXPECT_EQ(text(sid), "NOBODY");
    EXPECT_EQ(sysutl_acl_free(&permset), 0);
    EXPECT_EQ(sysutl_acl_free(&entry), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(text_of(acl), "user::rw-,group::r--,other::---");
    // 2 selects neither the first nor the next entry, and the call refuses it.
    EXPECT_EQ(sysutl_acl_get_entry(acl, 2, &entry), EINVAL);
    // The walk ends when the call hands back a null entry, not when it returns an error. The body
    // releases each handle, which also sets entry to null, and the step then fills it again. The
    // limit of three matches the three entries of the ACL and stops a walk that never reaches its
    // end.
    for (int i = 0, rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry); entry;
         rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_NEXT_ENTRY, &entry), i++) {
        ASSERT_EQ(rc, 0);
        ASSERT_LT(i, 3);
        sysutl_acl_free(&entry);
    }
    int valid = -1;
    EXPECT_EQ(sysutl_acl_valid(acl, &valid), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(sysutl_acl_free(&acl), 0);
    EXPECT_EQ(acl, nullptr);

    // Built entry by entry; a named user, the mask computed, an entry deleted again.
    ASSERT_EQ(sysutl_acl_init(5, &acl), 0);
    // perms is one octal digit as in a file mode, so 6 is rw- and 1 is --x. The id matters just
    // for the named user and the named group.
    struct {
        int tag;
        uint32_t id;
        int perms;
    } entries[] = {{SYSUTL_ACL_USER_OBJ, 0, 6}, {SYSUTL_ACL_USER, 4803, 7},
                   {SYSUTL_ACL_GROUP_OBJ, 0, 4}, {SYSUTL_ACL_GROUP, 4713, 1},
                   {SYSUTL_ACL_OTHER, 0, 0}};
    sysutl_acl_t *group_entry = nullptr;
    for (auto &e : entries) {
        // The address of the ACL is passed because adding an entry may move it, as with the POSIX
        // call acl_create_entry. Use acl itself afterwards, not an older copy of the handle.
        ASSERT_EQ(sysutl_acl_create_entry(&acl, &entry), 0);
        ASSERT_EQ(sysutl_acl_set_tag_type(entry, e.tag), 0);
        // Owner and owning group get a sid for id 0 that they accept without needing it. The entry
        // for others is the one that refuses a qualifier.
        sid = e.tag == SYSUTL_ACL_GROUP ? G(e.id) : U(e.id);
        if (e.tag != SYSUTL_ACL_OTHER)
            ASSERT_EQ(sysutl_acl_set_qualifier(entry, &sid), 0);
        else
            EXPECT_EQ(sysutl_acl_set_qualifier(entry, &sid), EINVAL);
        ASSERT_EQ(sysutl_acl_get_permset(entry, &permset), 0);
        ASSERT_EQ(sysutl_acl_clear_perms(permset), 0);
        // The permissions are added one bit at a time, 1, 2 and 4, because the calls take single
        // permissions. For perms 6 the passes for 2 and 4 add write and read.
        for (int bit = 1; bit <= 4; bit <<= 1)
            if (e.perms & bit) {
                ASSERT_EQ(sysutl_acl_add_perm(permset, bit), 0);
            }
        ASSERT_EQ(sysutl_acl_set_permset(entry, permset), 0);
        sysutl_acl_free(&permset);
        // The handle of the named group stays open because the deletion further down needs it; the
        // handles of the other entries are finished with here.
        if (e.tag == SYSUTL_ACL_GROUP)
            group_entry = entry;
        else
            sysutl_acl_free(&entry);
    }
    EXPECT_EQ(sysutl_acl_get_qualifier(group_entry, &sid), 0);
    EXPECT_EQ(text(sid), "UNIX:GID-4713");
    // An invalid ACL is an answer and not an error: the call returns 0 and the verdict is in
    // valid.
    EXPECT_EQ(sysutl_acl_valid(acl, &valid), 0);
    EXPECT_EQ(valid, 0);  // named entries need a mask
    EXPECT_EQ(sysutl_acl_calc_mask(&acl), 0);
    // The mask is the union of the group class: rwx of user 4803, r-- of the group and --x of
    // group 4713 give rwx. It becomes a sixth entry in an ACL that was started with room for five.
    sysutl_acl_t *want = parse("u::rw-,u:4803:rwx,g::r--,g:4713:--x,m::rwx,o::---");
    EXPECT_TRUE(equal(acl, want));
    EXPECT_EQ(sysutl_acl_delete_entry(acl, group_entry), 0);
    // Without the named group the mask is still rwx, since user 4803 alone supplies all three
    // permissions.
    EXPECT_EQ(sysutl_acl_calc_mask(&acl), 0);
    sysutl_acl_free(&want);
    want = parse("u::rw-,u:4803:rwx,g::r--,m::rwx,o::---");
    EXPECT_TRUE(equal(acl, want));
    sysutl_acl_free(&want);
    sysutl_acl_free(&acl);
}

TEST(SysutlAcl, PermissionsChangeClassByClass)
{
    // remove and add are octal modes with one digit each for owner, group class and others.
    // Removal comes first: in the second row others lose 7 and then gain 4, which gives r--, while
    // the reverse order would leave ---. In that row the group digit 2 takes write from user 4803
    // (rwx to r-x) and from group 4713 (-w- to ---), and the new mask is the union r-x. An ACL
    // without a mask gets one.
    struct Case {
        const char *before;
        uint32_t remove, add;
        const char *after;
    } cases[] = {
        {"u::rwx,g::rwx,o::rwx", 0022, 0005, "u::rwx,g::r-x,m::r-x,o::r-x"},
        // Named users and groups follow the group digit; the mask is recomputed, not edited.
        {"u::rw-,u:4803:rwx,g::r-x,g:4713:-w-,m::r--,o::---", 0027, 0104,
         "u::rwx,u:4803:r-x,g::r-x,g:4713:---,m::r-x,o::r--"},
        {"u::---,g::---,o::---", 0, 0777, "u::rwx,g::rwx,m::rwx,o::rwx"},
        {"u::rwx,g::rwx,o::rwx", 0777, 0, "u::---,g::---,m::---,o::---"},
    };
    for (const Case &c : cases) {
        sysutl_acl_t *acl = parse(c.before), *want = parse(c.after);
        // The address is passed because the call can add a mask entry, as the rows without one in
        // before show.
        EXPECT_EQ(sysutl_acl_modify_perms(&acl, c.remove, c.add), 0) << c.before;
        EXPECT_TRUE(equal(acl, want)) << c.before << " gave " << text_of(acl);
        sysutl_acl_free(&acl);
        sysutl_acl_free(&want);
    }
}

TEST(SysutlAcl, EqualityComparesEntriesInOrder)
{
    // Each unequal pair differs in one thing: a permission, the id of a named user, the id of a
    // named group, a mask present on one side, or the permissions of the mask.
    struct Case {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"u::rw-,g::r--,o::---", "u::rw-,g::r--,o::---", true},
        {"u::rw-,g::r--,o::---", "u::rw-,g::r--,o::--x", false},
        {"u::rw-,u:4803:r--,g::r--,m::r--,o::---", "u::rw-,u:4804:r--,g::r--,m::r--,o::---", false},
        {"u::rw-,g::r--,g:4713:r--,m::r--,o::---", "u::rw-,g::r--,g:4714:r--,m::r--,o::---", false},
        {"u::rw-,g::r--,o::---", "u::rw-,g::r--,m::r--,o::---", false},
        {"u::rw-,g::r--,m::rw-,o::---", "u::rw-,g::r--,m::r--,o::---", false},
    };
    for (const Case &c : cases) {
        sysutl_acl_t *a = parse(c.a), *b = parse(c.b);
        EXPECT_EQ(equal(a, b), c.equal) << c.a << " / " << c.b;
        // The swapped comparison matters most for the pair where one ACL has an extra mask entry.
        // A walk that stopped at the end of the shorter list could miss it from one side.
        EXPECT_EQ(equal(b, a), c.equal) << c.b << " / " << c.a;
        sysutl_acl_free(&a);
        sysutl_acl_free(&b);
    }
    sysutl_acl_t *a = parse("u::rw-,g::r--,o::---");
    // Null handles are valid input: two of them are equal, and one differs from a real ACL. The
    // call succeeds in all three cases, which the helper checks.
    EXPECT_TRUE(equal(nullptr, nullptr));
    EXPECT_FALSE(equal(a, nullptr));
    EXPECT_FALSE(equal(nullptr, a));
    sysutl_acl_free(&a);
}

// Whether the file system of path keeps POSIX ACLs with named entries.
bool posix_acls(const std::string &path)
{
    // This goes to libacl directly, so a failure in the layer under test shows as a failed test
    // and not as a skipped one. The named user is essential: an ACL of just owner, group and
    // others fits into the mode bits and would succeed without real ACL support. The ACL stays on
    // the file, so callers must set their own afterwards.
    acl_t acl = acl_from_text("u::rw-,u:4803:r--,g::r--,m::r--,o::---");
    bool ok = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

TEST(SysutlAclFile, RealAclsOfFilesAndDirectories)
{
    tarn_test::TempDir dir("acl");
    std::string file = dir.file("f"), other = dir.file("g");
    fileutl_test::write_file(file, "x");
    fileutl_test::write_file(other, "y");
    if (!posix_acls(file))
        GTEST_SKIP() << "the temporary file system keeps no POSIX ACLs";

    int nfs = -1;
    EXPECT_EQ(sysutl_is_nfs_file_type(file.c_str(), &nfs), 0);
    EXPECT_EQ(nfs, 0);
    // The two kinds of failure differ here: a path or descriptor that cannot be examined gives -1,
    // while a missing output argument gives EINVAL. With a bad descriptor the answer is still
    // written, as 0.
    EXPECT_EQ(sysutl_is_nfs_file_type(dir.file("missing").c_str(), &nfs), -1);
    EXPECT_EQ(sysutl_is_nfs_file_type(file.c_str(), nullptr), EINVAL);
    nfs = -1;
    EXPECT_EQ(sysutl_is_nfs_fd_type(-1, &nfs), -1);
    EXPECT_EQ(nfs, 0);

    sysutl_acl_t *want = parse("u::rw-,u:4803:rwx,g::r--,g:4713:r-x,m::rwx,o::---");
    ASSERT_EQ(sysutl_acl_set_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, want), 0);
    sysutl_acl_t *got = nullptr;
    ASSERT_EQ(sysutl_acl_get_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, &got), 0);
    EXPECT_TRUE(equal(got, want)) << text_of(got);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // 6 is the owner's rw-, 7 the mask's rwx and 0 the others. The r-- of the group entry itself
    // does not appear in the mode.
    EXPECT_EQ(st.st_mode & 0777, 0670u);  // the mask shows as the group bits
    sysutl_acl_free(&got);

    // The descriptor calls work on the second file because the first already carries this ACL and
    // would pass even if setting it did nothing.
    int fd = open(other.c_str(), O_RDWR);
    ASSERT_EQ(sysutl_acl_set_fd(fd, want), 0);
    ASSERT_EQ(sysutl_acl_get_fd(fd, &got), 0);
    EXPECT_TRUE(equal(got, want));
    close(fd);
    sysutl_acl_free(&got);

    // A directory's default ACL, and the errors of missing files and null arguments.
    ASSERT_EQ(sysutl_acl_set_file(dir.path().c_str(), SYSUTL_ACL_TYPE_DEFAULT, want), 0);
    ASSERT_EQ(sysutl_acl_get_file(dir.path().c_str(), SYSUTL_ACL_TYPE_DEFAULT, &got), 0);
    EXPECT_TRUE(equal(got, want));
    sysutl_acl_free(&got);
    // Unlike the file type query above, these calls return the error number itself and not -1.
    EXPECT_EQ(sysutl_acl_get_file(dir.file("missing").c_str(), SYSUTL_ACL_TYPE_ACCESS, &got),
              ENOENT);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(sysutl_acl_set_file(dir.file("missing").c_str(), SYSUTL_ACL_TYPE_ACCESS, want),
              ENOENT);
    // A null ACL or a null output is accepted as nothing to do and reports success, unlike the
    // null output of sysutl_acl_to_text, which gives EINVAL.
    EXPECT_EQ(sysutl_acl_get_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, nullptr), 0);
    EXPECT_EQ(sysutl_acl_set_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, nullptr), 0);
    sysutl_acl_free(&want);
}

// Writes text as the id-mapping file of this process (a new modification time each call).
struct Idmapd {
    // dir has to stay the first member: members are initialised in the order of their declaration,
    // and path is built from it.
    tarn_test::TempDir dir{"idmapd"};
    std::string path = dir.file("idmapd.conf");
    long stamp = 1000000;
    void write(const std::string &text)
    {
        fileutl_test::write_file(path, text);
        // The time is set by hand and moves on 10 seconds with each call. Several writes within
        // one tick of the clock could otherwise carry the same time, and a reader that compares
        // times would miss the change. It has to come after the write, which sets the time to now.
        struct timeval times[2] = {{stamp, 0}, {stamp, 0}};
        stamp += 10;
        utimes(path.c_str(), times);
        sysutl_nfs4_set_idmapd_path(path.c_str());
    }
    // The setting is withdrawn along with the object, so that the library is not left pointing
    // into a directory that is about to be removed.
    ~Idmapd() { sysutl_nfs4_set_idmapd_path(nullptr); }
};

// The domain read now, or "E<errno>".
std::string domain_now()
{
    char *domain = nullptr;
    int rc = sysutl_get_host_nfs4_domain_name(&domain);
    // A file without a domain gives an empty string and success, so "" and "E22" stay distinct in
    // the table below. On success the pointer must not be null, because std::string cannot be
    // built from null.
    std::string out = rc == 0 ? std::string(domain) : "E" + std::to_string(rc);
    free(domain);
    return out;
}

TEST(SysutlAclNfs4, IdMappingDomainFile)
{
    const std::string debian =
        "[General]\n\nVerbosity = 0\n# set your own domain here, if it differs from FQDN minus "
        "hostname\n# Domain = localdomain\n\n[Mapping]\n\nNobody-User = nobody\n"
        "Nobody-Group = nogroup\n";
    std::string set = debian;
    // Taking away the two characters "# " turns the commented line into a real setting, so the two
    // texts differ in nothing else.
    set.replace(set.find("# Domain"), 2, "");
    // Section and key match without regard to case, the value keeps its case, and blanks around it
    // are dropped: " Ex.Org \t" becomes "Ex.Org". Only a Domain inside [General] counts; a
    // commented header opens no section, and "[Generals]" is not taken for it. A header without
    // its closing bracket and a domain of 257 characters are errors (22 is EINVAL on Linux), while
    // 256 characters still pass.
    struct Case {
        std::string text;
        std::string domain;
    } cases[] = {
        {debian, ""},
        {set, "localdomain"},
        {"[Mapping]\nDomain = wrong\n[general]\n  DOMAIN\t=  Ex.Org \t\n", "Ex.Org"},
        {"[General]\nVerbosity = 0\n[Mapping]\nDomain = mapping.only\n", ""},
        {"[General]\ndomain = last.line", "last.line"},  // no newline at the end
        {"# [General]\nDomain = x\n", ""},
        {"[General\nDomain = x\n", "E22"},
        {"[Generals]\nDomain = x\n[General]\nDomain = y\n", "y"},
        {"[General]\nDomain = " + std::string(256, 'd') + "\n", std::string(256, 'd')},
        {"[General]\nDomain = " + std::string(257, 'd') + "\n", "E22"},
    };
    Idmapd conf;
    for (const Case &c : cases) {
        conf.write(c.text);
        EXPECT_EQ(domain_now(), c.domain) << c.text;
    }

    // The file is followed as it changes; without it the domain cannot be had.
    conf.write("[General]\nDomain = first\n");
    EXPECT_EQ(domain_now(), "first");
    conf.write("[General]\nDomain = second\n");
    EXPECT_EQ(domain_now(), "second");
    conf.write("[General]\n");
    EXPECT_EQ(domain_now(), "");
    // The file has just been read with success, so this also shows that an earlier answer is not
    // kept once the file is gone. Error 2 is ENOENT.
    unlink(conf.path.c_str());
    EXPECT_EQ(domain_now(), "E2");
}

// The entries of an NFSv4 list as texts "type:flag:who:mask" in hexadecimal.
std::vector<std::string> entries_of(const nfs4_acl_rec_t *list)
{
    std::vector<std::string> out;
    // A null list gives an empty vector, so a failed read shows up as a plain mismatch and not as
    // a crash.
    for (const nfs4_ace_rec_t *ace = list != nullptr ? list->first : nullptr; ace;
         ace = ace->next) {
        char buf[512];
        snprintf(buf, sizeof buf, "%u:%x:%s:%x", ace->type, ace->flag, ace->who,
                 ace->access_mask);
        out.push_back(buf);
    }
    return out;
}

TEST(SysutlAclNfs4, PosixToNfs4)
{
    // The names alice and crew are looked up in the private user database, so the ACL texts have
    // to be parsed inside the sandbox. The lambda captures nothing; what it needs is built within
    // it.
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        Idmapd conf;
        conf.write("[General]\nDomain = example.org\n");
        sysutl_acl_t *acl = parse("u::rw-,u:alice:rwx,g::r-x,m::r--,o::---");
        nfs4_acl_rec_t *list = nullptr;
        ASSERT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_ACCESS, 0, &list), 0);
        // The mask r-- cuts both alice's rwx and the group's r-x down to r--, so both come out as
        // 120089. That is 120080, the value others get for no permission, plus 9 for read. The
        // mask has no entry of its own, so five POSIX entries become four.
        EXPECT_EQ(entries_of(list),
                  (std::vector<std::string>{"0:0:OWNER@:16018f", "0:0:alice@example.org:120089",
                                            "0:40:GROUP@:120089", "0:0:EVERYONE@:120080"}));
        nfs4_free_acl(list);
        ASSERT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_ACCESS, 1, &list), 0);
        // For a directory the owner's write permission brings 40 more: 16018f becomes 1601cf.
        EXPECT_EQ(entries_of(list)[0], "0:0:OWNER@:1601cf");
        EXPECT_EQ(list->is_directory, 1u);
        nfs4_free_acl(list);
        EXPECT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_DEFAULT, 0, &list), ENOSYS);
        // list still holds the address of the list freed above, so this check shows that the
        // refused call has reset it and that nothing is left to free.
        EXPECT_EQ(list, nullptr);
        sysutl_acl_free(&acl);

        // Named groups; a group class without a mask is not limited.
        acl = parse("u::rwx,g::rw-,g:crew:r--,m::rwx,o::r--");
        ASSERT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_ACCESS, 0, &list), 0);
        // The owner and the owning group come first, so the named group is at index 2. The flag 40
        // marks its name as a group, and the mask rwx takes nothing from its r--.
        EXPECT_EQ(entries_of(list)[2], "0:40:crew@example.org:120089");
        nfs4_free_acl(list);
        sysutl_acl_free(&acl);
        acl = parse("u::rw-,g::rw-,o::r--");
        ASSERT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_ACCESS, 0, &list), 0);
        // With no mask the group keeps rw-: 120089 for read plus 6 for write is 12008f.
        EXPECT_EQ(entries_of(list)[1], "0:40:GROUP@:12008f");
        nfs4_free_acl(list);
        sysutl_acl_free(&acl);

        // Refused: an invalid ACL, an id without a name, no ACL or output.
        const char *refused[] = {"u::rw-,u:alice:r--,g::r--,o::---", "u::rw-,u:4999:r--,g::r--,m::r--,o::---",
                                 "u::rw-,g::r--,g:4998:r--,m::r--,o::---"};
        // The first text has a named user but no mask. It parses without complaint and is refused
        // only by the conversion, which needs a valid ACL. The ids 4999 and 4998 have no name to
        // put into the list.
        for (const char *text : refused) {
            acl = parse(text);
            EXPECT_EQ(sysutl_acl_to_nfs4acl(acl, SYSUTL_ACL_TYPE_ACCESS, 0, &list), EINVAL)
                << text;
            EXPECT_EQ(list, nullptr);
            sysutl_acl_free(&acl);
        }
        EXPECT_EQ(sysutl_acl_to_nfs4acl(nullptr, SYSUTL_ACL_TYPE_ACCESS, 0, &list), EINVAL);
    });
}

TEST(SysutlAclNfs4, Nfs4ToPosix)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        Idmapd conf;
        conf.write("[General]\nDomain = example.org\n");
        // Input that POSIX cannot express falls into two groups. Unknown names or domains,
        // inheritance flags and WRITE_OWNER are dropped, and the result is marked lossy. A wrong
        // order, a repeated OWNER@, a deny entry, a missing GROUP@ or a name without a domain
        // refuses the whole list with EINVAL. A converted ACL has a mask even without named
        // entries; in the first row it is the union of r-x, r-- and rw-, hence rwx.
        struct Case {
            std::vector<std::string> list;
            int result;
            const char *posix;    // expected, when converted
            const char *warning;  // printed, or ""
            bool lossy;
        } cases[] = {
            {{"A::OWNER@:rwatTcCy", "A::alice@example.org:rxtcy", "A::GROUP@:rtcy",
              "A:g:crew@example.org:rwtcy", "A::EVERYONE@:rtcy"},
             0, "u::rw-,u:alice:r-x,g::r--,g:crew:rw-,m::rwx,o::r--", "", false},
            // A named group before GROUP@, a named user after it; APPEND alone is write.
            {{"A::OWNER@:r", "A:g:crew@example.org:r", "A::GROUP@:r", "A::alice@example.org:a",
              "A::EVERYONE@:t"},
             0, "u::r--,u:alice:-w-,g::r--,g:crew:r--,m::rw-,o::---", "", false},
            {{"A::OWNER@:rwo", "A::GROUP@:r", "A::EVERYONE@:r"}, 0,
             "u::rw-,g::r--,m::r--,o::r--", "", true},  // WRITE_OWNER cannot come back
            {{"A:fd:OWNER@:rw", "A::GROUP@:r", "A::EVERYONE@:r"}, 0,
             "u::rw-,g::r--,m::r--,o::r--", "", true},  // inheritance flags cannot come back
            {{"A::OWNER@:rw", "A::bob@elsewhere.net:r", "A::GROUP@:r", "A::EVERYONE@:r"}, 0,
             "u::rw-,g::r--,m::r--,o::r--",
             "Skipping NFS4 ACL entry with unrecognized domain 'elsewhere.net'", true},
            {{"A::OWNER@:rw", "A::ghost@example.org:r", "A::GROUP@:r", "A::EVERYONE@:r"}, 0,
             "u::rw-,g::r--,m::r--,o::r--",
             "Skipping NFS4 ACL entry with unrecognized user 'ghost'", true},
            {{"A::OWNER@:rw", "A::GROUP@:r", "A:g:ghosts@example.org:r", "A::EVERYONE@:r"}, 0,
             "u::rw-,g::r--,m::r--,o::r--",
             "Skipping NFS4 ACL entry with unrecognized group 'ghosts'", true},
            {{"A::EVERYONE@:r", "A::OWNER@:rw", "A::GROUP@:r"}, EINVAL, nullptr, "", false},
            {{"A::OWNER@:rw", "A::OWNER@:r", "A::GROUP@:r", "A::EVERYONE@:r"}, EINVAL, nullptr,
             "", false},
            {{"A::OWNER@:rw", "D::GROUP@:w", "A::EVERYONE@:r"}, EINVAL, nullptr, "", false},
            {{"A::OWNER@:rw", "A::EVERYONE@:r"}, EINVAL, nullptr, "", false},
            {{"A::OWNER@:rw", "A::alice:r", "A::GROUP@:r", "A::EVERYONE@:r"}, EINVAL, nullptr,
             "", false},
        };
        for (const Case &c : cases) {
            nfs4_acl_rec_t *list = nfs4_list_of(c.list);
            sysutl_acl_t *acl = nullptr;
            int rc = -1;
            // The warnings go to standard error, so descriptor 2 is captured around the call. A
            // row without a warning must leave it empty.
            std::string err = tarn_test::captured(2, 
                [&] { rc = sysutl_acl_from_nfs4acl(list, 0, &acl); });
            EXPECT_EQ(rc, c.result) << c.list[0] << " " << c.list[1];
            if (*c.warning != '\0')
                EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            else
                EXPECT_EQ(err, "");
            // Ownership depends on the result. After a failure the list still belongs to the test
            // and is freed here; after a success it belongs to the ACL, and freeing it here as
            // well would release it twice.
            if (rc != 0) {
                EXPECT_EQ(acl, nullptr);
                nfs4_free_acl(list);
                continue;
            }
            sysutl_acl_t *want = parse(c.posix);
            EXPECT_TRUE(equal(acl, want)) << c.posix << " / " << text_of(acl);
            sysutl_acl_body_t *body = sysutl_acl_body(acl);
            EXPECT_EQ(body->nfs4_file, list);  // the ACL owns the list now
            EXPECT_EQ(body->nfs4_lossy, c.lossy ? 1 : 0) << c.posix;
            sysutl_acl_free(&acl);
            sysutl_acl_free(&want);
        }
        sysutl_acl_t *acl = parse("u::r--,g::r--,o::r--");
        // A null list is not an error: the call succeeds and replaces the handle with null.
        EXPECT_EQ(sysutl_acl_from_nfs4acl(nullptr, 0, &acl), 0);
        EXPECT_EQ(acl, nullptr);
    });
}

// Makes the temporary tree count as NFS for this process, with the list in a user attribute.
struct FakeNfs {
    // The name is a member so that its characters stay valid for as long as the library may use
    // the pointer handed over below.
    std::string attr = "user.tarn_nfs4_acl";
    explicit FakeNfs(const std::string &path)
    {
        // This is an EXPECT because the ASSERT forms return from the enclosing function and cannot
        // be used in a constructor.
        struct statfs fs;
        EXPECT_EQ(statfs(path.c_str(), &fs), 0);
        // The type registered is that of the file system holding the tree, so other paths on a
        // file system of the same type count as NFS too while the object lives.
        sysutl_acl_set_nfs_fs_type((long)fs.f_type);
        nfs4_acl_set_xattr_name(attr.c_str());
    }
    ~FakeNfs()
    {
        sysutl_acl_set_nfs_fs_type(0);
        nfs4_acl_set_xattr_name(nullptr);
    }
};

std::string attribute(const std::string &path)
{
    char buf[2048];
    // A missing attribute and one larger than the buffer both give an empty string, since getxattr
    // returns -1 for either.
    ssize_t n = getxattr(path.c_str(), "user.tarn_nfs4_acl", buf, sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

void put_attribute(const std::string &path, const nfs4_acl_rec_t *list)
{
    char *bytes = nullptr;
    // The list is stored in its packed form under the same name that FakeNfs gives to the library,
    // so the library reads it as if a server had supplied it. The list itself stays with the
    // caller.
    int size = acl_nfs4_xattr_pack(list, &bytes);
    ASSERT_GT(size, 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.tarn_nfs4_acl", bytes, (size_t)size, 0), 0);
    free(bytes);
}

TEST(SysutlAclNfs4, ReadingAndWritingOnNfs)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        tarn_test::TempDir dir("nfsacl");
        std::string file = dir.file("f"), lossy_file = dir.file("lossy");
        fileutl_test::write_file(file, "x");
        fileutl_test::write_file(lossy_file, "x");
        // The probe uses another attribute name, so the file does not yet have a list when the
        // real one is stored. The return ends the sandboxed body only.
        if (setxattr(file.c_str(), "user.tarn_probe", "1", 1, 0) != 0) {
            printf("skipped: the temporary file system takes no user extended attributes\n");
            return;
        }
        Idmapd conf;
        conf.write("[General]\nDomain = example.org\n");
        FakeNfs nfs(dir.path());
        int yes = 0;
        EXPECT_EQ(sysutl_is_nfs_file_type(file.c_str(), &yes), 0);
        EXPECT_EQ(yes, 1);

        // An unchanged ACL writes back the very list that was read, not the one its POSIX form
        // would give (OWNER@ here lacks READ_NAMED_ATTRS and APPEND_DATA).
        nfs4_acl_rec_t *list = nfs4_list_of({"A::OWNER@:rwatTcCy", "A::alice@example.org:rtcy",
                                          "A::GROUP@:rtcy", "A::EVERYONE@:tcy"});
        put_attribute(file, list);
        std::string original = attribute(file);
        sysutl_acl_t *acl = nullptr;
        ASSERT_EQ(sysutl_acl_get_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, &acl), 0);
        sysutl_acl_t *want = parse("u::rw-,u:alice:r--,g::r--,m::r--,o::---");
        EXPECT_TRUE(equal(acl, want)) << text_of(acl);
        EXPECT_EQ(sysutl_acl_set_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, acl), 0);
        // Comparing the raw bytes is stricter than comparing ACLs: a list rebuilt from the POSIX
        // form would equal it as an ACL but carry other access bits for OWNER@.
        EXPECT_EQ(attribute(file), original);

        // A change rebuilds the list from the POSIX form; reading gives the change back.
        sysutl_acl_t *entry = nullptr, *permset = nullptr;
        ASSERT_EQ(sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry), 0);
        ASSERT_EQ(sysutl_acl_get_permset(entry, &permset), 0);
        ASSERT_EQ(sysutl_acl_add_perm(permset, SYSUTL_ACL_EXECUTE), 0);
        ASSERT_EQ(sysutl_acl_set_permset(entry, permset), 0);
        sysutl_acl_free(&permset);
        sysutl_acl_free(&entry);
        // The change has made the ACL let go of the list it was read from, which is what forces
        // the next write to convert. If the old list stayed attached, the write would put it back
        // and lose the new permission.
        EXPECT_EQ(sysutl_acl_body(acl)->nfs4_file, nullptr);
        EXPECT_EQ(sysutl_acl_set_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, acl), 0);
        nfs4_acl_rec_t *stored = nfs4_acl_for_path(file.c_str());
        // The owner now has rwx: 16018f for rw-, as in the conversion test, plus 20 for execute is
        // 1601af. The other three entries come out as the plain conversion of r--, r-- and ---.
        EXPECT_EQ(entries_of(stored),
                  (std::vector<std::string>{"0:0:OWNER@:1601af", "0:0:alice@example.org:120089",
                                            "0:40:GROUP@:120089", "0:0:EVERYONE@:120080"}));
        nfs4_free_acl(stored);
        sysutl_acl_t *back = nullptr;
        ASSERT_EQ(sysutl_acl_get_file(file.c_str(), SYSUTL_ACL_TYPE_ACCESS, &back), 0);
        EXPECT_EQ(text_of(back), text_of(acl));
        sysutl_acl_free(&back);
        EXPECT_EQ(sysutl_acl_set_file(file.c_str(), SYSUTL_ACL_TYPE_DEFAULT, acl), ENOSYS);
        sysutl_acl_free(&acl);
        sysutl_acl_free(&want);
        // The list built by the test is separate from the one the ACL read out of the attribute,
        // so it has to be freed here in addition to the ACL.
        nfs4_free_acl(list);

        // A list that lost an entry on the way in is written back unchanged only.
        list = nfs4_list_of({"A::OWNER@:rw", "A::bob@elsewhere.net:rw", "A::GROUP@:r",
                          "A::EVERYONE@:r"});
        put_attribute(lossy_file, list);
        original = attribute(lossy_file);
        // Skipping bob's entry prints a warning, which is captured to keep it out of the test
        // output. The ASSERT inside leaves only the inner lambda.
        tarn_test::captured(2, [&] {
            ASSERT_EQ(sysutl_acl_get_file(lossy_file.c_str(), SYSUTL_ACL_TYPE_ACCESS, &acl), 0);
        });
        int fd = open(lossy_file.c_str(), O_RDWR);
        // The ACL has not been changed since it was read, so the complete list goes back,
        // including the entry for bob that the POSIX form does not show.
        EXPECT_EQ(sysutl_acl_set_fd(fd, acl), 0);
        EXPECT_EQ(attribute(lossy_file), original);
        EXPECT_EQ(sysutl_acl_modify_perms(&acl, 0, 0001), 0);
        // After the change the list would have to be rebuilt from a POSIX form that no longer
        // knows bob, and his entry would be lost without notice. The write is refused instead,
        // through the descriptor and through the path alike, and the attribute keeps its old
        // bytes.
        EXPECT_EQ(sysutl_acl_set_fd(fd, acl), SYSUTL_ACL_ELOSSY);
        EXPECT_EQ(sysutl_acl_set_file(lossy_file.c_str(), SYSUTL_ACL_TYPE_ACCESS, acl),
                  SYSUTL_ACL_ELOSSY);
        EXPECT_EQ(attribute(lossy_file), original);
        sysutl_acl_free(&acl);

        // The descriptor read takes the same path.
        tarn_test::captured(2, [&] { ASSERT_EQ(sysutl_acl_get_fd(fd, &acl), 0); });
        // bob is missing from the text, and the mask is r-- because the group's r-- is all that is
        // left in the group class.
        EXPECT_EQ(text_of(acl), "user::rw-,group::r--,mask::r--,other::r--");
        close(fd);
        sysutl_acl_free(&acl);
        nfs4_free_acl(list);

        // A file without a list cannot be read.
        std::string bare = dir.file("bare");
        fileutl_test::write_file(bare, "x");
        tarn_test::captured(2, [&] {
            // On NFS the list is the only source. The call passes on the error of the missing
            // attribute and does not fall back to the mode bits.
            EXPECT_EQ(sysutl_acl_get_file(bare.c_str(), SYSUTL_ACL_TYPE_ACCESS, &acl), ENODATA);
        });
        EXPECT_EQ(acl, nullptr);
    });
}

}  // namespace
