// Look-ups through the real rpcbind of this host (Debian's, started for the tests when none
// runs): our test responder registered for UDP and TCP over IPv4 and IPv6 under a transient
// program number, then found through the portmapper, rpcbind versions 4 and 3 and the
// creators, listed, converted, withdrawn; the address cache over eight loopback hosts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ks/sysutl.h"
#include "rpc/ks_rpcb.h"
#include "rpcb_fake.h"
#include "rpcbind_daemon.h"

using namespace rpc_test;

namespace {

// The responder registered with the local rpcbind for version 1 of prog on every transport it
// has; withdrawn at the end.
struct Registration {
    uint32_t prog;
    std::vector<std::string> netids;
    // Stays true only while every registration succeeds, so a test can assert once on the whole
    // set.
    bool all_set = true;
    Registration(uint32_t p, const TestServer &s)
        : prog(p)
    {
        netids = {"udp", "tcp"};
        if (s.has_v6()) {
            netids.push_back("udp6");
            netids.push_back("tcp6");
        }
        for (const std::string &n : netids) {
            struct sockaddr_in sin = s.addr4();
            struct sockaddr_in6 sin6 = s.addr6();
            // The last character picks the family: "udp6" and "tcp6" take the IPv6 address, "udp"
            // and "tcp" the IPv4 one. The buffer points at this pass's locals, so it must be used
            // before the pass ends.
            ks_netbuf nb = n.back() == '6' ? netbuf_of(&sin6) : netbuf_of(&sin);
            // The call stands left of the && so that it is still made after an earlier transport
            // has failed.
            all_set = ks_rpcb_set(prog, 1, ks_getnetconfigent(n.c_str()), &nb) && all_set;
        }
    }
    // The null transport withdraws the version on all of them at once. This also runs when an
    // ASSERT leaves the test early, and after a test has withdrawn the service itself, which is
    // why the result is not looked at.
    ~Registration() { ks_rpcb_unset(prog, 1, nullptr); }
};

TEST_F(RealRpcbind, RegisteredServiceIsFoundThroughEveryProtocolVersion)
{
    // Declared before the registration, so it is destroyed after it: rpcbind stops naming the port
    // before the responder goes away.
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    const uint32_t prog = transient_prog();
    Registration reg(prog, server);
    ASSERT_TRUE(reg.all_set);

    // Portmapper (version 2).
    struct sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ks_pmap_getport(&local, prog, 1, IPPROTO_UDP), server.port());
    EXPECT_EQ(ks_pmap_getport(&local, prog, 1, IPPROTO_TCP), server.port());
    // The port comes back as the return value; the caller's address is left as it was, which lets
    // the same variable serve again below.
    EXPECT_EQ(local.sin_port, 0);
    EXPECT_EQ(ks_pmap_getport(&local, prog ^ 1, 1, IPPROTO_UDP), 0);  // not registered
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROG_NOT_REGISTERED);

    // rpcbind versions 4 and 3, asked directly.
    struct sockaddr_in at111 = local;
    // 111 is the well-known port of rpcbind. With the full address given, the handle is made
    // without a look-up of its own.
    at111.sin_port = htons(111);
    ks_netbuf nb111 = netbuf_of(&at111);
    for (uint32_t vers : {4u, 3u}) {
        for (const char *netid : {"udp", "tcp"}) {
            ks_client *cl = ks_clnt_tli_create(-1, ks_getnetconfigent(netid), &nb111,
                                               KS_RPCB_PROG, vers, 0, 0);
            ASSERT_NE(cl, nullptr);
            // The responder has one port number for UDP and TCP, so the same universal address is
            // expected whichever transport carries the question.
            ks_rpcb q = {prog, 1, const_cast<char *>("tcp"), const_cast<char *>(""),
                         const_cast<char *>("")};
            // Must be null going in: the decoder then allocates the string, and the test frees it.
            char *ua = nullptr;
            EXPECT_EQ(ks_clnt_call(cl, KS_RPCBPROC_GETADDR, reinterpret_cast<xdrproc_t>(xdr_ks_rpcb),
                                   &q, reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_text), &ua, kFive),
                      KS_RPC_SUCCESS);
            ASSERT_NE(ua, nullptr);
            EXPECT_EQ(std::string(ua), uaddr_of("127.0.0.1", server.port())) << vers << netid;
            free(ua);
            ks_clnt_destroy(cl);
        }
    }

    // The look-up every creator makes, on each transport.
    for (const std::string &netid : reg.netids) {
        const bool v6 = netid.back() == '6';
        const char *host = v6 ? "::1" : "127.0.0.1";
        // The IPv6 structure is large enough for either family, and family and port lie at the
        // same offsets in both, so the checks below can read them through the sin6 names for IPv4
        // too.
        struct sockaddr_in6 got{};
        // The room available, the length used so far and the storage. The look-up fills in the
        // length, which tells the two families apart below.
        ks_netbuf nb = {sizeof got, 0, &got};
        ASSERT_TRUE(ks_rpcb_getaddr(prog, 1, ks_getnetconfigent(netid.c_str()), &nb, host))
            << netid;
        EXPECT_EQ(nb.len, v6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in));
        EXPECT_EQ(got.sin6_family, v6 ? AF_INET6 : AF_INET);
        EXPECT_EQ(ntohs(got.sin6_port), server.port());
        ks_client *cl = ks_clnt_tp_create(host, prog, 1, ks_getnetconfigent(netid.c_str()));
        ASSERT_NE(cl, nullptr) << netid;
        EXPECT_STREQ(cl->netid, netid.c_str());
        EXPECT_TRUE(echo_works(cl)) << netid;
        ks_clnt_destroy(cl);
    }
    for (const char *nettype : {"udp", "tcp"}) {
        ks_client *cl = ks_clnt_create("127.0.0.1", prog, 1, nettype);
        ASSERT_NE(cl, nullptr) << nettype;
        EXPECT_TRUE(echo_works(cl));
        ks_clnt_destroy(cl);
        // The responder answers with the argument plus one, so 1 must come back as 2; an untouched
        // result would still be 0.
        uint32_t in = 1, out = 0;
        EXPECT_EQ(ks_rpc_call("127.0.0.1", prog, 1, 1, xu32, &in, xu32, &out, nettype),
                  KS_RPC_SUCCESS);
        EXPECT_EQ(out, 2u);
    }
    // A copy whose port is still 0, which makes the creator ask rpcbind and write the port it
    // found back into the address.
    struct sockaddr_in sin = local;
    int fd = -1;
    ks_client *cl = ks_clnttcp_create(&sin, prog, 1, &fd, 0, 0);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(ntohs(sin.sin_port), server.port());
    EXPECT_TRUE(echo_works(cl));
    ks_clnt_destroy(cl);

    // The list of registrations holds ours.
    ks_rpcblist *list = ks_rpcb_getmaps(ks_getnetconfigent("tcp"), "127.0.0.1");
    ASSERT_NE(list, nullptr);
    // Holds copies of the names, so it can still be used after the list is freed.
    std::vector<std::string> ours;
    for (ks_rpcblist *p = list; p != nullptr; p = p->rpcb_next)
        if (p->rpcb_map.r_prog == prog)
            ours.push_back(p->rpcb_map.r_netid);
    // The decoder built the list, so it also frees it, walking from the address of the head
    // pointer.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &list);
    // One entry for each transport: two without IPv6, four with it.
    EXPECT_EQ(ours.size(), reg.netids.size());

    // Withdrawn: no longer found.
    ASSERT_TRUE(ks_rpcb_unset(prog, 1, nullptr));
    struct sockaddr_in gone{};
    ks_netbuf nb = {sizeof gone, 0, &gone};
    EXPECT_FALSE(ks_rpcb_getaddr(prog, 1, ks_getnetconfigent("udp"), &nb, "127.0.0.1"));
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROG_NOT_REGISTERED);
}

TEST_F(RealRpcbind, TheAddressCacheKeepsTheSixHostsAddedLast)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    const uint32_t prog = transient_prog();
    Registration reg(prog, server);
    ASSERT_TRUE(reg.all_set);
    for (int i = 1; i <= 8; i++) {
        std::string host = "127.0.0." + std::to_string(i);
        struct sockaddr_in got{};
        ks_netbuf nb = {sizeof got, 0, &got};
        ASSERT_TRUE(ks_rpcb_getaddr(prog, 1, ks_getnetconfigent("udp"), &nb, host.c_str()))
            << host;
        EXPECT_EQ(ntohs(got.sin_port), server.port());
    }
    // Newest first: hosts 8 down to 3. Hosts 1 and 2 were pushed out by 7 and 8. Eight additions
    // also push out whatever earlier tests left in the six places, so the whole cache can be
    // compared.
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 8; i >= 3; i--)
        want.push_back({"127.0.0." + std::to_string(i), "udp"});
    EXPECT_EQ(rpcb_cache_contents(), want);
}

TEST_F(RealRpcbind, ConversionsAndTime)
{
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    // The last two numbers are the high and low byte of the port: 8 * 256 + 1 = 2049.
    ks_netbuf *nb = ks_rpcb_uaddr2taddr(udp, "127.0.0.1.8.1");
    ASSERT_NE(nb, nullptr);
    // An ASSERT, because the copy below reads a full sockaddr_in from the buffer.
    ASSERT_EQ(nb->len, sizeof(struct sockaddr_in));
    struct sockaddr_in sin;
    memcpy(&sin, nb->buf, sizeof sin);
    EXPECT_EQ(sin.sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin.sin_port), 2049);
    EXPECT_EQ(ntohl(sin.sin_addr.s_addr), INADDR_LOOPBACK);
    char *ua = ks_rpcb_taddr2uaddr(udp, nb);
    ASSERT_NE(ua, nullptr);
    EXPECT_STREQ(ua, "127.0.0.1.8.1");
    free(ua);
    // The address and the structure around it are separate allocations; the inner one goes first,
    // while its pointer can still be read.
    free(nb->buf);
    free(nb);

    EnvVar netpath("NETPATH", "udp");
    time_t t = 0;
    EXPECT_TRUE(ks_rpcb_gettime("127.0.0.1", &t));
    // rpcbind runs on this host and reads the same clock, so the five seconds only have to cover
    // the delay of the call. The difference may have either sign.
    EXPECT_LE(llabs((long long)(t - time(nullptr))), 5);
}

}  // namespace
