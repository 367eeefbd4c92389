// Who an RPC or own-family caller is, decided from real channels in a sandboxed child (root,
// private user database, domain DOM): a Unix-domain socket pair (the kernel's ids of this
// process), a local socket connected by a child that dropped to another user, loopback TCP from
// an ephemeral and from a reserved port, a remote and an unknown peer; claimed root and claims
// that do not fit the channel refused; the own family only on an authenticated local channel;
// privilege, machine names, nobody results and double release.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/credutl_client.h"
#include "ks/sysutl.h"
#include "child_run.h"
#include "sid_test_util.h"
#include "user_test_db.h"

namespace {

// ---- Channels ----

// The peer of one end of a socket pair made by this process (root).
credutl_peer_t socketpair_peer()
{
    int sv[2];
    credutl_peer_t peer = {};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The tests use the returned record after both ends are closed, so it has to hold the ids
    // itself and not depend on the descriptor.
    EXPECT_EQ(credutl_peer_from_socket(sv[0], &peer), 0);
    close(sv[0]);
    close(sv[1]);
    return peer;
}

// The peer of a local socket connected by a child running as uid 4711 (zed), gid 4712 with the
// supplementary group 4713.
credutl_peer_t dropped_child_peer()
{
    credutl_peer_t peer = {};
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which on Linux puts the name in the abstract
    // namespace: there is no file to remove and no file permission to stop the dropped user. The
    // pid keeps parallel runs apart.
    snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "tarn-cred-%d", (int)getpid());
    // In an abstract name each byte within the length counts, so the length includes the leading
    // zero but no terminator. For pid 123 the name has 13 characters, which gives 2 + 1 + 13 = 16
    // on Linux.
    socklen_t len = offsetof(struct sockaddr_un, sun_path) + 1 + strlen(addr.sun_path + 1);
    EXPECT_EQ(bind(listener, (struct sockaddr *)&addr, len), 0);
    // Listening starts before the child does, so its connect finds a listener even if the parent
    // has not reached accept yet.
    EXPECT_EQ(listen(listener, 1), 0);
    tarn_test::RunningChild client([&] {
        gid_t extra = 4713;
        // The order matters: setting the groups needs root, and setuid gives root up. Exit code 3
        // means the change of identity failed, 4 that the connect did.
        if (setgroups(1, &extra) != 0 || setgid(4712) != 0 || setuid(4711) != 0)
            return 3;
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(s, (struct sockaddr *)&addr, len) != 0)
            return 4;
        char c;
        (void)!read(s, &c, 1);  // until the parent closes its end
        return 0;
    });
    int conn = accept(listener, nullptr, nullptr);
    EXPECT_GE(conn, 0);
    EXPECT_EQ(credutl_peer_from_socket(conn, &peer), 0);
    // The child sits in read until this end closes, so the close has to come before finish, or
    // both processes would wait for each other.
    close(conn);
    close(listener);
    EXPECT_TRUE(tarn_test::exited_with(client.finish(), 0));
    return peer;
}

// The peer of a loopback TCP connection whose client end is bound to port (0: ephemeral).
// kind CREDUTL_PEER_UNKNOWN when the port could not be had.
credutl_peer_t tcp_peer(int family, uint16_t port)
{
    // A zeroed record has kind CREDUTL_PEER_UNKNOWN, so each path that gets no connection returns
    // just that.
    credutl_peer_t peer = {};
    struct sockaddr_storage any = {};
    sysutl_sockaddr_loopback_init(family, (struct sockaddr *)&any);
    socklen_t len = (socklen_t)sysutl_sockaddr_size((struct sockaddr *)&any);
    int listener = socket(family, SOCK_STREAM, 0);
    // A failure here is not reported as a test failure: a machine without IPv6 loopback is
    // allowed, and the caller looks at the kind.
    if (listener < 0 || bind(listener, (struct sockaddr *)&any, len) != 0 ||
        listen(listener, 1) != 0) {
        if (listener >= 0)
            close(listener);
        return peer;
    }
    struct sockaddr_storage server = {};
    socklen_t sl = sizeof server;
    // Reads back the address the listener really has, including its port, as the target for the
    // client.
    getsockname(listener, (struct sockaddr *)&server, &sl);
    int client = socket(family, SOCK_STREAM, 0);
    int one = 1;
    // Lets a reserved port be bound again while an earlier connection from it is still in
    // TIME_WAIT.
    setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage local = any;
    sysutl_sockaddr_set_port((struct sockaddr *)&local, htons(port));
    // The client binds before it connects because its source port is what the accepting side sees
    // and judges. With port 0 the kernel picks one.
    if (bind(client, (struct sockaddr *)&local, len) == 0 &&
        connect(client, (struct sockaddr *)&server, sl) == 0) {
        int conn = accept(listener, nullptr, nullptr);
        EXPECT_EQ(credutl_peer_from_socket(conn, &peer), 0);
        close(conn);
    }
    close(client);
    close(listener);
    return peer;
}

// A loopback TCP peer from a reserved port (this process is root).
credutl_peer_t reserved_port_peer()
{
    // Tries 1023 down to 901, all below 1024, where binding takes privilege. A port already in use
    // yields kind CREDUTL_PEER_UNKNOWN and the next one is tried.
    for (uint16_t port = 1023; port > 900; port--) {
        credutl_peer_t peer = tcp_peer(AF_INET, port);
        if (peer.kind == CREDUTL_PEER_INET)
            return peer;
    }
    // ASSERT cannot be used in a function that returns a value. The failure is recorded here, and
    // the caller's own check of the kind ends the test.
    ADD_FAILURE() << "no reserved port could be bound";
    return credutl_peer_t{};
}

// Built from an address alone, without a connection. The address is one set aside for
// documentation, and port 700 lies in the reserved range, so the peer shows that a low port counts
// for nothing when the sender is not local.
credutl_peer_t remote_peer()
{
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(700);
    inet_pton(AF_INET, "192.0.2.1", &sin.sin_addr);
    credutl_peer_t peer;
    EXPECT_EQ(credutl_peer_from_addr((struct sockaddr *)&sin, sizeof sin, &peer), 0);
    return peer;
}

// ---- Requests ----

struct Claim {
    // What the credential says about its sender, as opposed to the peer record, which describes
    // the channel. The ids are signed so that a test can claim -2.
    int32_t uid, gid;
    std::vector<int32_t> gids;
    const char *machname = "dom/otherhost";
};

// Owns the storage its request points into: parms refers to gids and machname, and req refers to
// parms. A copy would still point into the original, so the tests build each object in place and
// keep it alive during the call.
struct Request {
    ks_authunix_parms parms = {};
    ks_svc_req req = {};
    std::vector<int32_t> gids;
    std::string machname;

    Request(const Claim &c, const credutl_peer_t &peer, uint32_t flavour = KS_AUTH_UNIX)
        : gids(c.gids), machname(c.machname != nullptr ? c.machname : "")
    {
        // A missing machine name stays a null pointer and is not turned into an empty string,
        // since the two are different input.
        parms.aup_machname = c.machname != nullptr ? &machname[0] : nullptr;
        parms.aup_uid = c.uid;
        parms.aup_gid = c.gid;
        parms.aup_len = (uint32_t)gids.size();
        parms.aup_gids = gids.data();
        req.rq_cred.oa_flavor = flavour;
        req.rq_clntcred = &parms;
        req.rq_peer = peer;
    }
};

// User, primary group, then the further groups in stored order without sorting, so a comparison
// also checks order and duplicates.
std::string sid_text(const credutl_whole_credentials_t &w)
{
    std::string out = text(w.usid) + " " + text(w.gsid);
    for (int i = 0; i < w.count; i++)
        out += " " + text(w.groups[i]);
    return out;
}

std::string crack(const Request &r, int *rc = nullptr, std::string *domain = nullptr,
                  std::string *host = nullptr)
{
    // Left unset on purpose of the checks below: the record is read and released whatever the
    // result is, so the call has to fill it even when it refuses the caller.
    credutl_whole_credentials_t w;
    // Both start as "x", so a case that expects an empty string shows that the call wrote it.
    char d[256] = "x", h[256] = "x";
    int result = credutl_crack_whole_rpc_auth(&r.req, &w, sizeof d, d, sizeof h, h);
    if (rc != nullptr)
        *rc = result;
    if (domain != nullptr)
        *domain = d;
    if (host != nullptr)
        *host = h;
    std::string out = sid_text(w);
    credutl_free_whole_credentials(&w);
    return out;
}

// Two names and nothing after them: a refused caller must lose the claimed further groups as well
// as the user and primary group.
const char kNobody[] = "NOBODY NOBODY";

TEST(CredClient, RpcCallerDecidedByChannel)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        const credutl_peer_t self_pair = socketpair_peer();
        const credutl_peer_t zed = dropped_child_peer();
        const credutl_peer_t tcp = tcp_peer(AF_INET, 0);
        const credutl_peer_t tcp6 = tcp_peer(AF_INET6, 0);
        const credutl_peer_t reserved = reserved_port_peer();
        const credutl_peer_t remote = remote_peer();
        const credutl_peer_t unknown = {};
        ASSERT_EQ(self_pair.kind, CREDUTL_PEER_UNIX);
        EXPECT_EQ(self_pair.uid, 0u);
        // The sandboxed child makes the pair itself, so the pid is its own and not that of the
        // outer test process.
        EXPECT_EQ(self_pair.pid, (int32_t)getpid());
        ASSERT_EQ(zed.kind, CREDUTL_PEER_UNIX);
        EXPECT_EQ(zed.uid, 4711u);
        EXPECT_EQ(zed.gid, 4712u);
        ASSERT_EQ(tcp.kind, CREDUTL_PEER_INET);
        ASSERT_EQ(reserved.kind, CREDUTL_PEER_INET);

        // Being local and being allowed to claim root are separate answers. Loopback from an
        // ephemeral port is local, but any user can open such a connection; a reserved port takes
        // privilege to bind, so there root is believable.
        struct Expect {
            const char *label;
            const credutl_peer_t *peer;
            bool local, may_be_root;
        } peers[] = {
            {"socket pair (root)", &self_pair, true, true},
            {"local socket (zed)", &zed, true, false},
            {"loopback tcp", &tcp, true, false},
            {"loopback tcp6", &tcp6, true, false},
            {"reserved port", &reserved, true, true},
            {"remote", &remote, false, false},
            {"unknown", &unknown, false, false},
        };
        for (const Expect &e : peers) {
            // The deliberately unknown peer is recognised by its address in memory, so it is still
            // checked while a peer that could not be set up is skipped.
            if (e.peer->kind == CREDUTL_PEER_UNKNOWN && e.peer != &unknown)
                continue;  // no IPv6 loopback here
            EXPECT_EQ(credutl_peer_is_local(e.peer), e.local ? 1 : 0) << e.label;
            EXPECT_EQ(credutl_peer_may_be_root(e.peer), e.may_be_root ? 1 : 0) << e.label;
        }

        const Claim root = {0, 0, {}};
        const Claim as_zed = {4711, 4712, {4713}};
        const Claim as_alice = {4803, 4712, {}};
        // The user and primary group fit zed's channel; only the further group 0 does not. That
        // alone must cost the caller the whole identity.
        const Claim zed_root_group = {4711, 4712, {0}};
        const std::string zed_text = "UNIX:UID-4711 UNIX:GID-4712 UNIX:GID-4713";
        // A Unix-domain channel carries kernel ids, so a claim can be compared with them: zed may
        // be only zed, while root may speak for others. TCP carries no ids, so there a claim of an
        // ordinary user stands as sent, even from a remote host, and only root depends on the
        // channel.
        struct Case {
            const char *label;
            const credutl_peer_t *peer;
            const Claim *claim;
            std::string expect;
        } cases[] = {
            {"root over its own socket pair", &self_pair, &root, "UNIX:UID-0 UNIX:GID-0"},
            {"root from a reserved port", &reserved, &root, "UNIX:UID-0 UNIX:GID-0"},
            {"root claimed by zed", &zed, &root, kNobody},
            {"root from an ephemeral port", &tcp, &root, kNobody},
            {"root from a remote host", &remote, &root, kNobody},
            {"root over an unknown channel", &unknown, &root, kNobody},
            {"zed as itself", &zed, &as_zed, zed_text},
            {"zed claiming alice", &zed, &as_alice, kNobody},
            {"zed claiming group 0", &zed, &zed_root_group, kNobody},
            {"alice over tcp", &tcp, &as_alice, "UNIX:UID-4803 UNIX:GID-4712"},
            {"zed from a remote host", &remote, &as_zed, zed_text},
            {"root speaking for zed", &self_pair, &as_zed, zed_text},
        };
        for (const Case &c : cases) {
            int rc = -1;
            std::string domain, host;
            EXPECT_EQ(crack(Request(*c.claim, *c.peer), &rc, &domain, &host), c.expect)
                << c.label;
            // A refused claim is not an error: the result is still 0, and domain and host still
            // come from the machine name, split at the slash. Only the identity becomes nobody.
            EXPECT_EQ(rc, 0) << c.label;
            EXPECT_EQ(domain, "dom") << c.label;
            EXPECT_EQ(host, "otherhost") << c.label;
        }
        // The machine name never makes a caller local.
        Claim named_here = root;
        std::string here = "DOM/" + std::string(sysutl_myhostname());
        // The claim only borrows the pointer, so the string has to outlive the request made from
        // it.
        named_here.machname = here.c_str();
        EXPECT_EQ(crack(Request(named_here, tcp)), kNobody);
    });
}

TEST(CredClient, FlavoursNobodyAndTheFixedForm)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        const credutl_peer_t tcp = tcp_peer(AF_INET, 0);
        // The groups are out of order and hold a duplicate, which tells the two forms checked
        // below apart.
        const Claim zed = {4711, 4712, {4713, 5, 4713}};
        // Here the credential itself cannot be used, and the result says so: 2 for KS_AUTH_NONE, 1
        // for flavour 3 or for missing parameters.
        struct Case {
            uint32_t flavour;
            bool parms;
            int rc;
        } cases[] = {{KS_AUTH_NONE, true, 2}, {3, true, 1}, {KS_AUTH_UNIX, false, 1}};
        for (const Case &c : cases) {
            Request r(zed, tcp, c.flavour);
            if (!c.parms)
                r.req.rq_clntcred = nullptr;
            int rc = -1;
            std::string domain, host;
            EXPECT_EQ(crack(r, &rc, &domain, &host), kNobody) << c.flavour;
            EXPECT_EQ(rc, c.rc) << c.flavour;
            // The claim does carry a machine name, but with an unusable credential it is not
            // passed on, unlike for a refused root claim.
            EXPECT_EQ(domain, "");
            EXPECT_EQ(host, "");
        }
        credutl_whole_credentials_t w;
        // Even without a request or any name buffers the record must be filled, because it is read
        // next.
        EXPECT_EQ(credutl_crack_whole_rpc_auth(nullptr, &w, 0, nullptr, 0, nullptr), 1);
        EXPECT_EQ(sid_text(w), kNobody);

        // The groups of the credential in their order; the fixed form is normalised.
        Request r(zed, tcp);
        EXPECT_EQ(crack(r), "UNIX:UID-4711 UNIX:GID-4712 UNIX:GID-4713 UNIX:GID-5 UNIX:GID-4713");
        credutl_sid_credentials_t sc;
        // The whole form returned 4713, 5, 4713 as sent. The fixed form sorts and drops the
        // duplicate, leaving 5 and 4713, hence a count of 2.
        ASSERT_EQ(credutl_crack_rpc_auth(&r.req, &sc, 0, nullptr, 0, nullptr), 0);
        ASSERT_EQ(sc.count, 2);
        EXPECT_EQ(text(sc.groups[0]), "UNIX:GID-5");
        EXPECT_EQ(text(sc.groups[1]), "UNIX:GID-4713");

        // uid -2: the cache is not asked, the credential's groups stand.
        credutl_set_server_group_lifetime(60);
        // Only the user becomes nobody; the primary group and the claimed group 5 remain, unlike
        // in a refusal.
        EXPECT_EQ(crack(Request({-2, 4712, {5}}, tcp)), "NOBODY UNIX:GID-4712 UNIX:GID-5");
        // With the lifetime set, the claimed 4713, 5, 4713 does not come back as sent: one 4713 is
        // left and 5 is gone, so the list is no longer simply that of the credential.
        EXPECT_EQ(crack(Request(zed, tcp)), "UNIX:UID-4711 UNIX:GID-4712 UNIX:GID-4713");
        credutl_set_server_group_lifetime(0);
    });
}

// Own records naming a user, a primary group and further groups (fully qualified).
credutl_client_t own(credutl_auth_kelmane_t *a, const credutl_peer_t &peer, const char *user,
                     const char *group, std::vector<const char *> groups)
{
    // Clearing the record also sets the group count to 0, where the loop below starts appending.
    memset(a, 0, sizeof *a);
    a->kind = CREDUTL_AUTH_KELMANE_STRING;
    strcpy(a->domain, "DOM");
    strcpy(a->host, "somehost");
    // Heap copies and not the literals, because the record owns its strings and
    // credutl_free_client releases them.
    a->creds.user = strdup(user);
    a->creds.group = strdup(group);
    for (const char *g : groups)
        a->creds.groups[a->creds.count++] = strdup(g);
    credutl_client_t c = {};
    c.family = CREDUTL_AUTH_FAMILY_KELMANE;
    // The client refers to the caller's record and does not copy it, so that record must live as
    // long as the client.
    c.auth = a;
    c.peer = peer;
    return c;
}

// The flags say which of the two credential forms was filled in. If neither is set, who stays
// empty.
struct Cracked {
    int rc, sid_valid, string_valid;
    std::string who, domain, host;
};

Cracked crack_any(const credutl_client_t *c)
{
    Cracked out;
    credutl_sid_credentials_t sc;
    credutl_string_credentials_t st = {};
    // Neither buffer has a starting value, yet both become strings whatever rc is, so each outcome
    // has to write them.
    char d[256], h[256];
    out.rc = credutl_crack_client(c, &out.sid_valid, &out.string_valid, &sc, &st, sizeof d, d,
                                  sizeof h, h);
    out.domain = d;
    out.host = h;
    if (out.sid_valid) {
        // For the SID form only the user is kept; the string form below adds the group and further
        // groups.
        out.who = text(sc.usid);
    } else if (out.string_valid) {
        out.who = std::string(st.user) + " " + st.group;
        for (int i = 0; i < st.count; i++)
            out.who += std::string(" ") + st.groups[i];
        // The strings have been copied into who by now, so the credentials can be released here.
        credutl_free_string_credentials(&st);
    }
    return out;
}

TEST(CredClient, OwnFamilyOnlyOnAuthenticatedLocalChannels)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        const credutl_peer_t self_pair = socketpair_peer();
        const credutl_peer_t zed = dropped_child_peer();
        const credutl_peer_t tcp = tcp_peer(AF_INET, 0);
        const credutl_peer_t unknown = {};
        // The cases for root's channel show how privilege is decided: the domain matches without
        // regard to case, so dom/root counts, but the user name must match exactly, so Root does
        // not. Root of another domain is accepted as a name and has no privilege. Over TCP even
        // zed's own name is refused, although the RPC form accepts it there.
        struct Case {
            const char *label;
            const credutl_peer_t *peer;
            const char *user, *group;
            std::vector<const char *> groups;
            // The -1 is what answer holds before the call: for a refused client the privilege
            // check must return EPERM and leave the answer untouched.
            int rc, privileged;
        } cases[] = {
            {"zed as itself", &zed, "DOM/zed", "DOM/staff", {"DOM/crew"}, 0, 0},
            {"zed naming root", &zed, "DOM/root", "DOM/root", {}, EPERM, -1},
            {"zed with group root", &zed, "DOM/zed", "DOM/staff", {"DOM/root"}, EPERM, -1},
            {"root naming root", &self_pair, "dom/root", "DOM/root", {}, 0, 1},
            {"root naming Root", &self_pair, "dom/Root", "DOM/root", {}, 0, 0},
            {"root naming root of another domain", &self_pair, "other/root", "DOM/root", {}, 0, 0},
            {"root naming zed", &self_pair, "DOM/zed", "DOM/staff", {}, 0, 0},
            {"over loopback tcp", &tcp, "DOM/zed", "DOM/staff", {}, EPERM, -1},
            {"decoded, no channel set", &unknown, "DOM/zed", "DOM/staff", {}, EPERM, -1},
        };
        for (const Case &c : cases) {
            credutl_auth_kelmane_t a;
            credutl_client_t client = own(&a, *c.peer, c.user, c.group, c.groups);
            Cracked k = crack_any(&client);
            EXPECT_EQ(k.rc, c.rc) << c.label;
            if (c.rc == 0) {
                // Own records that carry strings come back as strings and are not turned into
                // SIDs.
                EXPECT_EQ(k.string_valid, 1) << c.label;
                EXPECT_EQ(k.sid_valid, 0) << c.label;
                EXPECT_EQ(k.domain, "DOM");
                EXPECT_EQ(k.host, "somehost");
            } else {
                EXPECT_EQ(k.string_valid + k.sid_valid, 0) << c.label;
                // After a refusal the domain written in the record is withheld, so the caller
                // cannot take an unproved name for a fact.
                EXPECT_EQ(k.domain, "<unknown>");
            }
            int answer = -1;
            // Captures descriptor 2, standard error, where a refusal is reported in addition to
            // the return code.
            std::string err = tarn_test::captured(2, 
                [&] { EXPECT_EQ(credutl_client_is_privileged(&client, &answer), c.rc); });
            EXPECT_EQ(answer, c.privileged) << c.label;
            if (c.rc != 0) {
                // The message names credutl_crack_client although the privilege check was called:
                // that check relies on cracking the client and hands its failure on.
                EXPECT_NE(err.find("Operation credutl_crack_client: Operation not permitted"),
                          std::string::npos)
                    << err;
            }
            credutl_free_client(&client);
        }

        // The record of this process itself.
        credutl_auth_kelmane_t a;
        credutl_client_t client;
        ASSERT_EQ(credutl_mk_client_kelmane(CREDUTL_AUTH_KELMANE_STRING, &a, &client), 0);
        // A record made for this process has no channel, but its kind sets it apart from a decoded
        // one whose channel was not set, which is refused above.
        EXPECT_EQ(client.peer.kind, CREDUTL_PEER_SELF);
        Cracked k = crack_any(&client);
        EXPECT_EQ(k.rc, 0);
        // Compares only the beginning, because the further groups depend on what the process runs
        // with.
        EXPECT_EQ(k.who.rfind("DOM/root DOM/root", 0), 0u) << k.who;
        EXPECT_EQ(k.domain, "DOM");
        char me[256];
        gethostname(me, sizeof me);
        EXPECT_EQ(k.host, me);
        int answer = -1;
        EXPECT_EQ(credutl_client_is_privileged(&client, &answer), 0);
        EXPECT_EQ(answer, 1);

        // Released twice: the second release finds nothing to do.
        credutl_free_client(&client);
        // The first release resets family, pointer and peer, and this is what leaves the second
        // one nothing to act on.
        EXPECT_EQ(client.family, CREDUTL_AUTH_FAMILY_NONE);
        EXPECT_EQ(client.auth, nullptr);
        EXPECT_EQ(client.peer.kind, CREDUTL_PEER_UNKNOWN);
        EXPECT_EQ(a.creds.user, nullptr);
        EXPECT_STREQ(a.domain, "");
        credutl_free_client(&client);
        // This client still has a valid family and pointer, so only the cleared authentication
        // record can show that its strings are gone.
        credutl_client_t again = {};
        again.family = CREDUTL_AUTH_FAMILY_KELMANE;
        again.auth = &a;  // a second record on the released authentication record
        credutl_free_client(&again);
        credutl_free_client(nullptr);

        ASSERT_EQ(credutl_mk_client_kelmane(CREDUTL_AUTH_KELMANE_NONE, &a, &client), 0);
        // Two names in who mean the string form was used, which spells nobody in lower case; the
        // SID form would give NOBODY alone.
        EXPECT_EQ(crack_any(&client).who, "nobody nobody");
        credutl_free_client(&client);
    });
}

TEST(CredClient, OtherFamiliesAndRpcRecords)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        const credutl_peer_t tcp = tcp_peer(AF_INET, 0);
        // Neither a null client nor family 7 is treated as an error: both succeed as NOBODY in SID
        // form, whereas a refused own record fails with EPERM.
        Cracked k = crack_any(nullptr);
        EXPECT_EQ(k.rc, 0);
        EXPECT_EQ(k.sid_valid, 1);
        EXPECT_EQ(k.who, "NOBODY");
        EXPECT_EQ(k.domain, "<unknown>");
        EXPECT_EQ(k.host, "<unknown>");
        credutl_client_t seven = {};
        seven.family = 7;
        k = crack_any(&seven);
        EXPECT_EQ(k.rc, 0);
        EXPECT_EQ(k.sid_valid, 1);
        EXPECT_EQ(k.who, "NOBODY");

        // A name without a slash is taken as the host. Parts that are missing read "<unknown>"
        // here, where the direct RPC call gives an empty string. The refused root claim keeps its
        // domain and host, while KS_AUTH_NONE loses them.
        struct Case {
            Claim claim;
            uint32_t flavour;
            std::string who, domain, host;
        } cases[] = {
            {{4711, 4712, {}, "dom/h1"}, KS_AUTH_UNIX, "UNIX:UID-4711", "dom", "h1"},
            {{4711, 4712, {}, "h1"}, KS_AUTH_UNIX, "UNIX:UID-4711", "<unknown>", "h1"},
            {{4711, 4712, {}, nullptr}, KS_AUTH_UNIX, "UNIX:UID-4711", "<unknown>", "<unknown>"},
            {{4711, 4712, {}, "dom/h1"}, KS_AUTH_NONE, "NOBODY", "<unknown>", "<unknown>"},
            {{0, 0, {}, "dom/h1"}, KS_AUTH_UNIX, "NOBODY", "dom", "h1"},
        };
        for (const Case &c : cases) {
            Request r(c.claim, tcp, c.flavour);
            // Not initialised here, so credutl_mk_client_rpc has to set whatever the later calls
            // read.
            credutl_client_t client;
            credutl_mk_client_rpc(&r.req, &client);
            k = crack_any(&client);
            EXPECT_EQ(k.rc, 0);
            EXPECT_EQ(k.sid_valid, 1);
            EXPECT_EQ(k.who, c.who) << c.domain << c.host;
            EXPECT_EQ(k.domain, c.domain);
            EXPECT_EQ(k.host, c.host);
            int answer = -1;
            EXPECT_EQ(credutl_client_is_privileged(&client, &answer), 0);
            // For RPC callers a nobody result still gets a real answer, 0, and not an error with
            // the answer left alone.
            EXPECT_EQ(answer, 0);
            credutl_free_client(&client);
            credutl_free_client(&client);
            // After two releases in a row the request pointer must be cleared.
            EXPECT_EQ(client.req, nullptr);
        }
    });
}

TEST(CredClient, MachineNames)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        char buf[300];
        std::string expect = "DOM/" + std::string(sysutl_myhostname());
        EXPECT_EQ(std::string(credutl_mk_authunix_machname(buf, sizeof buf)), expect);
        // With "DOM/" even a one-letter host needs 6 bytes including the terminator, so size 5
        // cannot hold the name. The replacement text is cut to 4 characters plus terminator,
        // "<cre", and the problem is reported on standard error.
        std::string err = tarn_test::captured(2, 
            [&] { credutl_mk_authunix_machname(buf, 5); });
        EXPECT_STREQ(buf, "<cre");
        EXPECT_NE(err.find("Combined domain name \"DOM\" and host name \"" +
                           std::string(sysutl_myhostname()) +
                           "\" exceed 5 bytes.  Using bogus string \"<credutl authunix "
                           "machname too long>\"."),
                  std::string::npos)
            << err;

        // The split is at the first slash, so a/b/c gives a and b/c. Without a slash the whole
        // name is the host, and a null name empties both. Each part is cut to its own buffer:
        // sizes 4 and 3 turn domain/host into dom and ho.
        struct Case {
            const char *name;
            size_t dsize, hsize;
            const char *domain, *host;
        } cases[] = {
            {"d/h", 256, 256, "d", "h"},     {"h", 256, 256, "", "h"},
            {"d/", 256, 256, "d", ""},       {"/h", 256, 256, "", "h"},
            {"a/b/c", 256, 256, "a", "b/c"}, {nullptr, 256, 256, "", ""},
            {"domain/host", 4, 3, "dom", "ho"},
        };
        for (const Case &c : cases) {
            char d[256] = "x", h[256] = "x";
            credutl_crack_authunix_machname(c.name, d, c.dsize, h, c.hsize);
            // The label replaces a null name, which must not be streamed as a C string.
            EXPECT_STREQ(d, c.domain) << (c.name ? c.name : "(null)");
            EXPECT_STREQ(h, c.host) << (c.name ? c.name : "(null)");
        }
        char untouched[4] = "xyz";
        // With size 0 not even a terminator may be written, so the same small buffer can stand in
        // for both outputs and must keep its text.
        credutl_crack_authunix_machname("d/h", untouched, 0, untouched, 0);
        EXPECT_STREQ(untouched, "xyz");
    });
}

}  // namespace
