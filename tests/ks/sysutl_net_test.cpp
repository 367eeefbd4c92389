// Socket addresses, host look-ups (localhost, numeric forms, a name that does not resolve, the
// IP-version choice), this host's identity, and the Ethernet-address scan over interface lists
// (hosts with eth0, with eth1 only, with none, as in containers).
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../../lib/ks/sysutl_int.h"
#include "ks/sysutl.h"

namespace {

// The tests build socket addresses from text and check conversions, comparisons and look-ups
// against fixed strings and numbers. The builders take ports in host order and return a zeroed
// sockaddr_storage by value, which sa then passes on as a generic address pointer. Look-up tests
// set KVNE_IP_VERSION through a scoped object around each row. The interface scan reads a made-up
// list from memory and takes hardware addresses from a map, so it does not depend on the machine,
// while checks on the real host compare repeated calls or use gethostname.
struct sockaddr_storage v4(const char *text, uint16_t port)
{
    struct sockaddr_storage s;
    memset(&s, 0, sizeof s);
    struct sockaddr_in *a = (struct sockaddr_in *)&s;
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, text, &a->sin_addr);
    return s;
}

// Zeroing leaves the flow information and scope at 0; a test that needs other values sets them on
// the result.
struct sockaddr_storage v6(const char *text, uint16_t port)
{
    struct sockaddr_storage s;
    memset(&s, 0, sizeof s);
    struct sockaddr_in6 *a = (struct sockaddr_in6 *)&s;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a->sin6_addr);
    return s;
}

// The pointer refers to the argument itself. For a temporary, as in sa(v6("fe80::1", 22)), it is
// valid only until the end of the full expression, so it must not be stored.
const struct sockaddr *sa(const struct sockaddr_storage &s)
{
    return (const struct sockaddr *)&s;
}

TEST(SysutlSockaddr, TextForms)
{
    struct sockaddr_un local;
    memset(&local, 0, sizeof local);
    local.sun_family = AF_UNIX;
    struct sockaddr_storage unix_storage;
    memset(&unix_storage, 0, sizeof unix_storage);
    // Copied into a sockaddr_storage so that a family without host and port fits the same row type
    // as the others.
    memcpy(&unix_storage, &local, sizeof local);
    struct row {
        struct sockaddr_storage address;
        size_t size;
        const char *text;
    };
    const row rows[] = {
        {v4("10.0.0.1", 80), 64, "[10.0.0.1]:80"},
        {v6("::1", 8080), 64, "[::1]:8080"},
        {v6("::ffff:192.0.2.7", 1), 64, "[::ffff:192.0.2.7]:1"},
        {v4("10.0.0.1", 80), 6, "[10.0"},
        {unix_storage, 64, "<unresolvable address>"},
    };
    for (const row &r : rows) {
        char buffer[64];
        // The call returns the caller's buffer, which lets it be used directly inside another
        // expression.
        EXPECT_EQ(sysutl_sockaddr_to_str(sa(r.address), r.size, buffer), buffer);
        EXPECT_STREQ(buffer, r.text);
    }
    // A transport buffer is read only when it holds the whole address.
    struct sockaddr_storage a = v4("192.0.2.1", 111);
    ks_netbuf whole = {sizeof a, sizeof(struct sockaddr_in), &a};
    // The whole address is present in memory; only the stated length of 8 falls short of the 16
    // bytes of an IPv4 address.
    ks_netbuf cut = {sizeof a, 8, &a};
    char buffer[64];
    EXPECT_STREQ(sysutl_netbuf_to_str(&whole, sizeof buffer, buffer), "[192.0.2.1]:111");
    EXPECT_STREQ(sysutl_netbuf_to_str(&cut, sizeof buffer, buffer), "<unresolvable address>");

    char host[64];
    char service[16];
    EXPECT_EQ(sysutl_host_numeric(sa(v6("fe80::1", 22)), sizeof host, host, sizeof service,
                                  service),
              0);
    EXPECT_STREQ(host, "fe80::1");
    EXPECT_STREQ(service, "22");
    // An AF_UNIX address has no numeric host, so the call reports 1.
    EXPECT_EQ(sysutl_host_numeric(sa(unix_storage), sizeof host, host, sizeof service, service),
              1);
}

TEST(SysutlSockaddr, FieldsComparisonsAndMappedForms)
{
    // The four differ in one respect at a time: b has another port than a, c holds the IPv4
    // address of a in mapped IPv6 form, and d is an IPv6 address that is not mapped.
    struct sockaddr_storage a = v4("192.0.2.1", 7);
    struct sockaddr_storage b = v4("192.0.2.1", 8);
    struct sockaddr_storage c = v6("::ffff:192.0.2.1", 7);
    struct sockaddr_storage d = v6("::1", 7);
    // These are the sizes of sockaddr_in and sockaddr_in6, not of the larger storage around them.
    EXPECT_EQ(sysutl_sockaddr_size(sa(a)), 16);
    EXPECT_EQ(sysutl_sockaddr_size(sa(c)), 28);
    EXPECT_FALSE(sysutl_sockaddr_equal(sa(a), sa(b)));
    EXPECT_TRUE(sysutl_sockaddr_host_equal(sa(a), sa(b)));
    EXPECT_FALSE(sysutl_sockaddr_host_equal(sa(a), sa(c)));  // families differ
    EXPECT_TRUE(sysutl_is_addr_v4mapped(sa(c)));
    EXPECT_FALSE(sysutl_is_addr_v4mapped(sa(d)));
    EXPECT_FALSE(sysutl_is_addr_v4mapped(sa(a)));

    struct in_addr last;
    EXPECT_EQ(sysutl_get_v4mapped_addr(sa(c), &last), 0);
    // Both sides are in network byte order, so they compare without conversion.
    EXPECT_EQ(last.s_addr, ((struct sockaddr_in *)&a)->sin_addr.s_addr);
    EXPECT_EQ(sysutl_get_v4mapped_addr(sa(a), &last), 1);

    // Mapping keeps the target's port, flow information and scope.
    struct sockaddr_storage target = v6("2001:db8::5", 99);
    ((struct sockaddr_in6 *)&target)->sin6_scope_id = 3;
    ((struct sockaddr_in6 *)&target)->sin6_flowinfo = 5;
    EXPECT_EQ(sysutl_set_ipv4_as_ipv6mapped((struct sockaddr_in *)&a,
                                            (struct sockaddr_in6 *)&target),
              0);
    EXPECT_TRUE(sysutl_is_addr_v4mapped(sa(target)));
    uint16_t port = 0;
    EXPECT_EQ(sysutl_sockaddr_get_port(sa(target), &port), 0);
    // The port comes back as it is stored, in network byte order. The setter used further down
    // takes the same form, hence its htons.
    EXPECT_EQ(port, htons(99));
    EXPECT_EQ(((struct sockaddr_in6 *)&target)->sin6_scope_id, 3u);
    EXPECT_EQ(((struct sockaddr_in6 *)&target)->sin6_flowinfo, 5u);

    struct sockaddr_storage copy;
    // The filler makes sure that equality with c cannot come from memory that happened to be zero
    // already.
    memset(&copy, 0xA5, sizeof copy);
    EXPECT_EQ(sysutl_copy_sockaddr((struct sockaddr *)&copy, sa(c)), 0);
    EXPECT_TRUE(sysutl_sockaddr_equal(sa(copy), sa(c)));
    EXPECT_EQ(sysutl_sockaddr_set_port((struct sockaddr *)&copy, htons(1234)), 0);
    EXPECT_FALSE(sysutl_sockaddr_equal(sa(copy), sa(c)));
    EXPECT_TRUE(sysutl_sockaddr_host_equal(sa(copy), sa(c)));

    struct row {
        int family;
        int loopback;
        const char *text;
    };
    const row rows[] = {{AF_INET, 1, "[127.0.0.1]:0"}, {AF_INET6, 1, "[::1]:0"},
                        {AF_INET, 0, "[0.0.0.0]:0"}, {AF_INET6, 0, "[::]:0"}};
    for (const row &r : rows) {
        struct sockaddr_storage s;
        // The initialisers must write the port and address themselves: leftover 0xFF bytes would
        // print as port 65535 instead of 0.
        memset(&s, 0xFF, sizeof s);
        int rc = r.loopback ? sysutl_sockaddr_loopback_init(r.family, (struct sockaddr *)&s)
                            : sysutl_sockaddr_any_init(r.family, (struct sockaddr *)&s);
        EXPECT_EQ(rc, 0);
        char buffer[64];
        EXPECT_STREQ(sysutl_sockaddr_to_str(sa(s), sizeof buffer, buffer), r.text);
    }
    struct sockaddr_storage s;
    EXPECT_EQ(sysutl_sockaddr_loopback_init(AF_UNIX, (struct sockaddr *)&s), 1);

    const int families[][2] = {{AF_INET, 1}, {AF_INET6, 2}, {AF_UNIX, 0}};
    for (const auto &f : families) {
        EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(f[0]), f[1]);
        // A 0 means that the family has no counterpart, so AF_UNIX is not converted back.
        if (f[1] != 0) {
            EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(f[1]), f[0]);
        }
    }
    EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(3), 0);
}

// Sets KVNE_IP_VERSION (or removes it) for the life of the object.
struct ip_version {
    // A null value stands for an unset variable, which is a case of its own in the look-up rows.
    explicit ip_version(const char *value)
    {
        if (value != nullptr)
            setenv("KVNE_IP_VERSION", value, 1);
        else
            unsetenv("KVNE_IP_VERSION");
    }
    // The variable is removed whatever it held before, so no row's setting reaches the next one.
    ~ip_version() { unsetenv("KVNE_IP_VERSION"); }
};

TEST(SysutlHost, LookUps)
{
    struct row {
        const char *version;
        const char *host;
        bool numeric_call;
        bool found;
        int family;  // of the first entry when found, AF_UNSPEC: either
    };
    const row rows[] = {
        {nullptr, "localhost", false, true, AF_UNSPEC},
        {nullptr, "127.0.0.1", false, true, AF_INET},
        {nullptr, "127.0.0.1", true, true, AF_INET},
        {"4", "localhost", false, true, AF_INET},
        {"5", "127.0.0.1", false, true, AF_INET},  // not 4 or 6: ignored
        {"6", "127.0.0.1", true, false, 0},        // only IPv6 asked for
        {"4", "::1", true, false, 0},
        {nullptr, "localhost", true, false, 0},    // a name is not numeric text
        {nullptr, "no-such-host.invalid", false, false, 0},
    };
    for (const row &r : rows) {
        // Declared inside the loop so that the setting is in place before the look-up and gone
        // when the row ends, also on the continue path.
        ip_version version(r.version);
        struct addrinfo *list = nullptr;
        int rc = r.numeric_call ? sysutl_host_addr_numeric(r.host, &list)
                                : sysutl_host_addr(r.host, nullptr, SOCK_STREAM, &list);
        std::string what = std::string(r.host) + " version " + (r.version ? r.version : "-");
        if (!r.found) {
            // The getaddrinfo error codes are negative in glibc. Just the sign is checked, since
            // the exact code for an unresolved name can depend on the resolver.
            EXPECT_LT(rc, 0) << what;
            // A failed look-up leaves the list null, so there is nothing to free before going on.
            EXPECT_EQ(list, nullptr) << what;
            continue;
        }
        ASSERT_EQ(rc, 0) << what << ": " << gai_strerror(rc);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->ai_addr, nullptr);
        if (r.family != AF_UNSPEC) {
            EXPECT_EQ(list->ai_family, r.family) << what;
        }
        char text[64];
        std::string shown = sysutl_sockaddr_to_str(list->ai_addr, sizeof text, text);
        // No service is passed, so the port is 0. Either loopback form is accepted because
        // localhost may resolve to both families.
        EXPECT_TRUE(shown == "[127.0.0.1]:0" || shown == "[::1]:0") << what << ": " << shown;
        freeaddrinfo(list);
    }

    // A service given by name is found on the second, non-numeric try.
    struct addrinfo *list = nullptr;
    // The check runs only where the services database knows ssh; otherwise the name could not be
    // resolved to a port.
    if (getservbyname("ssh", "tcp") != nullptr) {
        ASSERT_EQ(sysutl_host_addr("127.0.0.1", "ssh", SOCK_STREAM, &list), 0);
        uint16_t port = 0;
        sysutl_sockaddr_get_port(list->ai_addr, &port);
        EXPECT_EQ(port, htons(22));
        freeaddrinfo(list);
    }
}

TEST(SysutlHost, CanonicalNameAndThisHost)
{
    char buffer[SYSUTL_CANONICAL_SIZE];
    EXPECT_EQ(sysutl_host_canonical("localhost", buffer), 0);
    EXPECT_NE(buffer[0], '\0');
    EXPECT_EQ(sysutl_host_canonical("no-such-host.invalid", buffer), 1);
    // After a failure the buffer holds a printable placeholder, not the name left by the
    // successful call before.
    EXPECT_STREQ(buffer, "<unresolvable canonical name>");
    // In this style the death test starts the test program afresh instead of only forking, which
    // matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sysutl_host_canonical(nullptr, buffer), "hostname != NULL");

    char name[1024];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    const char *mine = sysutl_myhostname();
    // An empty host name is replaced by a fixed text, so the expected value depends on what
    // gethostname gave.
    EXPECT_STREQ(mine, name[0] != '\0' ? name : "UnknownHost");
    // This compares pointers, not text: the second call must return the same string.
    EXPECT_EQ(sysutl_myhostname(), mine);  // kept
    EXPECT_EQ(sysutl_myhostid(), sysutl_myhostid());
}

TEST(SysutlHost, EthernetAddressIsFoundOrZero)
{
    uint8_t first[SYSUTL_IEEE_HOSTID_SIZE];
    uint8_t again[SYSUTL_IEEE_HOSTID_SIZE];
    int status = sysutl_my_ieee_hostid(first);
    // Whether the machine has a hardware address is unknown, so the test asks for the same status
    // and bytes twice rather than for fixed values.
    EXPECT_EQ(sysutl_my_ieee_hostid(again), status);
    EXPECT_EQ(memcmp(first, again, sizeof first), 0);
    bool zero = true;
    for (uint8_t b : first)
        zero = zero && b == 0;
    EXPECT_EQ(zero, status == 1);  // containers without a hardware address get zeros
}

// Hardware addresses of a made-up host: interface name -> address (absent: not Ethernet).
int fake_hwaddr(void *context, const char *interface, uint8_t address[6])
{
    auto *table = (std::map<std::string, std::string> *)context;
    auto found = table->find(interface);
    // An unknown interface, or an entry that is not six bytes long, returns 0 and leaves the
    // address untouched.
    if (found == table->end() || found->second.size() != 6)
        return 0;
    bool nonzero = false;
    for (int i = 0; i < 6; i++) {
        address[i] = (uint8_t)found->second[i];
        nonzero = nonzero || address[i] != 0;
    }
    // An all-zero address counts as none, although its bytes have been copied. In the row with a
    // zero eth0 the scan therefore has to go on to ens6.
    return nonzero;
}

TEST(SysutlHost, EthernetScanPrefersEth0)
{
    // The headings follow the layout of /proc/net/dev, and neither line may be taken for an
    // interface.
    const std::string header =
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame|bytes    packets\n";
    // The length is given because the bytes include zeros; without it the string would end after
    // the first byte.
    const std::string a("\x02\x00\x00\x00\x00\x0a", 6);
    const std::string b("\x02\x00\x00\x00\x00\x0b", 6);
    const std::string zero(6, '\0');
    struct row {
        const char *what;
        std::string lines;
        std::map<std::string, std::string> addresses;
        bool found;
        std::string expected;
    };
    // A later eth0 wins over an earlier eth1, while among other names the first one counts. In the
    // loopback row lo does have a usable address, so finding nothing shows that the name itself is
    // passed over. "eth1:123" checks that the name ends at the colon even when no blank follows.
    const row rows[] = {
        {"eth1 only", "  eth1: 1 2 3\n", {{"eth1", b}}, true, b},
        {"eth0 after eth1", "  eth1: 1 2\n  eth0: 1 2\n", {{"eth0", a}, {"eth1", b}}, true, a},
        {"first of others", "  ens4: 1\n  ens5: 2\n", {{"ens4", a}, {"ens5", b}}, true, a},
        {"old form without blank", "eth1:123 4 5\n", {{"eth1", b}}, true, b},
        {"loopback only", "    lo: 1 2\n", {{"lo", a}}, false, ""},
        {"zero and non-Ethernet skipped", "  eth0: 1\n  tun0: 1\n  ens6: 1\n",
         {{"eth0", zero}, {"ens6", b}}, true, b},
        {"none", "", {}, false, ""},
    };
    for (const row &r : rows) {
        // The stream reads straight from this string, so it must stay alive and unchanged until
        // fclose.
        std::string text = header + r.lines;
        FILE *list = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(list, nullptr);
        uint8_t address[6] = {0};
        // The context is passed as a plain void pointer, so the const row needs a modifiable copy.
        auto table = r.addresses;
        int found = sysutl_ieee_scan(list, fake_hwaddr, &table, address);
        fclose(list);
        EXPECT_EQ(found != 0, r.found) << r.what;
        // The address is compared only after a hit; a miss gives it no defined meaning, and the
        // rows leave the expected text empty.
        if (r.found) {
            EXPECT_EQ(std::string((char *)address, 6), r.expected) << r.what;
        }
    }
}

}  // namespace
