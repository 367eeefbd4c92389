// Socket utilities on real sockets (127.0.0.1, ::1 and Unix sockets): socket information by
// entry and by descriptor, sockets for entries, sizes, anonymous binding, scope fix-up,
// universal addresses and descriptor-table sizes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rpc/ks_rpc_com.h"

namespace {

// Tests the socket helpers against the kernel's own answers, going from netconfig entries to
// descriptors and back, then through binding, scope fix-up, text addresses and table sizes. Fd
// owns a descriptor and closes it when its scope ends, also when an ASSERT leaves a test early; a
// negative value is left alone. It must not be copied, as both copies would close the same number.
// Tests that open IPv6 sockets ask ipv6_works first and skip that part where the system has none.
struct Fd {
    int fd;
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool ipv6_works()
{
    // Asks only whether the kernel hands out an IPv6 socket; no address is bound.
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

TEST(RpcSockinfo, EntriesAndTheirSocketsAgree)
{
    struct Row {
        const char *netid;
        // The address lengths 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
        int af, proto, type, alen;
    } rows[] = {{"udp", AF_INET, IPPROTO_UDP, SOCK_DGRAM, 16},
                {"tcp", AF_INET, IPPROTO_TCP, SOCK_STREAM, 16},
                {"udp6", AF_INET6, IPPROTO_UDP, SOCK_DGRAM, 28},
                {"tcp6", AF_INET6, IPPROTO_TCP, SOCK_STREAM, 28}};
    for (const Row &r : rows) {
        const ks_netconfig *e = ks_getnetconfigent(r.netid);
        ks_sockinfo si;
        ASSERT_TRUE(__ks_rpc_nconf2sockinfo(e, &si)) << r.netid;
        EXPECT_EQ(si.si_af, r.af) << r.netid;
        EXPECT_EQ(si.si_proto, r.proto) << r.netid;
        EXPECT_EQ(si.si_socktype, r.type) << r.netid;
        EXPECT_EQ(si.si_alen, r.alen) << r.netid;
        const char *netid = nullptr;
        ASSERT_TRUE(__ks_rpc_sockinfo2netid(&si, &netid));
        EXPECT_STREQ(netid, r.netid);
        // The conversions above need no socket, so the IPv6 entries are checked for them even on a
        // system without IPv6; only the part with a real descriptor is skipped.
        if (r.af == AF_INET6 && !ipv6_works())
            continue;
        Fd fd(__ks_rpc_nconf2fd(e));
        ASSERT_GE(fd.fd, 0) << r.netid;
        ks_sockinfo got;
        ASSERT_TRUE(__ks_rpc_fd2sockinfo(fd.fd, &got)) << r.netid;
        EXPECT_EQ(got.si_af, r.af);
        EXPECT_EQ(got.si_proto, r.proto);
        EXPECT_EQ(got.si_socktype, r.type);
        EXPECT_EQ(got.si_alen, r.alen);
        // Compares pointers, not contents: the lookup by descriptor must return the very entry the
        // lookup by name gave.
        EXPECT_EQ(__ks_rpcgettp(fd.fd), e) << r.netid;
    }
    EXPECT_FALSE(__ks_rpc_nconf2sockinfo(nullptr, nullptr));
}

TEST(RpcSockinfo, UnixSocketsHaveNoNetid)
{
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
        Fd a(sv[0]), b(sv[1]);
        ks_sockinfo si;
        ASSERT_TRUE(__ks_rpc_fd2sockinfo(a.fd, &si));
        EXPECT_EQ(si.si_af, AF_UNIX);
        EXPECT_EQ(si.si_proto, 0);
        EXPECT_EQ(si.si_socktype, type);
        // Since no netid exists for a Unix socket, the call fails, and the null result pointer is
        // passed on that expectation.
        EXPECT_FALSE(__ks_rpc_sockinfo2netid(&si, nullptr));
        EXPECT_EQ(__ks_rpcgettp(a.fd), nullptr);
        EXPECT_FALSE(__ks_rpc_sockisbound(a.fd));
    }
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    Fd r(pipefd[0]), w(pipefd[1]);
    ks_sockinfo si;
    EXPECT_FALSE(__ks_rpc_fd2sockinfo(r.fd, &si)) << "not a socket";
}

TEST(RpcSockinfo, SemanticsAndSocketTypes)
{
    // The way back is not always the way in: KS_NC_CONNECTION becomes SOCK_STREAM, and SOCK_STREAM
    // gives KS_NC_CONNECTION_ORDERLY. Values without a socket type give -1 and are not converted
    // back.
    struct Row {
        int semantics, socktype, back;
    } rows[] = {{KS_NC_CONNECTIONLESS, SOCK_DGRAM, KS_NC_CONNECTIONLESS},
                {KS_NC_CONNECTION, SOCK_STREAM, KS_NC_CONNECTION_ORDERLY},
                {KS_NC_CONNECTION_ORDERLY, SOCK_STREAM, KS_NC_CONNECTION_ORDERLY},
                {KS_NC_RAW, SOCK_RAW, KS_NC_RAW},
                {0, -1, -1},
                {5, -1, -1}};
    for (const Row &r : rows) {
        EXPECT_EQ(__ks_rpc_seman2socktype(r.semantics), r.socktype) << r.semantics;
        if (r.socktype != -1) {
            EXPECT_EQ(__ks_rpc_socktype2seman(r.socktype), r.back) << r.socktype;
        }
    }
    EXPECT_EQ(__ks_rpc_socktype2seman(SOCK_SEQPACKET), -1);
}

TEST(RpcSockinfo, TransportAndAddressSizes)
{
    // Size 0 asks for the protocol's default. Other sizes are kept up to a ceiling of 262144, so
    // 262145 is cut by one while 1 stays 1.
    struct Row {
        int protocol;
        u_int size, want;
    } rows[] = {{IPPROTO_TCP, 0, 8192},       {IPPROTO_UDP, 0, 8800},      {0, 0, 9000},
                {IPPROTO_TCP, 262144, 262144}, {IPPROTO_UDP, 262145, 262144}, {IPPROTO_TCP, 1, 1}};
    for (const Row &r : rows)
        EXPECT_EQ(__ks_rpc_get_t_size(AF_INET, r.protocol, r.size), r.want) << r.protocol << " " << r.size;
    EXPECT_EQ(__ks_rpc_get_a_size(AF_INET), 16u);
    EXPECT_EQ(__ks_rpc_get_a_size(AF_INET6), 28u);
    EXPECT_EQ(__ks_rpc_get_a_size(AF_UNIX), 1024u);
}

TEST(RpcBind, SocketsAreBoundToAnAnonymousPortOnly)
{
    for (int af : {AF_INET, AF_INET6}) {
        if (af == AF_INET6 && !ipv6_works())
            continue;
        Fd fd(socket(af, SOCK_STREAM, 0));
        ASSERT_GE(fd.fd, 0);
        // Checked before and after binding, so that the change of state is seen to come from the
        // bind call.
        EXPECT_FALSE(__ks_rpc_sockisbound(fd.fd));
        ASSERT_EQ(ks_bindresvport_sa(fd.fd, nullptr), 0) << af;
        EXPECT_TRUE(__ks_rpc_sockisbound(fd.fd));
        struct sockaddr_storage ss;
        socklen_t len = sizeof ss;
        ASSERT_EQ(getsockname(fd.fd, reinterpret_cast<struct sockaddr *>(&ss), &len), 0);
        uint16_t port = af == AF_INET ? ntohs(reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port)
                                      : ntohs(reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port);
        EXPECT_GE(port, 1024) << "never a reserved port";
    }
    // The port is left 0, so the kernel picks one, while the address given must survive the call.
    struct sockaddr_in loop = {};
    loop.sin_family = AF_INET;
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Fd fd(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(ks_bindresvport(fd.fd, &loop), 0);
    struct sockaddr_in got;
    socklen_t len = sizeof got;
    ASSERT_EQ(getsockname(fd.fd, reinterpret_cast<struct sockaddr *>(&got), &len), 0);
    EXPECT_EQ(got.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    // errno is cleared first, so the value checked below must come from this call. Without an
    // address the family is taken from the socket; the second call names the Unix family in the
    // address.
    errno = 0;
    EXPECT_EQ(ks_bindresvport_sa(a.fd, nullptr), -1);
    EXPECT_EQ(errno, 96);
    struct sockaddr unix_addr = {};
    unix_addr.sa_family = AF_UNIX;
    errno = 0;
    EXPECT_EQ(ks_bindresvport_sa(a.fd, &unix_addr), -1);
    EXPECT_EQ(errno, EPFNOSUPPORT);
}

TEST(RpcBind, ScopeIsCopiedBetweenLinkLocalOrSiteLocalAddressesOnly)
{
    // The scope moves from the second address to the first only if both are link-local (fe80) or
    // both site-local (fec0). A mixed pair, a global address or loopback leaves the first address
    // with its scope of 0.
    struct Case {
        const char *addr, *svc;
        uint32_t want_scope;
    } cases[] = {{"fe80::1", "fe80::2", 7}, {"fec0::1", "fec0::2", 7}, {"fe80::1", "fec0::2", 0},
                 {"2001:db8::1", "fe80::2", 0}, {"::1", "::1", 0}};
    for (const Case &c : cases) {
        struct sockaddr_in6 a = {}, s = {};
        a.sin6_family = s.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, c.addr, &a.sin6_addr), 1);
        ASSERT_EQ(inet_pton(AF_INET6, c.svc, &s.sin6_addr), 1);
        s.sin6_scope_id = 7;
        ks_netbuf na = {sizeof a, sizeof a, &a}, ns = {sizeof s, sizeof s, &s};
        EXPECT_TRUE(__ks_rpc_fixup_addr(&na, &ns));
        EXPECT_EQ(a.sin6_scope_id, c.want_scope) << c.addr << " from " << c.svc;
    }
    struct sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    ks_netbuf n4 = {sizeof v4, sizeof v4, &v4};
    EXPECT_TRUE(__ks_rpc_fixup_addr(&n4, &n4));
}

TEST(RpcUaddr, UniversalAddressesConvertBothWays)
{
    // The last two numbers of a universal address are the high and low byte of the port: 2049 = 8
    // * 256 + 1 gives ".8.1", and 65535 gives ".255.255".
    struct Case {
        const char *netid;
        const char *host;
        uint16_t port;
        const char *uaddr;
    } cases[] = {{"udp", "10.1.2.3", 2049, "10.1.2.3.8.1"},
                 {"tcp", "127.0.0.1", 111, "127.0.0.1.0.111"},
                 {"tcp6", "::1", 65535, "::1.255.255"},
                 {"udp6", "fe80::1:2", 0, "fe80::1:2.0.0"}};
    for (const Case &c : cases) {
        const ks_netconfig *e = ks_getnetconfigent(c.netid);
        ks_netbuf *nb = ks_uaddr2taddr(e, c.uaddr);
        ASSERT_NE(nb, nullptr) << c.uaddr;
        bool v4 = strchr(c.netid, '6') == nullptr;
        EXPECT_EQ(nb->len, v4 ? 16u : 28u);
        EXPECT_EQ(nb->maxlen, nb->len);
        if (v4) {
            auto *sin = static_cast<struct sockaddr_in *>(nb->buf);
            char host[INET_ADDRSTRLEN];
            EXPECT_EQ(sin->sin_family, AF_INET);
            EXPECT_STREQ(inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host), c.host);
            EXPECT_EQ(ntohs(sin->sin_port), c.port);
        } else {
            auto *sin6 = static_cast<struct sockaddr_in6 *>(nb->buf);
            char host[INET6_ADDRSTRLEN];
            EXPECT_EQ(sin6->sin6_family, AF_INET6);
            EXPECT_STREQ(inet_ntop(AF_INET6, &sin6->sin6_addr, host, sizeof host), c.host);
            EXPECT_EQ(ntohs(sin6->sin6_port), c.port);
        }
        char *text = ks_taddr2uaddr(e, nb);
        EXPECT_STREQ(text, c.uaddr);
        // The caller owns three separate blocks: the text, the address buffer and the netbuf. The
        // buffer must go before the netbuf that points to it.
        free(text);
        free(nb->buf);
        free(nb);
    }
}

TEST(RpcUaddr, TextsThatAreNoUniversalAddressGiveNothing)
{
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    // The texts lack one or both port numbers, are paths or host names, or have a part that is not
    // a number, is empty or is followed by a space. "::1.0.111" is well formed but does not belong
    // to an IPv4 entry.
    for (const char *bad : {"10.1.2.3", "10.1.2.3.8", "/var/run/rpcbind.sock", "nohost.8.1",
                            "10.1.2.3.x.1", "10.1.2.3.8.", "", "::1.0.111", "10.1.2.3.8.1 "})
        EXPECT_EQ(ks_uaddr2taddr(udp, bad), nullptr) << "'" << bad << "'";
    EXPECT_EQ(ks_uaddr2taddr(udp, nullptr), nullptr);
    EXPECT_EQ(ks_uaddr2taddr(nullptr, "10.1.2.3.8.1"), nullptr);

    // 256 * 256 + 1 is 65537, which leaves 1 in the low 16 bits; the text is accepted in spite of
    // it.
    ks_netbuf *nb = ks_uaddr2taddr(udp, "10.1.2.3.256.1");
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(ntohs(static_cast<struct sockaddr_in *>(nb->buf)->sin_port), 1) << "kept to 16 bits";
    EXPECT_EQ(ks_taddr2uaddr(ks_getnetconfigent("udp6"), nb), nullptr) << "an IPv4 address";
    // Eight bytes are fewer than the 16 an IPv4 address structure needs, so the length is refused
    // although the buffer itself is intact.
    nb->len = 8;
    EXPECT_EQ(ks_taddr2uaddr(udp, nb), nullptr) << "too short for its family";
    free(nb->buf);
    free(nb);
}

TEST(RpcDtable, SizesComeFromTheSystemLimits)
{
    EXPECT_EQ(ks_rpc_dtablesize(), (int)sysconf(_SC_OPEN_MAX));
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // An unlimited hard limit has no usable number, so the expected size falls back to the other
    // function's. The size is asked for twice to see that a repeated call agrees.
    int want = rl.rlim_max == RLIM_INFINITY ? ks_rpc_dtablesize() : (int)rl.rlim_max;
    EXPECT_EQ(__ks_rpc_dtbsize(), want);
    EXPECT_EQ(__ks_rpc_dtbsize(), want);
}

}  // namespace
