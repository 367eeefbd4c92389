// The ACL model: identity normalisation of both forms, setting, replacing and removing entries
// of name ACLs (against a map model under random operations) and SID ACLs, normalised and
// literal copies, the subset comparison, identity replacement, the owner's identifiers,
// filtering for a client and the size.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "acl_test_util.h"
#include "ks/stg.h"
#include "tbs/acl.h"
#include "status_names.h"

using namespace acl_test;

namespace {

// Each row gives an identity as a caller might pass it, with the strings it is reduced to or the
// error it causes. The other tests depend on this step, because setting an entry stores the
// reduced strings and not the ones passed in.
TEST(AclModel, NormalisationTable)
{
    struct Case {
        int kind;
        const char *domain, *name;
        // In the SID form users and groups are identified by their SID, so their strings are
        // dropped and may be null. The name form needs both strings. For roles the SID form is the
        // stricter one: it checks the characters of the name, refusing "-dev" and "a b" but taking
        // "dev-ops_1.x".
        int sid_form;
        int status;
        const char *domain_out, *name_out;  // after success
        const char *message;                // part of what is printed, or ""
    } cases[] = {
        {1, "dom", "ann", 0, 0, "dom", "ann", ""},
        {2, "dom", "staff", 0, 0, "dom", "staff", ""},
        {1, "", "ann", 0, TBS_ST_ERR, nullptr, nullptr, "domain must not be empty"},
        {1, nullptr, "ann", 0, TBS_ST_ERR, nullptr, nullptr, "domain must not be empty"},
        {1, "dom", "", 0, TBS_ST_ERR, nullptr, nullptr, "name must not be empty"},
        {1, "dom", "ann", 1, 0, "", "", ""},
        {2, nullptr, nullptr, 1, 0, "", "", ""},
        {3, "corp", "junk", 0, 0, "corp", "", ""},
        {3, "", "x", 1, TBS_ST_ERR, nullptr, nullptr, "domain must not be empty"},
        {4, "a", "b", 0, 0, "", "", ""},
        {5, "a", "b", 1, 0, "", "", ""},
        {6, nullptr, "b", 0, 0, "", "", ""},
        {7, "dom", "dev", 0, 0, "", "dev", ""},
        {7, "dom", "a b!", 0, 0, "", "a b!", ""},  // the name form takes any name
        {7, "", "", 0, TBS_ST_ERR, nullptr, nullptr, "identity's name must not be empty"},
        {7, "", "dev-ops_1.x", 1, 0, "", "dev-ops_1.x", ""},
        {7, "", "", 1, TBS_ST_ERR, nullptr, nullptr, "role name must not be empty"},
        {7, "", "-dev", 1, TBS_ST_ERR, nullptr, nullptr, "Invalid role name \"-dev\""},
        {7, "", "a b", 1, TBS_ST_ERR, nullptr, nullptr, "Invalid role name \"a b\""},
        {7, "", "a/b", 1, TBS_ST_ERR, nullptr, nullptr, "Invalid role name"},
        {0, "dom", "ann", 0, TBS_ST_EINVAL, nullptr, nullptr,
         "Unrecognized ACL identity type (0)."},
        {8, "dom", "ann", 1, TBS_ST_EINVAL, nullptr, nullptr,
         "Unrecognized ACL identity type (8)."},
        {-1, "dom", "ann", 0, TBS_ST_EINVAL, nullptr, nullptr, "(-1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + str(c.domain) + " " + str(c.name) + " " +
                     std::to_string(c.sid_form));
        // The function replaces the pointers it is given, so it gets local copies and the table
        // keeps the input for the trace text.
        const char *domain = c.domain, *name = c.name;
        int status = -1;
        std::string err = stderr_of([&] {
            status = tbs_acl_utl_sanity_check_id_info(c.kind, &domain, &name, c.sid_form);
        });
        EXPECT_EQ(status, c.status);
        // A success must also be silent. After a failure only the status and the message are
        // checked, since the two strings then have no promised value.
        if (c.status == 0) {
            EXPECT_STREQ(domain, c.domain_out);
            EXPECT_STREQ(name, c.name_out);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(has(err, c.message)) << err;
        }
    }
}

// Two identities are the same when kind, domain and name agree without regard to case. Setting an
// entry for a known identity overwrites it, so an ACL built this way never holds duplicates.
TEST(AclModel, SetEntryReplacesByIdentityIgnoringCase)
{
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t lower = id(TBS_ACL_ID_KIND_USER, "dom", "ann");
    tbs_acl_id_t upper = id(TBS_ACL_ID_KIND_USER, "DOM", "ANN");
    EXPECT_EQ(tbs_acl_set_entry(acl, &lower, 0x3), 0);
    EXPECT_EQ(tbs_acl_set_entry(acl, &upper, 0x4), 0);  // replaced, not merged
    // Besides the rights, the strings of the later call win: the entry now reads DOM and ANN.
    EXPECT_EQ(entries(acl), (std::vector<Entry>{{1, "DOM", "ANN", 0x4}}));

    // Generic, reserved and higher bits never reach an entry; nothing left is refused.
    tbs_acl_id_t all = id(TBS_ACL_ID_KIND_EVERYONE, "ignored", "too");
    // The upper five bits of the value are cut off, which leaves 0x1 to be stored. The strings
    // given for Everyone are dropped as well, as the entry list below shows.
    EXPECT_EQ(tbs_acl_set_entry(acl, &all, 0xF8000001u), 0);
    std::string err = stderr_of([&] {
        // Both bits lie outside the stored mask, so nothing remains. The call must fail without
        // touching the entry, which still holds 0x1 afterwards.
        EXPECT_EQ(tbs_acl_set_entry(acl, &all, TBS_ACL_PERM_GENERIC_OTHER | TBS_ACL_PERM_RESERVED),
                  TBS_ST_EINVAL);
    });
    EXPECT_TRUE(has(err, "Empty permission set.")) << err;
    EXPECT_EQ(entries(acl), (std::vector<Entry>{{1, "DOM", "ANN", 0x4}, {4, "", "", 0x1}}));
    EXPECT_EQ(tbs_acl_find_entry(acl, &all)->perms, 0x1u);

    // A refused identity changes nothing.
    tbs_acl_id_t nameless = id(TBS_ACL_ID_KIND_USER, "dom", "");
    // The capture takes in the message that the refusal prints.
    stderr_of([&] { EXPECT_STATUS(tbs_acl_set_entry(acl, &nameless, 0x1), TBS_ST_ERR); });
    EXPECT_EQ(tbs_acl_num_entries(acl), 2u);
    tbs_acl_free(&acl);
    // Freeing sets the caller's handle to null. That makes the second call harmless, and a null
    // pointer in place of the handle's address is accepted too.
    EXPECT_EQ(acl, nullptr);
    tbs_acl_free(&acl);
    tbs_acl_free(nullptr);
}

// Removal does not keep the order of the entries, so an index or a pointer to an entry must not be
// used after it.
TEST(AclModel, RemoveMovesTheLastEntryIntoTheGap)
{
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    tbs_acl_id_t a = id(TBS_ACL_ID_KIND_USER, "d", "a"), b = id(TBS_ACL_ID_KIND_USER, "d", "b"),
                 c = id(TBS_ACL_ID_KIND_GROUP, "d", "c");
    for (tbs_acl_id_t *x : {&a, &b, &c})
        ASSERT_EQ(tbs_acl_set_entry(acl, x, 0x1), 0);
    EXPECT_EQ(tbs_acl_remove_entry(acl, &a), 0);
    // From a, b, c the removal of a leaves c in the first slot and b where it was.
    EXPECT_EQ(entries(acl), (std::vector<Entry>{{2, "d", "c", 1}, {1, "d", "b", 1}}));
    EXPECT_STATUS(tbs_acl_remove_entry(acl, &a), TBS_ST_NOT_FOUND);
    tbs_acl_id_t g = id(TBS_ACL_ID_KIND_GROUP, "d", "b");  // same strings, other kind
    EXPECT_STATUS(tbs_acl_remove_entry(acl, &g), TBS_ST_NOT_FOUND);
    tbs_acl_free(&acl);
}

// Random sets and removals against a map keyed by what makes two identities the same.
TEST(AclModel, NameAclFollowsAModel)
{
    // Few names in different case make collisions frequent, so replacing and removing present
    // entries is exercised often. The empty name yields identities that must be refused.
    const char *domains[] = {"dom", "DOM", "corp"};
    const char *names[] = {"ann", "Ann", "bob", ""};
    // A fixed seed makes every run perform the same steps, so a failure can be repeated.
    std::mt19937 rng(11);
    tbs_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_acl_create(&acl), 0);
    std::map<std::string, uint32_t> model;
    // Builds the text that is equal for two identities exactly when the ACL must treat them as
    // one. User DOM, Ann becomes "1dom/ann", and so does user dom, ann.
    auto key = [](int kind, const char *d, const char *n) {
        std::string k = std::to_string(kind);
        // Everyone and the two owner kinds have no strings, so the kind alone identifies them.
        if (kind >= 4 && kind <= 6)
            return k;
        // A role has no domain, so only its name goes into the key.
        if (kind != 7)
            for (const char *p = d; *p; p++)
                k += (char)tolower((unsigned char)*p);
        // The separator keeps the domain and the name apart. Without it "ab" with "c" would equal
        // "a" with "bc".
        k += "/";
        for (const char *p = n; *p; p++)
            k += (char)tolower((unsigned char)*p);
        return k;
    };
    for (int step = 0; step < 2000; step++) {
        int kind = 1 + (int)(rng() % 7);
        // Removal compares identities as given, so they are drawn in their stored form.
        const char *d = kind == 7 ? "" : domains[rng() % 3];
        // A domain entry is stored with an empty name, so none is drawn for it.
        const char *n = kind == 3 ? "" : names[rng() % 4];
        tbs_acl_id_t x = id(kind, d, n);
        // Users, groups and roles need a name. The domains drawn for users, groups and domain
        // entries are never empty, so an empty name is the only way to an invalid identity here.
        bool valid = !((kind <= 2 && n[0] == '\0') || (kind == 7 && n[0] == '\0'));
        std::string k = key(kind, kind == 3 || kind <= 2 ? d : "", kind <= 2 || kind == 7 ? n : "");
        // About two steps in three set an entry and the rest remove one, so the ACL holds entries
        // most of the time and removals often find something.
        if (rng() % 3 != 0) {
            uint32_t perms = (uint32_t)rng();
            int status;
            stderr_of([&] { status = tbs_acl_set_entry(acl, &x, perms); });
            // The model keeps only what the ACL is able to store. The other bits of the random
            // value must disappear on the way.
            uint32_t stored = perms & TBS_ACL_PERM_STORED_MASK;
            // Checked ahead of the rights: a bad identity is reported as such even if the rights
            // would be empty too.
            if (!valid)
                EXPECT_STATUS(status, TBS_ST_ERR);
            else if (stored == 0)
                EXPECT_STATUS(status, TBS_ST_EINVAL);
            else {
                EXPECT_EQ(status, 0);
                model[k] = stored;
            }
        } else {
            // erase returns how many keys it removed, so 1 means the ACL must have the entry as
            // well. An invalid identity never got into the model, and removing it must report not
            // found.
            int expect = model.erase(k) ? 0 : TBS_ST_NOT_FOUND;
            EXPECT_EQ(tbs_acl_remove_entry(acl, &x), expect) << k;
        }
        // Compared after every step and with ASSERT, so the run stops at the step where the two
        // part.
        ASSERT_EQ(tbs_acl_num_entries(acl), model.size());
    }
    // The sizes are already known to agree, so it is enough that each entry is in the model with
    // the same rights. The order is not compared, because removal moves entries.
    for (const Entry &e : entries(acl)) {
        std::string k = key(std::get<0>(e), std::get<1>(e).c_str(), std::get<2>(e).c_str());
        ASSERT_EQ(model.count(k), 1u) << k;
        EXPECT_EQ(model[k], std::get<3>(e));
    }
    tbs_acl_free(&acl);
}

// An ACL record written by hand, as a file or a peer could make one: duplicates and an identity
// the normalisation refuses.
tbs_acl_h_t raw_acl(const std::vector<Entry> &list)
{
    // The fields are written directly because tbs_acl_set_entry would merge the duplicates and
    // refuse the unknown kinds that the tests need. The caller frees the result.
    tbs_acl_h_t acl = nullptr;
    EXPECT_EQ(tbs_acl_create(&acl), 0);
    for (const Entry &x : list) {
        // A fresh slot through a distinct placeholder, then the entry written over it.
        std::string slot = "p" + std::to_string(acl->count);
        tbs_acl_id_t placeholder = id(TBS_ACL_ID_KIND_ROLE, "", slot.c_str());
        EXPECT_EQ(tbs_acl_set_entry(acl, &placeholder, 1), 0);
        // A new entry is put at the end, so the last slot is the placeholder just set.
        tbs_acl_entry_t *e = &acl->entries[acl->count - 1];
        // The entry owns its strings. The old ones are released and the new ones made with the stg
        // functions, so that freeing the ACL later can release them in the same way.
        stg_free(e->id.domain);
        stg_free(e->id.name);
        e->id.kind = std::get<0>(x);
        e->id.domain = stg_strdup(std::get<1>(x).c_str());
        e->id.name = stg_strdup(std::get<2>(x).c_str());
        e->perms = std::get<3>(x);
    }
    return acl;
}

TEST(AclModel, CopyNormalisesGetAclCopiesLiterally)
{
    // The first and the last entry are the same identity in different case, which an ACL built
    // through tbs_acl_set_entry could not contain.
    tbs_acl_h_t raw = raw_acl({{1, "dom", "ann", 0x1}, {2, "dom", "g", 0x4}, {1, "DOM", "Ann", 0x2}});
    tbs_acl_h_t copy = nullptr, literal = nullptr, again = nullptr;
    ASSERT_EQ(tbs_acl_copy(raw, &copy), 0);
    // Copying sets the entries one after the other. The last one replaces the first in its place,
    // with its own strings and 0x2, not the union 0x3.
    EXPECT_EQ(entries(copy), (std::vector<Entry>{{1, "DOM", "Ann", 0x2}, {2, "dom", "g", 0x4}}));
    // The get and set functions reproduce the list entry by entry, duplicates included. Their
    // results are released with tbs_acl_free_acl and the normalised copy with tbs_acl_free.
    ASSERT_EQ(tbs_acl_get_acl(raw, &literal), 0);
    EXPECT_EQ(entries(literal), entries(raw));
    ASSERT_EQ(tbs_acl_set_acl(&again, raw), 0);
    EXPECT_EQ(entries(again), entries(raw));
    tbs_acl_free_acl(&literal);
    tbs_acl_free_acl(&again);
    tbs_acl_free(&copy);
    tbs_acl_free(&raw);

    tbs_acl_h_t bad = raw_acl({{4, "", "", 0x1}, {9, "x", "y", 0x1}});
    // The first entry is fine and the second has an unknown kind. The copy fails as a whole, so
    // the caller gets null and not a list with one entry.
    stderr_of([&] { EXPECT_STATUS(tbs_acl_copy(bad, &copy), TBS_ST_EINVAL); });
    EXPECT_EQ(copy, nullptr);
    // The literal copy does not look at the kinds and takes the same ACL without complaint.
    ASSERT_EQ(tbs_acl_get_acl(bad, &literal), 0);
    EXPECT_EQ(entries(literal), entries(bad));
    tbs_acl_free_acl(&literal);
    tbs_acl_free(&bad);

    // Copying a null ACL succeeds and gives a null ACL.
    EXPECT_EQ(tbs_acl_copy(nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
}

// The result is 1 when every entry of the first ACL has a partner in the second with at least the
// same rights. It therefore depends on the order of the arguments, and equality needs a call each
// way.
TEST(AclModel, ComparisonIsASubsetTest)
{
    tbs_acl_h_t a = raw_acl({{1, "d", "ann", 0x1}, {4, "", "", 0x2}});
    // Differs from a in order, case and rights. Only the rights matter: 0x2 is contained in 0x6,
    // but 0x6 is not contained in 0x2.
    tbs_acl_h_t wider = raw_acl({{4, "", "", 0x6}, {1, "D", "ANN", 0x1}});
    tbs_acl_h_t other = raw_acl({{1, "d", "bob", 0x1}, {4, "", "", 0x2}});
    tbs_acl_h_t shorter = raw_acl({{1, "d", "ann", 0x1}});
    tbs_acl_h_t none = nullptr;
    EXPECT_EQ(tbs_acl_cmp_acl(&a, &a), 1);
    EXPECT_EQ(tbs_acl_cmp_acl(&a, &wider), 1);  // wider rights compare equal one way
    EXPECT_EQ(tbs_acl_cmp_acl(&wider, &a), 0);
    EXPECT_EQ(tbs_acl_cmp_acl(&a, &other), 0);
    // The entry for Everyone has no partner in the shorter list.
    EXPECT_EQ(tbs_acl_cmp_acl(&a, &shorter), 0);
    EXPECT_EQ(tbs_acl_cmp_acl(&none, &none), 1);
    EXPECT_EQ(tbs_acl_cmp_acl(&a, &none), 0);
    // A null pointer counts the same as the address of a null handle.
    EXPECT_EQ(tbs_acl_cmp_acl(nullptr, &none), 1);
    for (tbs_acl_h_t *x : {&a, &wider, &other, &shorter})
        tbs_acl_free(x);
}

// What identifies an entry depends on its kind: the SID for a user, the domain for a domain entry,
// the name for a role. The remaining fields are dropped or simply stored along.
TEST(AclModel, SidAclEntriesAndIdentities)
{
    tbs_sid_acl_h_t acl = nullptr;
    ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
    tbs_sid_acl_id_t u = sid_id(TBS_ACL_ID_KIND_USER, uid_sid(10), "dom", "ann");
    tbs_sid_acl_id_t d = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "Corp", "x");
    tbs_sid_acl_id_t r = role("Dev");
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &u, 0x1), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &d, 0x2), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &r, 0x4), 0);
    // The strings given with the user are gone because its SID identifies it, and the name "x" of
    // the domain entry is dropped too. The case of "Corp" and "Dev" is kept as given.
    EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{1, "UNIX:UID-10", "", "", 0x1},
                                                       {3, "NOBODY", "Corp", "", 0x2},
                                                       {7, "NOBODY", "", "Dev", 0x4}}));
    // The same identities by other strings: User by SID, Domain by domain, Role by name.
    tbs_sid_acl_id_t u2 = sid_id(TBS_ACL_ID_KIND_USER, uid_sid(10), "x", "y");
    tbs_sid_acl_id_t d2 = sid_id(TBS_ACL_ID_KIND_DOMAIN, uid_sid(3), "CORP", "");
    tbs_sid_acl_id_t r2 = role("dev");
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &u2, 0x10), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &d2, 0x20), 0);
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &r2, 0x40), 0);
    // Still three entries in the same places. Each took the rights and the identity of the later
    // call, and the domain entry even took the other SID, which plays no part in finding it.
    EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{1, "UNIX:UID-10", "", "", 0x10},
                                                       {3, "UNIX:UID-3", "CORP", "", 0x20},
                                                       {7, "NOBODY", "", "dev", 0x40}}));
    tbs_sid_acl_id_t none = sid_id(TBS_ACL_ID_KIND_NONE);
    stderr_of([&] { EXPECT_STATUS(tbs_sid_acl_set_entry(acl, &none, 1), TBS_ST_EINVAL); });
    // This bit is not stored, so no right remains and the call is refused although the identity is
    // valid.
    stderr_of([&] { EXPECT_STATUS(tbs_sid_acl_set_entry(acl, &u, 0x08000000), TBS_ST_EINVAL); });
    EXPECT_EQ(tbs_sid_acl_remove_entry(acl, &u), 0);
    EXPECT_STATUS(tbs_sid_acl_remove_entry(acl, &u), TBS_ST_NOT_FOUND);
    EXPECT_EQ(tbs_sid_acl_num_entries(acl), 2u);
    tbs_sid_acl_free(&acl);
    EXPECT_EQ(acl, nullptr);
}

TEST(AclModel, ReplaceIdMergesOrRetargets)
{
    // The steps below change this one ACL in turn, and each expected list builds on the one
    // before.
    tbs_sid_acl_h_t acl = sid_acl({{user(1), 0x1}, {user(2), 0x2}, {role("dev"), 0x4}});
    tbs_sid_acl_id_t u1 = user(1), u2 = user(2), u3 = user(3);
    // Replacing an identity with itself succeeds and changes nothing: user 1 still brings its 0x1
    // into the merge below.
    EXPECT_EQ(tbs_sid_acl_replace_id(acl, &u1, &u1), 0);
    EXPECT_EQ(tbs_sid_acl_replace_id(acl, &u1, &u2), 0);  // merged into the present entry
    // The rights of users 1 and 2 are united to 0x1 | 0x2 = 0x3. The entry of user 1 is removed,
    // and the last entry, the role, moves into its slot.
    EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{7, "NOBODY", "", "dev", 0x4},
                                                       {1, "UNIX:UID-2", "", "", 0x3}}));
    EXPECT_STATUS(tbs_sid_acl_replace_id(acl, &u1, &u3), TBS_ST_NOT_FOUND);
    // User 3 has no entry yet, so the present one is changed in place and keeps its 0x3.
    EXPECT_EQ(tbs_sid_acl_replace_id(acl, &u2, &u3), 0);  // takes the new SID
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops");
    EXPECT_EQ(tbs_sid_acl_replace_id(acl, &dev, &ops), 0);
    EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{7, "NOBODY", "", "ops", 0x4},
                                                       {1, "UNIX:UID-3", "", "", 0x3}}));
    tbs_sid_acl_id_t bad = role("-x");
    // The new identity goes through the same check as in setting an entry, so a role name with a
    // leading dash is refused.
    stderr_of([&] { EXPECT_STATUS(tbs_sid_acl_replace_id(acl, &ops, &bad), TBS_ST_ERR); });
    tbs_sid_acl_free(&acl);
}

// All user entries become the one owning user and all group entries the owning group, with their
// rights united. Entries of other kinds pass through unchanged, and the result is a new ACL that
// the caller frees.
TEST(AclModel, ReplaceSidIdsGivesTheOwners)
{
    credutl_sid_credentials_t owner = {};
    owner.usid = uid_sid(100);
    owner.gsid = gid_sid(200);
    tbs_sid_acl_h_t acl = sid_acl({{user(1), 0x1}, {everyone(), 0x8}, {user(2), 0x2}});
    tbs_sid_acl_h_t out = nullptr;
    ASSERT_EQ(tbs_sid_acl_replace_sid_ids(acl, &owner, &out), 0);
    // Users 1 and 2 give 0x1 | 0x2 = 0x3 for user 100. The entry for Everyone now comes first, so
    // the order of the source is not kept.
    EXPECT_EQ(sid_entries(out), (std::vector<SidEntry>{{4, "NOBODY", "", "", 0x8},
                                                       {1, "UNIX:UID-100", "", "", 0x3}}));
    tbs_sid_acl_free(&out);
    tbs_sid_acl_free(&acl);

    acl = sid_acl({{group(5), 0x10}, {group(6), 0x20}, {role("dev"), 0x1}});
    ASSERT_EQ(tbs_sid_acl_replace_sid_ids(acl, &owner, &out), 0);
    // The same for groups: 0x10 | 0x20 = 0x30 under the owner's group 200.
    EXPECT_EQ(sid_entries(out), (std::vector<SidEntry>{{7, "NOBODY", "", "dev", 0x1},
                                                       {2, "UNIX:GID-200", "", "", 0x30}}));
    tbs_sid_acl_free(&out);
    tbs_sid_acl_free(&acl);
}

TEST(AclModel, FilterKeepsWhatAppliesToTheClient)
{
    // Every entry has its own bit, so the list of rights alone tells which entries survived and in
    // which order.
    tbs_sid_acl_h_t acl = sid_acl({{user(1), 0x1},
                                   {user(2), 0x2},
                                   {group(10), 0x4},
                                   {group(11), 0x8},
                                   {sid_id(TBS_ACL_ID_KIND_OWNER_USER), 0x10},
                                   {sid_id(TBS_ACL_ID_KIND_OWNER_GROUP), 0x20},
                                   {everyone(), 0x40},
                                   {role("dev"), 0x80}});
    credutl_sid_credentials_t client = {};
    client.usid = uid_sid(1);
    client.gsid = gid_sid(10);
    credutl_sid_credentials_t owner = {};
    owner.usid = uid_sid(1);  // the client owns the object
    owner.gsid = gid_sid(99);
    tbs_sid_acl_h_t out = nullptr;
    // User 1 and group 10 match the client, and Owner-User stays because the client's user is also
    // the object's. Owner-Group goes because 99 is not a group of the client. Everyone and the
    // role stay without any test against the client.
    ASSERT_EQ(tbs_sid_acl_filter(acl, &client, &owner, &out), 0);
    std::vector<uint32_t> perms;
    for (const SidEntry &e : sid_entries(out))
        perms.push_back(std::get<4>(e));
    EXPECT_EQ(perms, (std::vector<uint32_t>{0x1, 0x4, 0x10, 0x40, 0x80}));
    tbs_sid_acl_free(&out);

    // The object's group among the client's groups brings in Owner-Group.
    client.count = 1;
    client.groups[0] = gid_sid(99);
    // The object now belongs to somebody else, so 0x10 leaves the list at the same time as 0x20
    // enters it.
    owner.usid = uid_sid(7);
    ASSERT_EQ(tbs_sid_acl_filter(acl, &client, &owner, &out), 0);
    perms.clear();
    for (const SidEntry &e : sid_entries(out))
        perms.push_back(std::get<4>(e));
    EXPECT_EQ(perms, (std::vector<uint32_t>{0x1, 0x4, 0x20, 0x40, 0x80}));
    tbs_sid_acl_free(&out);

    // An entry of no kind fails a filtered copy and nothing is kept; an unfiltered copy takes it.
    acl->cooked->entries[1].id.kind = TBS_ACL_ID_KIND_NONE;
    EXPECT_STATUS(tbs_sid_acl_filter(acl, &client, &owner, &out), TBS_ST_ERR);
    EXPECT_EQ(out, nullptr);
    tbs_acl_cooked_info_t *list = nullptr;
    tbs_sid_acl_h_t holder = nullptr;
    ASSERT_EQ(tbs_sid_acl_create(&holder), 0);
    // The copy function works on the list itself and not on an ACL, so the empty ACL in holder
    // supplies an allocated list as the target.
    list = holder->cooked;
    EXPECT_STATUS(tbs_acl_copy_cooked_p(acl->cooked, &client, 0, 0, &list), TBS_ST_ERR);
    // A failed copy leaves an empty list, although the entry before the bad one would have passed
    // the filter.
    EXPECT_EQ(list->count, 0u);
    // A null client switches the filter off. The kinds are then not examined, and all eight
    // entries are copied, the one of no kind included.
    EXPECT_EQ(tbs_acl_copy_cooked_p(acl->cooked, nullptr, 0, 0, &list), 0);
    EXPECT_EQ(list->count, 8u);
    EXPECT_EQ(tbs_acl_copy_cooked_p(nullptr, nullptr, 0, 0, &list), 0);
    EXPECT_EQ(list, nullptr);
    tbs_sid_acl_free(&holder);
    tbs_sid_acl_free(&acl);
}

TEST(AclModel, SidAclCopiesCompareAndSize)
{
    tbs_sid_acl_h_t acl = sid_acl({{user(1), 0x1}, {role("admins"), 0x2}});
    tbs_sid_acl_id_t d = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "corp");
    EXPECT_EQ(tbs_sid_acl_set_entry(acl, &d, 0x4), 0);
    tbs_sid_acl_h_t copy = nullptr, literal = nullptr;
    ASSERT_EQ(tbs_sid_acl_copy(acl, &copy), 0);
    ASSERT_EQ(tbs_sid_acl_get_acl(acl, &literal), 0);
    EXPECT_EQ(sid_entries(copy), sid_entries(acl));
    // For an ACL without duplicates or refused identities, the normalised and the literal copy are
    // alike.
    EXPECT_EQ(sid_entries(literal), sid_entries(acl));
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl, &copy), 1);
    // Written into the entry directly to give the copy one right more. The original is then still
    // contained in the copy, but the copy no longer in the original.
    copy->cooked->entries[0].perms |= 0x100;  // an extra right on one entry
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl, &copy), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&copy, &acl), 0);
    // 42 + 0 for the user, 42 + 6 for the role, 42 + 4 for the domain.
    EXPECT_EQ(tbs_sid_acl_size(acl), 42u * 3 + 6 + 4);
    // A null ACL takes no space.
    EXPECT_EQ(tbs_sid_acl_size(nullptr), 0u);
    tbs_sid_acl_free(&copy);
    tbs_sid_acl_free_acl(&literal);
    tbs_sid_acl_free(&acl);
}

}  // namespace
