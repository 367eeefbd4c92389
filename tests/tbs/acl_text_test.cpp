// ACL text forms: kind names, identity texts of both forms, permission lists parsed and named
// (with a caller's names and a generic map), generic child maps, the three file readers with
// their errors and line numbers, and the printers, whose file forms read back to equal ACLs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acl_test_util.h"
#include "child_run.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/acl_text.h"
#include "test_env.h"
#include "status_names.h"

using namespace acl_test;

namespace {

// The caller's names of the tests: two specific rights.
const strutl_flag_name_t kNames[] = {{"Fetch", 0x1}, {"Store", 0x2}};
// Execute maps to no rights, which the tests use to get an empty set from a valid name. Full is
// exactly the two caller rights together.
const tbs_acl_generic_map_t kMap = {0x1, 0x2, 0x0, 0x3};  // read, change, execute, full
// With no generic right mapped to anything, texts fall back to the specific and standard names.
const tbs_acl_generic_map_t kZeroMap = {0, 0, 0, 0};

// The stream is a temporary that ends with its statement, so the text is flushed and the file
// closed before the path is returned and read.
std::string write_file(const tarn_test::TempDir &dir, const char *name, const std::string &text)
{
    std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
}

TEST(AclText, KindNames)
{
    const char *names[] = {"<id-kind-none>", "User",       "Group",       "Domain",
                           "Everyone",       "Owner-User", "Owner-Group", "Role"};
    // The index is the kind's number, so this table also explains the bare numbers 1 to 7 used as
    // kinds in the tests below.
    for (int k = 0; k <= 7; k++)
        EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(k), names[k]);
    // An unknown number still gives a text, with the number in it as a signed value, so callers
    // can print it without checking first.
    EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(12), "Unrecognized ACL identity type (12).");
    EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(-3), "Unrecognized ACL identity type (-3).");

    tbs_acl_id_kind_t kind = -1;
    // A nonzero second argument asks for the kinds of the SID form, which has no Domain; with 0
    // the same word is accepted. Case is ignored either way.
    EXPECT_EQ(tbs_acl_utl_id_kind_from_str("owner-GROUP", 1, &kind), 0);
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(tbs_acl_utl_id_kind_from_str("domain", 0, &kind), 0);
    EXPECT_EQ(kind, 3);
    std::string err = stderr_of([&] {
        EXPECT_STATUS(tbs_acl_utl_id_kind_from_str("Domain", 1, &kind), TBS_ST_EINVAL);
        // The text printed for kind 0 is not read back as a kind.
        EXPECT_STATUS(tbs_acl_utl_id_kind_from_str("<id-kind-none>", 0, &kind), TBS_ST_EINVAL);
        EXPECT_STATUS(tbs_acl_utl_id_kind_from_str(nullptr, 0, &kind), TBS_ST_EINVAL);
    });
    EXPECT_TRUE(has(err, "Unrecognized ACL identity type \"Domain\".")) << err;
}

TEST(AclText, NameFormIdentities)
{
    // The kind ends at the first colon and the domain at the first slash or backslash, so
    // "dom/a/b" gives the name "a/b". A single part is the domain, even for a user: "User:ann" has
    // domain "ann" and an empty name. For a role the first part is the name and the rest is
    // dropped. Everyone keeps text after its colon as a domain.
    struct Case {
        const char *text;
        int status, kind;
        const char *domain, *name;
    } cases[] = {
        {"Everyone", 0, 4, "", ""},
        {"Everyone:", 0, 4, "", ""},
        {"everyone:junk", 0, 4, "junk", ""},
        {"User:dom/ann", 0, 1, "dom", "ann"},
        {"User:dom\\ann", 0, 1, "dom", "ann"},
        {"User:dom/John Smith", 0, 1, "dom", "John Smith"},
        {"User:dom/a/b", 0, 1, "dom", "a/b"},
        {"User:ann", 0, 1, "ann", ""},
        {"Group:dom/staff", 0, 2, "dom", "staff"},
        {"Domain:corp", 0, 3, "corp", ""},
        {"Role:admins/extra", 0, 7, "", "admins"},
        {"Role:admins\\extra", 0, 7, "", "admins"},
        {"Owner-User", 0, 5, "", ""},
        {"Wizard:x", TBS_ST_EINVAL, 0, nullptr, nullptr},
        {":x", TBS_ST_EINVAL, 0, nullptr, nullptr},
        {"", TBS_ST_EINVAL, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialised, so the null fields expected after a failure must have been set by
        // the parser. That is also what lets the free at the end of the loop run for failed cases.
        tbs_acl_id_t out;
        int status;
        stderr_of([&] { status = tbs_acl_utl_id_from_str(c.text, &out); });
        ASSERT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(out.kind, c.kind);
            EXPECT_STREQ(out.domain, c.domain);
            EXPECT_STREQ(out.name, c.name);
        } else {
            EXPECT_EQ(out.domain, nullptr);
            EXPECT_EQ(out.name, nullptr);
        }
        tbs_acl_free_id(&out);
    }
    // "User:ann" parses, but the entry cannot be set: its name is empty.
    tbs_acl_id_t ann;
    // The parser does not check whether an identity is complete; that rule is applied when the
    // entry is set.
    ASSERT_EQ(tbs_acl_utl_id_from_str("User:ann", &ann), 0);
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    std::string err = stderr_of([&] { EXPECT_STATUS(tbs_acl_set_entry(acl, &ann, 1),
                                                    TBS_ST_ERR); });
    EXPECT_TRUE(has(err, "ACL identity's name must not be empty.")) << err;
    tbs_acl_free_id(&ann);
    tbs_acl_free(&acl);

    // Identity texts are at most 1024 bytes.
    std::string longest = "Domain:" + std::string(1024 - 7, 'd');
    tbs_acl_id_t out;
    EXPECT_EQ(tbs_acl_utl_id_from_str(longest.c_str(), &out), 0);
    tbs_acl_free_id(&out);
    EXPECT_STATUS(tbs_acl_utl_id_from_str((longest + "d").c_str(), &out), TBS_ST_EINVAL);
}

TEST(AclText, SidFormIdentities)
{
    // A plain number is taken as a user or group number according to the kind, and a full SID text
    // is accepted as well. An unknown account gives TBS_ST_ERR, an unknown kind TBS_ST_EINVAL. The
    // made-up account names must not exist on the machine running the test.
    struct Case {
        const char *text;
        int status, kind;
        const char *sid;
        const char *message;
    } cases[] = {
        {"User:4711", 0, 1, "UNIX:UID-4711", ""},
        {"user:UNIX:UID-5", 0, 1, "UNIX:UID-5", ""},
        {"Group:4712", 0, 2, "UNIX:GID-4712", ""},
        {"Group:UNIX:GID-7", 0, 2, "UNIX:GID-7", ""},
        {"Everyone", 0, 4, "NOBODY", ""},
        {"Owner-Group:", 0, 6, "NOBODY", ""},
        {"Role:dev", 0, 7, "", ""},
        {"Domain:corp", TBS_ST_EINVAL, 0, "", "Unrecognized ACL identity type \"Domain\"."},
        {"User:tarn_no_such_user_x", TBS_ST_ERR, 0, "",
         "Unknown ACL identity: tarn_no_such_user_x."},
        {"User:far/tarn_ghost", TBS_ST_ERR, 0, "", "Unknown ACL identity: far/tarn_ghost."},
        {"Group:tarn_no_such_group", TBS_ST_ERR, 0, "",
         "Unknown ACL identity: tarn_no_such_group."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        tbs_sid_acl_id_t out;
        int status;
        std::string err = stderr_of([&] { status = tbs_sid_acl_utl_id_from_str(c.text, &out); });
        ASSERT_EQ(status, c.status);
        // An empty message is found in every text, so successful rows check nothing here.
        EXPECT_TRUE(has(err, c.message)) << err;
        if (status == 0) {
            EXPECT_EQ(out.kind, c.kind);
            // A role comes back with its name and a null domain, while the other kinds have empty
            // strings for both. Code that reads the domain has to allow for null.
            if (c.kind == 7) {
                EXPECT_STREQ(out.name, "dev");
                EXPECT_EQ(out.domain, nullptr);
            } else {
                EXPECT_EQ(sid_text(out.sid), c.sid);
                EXPECT_STREQ(out.domain, "");
                EXPECT_STREQ(out.name, "");
            }
        }
        tbs_sid_acl_free_id(&out);
    }
    // An account text that does not fit its buffer is no account.
    credutl_sid_t sid;
    // The domain alone fills the whole size, leaving no room for a separator, the user or the
    // terminator. The call must refuse it rather than look up a shortened name.
    std::string domain(TBS_ACL_ACCOUNT_SIZE, 'd');
    EXPECT_STATUS(tbs_acl_user_to_usid(domain.c_str(), "0", &sid), TBS_ST_ERR);
    // The SID was never initialised, so the failed call has set it to NOBODY.
    EXPECT_EQ(sid_text(sid), "NOBODY");
    EXPECT_EQ(tbs_acl_user_to_usid("", "0", &sid), 0);
    EXPECT_EQ(sid_text(sid), "UNIX:UID-0");
}

TEST(AclText, IdentityTexts)
{
    // Each kind prints only the parts it uses: a domain ignores the name, a role ignores the
    // domain, and Everyone ignores both but keeps its colon. A null domain prints as an empty one,
    // giving "/staff".
    struct Case {
        tbs_acl_id_t id;
        const char *text;
    } cases[] = {
        {id(1, "dom", "ann"), "User:dom/ann"},
        {id(2, nullptr, "staff"), "Group:/staff"},
        {id(3, "corp", "x"), "Domain:corp"},
        {id(4, "x", "y"), "Everyone:"},
        {id(6), "Owner-Group:"},
        {id(7, "x", "dev"), "Role:dev"},
    };
    char buf[64];
    for (const Case &c : cases) {
        EXPECT_EQ(tbs_acl_utl_id_to_str(&c.id, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, c.text);
    }
    // The same identity without the kind and its colon.
    EXPECT_EQ(tbs_acl_utl_id_qual_to_str(&cases[0].id, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "dom/ann");

    tbs_sid_acl_id_t u = user(4711), d = sid_id(3, CREDUTL_SID_NOBODY, "corp"), r = role("dev");
    EXPECT_EQ(tbs_sid_acl_utl_id_to_str(&r, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "Role:dev");
    EXPECT_EQ(tbs_sid_acl_utl_id_to_str(&u, sizeof buf, buf), 0);
    EXPECT_TRUE(strncmp(buf, "User:", 5) == 0) << buf;  // the account's name, or the SID's text
    std::string err = stderr_of([&] {
        // A domain has no text in the SID form, although the name form prints it. The message
        // reports the kind by number because no name applies here.
        EXPECT_STATUS(tbs_sid_acl_utl_id_to_str(&d, sizeof buf, buf), TBS_ST_EINVAL);
        tbs_acl_id_t bad = id(9, "a", "b");
        EXPECT_STATUS(tbs_acl_utl_id_to_str(&bad, sizeof buf, buf), TBS_ST_EINVAL);
    });
    EXPECT_TRUE(has(err, "Unrecognized ACL identity type (3).")) << err;
    EXPECT_TRUE(has(err, "Unrecognized ACL identity type (9).")) << err;

    // "Role:dev" takes 9 bytes: 8 are too few.
    err = stderr_of([&] { EXPECT_STATUS(tbs_sid_acl_utl_id_to_str(&r, 8, buf),
                                        TBS_ST_ENAMETOOLONG); });
    EXPECT_TRUE(has(err, "String buffer too small.")) << err;
    // Eight characters and the terminator fit exactly.
    EXPECT_EQ(tbs_sid_acl_utl_id_to_str(&r, 9, buf), 0);
    std::string huge(2000, 'x');
    tbs_acl_id_t big = id(3, huge.c_str());
    // The buffer is larger than the text, so this refusal comes from a limit on the identity text
    // itself and not from the room given.
    std::vector<char> room(4096);
    stderr_of([&] { EXPECT_STATUS(tbs_acl_utl_id_to_str(&big, room.size(), room.data()),
                                  TBS_ST_ENAMETOOLONG); });
}

TEST(AclText, PermissionLists)
{
    // Empty items between commas are skipped, but spaces are not: " Change" is an unknown name.
    // Generic names turn into the map's rights at once, so Read and Change give 0x1 | 0x2 = 0x3
    // and no generic bit remains. Fetch with Delete is 0x1 | 0x10000 = 0x10001. With a count of 0
    // the caller's names are not looked at and "Fetch" is unknown.
    struct Case {
        const char *text;
        int n;  // caller's names used
        const tbs_acl_generic_map_t *map;
        int status;
        uint32_t perms;
    } cases[] = {
        {"Read,Change", 0, &kMap, 0, 0x3},
        {",,Read,,Change,", 0, &kMap, 0, 0x3},
        {"read,CHANGE", 0, &kMap, 0, 0x3},
        {"Read, Change", 0, &kMap, TBS_ST_EINVAL, 0},
        {"Full", 0, &kMap, 0, 0x3},
        {"Execute", 0, &kMap, 0, 0},  // maps to nothing
        {"Read", 0, &kZeroMap, 0, 0},
        {"Fetch,Delete", 2, &kZeroMap, 0, 0x10001},
        {"Fetch", 0, &kZeroMap, TBS_ST_EINVAL, 0},
        {"GenericOther", 0, &kMap, 0, 0x3},
        {"SpecificOther,StandardOther", 0, nullptr, 0, 0x07FFFFFF & ~0x08000000u},
        {"Reserved,AclRead,AclWrite", 0, nullptr, 0, 0x08060000},
        {"", 0, &kMap, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A value that none of the cases yields, so that an untouched result can be told from one
        // set to 0.
        uint32_t perms = 0xdead;
        int status;
        std::string err = stderr_of(
            [&] { status = tbs_acl_utl_perm_set_from_str(c.text, kNames, c.n, c.map, &perms); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(perms, c.status == 0 ? c.perms : 0xdead);  // written only on success
        if (status != 0) {
            EXPECT_TRUE(has(err, "Unrecognized ACL permission: \"")) << err;
        }
    }
    // A caller's name hides a built-in one written the same way.
    const strutl_flag_name_t hiding[] = {{"delete", 0x8}};
    uint32_t perms = 0;
    EXPECT_EQ(tbs_acl_utl_perm_set_from_str("Delete", hiding, 1, nullptr, &perms), 0);
    // The built-in Delete would be 0x10000; the caller's names are searched first, without regard
    // to case.
    EXPECT_EQ(perms, 0x8u);
    // Too many caller names.
    std::vector<strutl_flag_name_t> many(54, strutl_flag_name_t{"x", 1});
    EXPECT_STATUS(tbs_acl_utl_perm_set_from_str("x", many.data(), 54, nullptr, &perms),
                  TBS_ST_EINVAL);
    EXPECT_EQ(tbs_acl_utl_perm_set_from_str("x", many.data(), 53, nullptr, &perms), 0);

    // Add, then take away; generic rights already in the set are expanded first.
    EXPECT_EQ(tbs_acl_utl_perm_set_from_combined_strings("Fetch,Store,Delete", "Store", kNames, 2,
                                                         &kMap, &perms),
              0);
    EXPECT_EQ(perms, 0x10001u);
    // This function looks names up only in the list it is given, so the caller's names and the
    // built-in ones are put together here. The count of 13 passed below must match the entries.
    const strutl_flag_name_t combined[] = {
        {"Fetch", 0x1},           {"Store", 0x2},        {"SpecificOther", 0x0780FFFF},
        {"Delete", 0x10000},      {"AclRead", 0x20000},  {"AclWrite", 0x40000},
        {"StandardOther", 0x7F0000}, {"Reserved", 0x8000000}, {"Full", 0x10000000},
        {"Execute", 0x20000000},  {"Read", 0x80000000}, {"Change", 0x40000000},
        {"GenericOther", 0xF0000000}};
    // Full becomes 0x3 through the map, making 0x103, and removing Fetch leaves 0x102. Without
    // expanding first, Fetch would have no bit to clear and the generic right would still grant
    // it.
    perms = TBS_ACL_PERM_GENERIC_FULL | 0x100;
    // The argument after the text chooses the direction: 0 removes, and 1, as used further down,
    // adds.
    EXPECT_EQ(tbs_acl_utl_parse_and_add_or_remove_perms(&kMap, "Fetch", 0, combined, 13, &perms),
              0);
    EXPECT_EQ(perms, 0x102u);
    // A bad name leaves what the names before it did.
    perms = 0;
    stderr_of([&] {
        EXPECT_EQ(tbs_acl_utl_parse_and_add_or_remove_perms(&kMap, "Fetch,Bogus,Store", 1,
                                                            combined, 13, &perms),
                  TBS_ST_EINVAL);
    });
    EXPECT_EQ(perms, 0x1u);
}

TEST(AclText, PermissionTexts)
{
    // Full is preferred over Read and Change when the set covers it. Bits without a name of their
    // own are shown by the group they lie in: 0x800000 is in SpecificOther and 0x80000 in
    // StandardOther. Such a text is wider than the set, since reading it back gives all the
    // group's bits.
    struct Case {
        uint32_t perms;
        int n;
        const tbs_acl_generic_map_t *map;
        const char *text;
    } cases[] = {
        {0x100 | 0x40000, 0, &kZeroMap, "SpecificOther,AclWrite"},
        {0, 0, &kZeroMap, ""},
        {0x3, 0, &kMap, "Full"},
        {0x3, 0, nullptr, "SpecificOther"},
        {0x10003, 2, &kZeroMap, "Fetch,Store,Delete"},
        {0x80000 | 0x800000, 0, &kZeroMap, "SpecificOther,StandardOther"},
        {0x08000000, 0, &kZeroMap, "Reserved"},
    };
    // With no mapping for Full, the same 0x3 comes out as its two parts.
    const tbs_acl_generic_map_t read_change = {0x1, 0x2, 0, 0};
    for (const Case &c : cases)
        EXPECT_STREQ(tbs_acl_utl_perm_set_to_str(c.perms, kNames, c.n, c.map), c.text) << c.perms;
    EXPECT_STREQ(tbs_acl_utl_perm_set_to_str(0x3, nullptr, 0, &read_change), "Read,Change");

    // Every set of named bits reads back from its text.
    strutl_flag_name_t bits[16];
    // The flag list keeps pointers into this array, so it must live as long as the list. Eight
    // bytes hold the longest name, "b15".
    char names[16][8];
    for (int i = 0; i < 16; i++) {
        snprintf(names[i], sizeof names[i], "b%d", i);
        bits[i] = {names[i], 1u << i};
    }
    // The generic sets overlap, as Full contains Read and Change, and they mix caller bits with
    // Delete. Whatever names the printer chooses must still add up to the set exactly.
    const tbs_acl_generic_map_t map = {0x0003, 0x00F0, 0x0100 | TBS_ACL_PERM_DELETE, 0x0FFF};
    // A fixed seed gives the same 500 sets in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 500; i++) {
        // Only bits with a name of their own are kept. Another bit would print as a group name and
        // read back as more than was set.
        uint32_t set = rng() & (0xFFFFu | TBS_ACL_PERM_DELETE | TBS_ACL_PERM_ACL_READ |
                                TBS_ACL_PERM_ACL_WRITE);
        std::string text = tbs_acl_utl_perm_set_to_str(set, bits, 16, &map);
        uint32_t back = 0;
        ASSERT_EQ(tbs_acl_utl_perm_set_from_str(text.c_str(), bits, 16, &map, &back), 0) << text;
        EXPECT_EQ(back, set) << text;
    }
}

TEST(AclText, GenericChildMap)
{
    // Each generic right is split into the names it is made of: Read is 0x10001, so Fetch and
    // Delete. Change maps to nothing and gets neither a name nor children.
    const tbs_acl_generic_map_t map = {0x1 | TBS_ACL_PERM_DELETE, 0, 0x2, 0x3 | 0x100};
    tbs_acl_generic_child_map_t child;
    ASSERT_EQ(tbs_acl_utl_get_generic_child_map(kNames, 2, &map, &child), 0);
    // Copies the C strings into a vector so that the expectation compares texts and not pointers.
    auto names = [](const tbs_acl_child_set_t &s) {
        std::vector<std::string> v;
        for (int i = 0; i < s.count; i++)
            v.push_back(s.names[i]);
        return v;
    };
    EXPECT_STREQ(child.read.name, "Read");
    EXPECT_EQ(names(child.read), (std::vector<std::string>{"Fetch", "Delete"}));
    EXPECT_EQ(child.change.name, nullptr);
    EXPECT_EQ(child.change.count, 0);
    EXPECT_STREQ(child.execute.name, "Execute");
    EXPECT_EQ(names(child.execute), (std::vector<std::string>{"Store"}));
    // 0x100 has no name of its own; SpecificOther, which it is not all of, takes its bit along.
    EXPECT_EQ(names(child.full), (std::vector<std::string>{"Fetch", "Store"}));
    // Freeing also clears the names and pointers, which is why the second call below has nothing
    // left to free.
    tbs_acl_free_generic_child_map(&child);
    EXPECT_EQ(child.full.name, nullptr);
    EXPECT_EQ(child.full.names, nullptr);
    tbs_acl_free_generic_child_map(&child);
}

TEST(AclText, AclFiles)
{
    tarn_test::TempDir dir("acl");
    // The permission list is the last word of a line and what comes before it is the identity,
    // which is how "John Smith" keeps its space. Blank lines and spaces at either end are ignored,
    // and the last line needs no newline.
    std::string path = write_file(dir, "good",
                                  "# comment\n"
                                  "\n"
                                  "   \t\n"
                                  "User:dom/John Smith  Fetch\n"
                                  "  Everyone Read  \n"
                                  "Group:dom/staff Store,Delete\n"
                                  "user:DOM/john smith Store\n"
                                  "Role:dev Full");
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_utl_parse(path.c_str(), kNames, 2, &kMap, &acl), 0);
    // The second line for John Smith replaces the first one's rights, leaving Store and not 0x3.
    // It also brings its own spelling, but the entry keeps its first position.
    EXPECT_EQ(entries(acl), (std::vector<Entry>{{1, "DOM", "john smith", 0x2},
                                                {4, "", "", 0x1},
                                                {2, "dom", "staff", 0x10002},
                                                {7, "", "dev", 0x3}}));
    tbs_acl_free(&acl);

    // The prefix comes on top of a full line's worth of characters, so this line is too long.
    std::string too_long = "Everyone " + std::string(TBS_ACL_MAX_LINE, 'R') + "\n";
    // The prefix is 9 characters and "Fetch" is 5, so the commas bring the line to
    // TBS_ACL_MAX_LINE exactly. Empty items are skipped, so it still means Fetch.
    std::string at_most = "Everyone " + std::string(TBS_ACL_MAX_LINE - 9 - 5, ',') + "Fetch\n";
    struct Case {
        const char *name;
        std::string text;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {"no-perms", "Everyone Read\n\nEveryone\n", TBS_ST_ERR,
         {"Syntax error on line 3.", "identity_type:identity access_type"}},
        {"indented-comment", "   # a comment\n", TBS_ST_EINVAL,
         {"Problem parsing identity \"# a\" on line 1."}},
        {"bad-perm", "# c\nEveryone Read,Fly\n", TBS_ST_EINVAL,
         {"Unrecognized ACL permission: \"Fly\".",
          "Problem parsing permission set \"Read,Fly\" on line 2: Invalid argument."}},
        {"nameless", "User:ann Read\n", TBS_ST_ERR,
         {"ACL identity's name must not be empty.", "Unable to set ACL entry for line 1: error "}},
        {"empty-set", "Everyone Execute\n", TBS_ST_EINVAL,
         {"Empty permission set.", "Unable to set ACL entry for line 1: Invalid argument."}},
        {"long-line", "Everyone Read\n" + too_long, TBS_ST_ERR, {"Syntax error on line 2."}},
        {"longest-line", at_most, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = write_file(dir, c.name, c.text);
        // Not a real handle: it only shows that a failed read sets the result to null and does not
        // leave it as it was.
        acl = reinterpret_cast<tbs_acl_h_t>(0x1);
        int status;
        std::string err =
            stderr_of([&] { status = tbs_acl_utl_parse(p.c_str(), kNames, 2, &kMap, &acl); });
        EXPECT_EQ(status, c.status);
        for (const std::string &m : c.messages)
            EXPECT_TRUE(has(err, m)) << err;
        if (status == 0)
            tbs_acl_free(&acl);
        else
            EXPECT_EQ(acl, nullptr);
    }

    // The missing file fails when it is opened. A directory gets past that and fails at the first
    // read, so the two messages differ.
    std::string err = stderr_of([&] {
        EXPECT_STATUS(tbs_acl_utl_parse(dir.file("missing").c_str(), kNames, 2, &kMap, &acl),
                      TBS_ST_ENOENT);
        EXPECT_STATUS(tbs_acl_utl_parse(dir.path().c_str(), kNames, 2, &kMap, &acl), TBS_ST_EISDIR);
    });
    EXPECT_TRUE(has(err, "Unable to open file \"" + dir.file("missing") + "\":")) << err;
    EXPECT_TRUE(has(err, "Unable to read file \"" + dir.path() + "\": Is a directory.")) << err;
}

TEST(AclText, SidAclFiles)
{
    tarn_test::TempDir dir("sidacl");
    // Unlike in the name form, a # may follow spaces here. The first and last entries name one
    // user in two ways.
    std::string path = write_file(dir, "good",
                                  "   # indented comments are comments here\n"
                                  "User:4711 Fetch\n"
                                  "\tGroup:UNIX:GID-4712   Store \n"
                                  "Role:dev Fetch,Store\n"
                                  "User:UNIX:UID-4711 Delete\n");
    tbs_sid_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_sid_acl_utl_parse(path.c_str(), kNames, 2, &kMap, &acl), 0);
    // Both spellings of user 4711 become the same SID, so the later line replaces the earlier
    // rights and there are three entries, not four.
    EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{1, "UNIX:UID-4711", "", "", 0x10000},
                                                       {2, "UNIX:GID-4712", "", "", 0x2},
                                                       {7, "NOBODY", "", "dev", 0x3}}));
    // One more line added to the ACL; an empty one adds nothing.
    EXPECT_EQ(tbs_sid_acl_utl_parse_str("  Everyone  Read \n", 9, kNames, 2, &kMap, &acl), 0);
    EXPECT_EQ(tbs_sid_acl_utl_parse_str(" \t\n", 10, kNames, 2, &kMap, &acl), 0);
    EXPECT_EQ(tbs_sid_acl_num_entries(acl), 4u);
    std::string err = stderr_of([&] {
        EXPECT_STATUS(tbs_sid_acl_utl_parse_str("Everyone", 11, kNames, 2, &kMap, &acl),
                      TBS_ST_ERR);
    });
    EXPECT_TRUE(has(err, "Syntax error on line 11.")) << err;

    // Written out, the ACL reads back as an equal one.
    std::string out = dir.file("out");
    FILE *f = fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The same names and map must be used for writing and for reading, or the permission names
    // would stand for other rights.
    EXPECT_EQ(tbs_sid_acl_utl_output(f, acl, kNames, 2, &kMap), 0);
    // Closing flushes the buffered text; read any earlier, the file could be incomplete.
    fclose(f);
    tbs_sid_acl_h_t back = nullptr;
    ASSERT_EQ(tbs_sid_acl_utl_parse(out.c_str(), kNames, 2, &kMap, &back), 0);
    // Compared in both directions, so that an entry found on one side only would show whichever
    // side it is on.
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl, &back), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&back, &acl), 1);
    tbs_sid_acl_free(&back);
    tbs_sid_acl_free(&acl);

    // The first line is valid, yet the result is null: a failed read hands back no partial ACL.
    path = write_file(dir, "unknown", "Everyone Read\nUser:tarn_no_such_user_x Fetch\n");
    err = stderr_of(
        [&] { EXPECT_STATUS(tbs_sid_acl_utl_parse(path.c_str(), kNames, 2, &kMap, &acl),
                            TBS_ST_ERR); });
    EXPECT_TRUE(has(err, "Unknown ACL identity: tarn_no_such_user_x.")) << err;
    EXPECT_TRUE(has(err, "Problem parsing identity \"User:tarn_no_such_user_x\" on line 2.")) << err;
    EXPECT_EQ(acl, nullptr);
}

TEST(AclText, RoleMapFiles)
{
    tarn_test::TempDir dir("rolemap");
    // Spaces around the arrow are optional. The last line repeats a member under another spelling
    // of the role, which succeeds and adds nothing.
    std::string path = write_file(dir, "good",
                                  "  # bindings\n"
                                  "Role:dev --> User:4711\n"
                                  "Role:dev-->Group:4712\n"
                                  "\n"
                                  "Role:admins --> Role:dev\n"
                                  "ROLE:DEV --> User:4711\n");
    tbs_rolemap_acl_h_t map = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_utl_parse(path.c_str(), &map), 0);
    // The two roles are dev with a user and a group, and admins with the role dev as its member.
    ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(map), 2u);
    EXPECT_STREQ(map->bindings[0].role.name, "dev");
    EXPECT_EQ(map->bindings[0].member_count, 2u);
    EXPECT_STREQ(map->bindings[1].members[0].name, "dev");

    std::string out = dir.file("out");
    FILE *f = fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Written in the form the reader takes, one role and member to a line, unlike the printed
    // form, which lists members below their role.
    EXPECT_EQ(tbs_rolemap_acl_utl_output(f, map), 0);
    fclose(f);
    tbs_rolemap_acl_h_t back = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_utl_parse(out.c_str(), &back), 0);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&map, &back), 1);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&back, &map), 1);
    tbs_rolemap_acl_free(&back);
    tbs_rolemap_acl_free(&map);

    // A wrong arrow and an invalid role name give TBS_ST_ERR, while circles, a left side that is
    // not a role and an unknown member kind give TBS_ST_EINVAL. The circle is found on the line
    // that closes it, and the message names the role of that line: c -> A is refused although a
    // was written in lower case.
    struct Case {
        const char *name;
        const char *text;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {"short-arrow", "Role:admins -> User:4711\n", TBS_ST_ERR,
         {"Unable to set role-identity binding for line 1.",
          "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\""}},
        {"circle", "Role:a --> Role:b\nRole:b --> Role:c\nRole:c --> Role:A\n", TBS_ST_EINVAL,
         {"Role: c is circularly defined.", "Unable to set role-identity binding for line 3."}},
        {"self", "Role:a --> Role:a\n", TBS_ST_EINVAL, {"Role: a is circularly defined."}},
        {"not-a-role", "User:4711 --> User:4712\n", TBS_ST_EINVAL, {"must be a role."}},
        {"bad-member", "Role:a --> Wizard:x\n", TBS_ST_EINVAL,
         {"Problem parsing identity \"Wizard:x\" on line 1."}},
        {"bad-role", "Role:-a --> User:4711\n", TBS_ST_ERR, {"Invalid role name \"-a\"."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = write_file(dir, c.name, c.text);
        int status;
        std::string err = stderr_of([&] { status = tbs_rolemap_acl_utl_parse(p.c_str(), &map); });
        EXPECT_EQ(status, c.status);
        for (const std::string &m : c.messages)
            EXPECT_TRUE(has(err, m)) << err;
        // In the circle case two good bindings came before the bad line, and they are not handed
        // back either.
        EXPECT_EQ(map, nullptr);
    }
}

// The writer of the raise test: once the reader has the pipe open (its cleanup record armed),
// a terminate signal's raise is posted, then a line that makes the reader print.
struct RaiseWriter {
    // Both strings are borrowed. They and the struct live in the function that starts the thread
    // and must outlast it.
    const char *fifo;
    const char *line;
};

// The writer's own end of the pipe, which the process may still hold when the raise ends it.
int raise_writer_fd = -1;

void *write_after_raise(void *arg)
{
    const RaiseWriter *w = static_cast<const RaiseWriter *>(arg);
    // Opening a pipe for writing waits until someone has it open for reading, which is what holds
    // the raise back until the read has begun.
    int fd = open(w->fifo, O_WRONLY);
    // Stored before the raise is posted, so that the exit hook, which may run on another thread,
    // already knows which descriptor to leave out. The release here pairs with the acquire in the
    // hook.
    __atomic_store_n(&raise_writer_fd, fd, __ATOMIC_RELEASE);
    // Posted before the line is written. The other way round, the reader could print its error and
    // return before there was a raise to act on.
    pfm_notify_kv_thread(4);
    if (fd >= 0) {
        (void)!write(fd, w->line, strlen(w->line));
        close(fd);
    }
    return nullptr;
}

// Run as the process ends: a read that let go of what it held has closed the pipe too (the
// writer thread's end aside).
void check_pipe_closed(int, void *fifo, pfm_on_exit_entry_t *)
{
    char link[64], target[4096];
    int writer_fd = __atomic_load_n(&raise_writer_fd, __ATOMIC_ACQUIRE);
    // Starts at 3 to leave out the standard streams. Numbers that are not open simply make
    // readlink fail.
    for (int fd = 3; fd < 256; fd++) {
        if (fd == writer_fd)
            continue;
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // The call does not add a terminator, so one byte is kept free for it.
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            // Ends the process at once with a status of its own, so a pipe still open shows as 97
            // and not as the raise's 4.
            if (strcmp(target, static_cast<const char *>(fifo)) == 0)
                _exit(97);
        }
    }
}

// A raise landing in a read releases what the read built (the pipe it read is closed by the
// time the process ends) and is passed on: the process ends with the raise's status.
TEST(AclText, RaiseDuringAReadReleasesIt)
{
    tarn_test::TempDir dir("raise");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each line is wrong for the reader it goes to: the first two lack permissions and the last
    // has a short arrow. A good line would print nothing.
    const char *lines[] = {"Everyone\n", "Everyone\n", "Role:a -> User:0\n"};
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind);
        // The raise ends the whole process, so each reader runs in a child and is judged by its
        // exit status.
        tarn_test::ChildRun run = tarn_test::run_in_child([&] {
            pfm_proc_init(PFM_PROCESS_PROGRAM);
            // Registered before the writer exists, so the check is in place whenever the raise
            // arrives.
            pfm_on_exit(check_pipe_closed, const_cast<char *>(fifo.c_str()));
            RaiseWriter w = {fifo.c_str(), lines[kind]};
            pthread_t writer;
            // The statuses tell the failures apart: 97 for a pipe left open, 98 for no writer
            // thread and 99 for a read that returned.
            if (pthread_create(&writer, nullptr, write_after_raise, &w) != 0)
                return 98;
            tbs_acl_h_t acl = nullptr;
            tbs_rolemap_acl_h_t map = nullptr;
            if (kind == 0)
                tbs_acl_utl_parse(fifo.c_str(), kNames, 2, &kMap, &acl);
            else if (kind == 1)
                tbs_sid_acl_utl_parse(fifo.c_str(), kNames, 2, &kMap, &acl);
            else
                tbs_rolemap_acl_utl_parse(fifo.c_str(), &map);
            return 99;  // the raise never lets the read return
        });
        // The same number that the writer posted.
        EXPECT_TRUE(tarn_test::exited_with(run, 4));
    }
}

TEST(AclText, Printing)
{
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    // An empty ACL prints a comment line, which the file readers skip. Collected into a message
    // list, it adds nothing at all, as checked next.
    std::string text = stdout_of([&] { EXPECT_EQ(tbs_acl_utl_print(acl, kNames, 2, &kMap), 0); });
    EXPECT_TRUE(has(text, "# <empty acl>\n")) << text;
    imsg_list_t list;
    imsg_list_create(&list);
    EXPECT_EQ(tbs_acl_to_imsg_list(acl, kNames, 2, &kMap, &list), 0);
    const char *collected = nullptr;
    imsg_list_get_buf(&list, &collected);
    // No buffer and an empty buffer are both accepted as nothing collected.
    EXPECT_TRUE(collected == nullptr || collected[0] == '\0') << collected;

    tbs_acl_id_t ann = id(1, "dom", "ann"), all = id(4);
    // 0x10001 is Delete with Fetch. Under this map Fetch alone is all of Read, so the generic name
    // is printed in its place.
    ASSERT_EQ(tbs_acl_set_entry(acl, &ann, 0x10001), 0);
    ASSERT_EQ(tbs_acl_set_entry(acl, &all, 0x3), 0);
    text = stdout_of([&] { EXPECT_EQ(tbs_acl_utl_print(acl, kNames, 2, &kMap), 0); });
    EXPECT_TRUE(has(text, "    User:dom/ann Delete,Read\n")) << text;  // Fetch is generic Read
    EXPECT_TRUE(has(text, "    Everyone: Full\n")) << text;
    // The list was still empty, so its content is now exactly the two entry lines, with no
    // heading.
    EXPECT_EQ(tbs_acl_to_imsg_list(acl, kNames, 2, &kMap, &list), 0);
    imsg_list_get_buf(&list, &collected);
    EXPECT_STREQ(collected, "    User:dom/ann Delete,Read\n    Everyone: Full\n");
    imsg_list_destroy(&list);

    // An identity without a text ends the output with its status.
    acl->entries[1].id.kind = 11;
    // Two captures can be nested here because they are of different streams. The outer one takes
    // the error message and the inner one the entries.
    stderr_of([&] {
        text = stdout_of([&] { EXPECT_STATUS(tbs_acl_utl_print(acl, kNames, 2, &kMap),
                                             TBS_ST_EINVAL); });
    });
    // Entries go out one by one, so those before the bad one have been printed by the time it
    // fails.
    EXPECT_TRUE(has(text, "User:dom/ann")) << text;
    EXPECT_FALSE(has(text, "Everyone")) << text;
    tbs_acl_free(&acl);

    tbs_sid_acl_h_t sacl = sid_acl({{role("dev"), 0x2}});
    // The last argument is the number of spaces before each entry.
    text = stdout_of([&] { EXPECT_EQ(tbs_sid_acl_utl_print_indent(sacl, kNames, 2, &kMap, 6), 0); });
    EXPECT_TRUE(has(text, "      ")) << text;
    EXPECT_TRUE(has(text, "Role:dev Change\n")) << text;
    tbs_sid_acl_free(&sacl);
    ASSERT_EQ(tbs_sid_acl_create(&sacl), 0);
    text = stdout_of([&] { EXPECT_EQ(tbs_sid_acl_utl_print(sacl, kNames, 2, &kMap), 0); });
    // Without an indent argument the SID form uses six spaces.
    EXPECT_TRUE(has(text, "      # <empty acl>\n")) << text;
    tbs_sid_acl_free(&sacl);

    tbs_rolemap_acl_h_t map = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_create(&map), 0);
    text = stdout_of([&] { EXPECT_EQ(tbs_rolemap_acl_utl_print(map), 0); });
    EXPECT_TRUE(has(text, "    # <empty rolemap>\n")) << text;
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops");
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &dev, &ops), 0);
    text = stdout_of([&] { EXPECT_EQ(tbs_rolemap_acl_utl_print(map), 0); });
    // The role stands on a line of its own with its members indented two further below it. This
    // layout has no arrows, so it is meant for people and not for the role map reader.
    EXPECT_TRUE(has(text, "    Role:dev\n")) << text;
    EXPECT_TRUE(has(text, "      Role:ops\n")) << text;
    tbs_rolemap_acl_free(&map);
}

}  // namespace
