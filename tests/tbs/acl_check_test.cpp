// Permission checks: name ACLs for clients with string credentials (the product's own record)
// and identifier credentials (an AUTH_UNIX request), through a private user database with the
// domain DOM; the SID cache and its lookups; SID ACLs for credentials and for clients; the
// decision trace; and the conversion of SID ACLs to POSIX ACLs for a mode.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acl_test_util.h"
#include "ks/credutl_client.h"
#include "ks/sysutl_acl.h"
#include "tbs/acl.h"
#include "tbs/acl_check.h"
#include "user_test_db.h"

using namespace acl_test;

namespace {

// The product's own record for a user of DOM, by names (the record owns its strings).
struct OwnClient {
    // client.auth points at this member, so an OwnClient has to stay where it was constructed. A
    // copy would still refer to the record of the first object.
    credutl_auth_kelmane_t auth;
    credutl_client_t client;
    OwnClient(const char *user, const char *group, std::vector<const char *> groups)
    {
        memset(&auth, 0, sizeof auth);
        auth.kind = CREDUTL_AUTH_KELMANE_STRING;
        strcpy(auth.domain, "DOM");
        strcpy(auth.host, "somehost");
        auth.creds.user = strdup(user);
        auth.creds.group = strdup(group);
        // The memset above left count at 0. It serves as the next free index here and ends as the
        // number of groups.
        for (const char *g : groups)
            auth.creds.groups[auth.creds.count++] = strdup(g);
        memset(&client, 0, sizeof client);
        client.family = CREDUTL_AUTH_FAMILY_KELMANE;
        client.auth = &auth;
        // Records this process as the peer, which makes the checks accept the names in the record.
        // SidAclForClientsAndTheTrace clears this field to get the opposite result.
        credutl_peer_self(&client.peer);
    }
    ~OwnClient() { credutl_free_client(&client); }
};

// An AUTH_UNIX request from this process (root in the sandbox) for uid, gid and groups.
struct RpcClient {
    // Kept as a member because parms.aup_gids points into this vector's buffer, which must live as
    // long as the request.
    std::vector<int32_t> gids;
    ks_authunix_parms parms;
    ks_svc_req req;
    credutl_client_t client;
    char machname[16] = "DOM/somehost";
    RpcClient(int32_t uid, int32_t gid, std::vector<int32_t> groups) : gids(groups)
    {
        memset(&parms, 0, sizeof parms);
        // The machine name, the parameters and the group list are all reached through pointers
        // into this object, so it must not be copied or moved once built.
        parms.aup_machname = machname;
        parms.aup_uid = uid;
        parms.aup_gid = gid;
        parms.aup_len = (uint32_t)gids.size();
        parms.aup_gids = gids.data();
        memset(&req, 0, sizeof req);
        req.rq_cred.oa_flavor = KS_AUTH_UNIX;
        req.rq_clntcred = &parms;
        // The credentials and the peer must both be in the request before credutl_mk_client_rpc
        // builds the client from it.
        credutl_peer_self(&req.rq_peer);
        credutl_mk_client_rpc(&req, &client);
    }
};

// Builds a name ACL by setting the entries in list order. The caller frees it with tbs_acl_free.
// The checks are EXPECT and not ASSERT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
tbs_acl_h_t name_acl(const std::vector<std::pair<tbs_acl_id_t, uint32_t>> &list)
{
    tbs_acl_h_t acl = nullptr;
    EXPECT_EQ(tbs_acl_create(&acl), 0);
    for (const auto &e : list)
        EXPECT_EQ(tbs_acl_set_entry(acl, &e.first, e.second), 0);
    return acl;
}

// The third argument gathers rights from call to call, and the result says whether the gathered
// rights cover the request. This is how several entries of an ACL together can grant what none
// grants alone.
TEST(AclCheck, AddAndCheck)
{
    uint32_t allowed = 0;
    EXPECT_EQ(tbs_acl_add_and_check_perms(0x3, 0x1, &allowed), 0);
    // The first call left allowed at 0x1, which does not cover 0x3. Adding 0x6 gives 0x7, which
    // does, and the surplus bit 0x4 does no harm.
    EXPECT_EQ(tbs_acl_add_and_check_perms(0x3, 0x6, &allowed), 1);
    EXPECT_EQ(allowed, 0x7u);
    // A request for no rights is covered whatever has been gathered.
    EXPECT_EQ(tbs_acl_add_and_check_perms(0, 0, &allowed), 1);
}

TEST(AclCheck, NameAclForBothCredentialForms)
{
    // The private user database gives the names their numbers: DOM/zed is user 4711, DOM/staff
    // group 4712 and DOM/crew group 4713. Both client forms below describe this same account, so a
    // case normally has the same outcome for both.
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        // The bare numbers are identity kinds: 1 user, 2 group, 3 domain, 4 everyone, 5 owning
        // user, 6 owning group, 7 role. ghost is deliberately absent from the user database.
        tbs_acl_id_t all = id(TBS_ACL_ID_KIND_EVERYONE), zed = id(1, "DOM", "zed"),
                     ghost = id(1, "DOM", "ghost"), staff = id(2, "DOM", "staff"),
                     crew = id(2, "DOM", "crew"), dom = id(3, "DOM"), other_dom = id(3, "far"),
                     owner = id(5), owner_group = id(6), dev = id(7, "", "dev");
        // Rights of all matching entries are combined before the comparison. Everyone's 0x1 and
        // zed's 0x2 make 0x3, which grants a request for 0x3 and refuses one for 0x7 because 0x4
        // is missing. An empty ACL still grants a request for 0.
        struct Case {
            const char *name;
            std::vector<std::pair<tbs_acl_id_t, uint32_t>> acl;
            uint32_t requested;
            // The caller states whether the client owns the object or belongs to its group. Owner
            // entries count only with the matching flag, as the pair of owner cases shows.
            int owner_flag, group_flag;
            int by_name, by_sid;  // granted for string and for identifier credentials
        } cases[] = {
            {"nothing asked of nothing", {}, 0, 0, 0, 1, 1},
            {"rights added up", {{all, 0x1}, {zed, 0x2}}, 0x3, 0, 0, 1, 1},
            {"missing a right", {{all, 0x1}, {zed, 0x2}}, 0x7, 0, 0, 0, 0},
            {"owner without the flag", {{owner, 0x4}}, 0x4, 0, 1, 0, 0},
            {"owner with the flag", {{owner, 0x4}}, 0x4, 1, 0, 1, 1},
            {"group owner", {{owner_group, 0x4}}, 0x4, 0, 1, 1, 1},
            {"domain", {{dom, 0x8}}, 0x8, 0, 0, 1, 1},
            {"other domain", {{other_dom, 0x8}}, 0x8, 0, 0, 0, 0},
            {"primary group", {{staff, 0x10}}, 0x10, 0, 0, 1, 1},
            {"further group", {{crew, 0x10}}, 0x10, 0, 0, 1, 1},
            {"user and group together", {{zed, 0x1}, {crew, 0x2}}, 0x3, 0, 0, 1, 1},
            {"unknown account", {{ghost, 0x40}}, 0x40, 0, 0, 0, 0},
            {"role entries grant nothing here", {{dev, 0x40}}, 0x40, 0, 0, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Primary group staff and further group crew are kept apart so that the table can test
            // each by itself.
            OwnClient by_name("DOM/zed", "DOM/staff", {"DOM/crew"});
            RpcClient by_sid(4711, 4712, {4713});
            tbs_acl_h_t acl = name_acl(c.acl);
            // No check yields -1, so a result that was never written cannot pass for a refusal.
            int granted = -1;
            // The string client has to come first. The check for the identifier client is the one
            // that fills acl->cooked, so the test for a null cache below would mean nothing after
            // it.
            EXPECT_EQ(tbs_acl_check_permission(acl, c.requested, &by_name.client, c.owner_flag,
                                               c.group_flag, &granted),
                      0);
            EXPECT_EQ(granted, c.by_name);
            EXPECT_EQ(acl->cooked, nullptr);  // names need no cache
            granted = -1;
            EXPECT_EQ(tbs_acl_check_permission(acl, c.requested, &by_sid.client, c.owner_flag,
                                               c.group_flag, &granted),
                      0);
            EXPECT_EQ(granted, c.by_sid);
            tbs_acl_free(&acl);
        }

        // A User entry whose account is unknown matches a client by that name, never by SID.
        tbs_acl_h_t acl = name_acl({{ghost, 0x40}});
        // The names in the string record are compared with the entry directly, so it does not
        // matter that the user database has no such account.
        OwnClient named_ghost("DOM/ghost", "DOM/staff", {});
        int granted = -1;
        EXPECT_EQ(tbs_acl_check_permission(acl, 0x40, &named_ghost.client, 0, 0, &granted), 0);
        EXPECT_EQ(granted, 1);
        tbs_acl_free(&acl);
    });
}

TEST(AclCheck, SidCacheOfNameAcls)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        tbs_acl_id_t zed = id(1, "DOM", "zed"), ghost = id(1, "DOM", "ghost"),
                     crew = id(2, "DOM", "crew"), dom = id(3, "DOM"), dev = id(7, "", "dev"),
                     all = id(4);
        // Each entry has a right of its own, so every cache entry below can be traced back to its
        // source by its bit.
        tbs_acl_h_t acl = name_acl({{zed, 0x1}, {ghost, 0x2}, {crew, 0x4}, {dom, 0x8}, {dev, 0x10},
                                    {all, 0x20}});
        RpcClient client(4711, 4712, {4713});
        int granted = -1;
        // The first check for a client with identifiers builds the cache. The ASSERTs matter
        // because the following lines read through acl->cooked.
        ASSERT_EQ(tbs_acl_check_permission(acl, 0x1, &client.client, 0, 0, &granted), 0);
        EXPECT_EQ(granted, 1);
        ASSERT_NE(acl->cooked, nullptr);
        // The cache keeps the order and the rights of the ACL. Users and groups become SIDs, the
        // domain entry keeps its domain and the role entry its name. The unknown account ghost
        // stays in the list with the NOBODY SID, so its 0x2 goes to no identifier client.
        EXPECT_EQ(sid_entries(acl), (std::vector<SidEntry>{{1, "UNIX:UID-4711", "<null>", "<null>", 0x1},
                                                {0, "NOBODY", "<null>", "<null>", 0x2},
                                                {2, "UNIX:GID-4713", "<null>", "<null>", 0x4},
                                                {3, "NOBODY", "DOM", "<null>", 0x8},
                                                {7, "NOBODY", "<null>", "dev", 0x10},
                                                {4, "NOBODY", "<null>", "<null>", 0x20}}));
        // Lower case on purpose: the entry was set as "DOM", and domains match without regard to
        // case.
        tbs_sid_acl_id_t key = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "dom");
        uint32_t allowed = 0;
        // This lookup adds the rights of the cache entry that matches the key, here 0x8, to
        // allowed and compares the sum with the request.
        EXPECT_EQ(tbs_acl_add_and_check_perms_cooked(acl, 0x8, &key, &allowed), 1);
        // A copy takes the cache along.
        tbs_acl_h_t copy = nullptr;
        ASSERT_EQ(tbs_acl_copy(acl, &copy), 0);
        EXPECT_EQ(sid_entries(copy), sid_entries(acl));
        tbs_acl_free(&copy);

        // Changing the ACL drops the cache; the next check builds it again.
        tbs_acl_id_t staff = id(2, "DOM", "staff");
        // The cache mirrors the entries, so any change to them makes it stale. Both setting and
        // removing an entry discard it rather than patch it.
        ASSERT_EQ(tbs_acl_set_entry(acl, &staff, 0x40), 0);
        EXPECT_EQ(acl->cooked, nullptr);
        allowed = 0;
        // The lookup by key works from the cache alone and does not rebuild it. The domain entry
        // is still in the ACL, yet nothing is found and the result is 0.
        EXPECT_EQ(tbs_acl_add_and_check_perms_cooked(acl, 0x8, &key, &allowed), 0);
        // The client's primary group 4712 is staff, so the new right 0x40 is granted. That also
        // shows that the rebuilt cache includes the entry added since.
        ASSERT_EQ(tbs_acl_check_permission(acl, 0x40, &client.client, 0, 0, &granted), 0);
        EXPECT_EQ(granted, 1);
        // Six entries from the start and staff make seven.
        EXPECT_EQ(acl->cooked->count, 7u);
        ASSERT_EQ(tbs_acl_remove_entry(acl, &staff), 0);
        EXPECT_EQ(acl->cooked, nullptr);
        tbs_acl_free(&acl);
    });
}

// Entries and credentials both hold SIDs here, so nothing has to be looked up and the test runs
// without the private user database.
TEST(AclCheck, SidAclForCredentials)
{
    credutl_whole_credentials_t creds = {};
    creds.usid = uid_sid(10);
    creds.gsid = gid_sid(20);
    credutl_sid_t groups[] = {gid_sid(21)};
    creds.count = 1;
    // The credentials refer to this local array through a pointer, so it must stay alive through
    // the checks.
    creds.groups = groups;
    // me equals the user of the credentials. mine is their further group 21 and not the primary
    // group 20, so the group owner case shows that further groups count for ownership as well.
    credutl_sid_t me = uid_sid(10), someone = uid_sid(11), mine = gid_sid(21), theirs = gid_sid(30);
    tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "corp");
    tbs_sid_acl_id_t owner_user = sid_id(TBS_ACL_ID_KIND_OWNER_USER);
    tbs_sid_acl_id_t owner_group = sid_id(TBS_ACL_ID_KIND_OWNER_GROUP);
    // Unlike a name ACL, a SID ACL grants a request for 0 only when at least one entry applies to
    // the credentials: the entry for Everyone does, the one for user 11 does not, and an empty
    // list refuses.
    struct Case {
        const char *name;
        std::vector<std::pair<tbs_sid_acl_id_t, uint32_t>> acl;
        uint32_t requested;
        // The object's owner and group come as SIDs in place of the flags of the name form. A null
        // pointer means not given, and the corresponding owner entry then applies to nobody.
        const credutl_sid_t *owner, *group;
        int granted;
    } cases[] = {
        {"nothing asked of nothing", {}, 0, nullptr, nullptr, 0},
        {"nothing asked, nothing applies", {{user(11), 0x1}}, 0, nullptr, nullptr, 0},
        {"nothing asked, something applies", {{everyone(), 0x1}}, 0, nullptr, nullptr, 1},
        {"user", {{user(10), 0x1}}, 0x1, nullptr, nullptr, 1},
        {"other user", {{user(11), 0x1}}, 0x1, nullptr, nullptr, 0},
        {"primary group", {{group(20), 0x1}}, 0x1, nullptr, nullptr, 1},
        {"further group", {{group(21), 0x1}}, 0x1, nullptr, nullptr, 1},
        {"added up", {{user(10), 0x1}, {group(21), 0x2}, {everyone(), 0x4}}, 0x7, nullptr, nullptr, 1},
        {"owner", {{owner_user, 0x1}}, 0x1, &me, nullptr, 1},
        {"not the owner", {{owner_user, 0x1}}, 0x1, &someone, nullptr, 0},
        {"no owner given", {{owner_user, 0x1}}, 0x1, nullptr, nullptr, 0},
        {"group owner", {{owner_group, 0x1}}, 0x1, nullptr, &mine, 1},
        {"other group owner", {{owner_group, 0x1}}, 0x1, nullptr, &theirs, 0},
        {"domain never", {{dom, 0x1}}, 0x1, nullptr, nullptr, 0},
        {"role never", {{role("dev"), 0x1}}, 0x1, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tbs_sid_acl_h_t acl = sid_acl(c.acl);
        int granted = -1;
        EXPECT_EQ(tbs_sid_acl_check_permission_creds(acl, c.requested, &creds, c.owner, c.group,
                                                     &granted),
                  0);
        EXPECT_EQ(granted, c.granted);
        tbs_sid_acl_free(&acl);
    }
    int granted = -1;
    // A null ACL is no error: the call succeeds and refuses, even though nothing was asked for.
    EXPECT_EQ(tbs_sid_acl_check_permission_creds(nullptr, 0, &creds, nullptr, nullptr, &granted), 0);
    EXPECT_EQ(granted, 0);
}

TEST(AclCheck, SidAclForClientsAndTheTrace)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        // In the user database 4711 is zed and 4713 is crew, so only somebody who is both reaches
        // 0x3.
        tbs_sid_acl_h_t acl = sid_acl({{user(4711), 0x1}, {group(4713), 0x2}});
        RpcClient rpc(4711, 4712, {4713});
        OwnClient own("DOM/zed", "DOM/staff", {"DOM/crew"});
        // alice shares only the group staff with zed, and the ACL has no entry for staff, so
        // neither right reaches her.
        OwnClient other("DOM/alice", "DOM/staff", {});
        int granted = -1;
        EXPECT_EQ(tbs_sid_acl_check_permission(acl, 0x3, &rpc.client, nullptr, nullptr, &granted), 0);
        EXPECT_EQ(granted, 1);
        // The string record carries no numbers. Its names are turned into SIDs through the user
        // database before the entries are compared, and the result is the same as for the
        // identifier client.
        EXPECT_EQ(tbs_sid_acl_check_permission(acl, 0x3, &own.client, nullptr, nullptr, &granted), 0);
        EXPECT_EQ(granted, 1);
        EXPECT_EQ(tbs_sid_acl_check_permission(acl, 0x1, &other.client, nullptr, nullptr, &granted),
                  0);
        EXPECT_EQ(granted, 0);

        // An own record from a channel that does not vouch for it identifies nobody.
        OwnClient remote("DOM/zed", "DOM/staff", {});
        // Wipes the peer that the constructor had set to this process. The names in the record are
        // the same as before; only the channel differs.
        memset(&remote.client.peer, 0, sizeof remote.client.peer);
        // Reset so that the -1 afterwards proves that a failed check leaves the result untouched.
        // A caller has to look at the status before it reads granted.
        granted = -1;
        EXPECT_NE(tbs_sid_acl_check_permission(acl, 0x1, &remote.client, nullptr, nullptr, &granted),
                  0);
        EXPECT_EQ(granted, -1);

        imsg_set_trace_subsys(TBS_ACL_TRACE_SUBSYS);
        // At this level a refusal is traced with its details and a grant only with its outcome, so
        // the two checks below leave different amounts of text.
        imsg_set_trace_verbosity(2);
        // The first check is granted. The second asks for 0x5 while the client's entries add up to
        // 0x1 | 0x2 = 0x3, so 0x4 is missing, which is the number expected in the trace.
        std::string err = stderr_of([&] {
            EXPECT_EQ(tbs_sid_acl_check_permission(acl, 0x1, &rpc.client, nullptr, nullptr,
                                                   &granted),
                      0);
            EXPECT_EQ(tbs_sid_acl_check_permission(acl, 0x5, &rpc.client, nullptr, nullptr,
                                                   &granted),
                      0);
        });
        EXPECT_TRUE(has(err, "ACL permission is granted.")) << err;
        EXPECT_TRUE(has(err, "ACL permission is NOT granted.")) << err;
        EXPECT_TRUE(has(err, "Missing:   0x00000004.")) << err;
        EXPECT_TRUE(has(err, "Requested: 0x00000005.")) << err;
        EXPECT_TRUE(has(err, "Allowed:   0x00000003.")) << err;
        // The identifier client carries only numbers, so the names in this line were looked up. It
        // has no domain of its own to show, in contrast to the string client further down.
        EXPECT_TRUE(has(err, "Client: <<no domain>> DOM/zed,DOM/staff,DOM/crew\n")) << err;
        EXPECT_FALSE(has(err, "Requested: 0x00000001.")) << err;  // details of grants at level 3

        tbs_acl_h_t nacl = name_acl({{id(1, "DOM", "zed"), 0x1}});
        // zed has 0x1 and asks for 0x2, so this is a refusal, which brings the client line into
        // the trace at this level.
        err = stderr_of([&] {
            EXPECT_EQ(tbs_acl_check_permission(nacl, 0x2, &own.client, 0, 0, &granted), 0);
        });
        EXPECT_TRUE(has(err, "Client: DOM DOM/zed,DOM/staff,DOM/crew\n")) << err;
        imsg_set_trace_verbosity(0);
        tbs_acl_free(&nacl);
        tbs_sid_acl_free(&acl);
    });
}

// The POSIX ACL of a conversion as the system library's text, one entry per line.
std::string converted(tbs_sid_acl_h_t acl, uint32_t mode, uint32_t required, int *status)
{
    // The conversion needs the owner's numbers to fill in owner entries and to recognise a named
    // entry that means the owner. The expected texts in the table rest on user 100 and group 200.
    credutl_sid_credentials_t owner = {};
    owner.usid = uid_sid(100);
    owner.gsid = gid_sid(200);
    // A pointer that is neither null nor valid, so "<null>" can only come from the conversion
    // having stored null itself.
    sysutl_acl_t *out = reinterpret_cast<sysutl_acl_t *>(1);
    *status = tbs_sid_acl_convert_to_sysutl_acl(acl, &owner, mode, required, &out);
    if (out == nullptr)
        return "<null>";
    char *text = nullptr;
    EXPECT_EQ(sysutl_acl_to_text(out, nullptr, &text), 0);
    std::string s = text != nullptr ? text : "";
    // The text and the ACL are separate allocations, and the same function releases both.
    sysutl_acl_free(&text);
    sysutl_acl_free(&out);
    return s;
}

// In the private user database the ids below have no names, so the texts show numbers.
TEST(AclCheck, ConversionToPosixAcls)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        // A well-formed SID of a type that stands for neither a uid nor a gid. The last case shows
        // that such an entry is left out without failing the conversion.
        credutl_sid_t other_kind = {};
        other_kind.length = 4;
        other_kind.type = CREDUTL_SID_TYPE_OTHER;
        other_kind.payload[0] = 7;
        tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "corp");
        // An entry qualifies when it holds the required right, and the mode then supplies the
        // permissions. With 0750, user 100 is the owner and gets rwx, while user 7 and the groups
        // get the group bits r-x. The mask is the union of the named entries and the group entry,
        // here rwx.
        struct Case {
            const char *name;
            std::vector<std::pair<tbs_sid_acl_id_t, uint32_t>> acl;
            // The group and other classes lose their read bit when no entry qualifies for them:
            // 0777 turns into -wx for both. The owner keeps read in any case, so 0070 gives
            // user::r-- although the mode has no owner bits.
            uint32_t mode, required;
            std::string text;
        } cases[] = {
            {"everyone reads", {{everyone(), 0x1}}, 0644, 0x1,
             "user::rw-\ngroup::r--\nmask::r--\nother::r--\n"},
            {"named entries",
             {{user(100), 0x1}, {user(7), 0x1}, {group(200), 0x1}, {group(8), 0x1},
              {sid_id(TBS_ACL_ID_KIND_OWNER_GROUP), 0x1}, {everyone(), 0x2}, {dom, 0x1},
              {role("dev"), 0x1}},
             0750, 0x1,
             "user::rwx\nuser:7:r-x\nuser:100:rwx\ngroup::r-x\ngroup:8:r-x\ngroup:200:r-x\n"
             "mask::rwx\nother::---\n"},
            {"owner entry", {{sid_id(TBS_ACL_ID_KIND_OWNER_USER), 0x1}}, 0600, 0x1,
             "user::rw-\nuser:100:rw-\ngroup::---\nmask::rw-\nother::---\n"},
            {"group from the mode", {{user(7), 0x3}}, 0070, 0x1,
             "user::r--\nuser:7:rwx\ngroup::-wx\nmask::rwx\nother::---\n"},
            {"nothing qualifies", {{user(7), 0x2}}, 0777, 0x1,
             "user::rwx\ngroup::-wx\nmask::-wx\nother::-wx\n"},
            {"an identifier with no Unix id", {{sid_id(TBS_ACL_ID_KIND_USER, other_kind), 0x1}}, 0600,
             0x1, "user::rw-\ngroup::---\nmask::---\nother::---\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            tbs_sid_acl_h_t acl = sid_acl(c.acl);
            int status = -1;
            std::string text = converted(acl, c.mode, c.required, &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(text, c.text);
            tbs_sid_acl_free(&acl);
        }
        int status = -1;
        // No ACL to convert is a success with a null result, which differs from an ACL whose
        // entries do not qualify: that one still yields the entries made from the mode.
        EXPECT_EQ(converted(nullptr, 0644, 0, &status), "<null>");
        EXPECT_EQ(status, 0);
        // An ACL without entries is treated like a null one.
        tbs_sid_acl_h_t empty = nullptr;
        ASSERT_EQ(tbs_sid_acl_create(&empty), 0);
        EXPECT_EQ(converted(empty, 0644, 0, &status), "<null>");
        tbs_sid_acl_free(&empty);
    });
}

TEST(AclCheck, AddSysutlAce)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        sysutl_acl_t *acl = nullptr;
        ASSERT_EQ(sysutl_acl_init(4, &acl), 0);
        credutl_sid_t u = uid_sid(5);
        // A permission of 0 succeeds and leaves no trace: the only line for user 5 in the text
        // below comes from the later call with 4.
        EXPECT_EQ(tbs_acl_add_sysutl_ace(&acl, nullptr, SYSUTL_ACL_USER, &u, 0), 0);  // not added
        sysutl_acl_t *entry = nullptr;
        EXPECT_EQ(tbs_acl_add_sysutl_ace(&acl, &entry, SYSUTL_ACL_USER_OBJ, nullptr, 6), 0);
        ASSERT_NE(entry, nullptr);
        // entry now refers to the entry made by the call before, so this call changes it instead
        // of adding another. The text has a single user:: line, with rwx from 7 and not rw- from
        // 6.
        EXPECT_EQ(tbs_acl_add_sysutl_ace(&acl, &entry, SYSUTL_ACL_USER_OBJ, nullptr, 7), 0);
        EXPECT_EQ(tbs_acl_add_sysutl_ace(&acl, nullptr, SYSUTL_ACL_USER, &u, 4), 0);
        // The SID holds a user id while the tag asks for a group. The mismatch is refused, and the
        // text below shows no group line.
        EXPECT_EQ(tbs_acl_add_sysutl_ace(&acl, nullptr, SYSUTL_ACL_GROUP, &u, 4), 1072);  // a uid
        char *text = nullptr;
        ASSERT_EQ(sysutl_acl_to_text(acl, nullptr, &text), 0);
        EXPECT_STREQ(text, "user::rwx\nuser:5:r--\n");
        sysutl_acl_free(&text);
        // The entry handle is released separately from the ACL it refers to.
        sysutl_acl_free(&entry);
        sysutl_acl_free(&acl);
    });
}

}  // namespace
