// Credential records without the user and group databases: the normal forms (against a simple
// model over random group lists), the form changes, the nobody-dropping rule, comparisons,
// membership, group-list editing, releases done twice, and the bounded text forms.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ks/credutl.h"

#include "sid_test_util.h"

namespace {

// Builds an identifier that is neither a uid nor a gid. Clearing the whole struct first means two
// calls with the same b give identical bytes, including the unused payload, so equal values also
// compare equal by memcmp.
credutl_sid_t other(uint8_t b)
{
    credutl_sid_t s;
    memset(&s, 0, sizeof s);
    s.length = 4;
    s.type = CREDUTL_SID_TYPE_OTHER;
    s.payload[0] = b;
    s.payload[1] = 0x5a;
    return s;
}

std::vector<std::string> group_texts(const credutl_sid_credentials_t &c)
{
    std::vector<std::string> v;
    for (int i = 0; i < c.count; i++)
        v.push_back(text(c.groups[i]));
    return v;
}

// The normal form must clear the unused slots up to CREDUTL_MAX_GROUPS. Comparing whole structs
// byte by byte also catches leftovers that a text or type comparison would miss.
bool zero_behind_count(const credutl_sid_credentials_t &c)
{
    static const credutl_sid_t zero = {};
    for (int i = c.count; i < CREDUTL_MAX_GROUPS; i++)
        if (memcmp(&c.groups[i], &zero, sizeof zero) != 0)
            return false;
    return true;
}

TEST(CredNormalForm, IdentifierGroupsSortedUniqueWithoutPrimaryOrSpecials)
{
    // Seven entries shrink to three: one of the two 20s, the nobody and don't-care entries and the
    // primary group 100 go. The uid 7 stays, since a group entry may be of another kind.
    credutl_sid_t in[] = {G(20), G(20), CREDUTL_SID_NOBODY, G(100), U(7), G(3),
                          CREDUTL_SID_DONTCARE};
    credutl_sid_credentials_t c;
    // Filling the record with a non-zero pattern makes any slot the call forgets to clear show up
    // in zero_behind_count.
    memset(&c, 0xAB, sizeof c);
    credutl_sid_t usid = U(1000), gsid = G(100);
    ASSERT_EQ(credutl_init_sid_credentials(&usid, &gsid, 7, in, &c), 0);
    // A uid stands between two gids, so the order is not by kind first; 3, 7, 20 run in order of
    // their numbers.
    EXPECT_EQ(group_texts(c),
              (std::vector<std::string>{"UNIX:GID-3", "UNIX:UID-7", "UNIX:GID-20"}));
    EXPECT_TRUE(credutl_sid_eq(&c.usid, &usid));
    EXPECT_TRUE(credutl_sid_eq(&c.gsid, &gsid));
    EXPECT_TRUE(zero_behind_count(c));
}

TEST(CredNormalForm, OnlyTheFirst32WalkedGroupsAreTaken)
{
    struct Case {
        int duplicates_first;  // how many leading groups are one and the same gid
        int expected;
    } cases[] = {{0, 32}, {10, 23}};
    // The limit counts groups walked, before duplicates are merged. With ten leading copies of
    // 5000, the 32 walked are those ten plus 6010 to 6031, which is 1 + 22 = 23 distinct groups.
    for (const Case &k : cases) {
        std::vector<credutl_sid_t> in;
        for (int i = 0; i < 40; i++)
            in.push_back(G(i < k.duplicates_first ? 5000 : 6000 + i));
        credutl_sid_credentials_t c;
        credutl_sid_t usid = U(1), gsid = G(1);
        credutl_init_sid_credentials(&usid, &gsid, 40, in.data(), &c);
        EXPECT_EQ(c.count, k.expected) << k.duplicates_first;
        // Groups past the 32nd walked never appear.
        for (int i = 0; i < c.count; i++)
            EXPECT_LT(credutl_sid_to_gid(&c.groups[i]), 6000u + 32) << k.duplicates_first;
    }
}

// Random group lists against a model: the first 32 admissible groups walked, as a sorted set.
TEST(CredNormalForm, RandomListsMatchTheModel)
{
    // The fixed seed makes each run use the same lists, so a failing round number can be
    // reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 500; round++) {
        // Lengths run from 0 to 44, which covers the empty list as well as lists past the limit of
        // 32.
        int n = (int)(rng() % 45);
        // Small ranges are deliberate: the primary gid, 0 to 7, falls within the gids 0 to 11 used
        // in the list, and uids share those numbers, so collisions and equal numbers of different
        // kinds are frequent.
        credutl_sid_t gsid = G(rng() % 8);
        std::vector<credutl_sid_t> in;
        for (int i = 0; i < n; i++) {
            switch (rng() % 5) {
            case 0: in.push_back(U(rng() % 8)); break;
            case 1: in.push_back(other((uint8_t)(rng() % 4))); break;
            case 2: in.push_back(rng() % 2 ? CREDUTL_SID_NOBODY : CREDUTL_SID_DONTCARE); break;
            default: in.push_back(G(rng() % 12)); break;
            }
        }
        std::vector<credutl_sid_t> taken;
        for (const credutl_sid_t &g : in) {
            if (taken.size() == 32)
                break;
            // Skipped entries do not use up any of the 32 places, while duplicates do, because
            // they are removed later. The type test relies on both special kinds having values no
            // higher than CREDUTL_SID_TYPE_DONTCARE.
            if (credutl_sid_eq(&g, &gsid) || g.type <= CREDUTL_SID_TYPE_DONTCARE)
                continue;
            taken.push_back(g);
        }
        // Sorting has to come first, since std::unique removes only equal neighbours.
        std::sort(taken.begin(), taken.end(), [](const credutl_sid_t &a, const credutl_sid_t &b) {
            return sid_compare(&a, &b) < 0;
        });
        taken.erase(std::unique(taken.begin(), taken.end(),
                                [](const credutl_sid_t &a, const credutl_sid_t &b) {
                                    return credutl_sid_eq(&a, &b) != 0;
                                }),
                    taken.end());
        credutl_sid_credentials_t c;
        credutl_sid_t usid = U(3);
        credutl_init_sid_credentials(&usid, &gsid, n, in.data(), &c);
        ASSERT_EQ(c.count, (int)taken.size()) << round;
        for (int i = 0; i < c.count; i++)
            ASSERT_TRUE(credutl_sid_eq(&c.groups[i], &taken[i])) << round << " " << i;
        ASSERT_TRUE(zero_behind_count(c));

        // The id form of the same list: ascending unique gids without the primary one.
        std::vector<credutl_gid_t> gids;
        for (int i = 0; i < n && i < 32; i++)
            gids.push_back(rng() % 2 ? rng() % 10 : 0xFFFFFFF0u + rng() % 16);
        credutl_gid_t primary = rng() % 10;
        std::set<credutl_gid_t> model(gids.begin(), gids.end());
        model.erase(primary);
        credutl_credentials_t ids;
        credutl_init_credentials(77, primary, (int32_t)gids.size(), gids.data(), &ids);
        ASSERT_EQ(std::vector<credutl_gid_t>(ids.gids, ids.gids + ids.count),
                  std::vector<credutl_gid_t>(model.begin(), model.end()));
        // The unlimited form allocates its list but must follow the same rules, so it is held to
        // the same model and released in each round.
        credutl_full_credentials_t full;
        ASSERT_EQ(credutl_init_credentials_kvnet(77, primary, (int32_t)gids.size(), gids.data(),
                                                 &full), 0);
        ASSERT_EQ(std::vector<credutl_gid_t>(full.gids, full.gids + full.count),
                  std::vector<credutl_gid_t>(model.begin(), model.end()));
        credutl_free_credentials_kvnet(&full);
    }
}

TEST(CredNormalForm, IdFormExampleAndNoLimitForTheRemoteForm)
{
    credutl_gid_t in[] = {5, 3, 5, 100};
    credutl_credentials_t c;
    credutl_init_credentials(1, 100, 4, in, &c);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c.gids[0], 3u);
    EXPECT_EQ(c.gids[1], 5u);
    // The slot behind the count is zero although the record was not cleared beforehand.
    EXPECT_EQ(c.gids[2], 0u);

    std::vector<credutl_gid_t> many;
    // The gids go in descending from 200 to 151 and the primary gid 2 is not among them, so all 50
    // remain and 151 comes first after sorting.
    for (int i = 0; i < 50; i++)
        many.push_back(200 - i);
    credutl_full_credentials_t full;
    ASSERT_EQ(credutl_init_credentials_kvnet(1, 2, 50, many.data(), &full), 0);
    EXPECT_EQ(full.count, 50);
    EXPECT_EQ(full.gids[0], 151u);
    credutl_free_credentials_kvnet(&full);
}

TEST(CredNormalFormDeathTest, MoreThan32GidsStopTheProcess)
{
    // All 33 entries are equal and would merge into one, so the limit is applied to the length
    // passed in and not to the distinct groups. The sid form differs: it stops taking groups after
    // 32 and succeeds.
    std::vector<credutl_gid_t> many(33, 9);
    credutl_credentials_t c;
    EXPECT_DEATH(credutl_init_credentials(1, 2, 33, many.data(), &c), "ngroup <= maxgroups");
}

TEST(CredForms, NobodyGroupsDroppedUnlessKept)
{
    credutl_sid_credentials_t s;
    credutl_sid_t in[] = {CREDUTL_SID_NOBODY, G(4)};
    credutl_sid_t usid = U(9), gsid = G(8);
    // Built directly: the normal form would drop the nobody group itself.
    memset(&s, 0, sizeof s);
    s.usid = usid;
    s.gsid = gsid;
    s.count = 2;
    s.groups[0] = in[0];
    s.groups[1] = in[1];

    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(&s, &ids);
    EXPECT_EQ(ids.uid, 9u);
    EXPECT_EQ(ids.gid, 8u);
    ASSERT_EQ(ids.count, 1);
    EXPECT_EQ(ids.gids[0], 4u);

    // The whole record still carries both groups; the nobody entry is dropped on the way to
    // numeric ids.
    credutl_whole_credentials_t whole;
    credutl_sid_credentials_to_whole(&s, &whole);
    credutl_full_credentials_t full;
    credutl_whole_credentials_to_kvnet(&whole, &full);
    EXPECT_EQ(full.count, 1);

    // This switch is global to the process and affects both conversions. The first list in full is
    // released before the second call replaces its pointer, or it would leak.
    keep_nobody_groups = 1;
    credutl_sid_credentials_to_credentials(&s, &ids);
    credutl_free_credentials_kvnet(&full);
    credutl_whole_credentials_to_kvnet(&whole, &full);
    // Switched back before the checks below, because a failing ASSERT leaves the function at once
    // and later tests would run with the switch still on.
    keep_nobody_groups = 0;
    ASSERT_EQ(ids.count, 2);
    EXPECT_EQ(ids.gids[0], 0xFFFFFFFEu);
    EXPECT_EQ(ids.gids[1], 4u);
    ASSERT_EQ(full.count, 2);
    EXPECT_EQ(full.gids[0], 0xFFFFFFFEu);
    credutl_free_credentials_kvnet(&full);
    credutl_free_whole_credentials(&whole);
}

TEST(CredForms, ConversionsKeepIdsOrderAndSpecialIds)
{
    credutl_credentials_t ids;
    memset(&ids, 0, sizeof ids);
    // The two highest 32-bit values are the numeric forms of nobody and don't-care, and they map
    // to those identifiers instead of to ordinary Unix ones.
    ids.uid = 0xFFFFFFFE;
    ids.gid = 0xFFFFFFFF;
    ids.count = 3;
    // The list is out of order and includes nobody, so the result shows that a plain form change
    // neither sorts nor drops entries, unlike the init calls.
    ids.gids[0] = 30;
    ids.gids[1] = 0xFFFFFFFE;
    ids.gids[2] = 10;
    credutl_sid_credentials_t s;
    credutl_credentials_to_sid_credentials(&ids, &s);
    EXPECT_EQ(text(s.usid), "NOBODY");
    EXPECT_EQ(text(s.gsid), "DONTCARE");
    EXPECT_EQ(group_texts(s), (std::vector<std::string>{"UNIX:GID-30", "NOBODY", "UNIX:GID-10"}));

    // The record borrows the array inside ids, so it is not released; the whole record made from
    // it is.
    credutl_full_credentials_t full = {5, 6, 3, ids.gids};
    credutl_whole_credentials_t whole;
    credutl_full_credentials_to_whole_credentials(&full, &whole);
    EXPECT_EQ(text(whole.usid), "UNIX:UID-5");
    ASSERT_EQ(whole.count, 3);
    EXPECT_EQ(text(whole.groups[1]), "NOBODY");

    credutl_whole_credentials_t copy;
    credutl_copy_whole_credentials(&whole, &copy);
    EXPECT_NE(copy.groups, whole.groups);
    // Equality is reported as 1, the opposite of memcmp, and group lists are compared by content,
    // since the copy has an array of its own.
    EXPECT_EQ(credutl_compare_whole_credentials(&whole, &copy), 1);
    copy.groups[2] = G(11);
    EXPECT_EQ(credutl_compare_whole_credentials(&whole, &copy), 0);
    credutl_free_whole_credentials(&copy);
    EXPECT_EQ(credutl_compare_whole_credentials(&whole, &copy), 0);

    credutl_sid_credentials_t empty;
    memset(&empty, 0, sizeof empty);
    empty.usid = U(1);
    empty.gsid = G(1);
    // An empty list is represented by a null pointer with count 0, so code that walks a whole
    // record must go by the count.
    credutl_sid_credentials_to_whole(&empty, &copy);
    EXPECT_EQ(copy.groups, nullptr);
    EXPECT_EQ(copy.count, 0);
    credutl_free_whole_credentials(&whole);
}

TEST(CredForms, WholeToFixedRefusesMoreThan32UnlessCut)
{
    std::vector<credutl_sid_t> groups;
    for (int i = 0; i < 40; i++)
        groups.push_back(G(100 - i));
    credutl_whole_credentials_t whole = {U(1), G(2), 40, groups.data()};
    credutl_sid_credentials_t s;
    // With the flag at 0 a list that does not fit is refused with result 1. With 1 the first 32
    // are taken as they stand: from 100 downwards the last one is 100 - 31 = 69.
    EXPECT_EQ(credutl_whole_credentials_to_sid(&whole, 0, &s), 1);
    ASSERT_EQ(credutl_whole_credentials_to_sid(&whole, 1, &s), 0);
    EXPECT_EQ(s.count, 32);
    EXPECT_EQ(text(s.groups[0]), "UNIX:GID-100");  // order kept, not normalised
    EXPECT_EQ(text(s.groups[31]), "UNIX:GID-69");
}

TEST(CredMembership, GroupsAndUsers)
{
    credutl_sid_t groups[] = {G(5), other(1), G(9)};
    credutl_sid_credentials_t s;
    memset(&s, 0, sizeof s);
    s.usid = CREDUTL_SID_NOBODY;
    s.gsid = G(2);
    s.count = 3;
    memcpy(s.groups, groups, sizeof groups);
    credutl_whole_credentials_t w = {s.usid, s.gsid, 3, groups};

    // The group and user columns hold the expected answers, and each row is asked of both the
    // fixed and the whole form. U(5) fails although G(5) is listed, because the kind must match as
    // well as the number.
    struct Case {
        credutl_sid_t sid;
        int group, user;
    } cases[] = {
        {G(2), 1, 0},          {G(9), 1, 0},  {G(7), 0, 0},
        {other(1), 1, 1},      // another kind naming a group counts as the user too
        {other(2), 0, 0},      {U(5), 0, 0},
        {CREDUTL_SID_NOBODY, 0, 0},  // never matches, even though usid is nobody
        {CREDUTL_SID_DONTCARE, 0, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(credutl_has_group_sid(&k.sid, &s), k.group) << text(k.sid);
        EXPECT_EQ(credutl_has_group_whole(&k.sid, &w), k.group) << text(k.sid);
        EXPECT_EQ(credutl_has_user_sid(&k.sid, &s), k.user) << text(k.sid);
        EXPECT_EQ(credutl_has_user(&k.sid, &w), k.user) << text(k.sid);
    }
    s.usid = U(44);
    w.usid = s.usid;
    credutl_sid_t u44 = U(44);
    EXPECT_EQ(credutl_has_user_sid(&u44, &s), 1);
    EXPECT_EQ(credutl_has_user(&u44, &w), 1);

    credutl_credentials_t ids;
    credutl_gid_t gids[] = {3, 8};
    credutl_init_credentials(1, 6, 2, gids, &ids);
    // The primary gid 6 counts as a membership even though it is not in the list.
    EXPECT_EQ(credutl_has_group(6, &ids), 1);
    EXPECT_EQ(credutl_has_group(8, &ids), 1);
    EXPECT_EQ(credutl_has_group(4, &ids), 0);
}

TEST(CredGroupList, AddAndRemove)
{
    credutl_sid_credentials_t s;
    memset(&s, 0, sizeof s);
    for (uint32_t g : {1, 2, 3}) {
        credutl_sid_t sid = G(g);
        ASSERT_EQ(credutl_add_group_sid_to_group_list(&s, &sid), 0);
    }
    credutl_sid_t first = G(1), missing = G(7);
    credutl_remove_group_sid_from_group_list(&s, &missing);
    EXPECT_EQ(s.count, 3);
    credutl_remove_group_sid_from_group_list(&s, &first);
    // Removal moves the last entry into the gap: 1, 2, 3 without 1 becomes 3, 2. The list does not
    // keep its order, so code that relies on sorted groups must sort again.
    EXPECT_EQ(group_texts(s), (std::vector<std::string>{"UNIX:GID-3", "UNIX:GID-2"}));

    // The same gid is added 30 times and accepted each time, as adding does not look for
    // duplicates. Once the list is full the call returns 1 and leaves the count at 32.
    while (s.count < 32)
        credutl_add_group_sid_to_group_list(&s, &missing);
    EXPECT_EQ(credutl_add_group_sid_to_group_list(&s, &first), 1);
    EXPECT_EQ(s.count, 32);
}

TEST(CredStrings, CopiesComparisonsAndReleasesTwice)
{
    credutl_string_credentials_t s;
    memset(&s, 0, sizeof s);
    s.user = strdup("dom/alice");
    s.group = strdup("dom/staff");
    s.count = 2;
    s.groups[0] = strdup("dom/a");
    s.groups[1] = strdup("dom/b");

    credutl_string_credentials_t copy;
    credutl_copy_string_credentials(&s, &copy);
    EXPECT_NE(copy.user, s.user);
    EXPECT_STREQ(copy.groups[1], "dom/b");

    credutl_whole_string_credentials_t w1, w2;
    credutl_string_credentials_to_whole_string_credentials(&s, &w1);
    credutl_copy_whole_string_credentials(&w1, &w2);
    EXPECT_EQ(credutl_compare_whole_string_credentials(&w1, &w2), 1);
    free(w2.groups[1]);
    // The new string differs in the case of one letter, which is enough to make the records
    // unequal; credutl_string_eq, by contrast, ignores case.
    w2.groups[1] = strdup("dom/B");
    EXPECT_EQ(credutl_compare_whole_string_credentials(&w1, &w2), 0);

    // A second release of each record does nothing (the sanitizer would catch a double free).
    for (int round = 0; round < 2; round++) {
        credutl_free_string_credentials(&s);
        credutl_free_string_credentials(&copy);
        credutl_free_whole_string_credentials(&w1);
        credutl_free_whole_string_credentials(&w2);
    }
    // Release resets pointers and counts, and that is what makes a second release harmless. It
    // works on the record passed in, so a plain struct copy would keep stale pointers.
    EXPECT_EQ(s.user, nullptr);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(w1.groups, nullptr);
    EXPECT_EQ(w1.count, 0);

    credutl_whole_credentials_t w = {U(1), G(1), 0, NULL};
    credutl_sid_t g[] = {G(3)};
    credutl_sid_credentials_t f;
    credutl_sid_t usid = U(1), gsid = G(1);
    credutl_init_sid_credentials(&usid, &gsid, 1, g, &f);
    credutl_sid_credentials_to_whole(&f, &w);
    credutl_free_whole_credentials(&w);
    credutl_free_whole_credentials(&w);
    EXPECT_EQ(w.groups, nullptr);
}

TEST(CredText, IdentifierAndIdForms)
{
    char buf[CREDUTL_SID_CREDS_STR_SIZE];
    credutl_sid_credentials_t c = sid_creds(1000, 100, {});
    // With no groups the "Groups:" label is left out, and the text ends in a space either way.
    EXPECT_STREQ(credutl_sid_credentials_to_str(&c, sizeof buf, buf),
                 "UID: UNIX:UID-1000 GID: UNIX:GID-100 ");
    c = sid_creds(1000, 100, {4, 20});
    EXPECT_STREQ(credutl_sid_credentials_to_str(&c, sizeof buf, buf),
                 "UID: UNIX:UID-1000 GID: UNIX:GID-100 Groups: UNIX:GID-4 UNIX:GID-20 ");

    credutl_whole_credentials_t w = {c.usid, c.gsid, c.count, c.groups};
    EXPECT_STREQ(credutl_whole_credentials_to_str(&w, sizeof buf, buf),
                 "UID: UNIX:UID-1000 GID: UNIX:GID-100 Groups: UNIX:GID-4 UNIX:GID-20 ");

    credutl_credentials_t ids;
    memset(&ids, 0, sizeof ids);
    ids.uid = 1000;
    ids.gid = 100;
    ids.count = 2;
    ids.gids[0] = 4;
    ids.gids[1] = 20;
    EXPECT_STREQ(credutl_credentials_to_str(&ids, sizeof buf, buf),
                 "UID: 1000 GID: 100 Groups: 4 20 ");
    ids.uid = 0xFFFFFFFE;
    ids.count = 0;
    // The id form prints numbers as signed, so 0xFFFFFFFE appears as -2.
    EXPECT_STREQ(credutl_credentials_to_str(&ids, sizeof buf, buf), "UID: -2 GID: 100 ");

    // The longest id text fits the stated size.
    ids.uid = ids.gid = 0x80000000u;
    ids.count = 32;
    for (int i = 0; i < 32; i++)
        ids.gids[i] = 0x80000000u + (uint32_t)i;
    std::string longest = credutl_credentials_to_str(&ids, sizeof buf, buf);
    EXPECT_EQ(longest.size() + 1, (size_t)CREDUTL_CREDS_STR_SIZE);
}

TEST(CredText, CutListsEndInPlusAndStayInTheBuffer)
{
    credutl_sid_credentials_t c = sid_creds(1000, 100, {4, 20, 300});
    const std::string full =
        "UID: UNIX:UID-1000 GID: UNIX:GID-100 Groups: UNIX:GID-4 UNIX:GID-20 UNIX:GID-300 ";
    const std::string upto_second = "UID: UNIX:UID-1000 GID: UNIX:GID-100 Groups: UNIX:GID-4 "
                                    "UNIX:GID-20 ";
    // The full text has 81 characters and the part up to the second group 68. Size 82 holds
    // everything. At 81 the third group is given up and "+ " marks the cut, which needs 68 + 2 + 1
    // = 71 bytes. At 70 the mark replaces the trailing space instead.
    struct Case {
        size_t size;
        std::string expected;
    } cases[] = {
        {full.size() + 1, full},
        {full.size(), upto_second + "+ "},            // the third group does not fit
        {upto_second.size() + 3, upto_second + "+ "},
        {upto_second.size() + 2, upto_second.substr(0, upto_second.size() - 1) + "+"},
        {10, "UID: UNI+"},                            // even the head is cut
    };
    for (const Case &k : cases) {
        // Eight marker bytes lie behind the size passed to the call; a changed first marker
        // reveals a write past the end.
        std::vector<char> buf(k.size + 8, '#');
        credutl_sid_credentials_to_str(&c, k.size, buf.data());
        EXPECT_EQ(std::string(buf.data()), k.expected) << k.size;
        EXPECT_EQ(buf[k.size], '#') << k.size;
    }
    // Every size: terminated inside the buffer, never a byte past it; the id form too.
    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(&c, &ids);
    credutl_whole_credentials_t w = {c.usid, c.gsid, c.count, c.groups};
    // Sizes start at 1, the smallest that can hold a terminator, and run past the full length of
    // 81, so each possible cut point is visited in the three forms.
    for (size_t size = 1; size <= full.size() + 2; size++) {
        for (int form = 0; form < 3; form++) {
            std::vector<char> buf(size + 8, '#');
            if (form == 0)
                credutl_sid_credentials_to_str(&c, size, buf.data());
            else if (form == 1)
                credutl_whole_credentials_to_str(&w, size, buf.data());
            else
                credutl_credentials_to_str(&ids, size, buf.data());
            ASSERT_LT(strnlen(buf.data(), size), size) << size << " " << form;
            ASSERT_EQ(buf[size], '#') << size << " " << form;
        }
    }
}

}  // namespace

namespace {

TEST(CredNames, SplitOfQualifiedNames)
{
    // The split is at the first slash or backslash, and later ones stay in the name. Without a
    // separator the domain is "<unknown>", but a leading separator gives an empty domain. Size 5
    // leaves four characters and the terminator, hence "long" twice.
    struct Case {
        const char *fq;
        size_t domain_size, name_size;
        const char *domain, *name;
    } cases[] = {
        {"alice", 64, 64, "<unknown>", "alice"},
        {"dom\\", 64, 64, "dom", ""},
        {"dom/alice/x", 64, 64, "dom", "alice/x"},
        {"a\\b/c", 64, 64, "a", "b/c"},
        {"/alice", 64, 64, "", "alice"},
        {"longdomain/longname", 5, 5, "long", "long"},
        {nullptr, 64, 64, "<unknown>", ""},
    };
    for (const Case &k : cases) {
        char domain[64], name[64];
        credutl_crack_fq_name(k.fq, domain, k.domain_size, name, k.name_size);
        EXPECT_STREQ(domain, k.domain) << (k.fq ? k.fq : "(null)");
        EXPECT_STREQ(name, k.name) << (k.fq ? k.fq : "(null)");
    }
    EXPECT_EQ(credutl_string_eq(nullptr, nullptr), 1);
}

}  // namespace
