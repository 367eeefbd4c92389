// Users and groups against a private database: the growing-buffer lookups, the fully qualified
// records by name, id and identifier (with and without a host domain), names for display in
// every mode, identifiers from texts, full names, home directories and group lists.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/stg.h"
#include "ks/sysutl_user.h"
#include "fd_capture.h"
#include "user_test_db.h"

#include "sid_test_util.h"

namespace {

// Every test runs its body as a lambda in a forked child that sees the passwd and group entries
// written by user_test_db::files, so the ids and names expected below must change together with
// that table. Assertions fire inside the child and reach the parent as a nonzero exit status;
// where the namespaces cannot be had, the test is skipped. The bodies go from raw lookups and
// qualified records to display texts, identifiers and group lists. The per-thread record and the
// caches end with the child, so no test sees what another left behind.
TEST(UserLookup, RecordsByNameIdAndIdentifier)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        const credutl_passwd_sid_t *pw = credutl_getpwnam("zed");
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->user.name, "zed");
        EXPECT_EQ(pw->user.uid, 4711u);
        EXPECT_EQ(text(pw->user.sid), "UNIX:UID-4711");
        EXPECT_STREQ(pw->group.name, "staff");
        EXPECT_EQ(pw->group.gid, 4712u);
        EXPECT_EQ(text(pw->group.sid), "UNIX:GID-4712");
        EXPECT_STREQ(pw->text, "<credutl_fq_passwd unknown>");
        EXPECT_STREQ(pw->homedir, "/home/zed");

        // The same per-thread record is refilled by the next call.
        const credutl_passwd_sid_t *again = credutl_getpwuid(4802);
        // Both pointers name one record, so from here on pw reads the entry of "plain" although it
        // was fetched for "zed". A caller that needs two users at once has to copy the fields
        // before the second lookup.
        ASSERT_EQ(again, pw);
        EXPECT_STREQ(pw->user.name, "plain");
        EXPECT_STREQ(pw->group.name, "");  // gid 4999 has no group entry
        EXPECT_EQ(pw->group.gid, 4999u);

        credutl_sid_t sid = U(4711);
        ASSERT_NE(credutl_getpwsid(&sid), nullptr);
        EXPECT_STREQ(credutl_getpwsid(&sid)->user.name, "zed");
        const credutl_group_sid_t *gr = credutl_getgrnam("crew");
        ASSERT_NE(gr, nullptr);
        EXPECT_EQ(gr->gid, 4713u);
        EXPECT_EQ(text(gr->sid), "UNIX:GID-4713");
        sid = G(4712);
        ASSERT_NE(credutl_getgrsid(&sid), nullptr);
        EXPECT_STREQ(credutl_getgrsid(&sid)->name, "staff");

        // Nothing for unknown names and ids, specials, or an identifier of the wrong kind.
        credutl_sid_t user_sid = U(4712), group_sid = G(4711);
        EXPECT_EQ(credutl_getpwnam("nosuchuser"), nullptr);
        EXPECT_EQ(credutl_getpwuid(4999), nullptr);
        EXPECT_EQ(credutl_getgrnam("nosuchgroup"), nullptr);
        EXPECT_EQ(credutl_getgrgid(4999), nullptr);
        EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_NOBODY), nullptr);
        EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_DONTCARE), nullptr);
        // The number alone would resolve here: 4711 is the uid of "zed", and 4712 in the next
        // check is the gid of "staff". Only the kind stored in the identifier makes both lookups
        // return null.
        EXPECT_EQ(credutl_getpwsid(&group_sid), nullptr);
        EXPECT_EQ(credutl_getgrsid(&user_sid), nullptr);
        // Without a host domain a qualified name never resolves.
        EXPECT_EQ(credutl_getgrnam("dom/staff"), nullptr);
        EXPECT_STREQ(credutl_get_domain(), "<unknown>");
    });
}

TEST(UserLookup, BuffersGrowTwiceThenGiveUp)
{
    USER_SANDBOX_RUN(user_test_db::files(nullptr, true), [] {
        struct group grp, *gr = nullptr;
        char *buf = nullptr;
        // The entry of "huge" carries about 70000 bytes of members, so the call has to retry with
        // larger buffers before it succeeds. The strings in grp point into buf, which belongs to
        // the caller and may be freed only after the last use of gr.
        EXPECT_EQ(sysutl_getgrgid_r(4950, &grp, &buf, &gr), 0);
        ASSERT_NE(gr, nullptr);
        EXPECT_STREQ(gr->gr_name, "huge");
        EXPECT_NE(buf, nullptr);
        stg_free(buf);

        std::string err = tarn_test::captured(2, [] {
            struct group g2, *r = nullptr;
            char *b = nullptr;
            EXPECT_EQ(sysutl_getgrgid_r(4951, &g2, &b, &r), ERANGE);
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(b, nullptr);
            // At this level the overflow is no longer told apart from a missing group: both come
            // back as null, and only the message on stderr shows the difference.
            EXPECT_EQ(credutl_getgrgid(4951), nullptr);
        });
        EXPECT_NE(err.find("getgrgid_r buffer overflow."), std::string::npos) << err;

        // Not found is no error and leaves no buffer.
        struct passwd pwd, *pw = nullptr;
        // buf still holds the address freed above, so the null check below proves that the call
        // itself resets the pointer when nothing is found. Without that reset a caller could free
        // the old buffer twice.
        EXPECT_EQ(sysutl_getpwnam_r("nosuchuser", &pwd, &buf, &pw), 0);
        EXPECT_EQ(pw, nullptr);
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(sysutl_getpwuid_r(4711, &pwd, &buf, &pw), 0);
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->pw_name, "zed");
        stg_free(buf);
    });
}

TEST(UserLookup, QualifiedNamesAgainstTheHostDomain)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        EXPECT_STREQ(credutl_get_domain(), "DOM");
        // The domain part must equal the host's as a whole, without regard to case: "dom" fits
        // "DOM", but the prefix "do" and an empty domain do not. Slash and backslash both
        // separate, and the record always spells the name with the host's own domain and a slash,
        // even when the text was bare.
        struct Case {
            const char *name;
            const char *found;  // fully qualified name, or null
        } cases[] = {
            {"dom/staff", "DOM/staff"},   {"DOM\\staff", "DOM/staff"}, {"staff", "DOM/staff"},
            {"other/staff", nullptr},     {"do/staff", nullptr},       {"/staff", nullptr},
            {"dom/", nullptr},
        };
        for (const auto &k : cases) {
            const credutl_group_sid_t *gr = credutl_getgrnam(k.name);
            if (k.found == nullptr) {
                EXPECT_EQ(gr, nullptr) << k.name;
            } else {
                ASSERT_NE(gr, nullptr) << k.name;
                EXPECT_STREQ(gr->name, k.found) << k.name;
            }
        }
        const credutl_passwd_sid_t *pw = credutl_getpwnam("Dom/zed");
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->user.name, "DOM/zed");
        EXPECT_STREQ(pw->group.name, "DOM/staff");

        // Eight bytes hold seven characters and the NUL, so "/home/zed" is cut to "/home/z". The
        // result is still 1: it tells that the user was found, not that the path fitted.
        char home[8];
        EXPECT_EQ(sysutl_get_homedir("dom/zed", sizeof home, home), 1);
        EXPECT_STREQ(home, "/home/z");  // bounded to the buffer
        EXPECT_EQ(sysutl_get_homedir("other/zed", sizeof home, home), 0);

        // Display mode 2 gives the qualified name; mode 1 the bare one.
        credutl_sid_t sid = U(4711);
        EXPECT_STREQ(sysutl_usid_to_user(&sid, 2, nullptr), "DOM/zed");
        EXPECT_STREQ(sysutl_usid_to_user(&sid, 1, nullptr), "zed");

        // Names qualified on both sides denote one user only within one domain.
        struct Eq {
            // Case is ignored in both parts and either separator will do, so "DOM/alice" equals
            // "dom\\ALICE". A differing domain decides only when both names carry one; against the
            // bare "alice" it is the user part that counts.
            const char *a, *b;
            int equal;
        } eqs[] = {
            {"dom1/Alice", "dom2/alice", 0}, {"DOM/alice", "dom\\ALICE", 1},
            {"DOM/alice", "alice", 1},       {"alice", "Alice", 1},
            {"alice", "bob", 0},             {"DOM/alice", "DOM/bob", 0},
        };
        for (const Eq &e : eqs)
            EXPECT_EQ(credutl_string_eq(e.a, e.b), e.equal) << e.a << " " << e.b;
    });
}

TEST(UserNames, DisplayModes)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        struct Case {
            // The modes act as bits with an order among them: 1 gives the bare name and wins over
            // 4, the full name, so mode 7 shows "zed" and not "Jane zed". Mode 2 falls back to the
            // bare name as no host domain is set. Modes 0 and 8 ask for no name, hence the
            // identifier text and found 0 even for a user that exists, while the special
            // identifiers count as found in any mode listed. Groups have no full name, so mode 4
            // leaves them as identifiers.
            credutl_sid_t sid;
            int mode;
            bool user;
            const char *expected;
            int found;
        } cases[] = {
            {U(4711), 0, true, "UNIX:UID-4711", 0},  {U(4711), 1, true, "zed", 1},
            {U(4711), 3, true, "zed", 1},            {U(4711), 7, true, "zed", 1},
            {U(4711), 2, true, "zed", 1},            {U(4711), 4, true, "Jane zed", 1},
            {U(4802), 4, true, "UNIX:UID-4802", 0},  // no full name
            {U(4711), 8, true, "UNIX:UID-4711", 0},  {U(4713), 1, true, "UNIX:UID-4713", 0},
            {U(4713), 0, true, "UNIX:UID-4713", 0},  {CREDUTL_SID_NOBODY, 1, true, "NOBODY", 1},
            {CREDUTL_SID_DONTCARE, 0, true, "DONTCARE", 1},
            {G(4712), 1, false, "staff", 1},         {G(4712), 6, false, "staff", 1},
            {G(4712), 4, false, "UNIX:GID-4712", 0}, {G(4712), 0, false, "UNIX:GID-4712", 0},
            {G(4999), 5, false, "UNIX:GID-4999", 0}, {CREDUTL_SID_NOBODY, 2, false, "NOBODY", 1},
        };
        for (const Case &k : cases) {
            // Starting from -1, a value neither function reports, makes the check below fail if
            // the flag is left unwritten.
            int found = -1;
            const char *got = k.user ? sysutl_usid_to_user(&k.sid, k.mode, &found)
                                     : sysutl_gsid_to_group(&k.sid, k.mode, &found);
            EXPECT_STREQ(got, k.expected) << text(k.sid) << " mode " << k.mode;
            EXPECT_EQ(found, k.found) << text(k.sid) << " mode " << k.mode;
        }

        uint64_t gid = 1;
        int found = -1;
        EXPECT_STREQ(sysutl_uid_to_user_flag(4711, &gid, &found), "zed");
        EXPECT_EQ(gid, 4712u);
        EXPECT_EQ(found, 1);
        // 4713 is the gid of "crew" and no uid, so the text is the plain number. gid still holds
        // 4712 from the call before, and the 0 expected next shows that a failed lookup overwrites
        // it.
        EXPECT_STREQ(sysutl_uid_to_user_flag(4713, &gid, &found), "4713");
        EXPECT_EQ(gid, 0u);
        EXPECT_EQ(found, 0);
        EXPECT_STREQ(sysutl_gid_to_group_flag(4713, &found), "crew");
        EXPECT_EQ(found, 1);
        EXPECT_STREQ(sysutl_gid_to_group_flag(4999, &found), "4999");
        EXPECT_EQ(found, 0);

        // The comment field is "Jane &,Room 4": it ends at the first comma, and "&" stands for the
        // login name, which is put in with its case unchanged. An empty field, as for "plain",
        // gives null just like an unknown user.
        EXPECT_STREQ(sysutl_user_to_fullname("zed"), "Jane zed");
        EXPECT_STREQ(sysutl_user_to_fullname("alice"), "Alice");
        EXPECT_EQ(sysutl_user_to_fullname("plain"), nullptr);
        EXPECT_EQ(sysutl_user_to_fullname("nosuchuser"), nullptr);
        EXPECT_EQ(sysutl_user_to_fullname(nullptr), nullptr);
    });
}

TEST(UserNames, IdentifiersFromTexts)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        // The three lookups treat digits differently. USID tries a user name first and then takes
        // the number even without an entry; GSID takes the number first, so "100" is gid 100
        // although a group "100" with gid 4900 exists; USER_GSID wants a user name or a group
        // identifier and refuses "4711". The primary gid of "plain" is returned although no group
        // entry has it.
        enum Fn { USID, GSID, USER_GSID };
        struct Case {
            Fn fn;
            const char *text;
            int result;
            const char *expected;
        } cases[] = {
            {USID, "UNIX:UID-5", 0, "UNIX:UID-5"},  {USID, "zed", 0, "UNIX:UID-4711"},
            {USID, "100", 0, "UNIX:UID-4800"},  // a user named "100" wins over uid 100
            {USID, "4713", 0, "UNIX:UID-4713"}, {USID, "NOBODY", 0, "NOBODY"},
            {USID, "nosuchuser", 2, nullptr},   {USID, nullptr, 2, nullptr},
            {GSID, "NOBODY", 0, "NOBODY"},      {GSID, "100", 0, "UNIX:GID-100"},  // number first
            {GSID, "crew", 0, "UNIX:GID-4713"}, {GSID, "nosuchgroup", 2, nullptr},
            {USER_GSID, "zed", 0, "UNIX:GID-4712"}, {USER_GSID, "plain", 0, "UNIX:GID-4999"},
            {USER_GSID, "UNIX:GID-7", 0, "UNIX:GID-7"}, {USER_GSID, "4711", 2, nullptr},
        };
        for (int pass = 0; pass < 2; pass++) {  // the second pass answers from the caches
            for (const Case &k : cases) {
                credutl_sid_t sid;
                int rc = k.fn == USID    ? sysutl_user_to_usid(k.text, 1, &sid)
                         : k.fn == GSID ? sysutl_group_to_gsid(k.text, 1, &sid)
                                        : sysutl_user_to_gsid(k.text, 1, &sid);
                const char *t = k.text != nullptr ? k.text : "(null)";
                EXPECT_EQ(rc, k.result) << t;
                if (rc == 0 && k.expected != nullptr) {
                    EXPECT_EQ(text(sid), k.expected) << t;
                }
            }
        }
        credutl_sid_t sid;
        std::string err = tarn_test::captured(2, [&] {
            // With 0 as the second argument, where the table passes 1, the failure must also be
            // reported on stderr. Both names have already failed twice in the loop above, so an
            // earlier miss must not suppress the message.
            EXPECT_EQ(sysutl_user_to_usid("nosuchuser", 0, &sid), 2);
            EXPECT_EQ(sysutl_group_to_gsid("nosuchgroup", 0, &sid), 2);
        });
        EXPECT_NE(err.find("Unknown user name: \"nosuchuser\"."), std::string::npos) << err;
        EXPECT_NE(err.find("Unknown group name: \"nosuchgroup\"."), std::string::npos) << err;
    });
}

TEST(UserGroups, GroupListsOfAUser)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        gid_t gid = 0;
        int count = 0;
        gid_t *list = nullptr;
        // The list comes from the heap and is the caller's to free. Its order is not part of the
        // check, so the primary group 4712 and the membership in "crew" (4713) are searched for
        // instead of compared by position.
        ASSERT_EQ(sysutl_getgrouplist_byuid(STG_AREA_HEAP, 4711, &gid, &count, &list), 0);
        EXPECT_EQ(gid, 4712u);
        std::vector<gid_t> got(list, list + count);
        EXPECT_NE(std::find(got.begin(), got.end(), 4712u), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), 4713u), got.end());
        stg_free(list);

        ASSERT_EQ(sysutl_getgrouplist_byname(STG_AREA_HEAP, "plain", &gid, &count, &list), 0);
        EXPECT_EQ(gid, 4999u);
        got.assign(list, list + count);
        EXPECT_NE(std::find(got.begin(), got.end(), 4713u), got.end());
        stg_free(list);

        // One group only: the one-gid first try is enough. From a storage area this time.
        stg_area_t *area = stg_create_area(1024);
        // "alice" is in no member list, which leaves just the primary gid passed in. The list
        // lives in the area, so it has to be read before the area is deleted and gets no stg_free
        // of its own.
        ASSERT_EQ(sysutl_getgrouplist(area, "alice", 4712, &count, &list), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(list[0], 4712u);
        stg_delete_area(&area);

        // The two failures have different codes: 1 for a uid without an entry and 2 for an unknown
        // name. 4999 occurs in the database only as a primary gid, never as a uid.
        EXPECT_EQ(sysutl_getgrouplist_byuid(STG_AREA_HEAP, 4999, &gid, &count, &list), 1);
        std::string err = tarn_test::captured(2, [&] {
            EXPECT_EQ(sysutl_getgrouplist_byname(STG_AREA_HEAP, "nosuchuser", &gid, &count,
                                                 &list), 2);
        });
        EXPECT_NE(err.find("Unknown user name"), std::string::npos) << err;
    });
}

}  // namespace
