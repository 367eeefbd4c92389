// The transport table, the NETPATH iteration with its list splitting, selection by network
// type, the IPv4 netids of the compatibility creators and the per-thread creation error.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "rpc/ks_netconfig.h"
#include "rpc/ks_rpc_com.h"

namespace {

using Netids = std::vector<std::string>;

// Sets NETPATH (null: unsets it) for the life of the object.
class NetpathEnv {
public:
    // A null value and an empty string are different cases: null removes the variable, while ""
    // leaves it set but empty. The last argument of setenv makes it replace a value inherited from
    // the environment.
    explicit NetpathEnv(const char *value)
    {
        if (value != nullptr)
            setenv("NETPATH", value, 1);
        else
            unsetenv("NETPATH");
    }
    // Unsets the variable rather than putting an earlier value back, so a NETPATH the process
    // started with is gone after the first use.
    ~NetpathEnv() { unsetenv("NETPATH"); }
};

// Returns the netids in the order the handle yields them. A refused network type gives the marker
// "<no selection>", which keeps it apart from an accepted type that matches nothing and gives an
// empty list.
Netids selected(const char *nettype)
{
    Netids ids;
    ks_rpc_conf_handle *h = __ks_rpc_setconf(nettype);
    if (h == nullptr)
        return {"<no selection>"};
    const ks_netconfig *e;
    while ((e = __ks_rpc_getconf(h)) != nullptr)
        ids.push_back(e->nc_netid);
    EXPECT_EQ(__ks_rpc_getconf(h), nullptr) << "the end stays the end";
    __ks_rpc_endconf(h);
    return ids;
}

TEST(RpcNetconfig, TheTableHoldsFourInvisibleTransports)
{
    // The row order is part of the test: the iterator advances once per row, so the table must
    // yield udp6, tcp6, udp, tcp.
    struct Row {
        const char *netid;
        uint64_t semantics;
        const char *family, *proto;
    } rows[] = {{"udp6", KS_NC_CONNECTIONLESS, "inet6", "udp"},
                {"tcp6", KS_NC_CONNECTION_ORDERLY, "inet6", "tcp"},
                {"udp", KS_NC_CONNECTIONLESS, "inet", "udp"},
                {"tcp", KS_NC_CONNECTION_ORDERLY, "inet", "tcp"}};
    void *it = ks_setnetconfig();
    ASSERT_NE(it, nullptr);
    for (const Row &r : rows) {
        const ks_netconfig *e = ks_getnetconfig(it);
        ASSERT_NE(e, nullptr) << r.netid;
        EXPECT_STREQ(e->nc_netid, r.netid);
        EXPECT_EQ(e->nc_semantics, r.semantics) << r.netid;
        EXPECT_EQ(e->nc_flag, 0u) << r.netid;
        EXPECT_STREQ(e->nc_protofmly, r.family);
        EXPECT_STREQ(e->nc_proto, r.proto);
        EXPECT_STREQ(e->nc_device, "-");
        EXPECT_EQ(e->nc_nlookups, 0u);
        // Both sides are pointers, so this compares addresses, not contents.
        EXPECT_EQ(ks_getnetconfigent(r.netid), e) << "the same static entry";
    }
    EXPECT_EQ(ks_getnetconfig(it), nullptr);
    EXPECT_EQ(ks_getnetconfig(it), nullptr);
    EXPECT_EQ(ks_endnetconfig(it), 0);
    EXPECT_EQ(ks_getnetconfig(nullptr), nullptr);
    // Lookup by netid is exact: case, a trailing space and a longer name with a known prefix all
    // miss.
    for (const char *other : {"TCP", "tcp ", "", "rawip", "udp66"})
        EXPECT_EQ(ks_getnetconfigent(other), nullptr) << "'" << other << "'";
    EXPECT_EQ(ks_getnetconfigent(nullptr), nullptr);
}

TEST(RpcNetconfig, NetworkTypesSelectFromTheTableOrFromNetpath)
{
    const char *unset = nullptr;
    // The x's, ":tcp" and the next colon make 4090 + 4 + 1 = 4095 characters, so the cut falls
    // just before "udp". The run of x's names no transport and is skipped, leaving only tcp.
    std::string too_long = std::string(4090, 'x') + ":tcp:udp";  // cut after 4095 characters
    struct Case {
        const char *nettype;
        const char *netpath;
        // Order matters here. The netpath and _n types follow NETPATH, so "tcp:udp6" gives tcp
        // first; "tcp" and "udp" ignore NETPATH and follow the table, IPv6 first. The _v and
        // visible types come out empty, as the entries have no flag set.
        Netids want;
    } cases[] = {
        {"netpath", unset, {}},
        {"NETPATH", "tcp:udp6", {"tcp", "udp6"}},
        {nullptr, "tcp:nope:udp", {"tcp", "udp"}},
        {"", "", {}},
        {"netpath", "tcp::udp", {"tcp", "udp"}},
        {"netpath", "tcp:", {"tcp"}},
        {"netpath", too_long.c_str(), {"tcp"}},
        {"circuit_n", "udp:tcp6:tcp", {"tcp6", "tcp"}},
        {"datagram_n", "udp:tcp6:udp6", {"udp", "udp6"}},
        {"circuit_n", unset, {}},
        {"circuit_v", "tcp:udp", {}},
        {"datagram_v", unset, {}},
        {"visible", "tcp", {}},
        {"tcp", unset, {"tcp6", "tcp"}},
        {"Udp", "tcp", {"udp6", "udp"}},
        {"bogus", unset, {"<no selection>"}},
        {"tcp6", unset, {"<no selection>"}},
    };
    for (const Case &c : cases) {
        // Must be constructed before the selection is made; it is destroyed at the end of each
        // pass, so no case sees the NETPATH of the one before.
        NetpathEnv env(c.netpath);
        EXPECT_EQ(selected(c.nettype), c.want)
            << (c.nettype ? c.nettype : "(null)") << " with NETPATH "
            << (c.netpath ? std::string(c.netpath).substr(0, 40) : "unset");
    }
    EXPECT_EQ(__ks_rpc_getconf(nullptr), nullptr);
    __ks_rpc_endconf(nullptr);
}

TEST(RpcNetconfig, NetpathHandlesAreChecked)
{
    NetpathEnv env("udp");
    errno = 0;
    EXPECT_EQ(ks_getnetpath(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(ks_endnetpath(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // A non-null pointer to readable memory that ks_setnetpath did not return, so the refusal has
    // to come from the contents. errno is cleared before each call so that an EINVAL left by the
    // previous one cannot satisfy the check.
    uint32_t not_a_handle[8] = {0xBEEF};
    errno = 0;
    EXPECT_EQ(ks_getnetpath(not_a_handle), nullptr);
    EXPECT_EQ(errno, EINVAL);
    void *h = ks_setnetpath();
    ASSERT_NE(h, nullptr);
    const ks_netconfig *e = ks_getnetpath(h);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->nc_netid, "udp");
    EXPECT_EQ(ks_getnetpath(h), nullptr);
    EXPECT_EQ(ks_endnetpath(h), 0);
}

TEST(RpcNetconfig, TokensSplitAtUnescapedSeparators)
{
    struct Case {
        const char *text;
        const char *token;  // the text after the call
        const char *rest;   // null: no further separator
    } cases[] = {
        {"tcp:udp", "tcp", "udp"},
        {"tcp", "tcp", nullptr},
        {":udp", "", "udp"},
        {"a\\:b:c", "a:b", "c"},
        {"a\\:b", "a:b", nullptr},
        {"a\\:\\:b:c", "a::b", "c"},
        {"a\\\\:b", "a\\", "b"},
        {"\\:b", "", "b"},
        {"a\\b:c", "ab", "c"},
        {"a\\\\\\b:c", "a\\b", "c"},
        {"a\\b", "a\\b", nullptr},
    };
    for (const Case &c : cases) {
        // The call edits the text in place, so each case works on a writable copy of its literal.
        std::string buf = c.text;
        char *rest = _ks_get_next_token(buf.data(), ':');
        // Read through c_str() so the comparison stops at the terminator written by the call; the
        // string's own size still covers the whole text.
        EXPECT_STREQ(buf.c_str(), c.token) << c.text;
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.text;
        } else {
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
    }
}

TEST(RpcNetconfig, CompatibilityNetidsAreTheIpv4Entries)
{
    // Run four times: on the test's thread and on a new one, with ks_rpc_isthreaded as found and
    // then zero. The null tests come first because EXPECT_TRUE does not stop the function before
    // strcmp.
    auto check = [] {
        const ks_netconfig *udp = __ks_rpc_getconfip("udp");
        const ks_netconfig *tcp = __ks_rpc_getconfip("tcp");
        EXPECT_TRUE(udp != nullptr && strcmp(udp->nc_netid, "udp") == 0);
        EXPECT_TRUE(tcp != nullptr && strcmp(tcp->nc_netid, "tcp") == 0);
        for (const char *other : {"TCP", "udp6", "", "netpath"})
            EXPECT_EQ(__ks_rpc_getconfip(other), nullptr) << other;
        EXPECT_EQ(__ks_rpc_getconfip(nullptr), nullptr);
    };
    check();
    std::thread(check).join();
    // Changed only after the first thread has been joined, so no other thread of this test is
    // running; it is set to 1 at the end for the tests that follow.
    ks_rpc_isthreaded = 0;
    check();
    std::thread(check).join();
    ks_rpc_isthreaded = 1;
}

TEST(RpcCreateErr, EachThreadHasItsOwnRecord)
{
    ks_rpc_createerr *mine = ks_rpc_get_createerr();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(ks_rpc_get_createerr(), mine);
    // Filled before the thread starts, so a record shared between threads would show up as
    // non-zero values in seen.
    mine->cf_stat = KS_RPC_UNKNOWN_PROTO;
    mine->cf_error.ru.re_errno = 5;
    ks_rpc_createerr *other = nullptr;
    ks_rpc_createerr seen;
    std::thread([&] {
        other = ks_rpc_get_createerr();
        // Copied before the thread writes its own status, and by value, so the checks after the
        // join need only the address in other and never read through it.
        seen = *other;
        other->cf_stat = KS_RPC_SYSTEM_ERROR;
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(seen.cf_stat, KS_RPC_SUCCESS) << "zero when first used";
    EXPECT_EQ(seen.cf_error.ru.re_errno, 0);
    EXPECT_EQ(mine->cf_stat, KS_RPC_UNKNOWN_PROTO) << "another thread's failure leaves it alone";
}

}  // namespace
