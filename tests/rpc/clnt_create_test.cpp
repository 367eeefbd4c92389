// Client creation: the transport creators' refusals (each leaves its creation error), the
// sockets a creator opens and closes, creation by network type through a fake rpcbind, version
// negotiation, the one-shot call's handle cache, the compatibility creators with the
// portmapper and the metering hooks, and the foundation's TCP creator and its messages.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "rpc/ks_clnt.h"
#include "rpcb_fake.h"

using namespace rpc_test;

namespace {

// Creates clients in several ways, from a bare address or socket up to a host name with a network
// type, and checks both outcomes. A failure must return null and leave its reason in the record
// from ks_rpc_get_createerr; a success must carry a working echo call. Look-ups go to a
// FakeRpcbind, whose recorded calls show when the library asked for a port. Descriptor counts
// taken before and after show who closes a socket. NETPATH and the metering hooks reach beyond a
// single handle, so tests set them explicitly.
const uint32_t kProg = 0x3A7A0002;

// A port of 127.0.0.1 where nothing listens.
uint16_t closed_port()
{
    // Binding to port 0 lets the system choose a free port, and getsockname tells which. After the
    // close nobody listens there, so a connection is refused. The port is not reserved, so use it
    // soon.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

// Each row breaks one thing and keeps the rest valid, so that the status can be traced to that one
// cause.
TEST(RpcCreate, EveryRefusalSetsItsCreationError)
{
    struct sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(closed_port());
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One byte more than the 128 allowed. It starts with a proper address, so only the length is
    // wrong.
    unsigned char big[129] = {};
    memcpy(big, &v4, sizeof v4);
    ks_netbuf addr = netbuf_of(&v4);
    ks_netbuf too_long = {129, 129, big};
    // The length is 16 although the buffer claims to hold 8 at most.
    ks_netbuf past_max = {8, 16, &v4};
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int unix_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);

    struct Row {
        const char *what;
        // The creation is wrapped in a function so that it runs in the loop below, after the error
        // record has been overwritten.
        std::function<ks_client *()> create;
        ks_clnt_stat status;
        // 0 means that the system error is not compared.
        int error;
    } rows[] = {
        {"datagram without address", [&] { return ks_clnt_dg_create(udp, nullptr, kProg, 1, 0, 0); },
         KS_RPC_UNKNOWN_ADDR, 0},
        {"datagram address of 129 bytes",
         [&] { return ks_clnt_dg_create(udp, &too_long, kProg, 1, 0, 0); }, KS_RPC_UNKNOWN_ADDR, 0},
        {"datagram over a pipe", [&] { return ks_clnt_dg_create(pipe_fds[0], &addr, kProg, 1, 0, 0); },
         KS_RPC_TRANSPORT_ERROR, 0},
        {"connection address past its maximum",
         [&] { return ks_clnt_vc_create(tcp, &past_max, kProg, 1, 0, 0); }, KS_RPC_UNKNOWN_ADDR, 0},
        {"connection to a closed port", [&] { return ks_clnt_vc_create(tcp, &addr, kProg, 1, 0, 0); },
         KS_RPC_SYSTEM_ERROR, ECONNREFUSED},
        {"no entry and no socket",
         [&] { return ks_clnt_tli_create(-1, nullptr, &addr, kProg, 1, 0, 0); },
         KS_RPC_UNKNOWN_PROTO, 0},
        {"IPv6 entry, IPv4 address",
         [&] { return ks_clnt_tli_create(-1, ks_getnetconfigent("udp6"), &addr, kProg, 1, 0, 0); },
         KS_RPC_UNKNOWN_HOST, 0},
        {"Unix socket, IPv4 address",
         [&] { return ks_clnt_tli_create(unix_fd, nullptr, &addr, kProg, 1, 0, 0); },
         KS_RPC_UNKNOWN_HOST, 0},
        {"descriptor that is no socket",
         [&] { return ks_clnt_tli_create(pipe_fds[0], nullptr, &addr, kProg, 1, 0, 0); },
         KS_RPC_SYSTEM_ERROR, ENOTSOCK},
        {"IPv6 address without port",
         [&] {
             // The port stays 0. For an IPv4 address that would start a portmapper look-up; for
             // IPv6 it is an error.
             struct sockaddr_in6 v6{};
             v6.sin6_family = AF_INET6;
             v6.sin6_addr = in6addr_loopback;
             int fd = -1;
             return ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&v6), kProg,
                                               1, &fd, 0, 0);
         },
         KS_RPC_SYSTEM_ERROR, EINVAL},
        {"Unix address",
         [&] {
             struct sockaddr_un un{};
             un.sun_family = AF_UNIX;
             int fd = -1;
             return ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&un), kProg,
                                               1, &fd, 0, 0);
         },
         KS_RPC_UNKNOWN_ADDR, 0},
    };
    for (const Row &r : rows) {
        // The pointer is fetched before the creation and read after it, so the record has to stay
        // in the same place for the thread.
        ks_rpc_createerr *ce = ks_rpc_get_createerr();
        ce->cf_stat = KS_RPC_FAILED;  // whatever came before must be replaced
        ce->cf_error.ru.re_errno = 12345;
        EXPECT_EQ(r.create(), nullptr) << r.what;
        EXPECT_EQ(ce->cf_stat, r.status) << r.what;
        if (r.error != 0) {
            EXPECT_EQ(ce->cf_error.ru.re_errno, r.error) << r.what;
        }
    }
    // The descriptors came from the test, and closing them is left to it even after a refused
    // creation.
    for (int fd : {udp, tcp, unix_fd, pipe_fds[0], pipe_fds[1]})
        close(fd);
}

// A socket opened by the creator is closed with the client. One passed in by the caller stays open
// and keeps its flags.
TEST(RpcCreate, SocketsOpenedByACreatorAreItsOwn)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    // Taken after the server has started, so that its own sockets are part of the count.
    const int before = open_fd_count();
    for (const char *netid : {"udp", "tcp"}) {
        ks_client *cl = client_for(server, netid, kProg, 1);
        ASSERT_NE(cl, nullptr);
        EXPECT_STREQ(cl->netid, netid);
        EXPECT_STREQ(cl->device, "-");
        int fd = -1;
        ASSERT_TRUE(ks_clnt_control(cl, KS_CLNT_GET_FD, &fd));
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(__ks_rpc_sockisbound(fd));
        EXPECT_TRUE(echo_works(cl));
        ks_clnt_destroy(cl);
    }
    // The server lives in this process, so its end of the TCP connection is counted too and may
    // close a little later than the client's.
    EXPECT_EQ(open_fd_count_settled(before), before);

    // A caller's socket stays the caller's.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin = server.addr4();
    ks_netbuf nb = netbuf_of(&sin);
    ks_client *cl = ks_clnt_tli_create(fd, nullptr, &nb, kProg, 1, 0, 0);
    ASSERT_NE(cl, nullptr);
    // Neither a transport entry nor a name was given, only a socket, so the name stays empty.
    EXPECT_STREQ(cl->netid, "");
    EXPECT_TRUE(echo_works(cl));
    ks_clnt_destroy(cl);
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);  // open, and not marked
    close(fd);
}

// The network type selects the candidate transports, and the host's address decides which of them
// can be used. The case of the type does not matter.
TEST(RpcCreate, ByNetworkTypeThroughRpcbind)
{
    TestServer server(echo);
    FakeRpcbind rpcbind;
    ASSERT_TRUE(server.ok() && rpcbind.ok());
    rpcbind.add_server(kProg, server);
    EnvVar netpath("NETPATH", nullptr);

    struct Row {
        const char *host, *nettype, *netid;
    } rows[] = {
        {"127.0.0.1", "udp", "udp"},
        {"127.0.0.1", "tcp", "tcp"},   // "tcp6" cannot reach an IPv4 host: the next one
        {"127.0.0.1", "TCP", "tcp"},
        {"::1", "tcp", "tcp6"},
        {"::1", "udp", "udp6"},
    };
    for (const Row &r : rows) {
        // Rows that expect an IPv6 transport are left out on hosts without IPv6.
        if (strchr(r.netid, '6') != nullptr && !server.has_v6())
            continue;
        ks_client *cl = ks_clnt_create(r.host, kProg, 1, r.nettype);
        ASSERT_NE(cl, nullptr) << r.host << " " << r.nettype;
        EXPECT_STREQ(cl->netid, r.netid);
        EXPECT_TRUE(echo_works(cl)) << r.netid;
        ks_clnt_destroy(cl);
    }

    // NETPATH names the transports of "netpath" (also a null or empty type).
    EXPECT_EQ(ks_clnt_create("127.0.0.1", kProg, 1, nullptr), nullptr);
    // NETPATH is unset here, so a null type finds no transport at all. The status is the same as
    // for an unknown type.
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_PROTO);
    EXPECT_EQ(ks_clnt_create("127.0.0.1", kProg, 1, "nonsense"), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_PROTO);
    {
        // The variable is set for this block only.
        EnvVar set("NETPATH", "tcp");
        ks_client *cl = ks_clnt_create("127.0.0.1", kProg, 1, "");
        ASSERT_NE(cl, nullptr);
        EXPECT_STREQ(cl->netid, "tcp");
        ks_clnt_destroy(cl);
    }
    // A program nobody registered.
    EXPECT_EQ(ks_clnt_create("127.0.0.1", kProg + 9, 1, "udp"), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROG_NOT_REGISTERED);
}

// The client should settle on the highest version that both sides know. Asking for 1 to 4 gives 3,
// and 3 to 5 gives 3 as well. 4 to 5 and 1 to 1 share nothing with the server and fail.
TEST(RpcCreate, VersionNegotiation)
{
    // The server offers versions 2 and 3.
    TestServer server([](const Call &c) {
        Reply r = echo(c);
        // A version outside 2 to 3 is answered with the range, from which the client can choose
        // another.
        if (c.vers < 2 || c.vers > 3) {
            r.kind = Reply::prog_mismatch;
            r.low = 2;
            r.high = 3;
        } else if (c.proc == 0) {
            // Procedure 0 carries no result, so it must be accepted with an empty body, whatever
            // echo made of it.
            r.results.clear();
            r.kind = Reply::accept;
        }
        return r;
    });
    FakeRpcbind rpcbind;
    ASSERT_TRUE(server.ok() && rpcbind.ok());
    rpcbind.add_server(kProg, server);
    struct Row {
        uint32_t low, high;
        bool made;
        uint32_t vers;
    } rows[] = {{1, 4, true, 3}, {2, 2, true, 2}, {3, 5, true, 3}, {4, 5, false, 0}, {1, 1, false, 0}};
    for (const char *nettype : {"udp", "tcp"}) {
        for (const Row &r : rows) {
            uint32_t vers = 0;
            ks_client *cl = ks_clnt_create_vers("127.0.0.1", kProg, &vers, r.low, r.high, nettype);
            EXPECT_EQ(cl != nullptr, r.made) << nettype << " " << r.low << ".." << r.high;
            if (cl == nullptr) {
                ks_rpc_createerr *ce = ks_rpc_get_createerr();
                EXPECT_EQ(ce->cf_stat, KS_RPC_PROG_VERS_MISMATCH);
                // A failed negotiation still tells the caller which versions the server has.
                EXPECT_EQ(ce->cf_error.ru.re_vers.low, 2u);
                EXPECT_EQ(ce->cf_error.ru.re_vers.high, 3u);
                continue;
            }
            EXPECT_EQ(vers, r.vers);
            uint32_t in = 1, out = 0;
            // The server checks the version on every call, so success shows that the handle really
            // uses the version it settled on.
            EXPECT_EQ(ks_clnt_call(cl, 1, xu32, &in, xu32, &out, kFive), KS_RPC_SUCCESS);
            ks_clnt_destroy(cl);
        }
    }
}

// The count of look-ups tells a reused handle from a new one. It goes 1, 1, 2 for two equal calls
// and another version, then 3 after a failed call and 5 after two with an overlong host name.
TEST(RpcCreate, OneShotCallsKeepTheirHandle)
{
    TestServer server(echo);
    FakeRpcbind rpcbind;
    ASSERT_TRUE(server.ok() && rpcbind.ok());
    rpcbind.add_server(kProg, server);
    // Every new handle looks the service up: GETPORT calls count the handles made.
    auto lookups = [&] {
        // Only GETPORT requests of the portmapper version are counted, so other calls to the fake
        // do not matter.
        size_t n = 0;
        for (const Call &c : rpcbind.server().calls())
            n += c.vers == KS_PMAP_VERS && c.proc == KS_PMAPPROC_GETPORT;
        return n;
    };
    auto call = [&](const char *host, uint32_t vers, uint32_t proc, const char *nettype) {
        uint32_t in = 1, out = 0;
        return ks_rpc_call(host, kProg, vers, proc, xu32, &in, xu32, &out, nettype);
    };
    EXPECT_EQ(call("127.0.0.1", 1, 1, "udp"), KS_RPC_SUCCESS);
    EXPECT_EQ(call("127.0.0.1", 1, 1, "udp"), KS_RPC_SUCCESS);
    EXPECT_EQ(lookups(), 1u);
    EXPECT_EQ(call("127.0.0.1", 2, 1, "udp"), KS_RPC_SUCCESS);  // another version
    EXPECT_EQ(lookups(), 2u);
    // The failing call itself runs on the cached handle and makes no look-up. That is why the
    // count below is 3 and not 4.
    EXPECT_EQ(call("127.0.0.1", 2, 2, "udp"), KS_RPC_PROC_UNAVAIL);  // fails ...
    EXPECT_EQ(call("127.0.0.1", 2, 1, "udp"), KS_RPC_SUCCESS);       // ... so a new handle
    EXPECT_EQ(lookups(), 3u);
    uint32_t in = 1, out = 0;
    // ks_callrpc takes no network type; the unchanged count shows that it shares the cached handle
    // made for "udp".
    EXPECT_EQ(ks_callrpc("127.0.0.1", kProg, 2, 1, xu32, &in, xu32, &out), KS_RPC_SUCCESS);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(lookups(), 3u);  // "udp" as before

    // A host name of 64 characters (127.0.0.1 with leading zeros) is not kept.
    std::string long_host = "127.0.0." + std::string(55, '0') + "1";
    ASSERT_EQ(long_host.size(), 64u);
    // The zeros do not change the address, so the calls succeed, but each needs its own look-up.
    EXPECT_EQ(call(long_host.c_str(), 1, 1, "udp"), KS_RPC_SUCCESS);
    EXPECT_EQ(call(long_host.c_str(), 1, 1, "udp"), KS_RPC_SUCCESS);
    EXPECT_EQ(lookups(), 5u);

    // Without NETPATH the default network type has no transport.
    EnvVar netpath("NETPATH", nullptr);
    EXPECT_EQ(call("127.0.0.1", 1, 1, nullptr), KS_RPC_UNKNOWN_PROTO);

    // Each thread has its own handle.
    std::thread other([&] { EXPECT_EQ(call("127.0.0.1", 1, 1, "tcp"), KS_RPC_SUCCESS); });
    // The thread uses call and the server by reference, so it has to end before they do.
    other.join();
}

// The hooks are lambdas without captures, so their counters cannot be locals of the test.
std::atomic<int> tcp_hooks{0}, udp_hooks{0};

// Follows both hook counters through a series of creations. A creation with port 0 also makes a
// UDP client for the portmapper, which counts as one more UDP hook.
TEST(RpcCreate, CompatibilityCreatorsAndMetering)
{
    TestServer server(echo);
    FakeRpcbind rpcbind;
    ASSERT_TRUE(server.ok() && rpcbind.ok());
    rpcbind.add_server(kProg, server);
    // The hooks stay in force until they are disabled at the end; enabling them first makes sure
    // that the portmapper's client is seen too.
    ks_client_metering_enable([](uint32_t, uint32_t, ks_client *) { tcp_hooks++; },
                              [](uint32_t, uint32_t, ks_client *cl) {
                                  EXPECT_NE(cl, nullptr);
                                  udp_hooks++;
                              });
    const int before = open_fd_count();

    // Port 0: the portmapper is asked over UDP for the TCP port, which the address gets.
    struct sockaddr_in sin = server.addr4();
    // The port found is written back into this structure, so it must be reset before it is used
    // for another case.
    sin.sin_port = 0;
    // -1 asks the creator to open a socket itself and to return its descriptor here.
    int fd = -1;
    ks_client *cl = ks_clnttcp_create(&sin, kProg, 1, &fd, 0, 0);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(ntohs(sin.sin_port), server.port());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(echo_works(cl));
    ks_clnt_destroy(cl);
    std::vector<Call> asked = rpcbind.server().calls();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].tcp);
    ks_pmap pm{};
    ASSERT_TRUE(decode(asked[0].args, xdr_ks_pmap, &pm));
    // The question went out over UDP, but it must ask for the TCP port.
    EXPECT_EQ(pm.pm_prot, (u_long)IPPROTO_TCP);
    EXPECT_EQ(pm.pm_prog, kProg);
    EXPECT_EQ(tcp_hooks, 1);
    EXPECT_EQ(udp_hooks, 1);  // the portmapper's own handle

    // A port given: no look-up.
    fd = -1;
    sin = server.addr4();
    struct timeval wait = {2, 0};
    cl = ks_clntudp_create(&sin, kProg, 1, wait, &fd);
    ASSERT_NE(cl, nullptr);
    struct timeval retry{};
    ASSERT_TRUE(ks_clnt_control(cl, KS_CLNT_GET_RETRY_TIMEOUT, &retry));
    // The wait argument becomes the retry interval of the new client.
    EXPECT_EQ(retry.tv_sec, 2);
    EXPECT_TRUE(echo_works(cl));
    ks_clnt_destroy(cl);
    // Still the one request from the first creation, as a given port needs no look-up.
    EXPECT_EQ(rpcbind.server().count(), 1u);
    EXPECT_EQ(udp_hooks, 2);

    // A failed creation calls no hook.
    sin.sin_port = htons(closed_port());
    fd = -1;
    EXPECT_EQ(ks_clnttcp_create(&sin, kProg, 1, &fd, 0, 0), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_SYSTEM_ERROR);
    EXPECT_EQ(tcp_hooks, 1);
    // Not registered: the portmapper's status.
    sin.sin_port = 0;
    // The address has no port again, so the portmapper is asked; its client is counted although no
    // client for the program comes of it.
    EXPECT_EQ(ks_clntudp_create(&sin, kProg + 9, 1, wait, &fd), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROG_NOT_REGISTERED);
    EXPECT_EQ(udp_hooks, 3);  // the portmapper's handle only

    // IPv6 addresses carry their port.
    if (server.has_v6()) {
        struct sockaddr_in6 sin6 = server.addr6();
        fd = -1;
        cl = ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&sin6), kProg, 1,
                                        &fd, 0, 0);
        ASSERT_NE(cl, nullptr);
        // These creators name the transport "tcp" or "udp" even for an IPv6 address, where
        // creation by network type says "tcp6" or "udp6".
        EXPECT_STREQ(cl->netid, "tcp");
        EXPECT_TRUE(echo_works(cl));
        ks_clnt_destroy(cl);
        fd = -1;
        cl = sysutl_clntudp_create(reinterpret_cast<struct sockaddr *>(&sin6), kProg, 1, wait,
                                   &fd);
        ASSERT_NE(cl, nullptr);
        EXPECT_STREQ(cl->netid, "udp");
        EXPECT_TRUE(echo_works(cl));
        ks_clnt_destroy(cl);
        EXPECT_EQ(tcp_hooks, 2);
        EXPECT_EQ(udp_hooks, 4);
    }
    // This covers the portmapper's clients and the failed creations as well: none may leave a
    // socket behind.
    EXPECT_EQ(open_fd_count_settled(before), before);

    ks_client_metering_disable();
    fd = -1;
    sin = server.addr4();
    cl = ks_clntudp_create(&sin, kProg, 1, wait, &fd);
    ASSERT_NE(cl, nullptr);
    ks_clnt_destroy(cl);
    // The last creation succeeded after the hooks were disabled, so the count stays at 4, or at 3
    // where the IPv6 part was skipped.
    EXPECT_EQ(udp_hooks, server.has_v6() ? 4 : 3);
}

// Unlike the other creators here, this one prints a message when it cannot connect. It must also
// close the socket it opened for the attempt.
TEST(RpcCreate, FoundationTcpCreatorOpensItsOwnConnection)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    struct sockaddr_in sin = server.addr4();
    sin.sin_port = htons(closed_port());
    int fd = -1;
    // sin and fd are captured by reference, so each use tries the address as it stands at that
    // moment.
    auto refused = [&] {
        testing::internal::CaptureStderr();
        ks_client *cl = sysutl_clnttcp_create_ext(reinterpret_cast<struct sockaddr *>(&sin),
                                                  kProg, 1, &fd, 0, 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cl, nullptr);
        EXPECT_NE(err.find("Connect failed."), std::string::npos) << err;
    };
    refused();  // the first message also starts the foundation's message machinery
    // Counting starts only after the first message, since descriptors opened by the message
    // machinery would otherwise look like a leak.
    const int before = open_fd_count();
    refused();
    EXPECT_EQ(open_fd_count(), before);

    sin = server.addr4();
    ks_client *cl = sysutl_clnttcp_create_ext(reinterpret_cast<struct sockaddr *>(&sin), kProg,
                                              1, &fd, 0, 0);
    ASSERT_NE(cl, nullptr);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(echo_works(cl));
    ks_clnt_destroy(cl);
    EXPECT_EQ(open_fd_count_settled(before), before);

    // An address family the creator cannot use gives null without a message; only the failed
    // connection is reported.
    struct sockaddr_un un{};
    un.sun_family = AF_UNIX;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysutl_clnttcp_create_ext(reinterpret_cast<struct sockaddr *>(&un), kProg, 1, &fd,
                                        0, 0),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RpcCreate, MyAddressIsTheLocalPortmapper)
{
    struct sockaddr_in sin;
    // Filling the structure with 0xFF shows that each field checked below, the padding included,
    // is written by the call and not left as it was.
    memset(&sin, 0xFF, sizeof sin);
    EXPECT_EQ(ks_get_myaddress(&sin), 0);
    EXPECT_EQ(sin.sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin.sin_port), 111);
    EXPECT_EQ(ntohl(sin.sin_addr.s_addr), INADDR_LOOPBACK);
    for (unsigned char b : sin.sin_zero) {
        EXPECT_EQ(b, 0);
    }
}

}  // namespace
