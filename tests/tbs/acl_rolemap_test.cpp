// Role maps: members added once, removed and replaced with the order rules, circles refused
// however they are closed while chains that close none are kept, the membership walk ending on
// a circular map copied in literally, copies, comparison, binding lists, the owner's
// identifiers, and effective ACLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl_test_util.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "status_names.h"

using namespace acl_test;

namespace {

// Drives the role map API through a holder that owns one map for the length of a test and adds
// role-member pairs with the error output swallowed. The map is then read back as one text line
// for each binding, so a single comparison covers which roles exist, their order, their members
// and the members' order. Steps within a test build on one map, so moving or dropping one changes
// what later lines expect. Other handles, such as copies, lists and effective ACLs, are freed by
// the test that made them.
struct Map {
    tbs_rolemap_acl_h_t h = nullptr;
    // ASSERT macros return from a void function and cannot be used in a constructor, so a failed
    // create is recorded here without stopping the test.
    Map() { EXPECT_EQ(tbs_rolemap_acl_create(&h), 0); }
    // Runs also when an ASSERT leaves a test early, since that is an ordinary return.
    ~Map() { tbs_rolemap_acl_free(&h); }
    int add(const char *r, const tbs_sid_acl_id_t &member)
    {
        tbs_sid_acl_id_t rid = role(r);
        int status;
        // The capture helper returns the text and not the status, so the status comes out through
        // the reference capture. The test framework allows one stderr capture at a time, so this
        // method must not be called inside another stderr_of; tests that check messages call the
        // API directly.
        stderr_of([&] { status = tbs_rolemap_acl_add_role_binding(h, &rid, &member); });
        return status;
    }
};

// The map as role: members, by text.
std::vector<std::string> layout(tbs_rolemap_acl_h_t map)
{
    std::vector<std::string> out;
    // The cursor has to start at 0 and be handed back unchanged; the walk is over when a null
    // binding comes back.
    int cursor = 0;
    for (const tbs_acl_role_binding_t *b = tbs_rolemap_acl_next_role_binding(map, &cursor);
         b != nullptr; b = tbs_rolemap_acl_next_role_binding(map, &cursor)) {
        std::string line = str(b->role.name) + ":";
        for (uint64_t i = 0; i < tbs_rolemap_acl_num_role_binding_ids(b); i++) {
            const tbs_sid_acl_id_t &m = b->members[i];
            // Role members carry a name and no SID of their own, so they are shown as "r:name".
            // Other kinds show the SID's text alone.
            line += " " + (m.kind == TBS_ACL_ID_KIND_ROLE ? "r:" + str(m.name) : sid_text(m.sid));
        }
        out.push_back(line);
    }
    return out;
}

TEST(AclRoleMap, AddRemoveReplace)
{
    Map m;
    EXPECT_EQ(m.add("dev", user(1)), 0);
    // Role names match without regard to case, and the spelling first stored stays: the layout
    // below has one "dev" line and no "DEV".
    EXPECT_EQ(m.add("DEV", user(1)), 0);  // there already: nothing changes
    EXPECT_EQ(m.add("dev", user(2)), 0);
    EXPECT_EQ(m.add("dev", user(3)), 0);
    EXPECT_EQ(m.add("ops", group(9)), 0);
    EXPECT_EQ(m.add("qa", user(1)), 0);
    EXPECT_EQ(layout(m.h), (std::vector<std::string>{"dev: UNIX:UID-1 UNIX:UID-2 UNIX:UID-3",
                                                     "ops: UNIX:GID-9", "qa: UNIX:UID-1"}));
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops"), u1 = user(1), u2 = user(2),
                     u3 = user(3), u4 = user(4), g9 = group(9);
    // The number 9 is in the map as a group only, so this user shows that a match needs more than
    // an equal number.
    tbs_sid_acl_id_t u9 = sid_id(TBS_ACL_ID_KIND_USER, uid_sid(9));
    // The search covers the members of the whole map and takes no role.
    EXPECT_EQ(tbs_rolemap_contains_id(m.h, &u3), 1);
    EXPECT_EQ(tbs_rolemap_contains_id(m.h, &u9), 0);

    // Replacing by a member already there drops the old one and keeps the others' order.
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u1, &u3), 0);
    // The members were 1, 2, 3. As 3 is there already, 1 simply goes, and 2, 3 remain.
    EXPECT_EQ(layout(m.h)[0], "dev: UNIX:UID-2 UNIX:UID-3");
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u2, &u4), 0);
    // UID-4 is new to the role, so it takes over the place of UID-2 at the front and is not
    // appended.
    EXPECT_EQ(layout(m.h)[0], "dev: UNIX:UID-4 UNIX:UID-3");
    // Replacing a member by itself must not count as "already there", which would drop it. The
    // layout after the next removal still shows UID-4 first.
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u4, &u4), 0);
    EXPECT_STATUS(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u1, &u2), TBS_ST_NOT_FOUND);
    tbs_sid_acl_id_t nobody = role("nobody");
    // An unbound role gives the same status as an unknown member of a bound one, and no binding is
    // made for it.
    EXPECT_STATUS(tbs_rolemap_acl_replace_role_binding(m.h, &nobody, &u4, &u2), TBS_ST_NOT_FOUND);

    // Removing the only member of a role removes its binding; the last binding moves up.
    EXPECT_EQ(tbs_rolemap_acl_remove_role_binding(m.h, &ops, &g9), 0);
    EXPECT_EQ(layout(m.h), (std::vector<std::string>{"dev: UNIX:UID-4 UNIX:UID-3", "qa: UNIX:UID-1"}));
    // Two ways to miss: here the binding itself is gone, on the next line the binding exists
    // without that member.
    EXPECT_STATUS(tbs_rolemap_acl_remove_role_binding(m.h, &ops, &g9), TBS_ST_NOT_FOUND);
    EXPECT_STATUS(tbs_rolemap_acl_remove_role_binding(m.h, &dev, &u1), TBS_ST_NOT_FOUND);
    EXPECT_EQ(tbs_rolemap_acl_remove_role_binding(m.h, &dev, &u4), 0);
    EXPECT_EQ(layout(m.h)[0], "dev: UNIX:UID-3");
    EXPECT_NE(tbs_rolemap_acl_find_binding_id(tbs_rolemap_acl_find_role_binding(m.h, &dev), &u3),
              nullptr);

    // The role must be a role with a valid name.
    tbs_sid_acl_id_t bad = role("-x");
    std::string err = stderr_of([&] {
        // An identity of the wrong kind gives TBS_ST_EINVAL, while a role whose name is not valid
        // gives TBS_ST_ERR. The kind check applies to add and replace alike.
        EXPECT_STATUS(tbs_rolemap_acl_add_role_binding(m.h, &u1, &u2), TBS_ST_EINVAL);
        EXPECT_STATUS(tbs_rolemap_acl_add_role_binding(m.h, &bad, &u2), TBS_ST_ERR);
        EXPECT_STATUS(tbs_rolemap_acl_replace_role_binding(m.h, &u1, &u2, &u3), TBS_ST_EINVAL);
    });
    EXPECT_TRUE(has(err, "must be a role.")) << err;
    EXPECT_TRUE(has(err, "Invalid role name \"-x\".")) << err;
}

TEST(AclRoleMap, CirclesAreRefusedChainsAreNot)
{
    Map m;
    EXPECT_STATUS(m.add("a", role("a")), TBS_ST_EINVAL);  // itself, as the first member
    EXPECT_EQ(m.add("a", role("b")), 0);
    EXPECT_EQ(m.add("b", role("c")), 0);
    // The capital A shows that the circle check ignores case too; an exact comparison would let
    // this circle in.
    EXPECT_STATUS(m.add("c", role("A")), TBS_ST_EINVAL);  // a -> b -> c -> a
    EXPECT_STATUS(m.add("b", role("a")), TBS_ST_EINVAL);
    // Role c can now be reached from a both directly and through b. Meeting a role twice is
    // therefore no sign of a circle; only getting back to the role being changed is.
    EXPECT_EQ(m.add("a", role("c")), 0);     // a second way to c closes no circle
    EXPECT_EQ(m.add("d", role("c")), 0);
    EXPECT_STATUS(m.add("c", role("d")), TBS_ST_EINVAL);
    // Role c has no line although two adds to it were refused, so a refusal leaves no empty
    // binding behind.
    EXPECT_EQ(layout(m.h), (std::vector<std::string>{"a: r:b r:c", "b: r:c", "d: r:c"}));

    tbs_sid_acl_id_t a = role("a"), b = role("b"), c = role("c"), d = role("d"), u = user(5);
    // Putting a in the place of c would give b -> a -> b, because a already holds b. Replace has
    // to make the same check as add.
    std::string err = stderr_of(
        [&] { EXPECT_STATUS(tbs_rolemap_acl_replace_role_binding(m.h, &b, &c, &a),
                            TBS_ST_EINVAL); });
    EXPECT_TRUE(has(err, "Role: b is circularly defined.")) << err;
    EXPECT_EQ(m.add("c", u), 0);
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &a, &u), 1);  // u in c in b in a
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &d, &u), 1);
    // Membership runs one way: d holds c, and b holds c, but that does not put d in b.
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &b, &d), 0);
    // A role counts as being in itself, even though it can never be added as its own member.
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &c, &c), 1);
}

TEST(AclRoleMap, CircularMapsFromOutside)
{
    // A circle copied in literally, as a peer could send one: the walk ends, a copy refuses it.
    Map m;
    ASSERT_EQ(m.add("a", role("b")), 0);
    ASSERT_EQ(m.add("b", role("c")), 0);
    ASSERT_EQ(m.add("c", user(7)), 0);
    tbs_rolemap_acl_bindings_t *list = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_get_bindings(m.h, &list), 0);
    // Bindings come in the order they were added, so index 2 below is role c.
    ASSERT_EQ(list->count, 3u);
    tbs_sid_acl_id_t *members = list->bindings[2].members;  // c: 7 becomes c: a
    // The old member's strings are released before the slot is overwritten. The new one is copied
    // in, because role() only borrows its name and the list must own what it later frees.
    tbs_sid_acl_free_id(&members[0]);
    tbs_sid_acl_id_t a = role("a");
    ASSERT_EQ(tbs_sid_acl_copy_id(&a, &members[0]), 0);
    tbs_rolemap_acl_h_t circular = nullptr;
    // Taking a list over makes no circle check. The map stays usable after the list is freed on
    // the next line, so it holds its own copy.
    ASSERT_EQ(tbs_rolemap_acl_set_bindings(&circular, list), 0);
    tbs_rolemap_acl_bindings_free(&list);
    EXPECT_EQ(list, nullptr);

    tbs_sid_acl_id_t x = role("x"), u = user(7);
    EXPECT_EQ(tbs_acl_id_in_role(circular, &x, &a), 0);
    // This walk goes a, b, c and back to a without finding the user, and has to stop there with 0.
    EXPECT_EQ(tbs_acl_id_in_role(circular, &a, &u), 0);
    tbs_sid_acl_id_t c = role("c");
    EXPECT_EQ(tbs_acl_id_in_role(circular, &c, &a), 1);
    // Starts as a non-null value so that the null check below proves the failed copy cleared it.
    tbs_rolemap_acl_h_t copy = reinterpret_cast<tbs_rolemap_acl_h_t>(1);
    std::string err = stderr_of([&] { EXPECT_STATUS(tbs_rolemap_acl_copy(circular, &copy),
                                                    TBS_ST_EINVAL); });
    EXPECT_TRUE(has(err, "circularly defined")) << err;
    EXPECT_EQ(copy, nullptr);

    // The effective ACL expands one level, so it ends too.
    tbs_sid_acl_h_t acl = sid_acl({{role("a"), 0x1}}), out = nullptr;
    EXPECT_EQ(tbs_rolemap_acl_generate_effective_acl(acl, circular, &out), 0);
    // Role a holds only role b, so the result is one entry for b with a's 0x1. Role b is not
    // followed to c.
    EXPECT_EQ(sid_entries(out), (std::vector<SidEntry>{{7, "NOBODY", "", "b", 0x1}}));
    tbs_sid_acl_free(&out);
    tbs_sid_acl_free(&acl);
    tbs_rolemap_acl_free(&circular);
}

TEST(AclRoleMap, CopiesListsAndComparison)
{
    Map m;
    ASSERT_EQ(m.add("dev", user(1)), 0);
    ASSERT_EQ(m.add("dev", group(2)), 0);
    ASSERT_EQ(m.add("ops", role("dev")), 0);
    tbs_rolemap_acl_h_t copy = nullptr, from_list = nullptr, none = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_copy(m.h, &copy), 0);
    EXPECT_EQ(layout(copy), layout(m.h));
    tbs_rolemap_acl_bindings_t *list = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_get_bindings(m.h, &list), 0);
    ASSERT_EQ(tbs_rolemap_acl_set_bindings(&from_list, list), 0);
    EXPECT_EQ(layout(from_list), layout(m.h));
    tbs_rolemap_acl_bindings_free(&list);

    // The comparison returns 1 for equal and 0 for different, unlike strcmp. It takes the
    // addresses of the handles, and two null handles are equal.
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &copy), 1);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&none, &none), 1);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &none), 0);
    tbs_sid_acl_id_t dev = role("dev"), g2 = group(2), g3 = group(3);
    ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(copy, &dev, &g2, &g3), 0);
    // Both maps still have two members in dev; only the second differs, so comparing counts would
    // not be enough.
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &copy), 0);
    ASSERT_EQ(tbs_rolemap_acl_remove_role_binding(copy, &dev, &g3), 0);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &copy), 0);  // fewer members
    tbs_rolemap_acl_free(&copy);
    tbs_rolemap_acl_free(&from_list);
    // Copying no map succeeds and gives no map.
    EXPECT_EQ(tbs_rolemap_acl_copy(nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
}

TEST(AclRoleMap, ReplaceSidIdsKeepsTheFirstUserAndGroup)
{
    Map m;
    ASSERT_EQ(m.add("dev", user(1)), 0);
    ASSERT_EQ(m.add("dev", group(2)), 0);
    ASSERT_EQ(m.add("dev", user(3)), 0);
    ASSERT_EQ(m.add("dev", role("ops")), 0);
    ASSERT_EQ(m.add("dev", group(4)), 0);
    ASSERT_EQ(m.add("qa", user(5)), 0);
    credutl_sid_credentials_t owner = {};
    owner.usid = uid_sid(100);
    owner.gsid = gid_sid(200);
    tbs_rolemap_acl_h_t out = nullptr;
    // In dev, user 1 becomes the owner's 100 and group 2 the owner's 200. User 3 and group 4 are
    // dropped, since each would only repeat the owner, and the role stays where it was.
    ASSERT_EQ(tbs_rolemap_acl_replace_sid_ids(m.h, &owner, &out), 0);
    EXPECT_EQ(layout(out), (std::vector<std::string>{"dev: UNIX:UID-100 UNIX:GID-200 r:ops",
                                                     "qa: UNIX:UID-100"}));
    tbs_rolemap_acl_free(&out);
}

TEST(AclRoleMap, EffectiveAcls)
{
    tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "corp");
    // A role entry's rights go to each holder and are added to what that holder has: 0x2 and 0x4
    // through two roles give 0x6, and an own 0x8 with 0x2 gives 0xA. A role without a binding
    // gives no entry. Setting dev to 0x2 and then DEV to 0x10 leaves 0x10, not 0x12.
    struct Case {
        const char *name;
        std::vector<std::pair<tbs_sid_acl_id_t, uint32_t>> acl;
        std::vector<std::pair<const char *, tbs_sid_acl_id_t>> map;
        int status;
        std::vector<SidEntry> expected;
    } cases[] = {
        {"two holders",
         {{everyone(), 0x1}, {role("dev"), 0x2}},
         {{"dev", user(1)}, {"dev", user(2)}},
         0,
         {{4, "NOBODY", "", "", 0x1}, {1, "UNIX:UID-1", "", "", 0x2}, {1, "UNIX:UID-2", "", "", 0x2}}},
        {"no binding", {{everyone(), 0x1}, {role("dev"), 0x2}}, {{"ops", user(1)}}, 0,
         {{4, "NOBODY", "", "", 0x1}}},
        {"two roles",
         {{role("dev"), 0x2}, {role("qa"), 0x4}},
         {{"dev", user(1)}, {"qa", user(1)}},
         0,
         {{1, "UNIX:UID-1", "", "", 0x6}}},
        {"own entry", {{user(1), 0x8}, {role("dev"), 0x2}}, {{"dev", user(1)}}, 0,
         {{1, "UNIX:UID-1", "", "", 0xA}}},
        {"case", {{role("Dev"), 0x2}}, {{"dev", group(3)}}, 0, {{2, "UNIX:GID-3", "", "", 0x2}}},
        {"later role entry", {{role("dev"), 0x2}, {role("DEV"), 0x10}}, {{"dev", user(1)}}, 0,
         {{1, "UNIX:UID-1", "", "", 0x10}}},
        {"role holder", {{role("dev"), 0x2}}, {{"dev", role("ops")}}, 0,
         {{7, "NOBODY", "", "ops", 0x2}}},
        {"domain holder", {{role("dev"), 0x2}}, {{"dev", dom}}, TBS_ST_ERR, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tbs_sid_acl_h_t acl = sid_acl(c.acl);
        // Made anew for each case, so no binding carries over.
        Map m;
        for (const auto &b : c.map)
            ASSERT_EQ(m.add(b.first, b.second), 0);
        // Non-null at the start, so the failing case shows that the call itself resets the result.
        tbs_sid_acl_h_t out = reinterpret_cast<tbs_sid_acl_h_t>(1);
        int status;
        stderr_of([&] { status = tbs_rolemap_acl_generate_effective_acl(acl, m.h, &out); });
        EXPECT_EQ(status, c.status);
        if (status == 0)
            EXPECT_EQ(sid_entries(out), c.expected);
        else
            EXPECT_EQ(out, nullptr);
        // After a failure this frees a null handle, which the call has to accept.
        tbs_sid_acl_free(&out);
        tbs_sid_acl_free(&acl);
    }
}

}  // namespace
