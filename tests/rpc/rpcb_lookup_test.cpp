// Address look-ups against a fake rpcbind of our own: the portmapper first for IPv4, the
// fallbacks to the address list and to GETADDR version 4 then 3, the statuses of empty and
// unusable answers, the caller's buffer, the address cache (its size, its order and stale
// entries), hostile replies refused, registration with the caller's login name, remote calls
// with correct argument lengths over both transports, the time and the conversions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ks/sysutl_user.h"
#include "rpc/ks_rpcb.h"
#include "rpcb_fake.h"

using namespace rpc_test;

namespace {

// Each test stands up a FakeRpcbind, runs the client look-up functions in the same process, and
// judges them by the address returned, the creation error left behind and the calls the responder
// logged. Building the fake points the runtime at its port, so it has to exist before the first
// look-up. Table entries, accepted versions and an optional override decide each answer. The
// answers are made on the responder's thread, which reads the override and version settings
// without a lock, so a test changes those between look-ups and not during one.
const uint32_t kProg = 0x3A7A0003;

using Seen = std::vector<std::pair<uint32_t, uint32_t>>;

// Bytes 2 and 3 hold the port in network order in both sockaddr_in and sockaddr_in6, so one reader
// serves both families: 2049 is stored as 8, 1 and comes back as 8 * 256 + 1. The buffer must hold
// at least four bytes, which is not checked.
uint16_t port_of(const ks_netbuf *nb)
{
    const unsigned char *b = static_cast<const unsigned char *>(nb->buf);
    return (uint16_t)(b[2] << 8 | b[3]);
}

// The address buffer and the ks_netbuf are separate heap blocks, and the buffer goes first because
// its pointer is read from the struct. Null is accepted, as free ignores it.
void free_netbuf(ks_netbuf *nb)
{
    if (nb != nullptr)
        free(nb->buf);
    free(nb);
}

// An rpcbind entry list of n items for the address list reply.
Bytes entry_list(const std::vector<ks_rpcb_entry> &items)
{
    // Sized in full before linking: the nodes point at each other, and a vector that grew later
    // would move them and leave those pointers dangling.
    std::vector<ks_rpcb_entry_list> nodes(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        nodes[i].rpcb_entry_map = items[i];
        nodes[i].rpcb_entry_next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
    }
    // No items gives a null head, which encodes as an empty list.
    ks_rpcb_entry_list *head = nodes.empty() ? nullptr : &nodes[0];
    return encode(xdr_ks_rpcb_entry_list_ptr, &head);
}

ks_rpcb_entry entry(const char *maddr, const char *netid, uint32_t sem, const char *family,
                    const char *proto)
{
    // The casts only satisfy the struct's char pointers; encoding reads the texts. Nothing is
    // copied here, so the strings must outlive the entry.
    return {const_cast<char *>(maddr), const_cast<char *>(netid), sem,
            const_cast<char *>(family), const_cast<char *>(proto)};
}

TEST(RpcbLookup, Ipv4AsksThePortmapperFirstOverUdp)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    // The two transports get different ports, so the port returned shows which one was looked up.
    rpcbind.add(kProg, 1, "tcp", uaddr_of("127.0.0.1", 2049));
    rpcbind.add(kProg, 1, "udp", uaddr_of("127.0.0.1", 2050));
    for (const char *netid : {"tcp", "udp"}) {
        // Cleared in each round, so that the count of one below covers this look-up alone.
        rpcbind.server().clear_calls();
        ks_client *cl = nullptr;
        ks_netbuf *nb = __ks_rpcb_findaddr(kProg, 1, ks_getnetconfigent(netid), "127.0.0.1", &cl);
        ASSERT_NE(nb, nullptr) << netid;
        EXPECT_EQ(nb->len, sizeof(struct sockaddr_in));
        EXPECT_EQ(port_of(nb), netid[0] == 't' ? 2049 : 2050);
        std::vector<Call> calls = rpcbind.server().calls();
        ASSERT_EQ(calls.size(), 1u);
        // This holds for the tcp round too: the query travels by datagram, and the transport
        // wanted is carried only in pm_prot.
        EXPECT_FALSE(calls[0].tcp);
        EXPECT_EQ(calls[0].vers, 2u);
        ks_pmap pm{};
        ASSERT_TRUE(decode(calls[0].args, xdr_ks_pmap, &pm));
        EXPECT_EQ(pm.pm_prot, netid[0] == 't' ? (u_long)IPPROTO_TCP : (u_long)IPPROTO_UDP);
        // Only the datagram transport hands its rpcbind handle over for reuse.
        EXPECT_EQ(cl != nullptr, netid[0] == 'u') << netid;
        if (cl != nullptr)
            ks_clnt_destroy(cl);
        free_netbuf(nb);
    }
    // The port 0 answer: not registered.
    EXPECT_EQ(__ks_rpcb_findaddr(kProg, 2, ks_getnetconfigent("udp"), "127.0.0.1", nullptr),
              nullptr);
    // Version 2 of the program was never added, so the fake's table search finds nothing and it
    // answers port 0.
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROG_NOT_REGISTERED);
    // Without a transport entry the look-up fails with a status of its own, distinct from an
    // unregistered program.
    EXPECT_EQ(__ks_rpcb_findaddr(kProg, 1, nullptr, "127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_PROTO);
}

TEST(RpcbLookup, WithoutAPortmapperRpcbindIsAsked)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    rpcbind.portmapper = false;
    // With the portmapper off too, only the third attempt can succeed.
    rpcbind.low = rpcbind.high = 3;  // version 4 answers with a mismatch
    rpcbind.add(kProg, 1, "udp", uaddr_of("127.0.0.1", 700));
    ks_netbuf *nb = __ks_rpcb_findaddr(kProg, 1, ks_getnetconfigent("udp"), "127.0.0.1", nullptr);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(port_of(nb), 700);
    free_netbuf(nb);
    // The pairs are version and procedure. GETPORT in version 2 and GETADDR in versions 3 and 4
    // are all procedure 3, so this reads as portmapper, version 4 refused, version 3 answered.
    EXPECT_EQ(rpcbind.seen(), (Seen{{2, 3}, {4, 3}, {3, 3}}));

    // A circuit transport: the version-4 address list over UDP, taking the item that fits.
    rpcbind.server().clear_calls();
    // Version 4 is accepted again, since the address list is asked for in that version.
    rpcbind.low = 3;
    rpcbind.high = 4;
    std::string good = uaddr_of("127.0.0.1", 800);
    rpcbind.override_answer = [&](const Call &c) -> std::optional<Reply> {
        // Returning nullopt hands the call back to the fake's own logic, so the version 2 query is
        // still refused as an unavailable program.
        if (c.vers != 4 || c.proc != KS_RPCBPROC_GETADDRLIST)
            return std::nullopt;
        Reply r;
        // The first item fails for its empty address and the second for its transport, although
        // its port would be 3 * 256 + 4 = 772. The table has no tcp entry yet, so port 800 can
        // only have come from the third item.
        r.results = entry_list({entry("", "tcp", 3, "inet", "tcp"),  // empty address
                                entry("127.0.0.1.3.4", "udp", 1, "inet", "udp"),
                                entry(good.c_str(), "tcp", 3, "inet", "tcp")});
        return r;
    };
    nb = __ks_rpcb_findaddr(kProg, 1, ks_getnetconfigent("tcp"), "127.0.0.1", nullptr);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(port_of(nb), 800);
    free_netbuf(nb);
    // Procedure 11 is GETADDRLIST. No GETADDR follows, because the list already gave a usable
    // address.
    EXPECT_EQ(rpcbind.seen(), (Seen{{2, 3}, {4, 11}}));
    for (const Call &c : rpcbind.server().calls()) {
        EXPECT_FALSE(c.tcp);
    }

    // A list without a fitting item: GETADDR over the transport itself.
    rpcbind.server().clear_calls();
    // Now the table can answer GETADDR for tcp, with a port that appears in no list.
    rpcbind.add(kProg, 1, "tcp", uaddr_of("127.0.0.1", 900));
    rpcbind.override_answer = [](const Call &c) -> std::optional<Reply> {
        if (c.vers != 4 || c.proc != KS_RPCBPROC_GETADDRLIST)
            return std::nullopt;
        Reply r;
        r.results = entry_list({entry("127.0.0.1.3.4", "udp", 1, "inet", "udp")});
        return r;
    };
    nb = __ks_rpcb_findaddr(kProg, 1, ks_getnetconfigent("tcp"), "127.0.0.1", nullptr);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(port_of(nb), 900);
    free_netbuf(nb);
    std::vector<Call> calls = rpcbind.server().calls();
    // The three calls are the refused portmapper query, the list without a match, and GETADDR,
    // which alone goes over TCP.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].vers, 4u);
    EXPECT_EQ(calls[2].proc, (uint32_t)KS_RPCBPROC_GETADDR);
    EXPECT_TRUE(calls[2].tcp);
}

TEST(RpcbLookup, AnswersThatGiveNoAddress)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    rpcbind.portmapper = false;
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    // One way for rpcbind to answer without a usable address, with the status it must produce. An
    // empty seen means that the sequence of calls is not checked for that row.
    struct Row {
        const char *what;
        std::function<std::optional<Reply>(const Call &)> answer;
        ks_clnt_stat status;
        Seen seen;
    } rows[] = {
        {"empty text",
         [](const Call &) -> std::optional<Reply> {
             Reply r;
             r.results = text_result("");
             return r;
         },
         KS_RPC_PROG_NOT_REGISTERED, {}},
        {"text that is no address",
         [](const Call &) -> std::optional<Reply> {
             Reply r;
             r.results = text_result("no.address");
             return r;
         },
         KS_RPC_NAME_TO_ADDR_FAILED, {}},
        {"only versions above 4",
         [](const Call &c) -> std::optional<Reply> {
             Reply r;
             if (c.vers != 2) {
                 // The lowest version offered is above 4, so trying version 3 would be pointless:
                 // the look-up stops after version 4 and reports the mismatch.
                 r.kind = Reply::prog_mismatch;
                 r.low = 5;
                 r.high = 6;
             }
             return r;
         },
         KS_RPC_PROG_VERS_MISMATCH, {{2, 3}, {4, 3}}},
        {"neither version 4 nor 3",
         [](const Call &c) -> std::optional<Reply> {
             Reply r;
             if (c.vers != 2) {
                 // The highest version offered is below 3, yet version 3 is still tried after
                 // version 4, and the final status is not registered instead of a mismatch.
                 r.kind = Reply::prog_mismatch;
                 r.low = 2;
                 r.high = 2;
             }
             return r;
         },
         KS_RPC_PROG_NOT_REGISTERED, {{2, 3}, {4, 3}, {3, 3}}},
        {"a refused procedure",
         [](const Call &c) -> std::optional<Reply> {
             Reply r;
             if (c.vers != 2)
                 r.kind = Reply::proc_unavail;
             return r;
         },
         KS_RPC_PROC_UNAVAIL, {}},
    };
    for (const Row &r : rows) {
        rpcbind.server().clear_calls();
        // The row is captured by reference, so this lambda must be replaced before a look-up for
        // the next row, as happens at the top of each round.
        rpcbind.override_answer = [&](const Call &c) -> std::optional<Reply> {
            // The portmapper query is refused here for every row, so that what decides the outcome
            // is the answer to version 4 or 3.
            if (c.vers == 2) {
                Reply pm;
                pm.kind = Reply::prog_unavail;
                return pm;
            }
            return r.answer(c);
        };
        EXPECT_EQ(__ks_rpcb_findaddr(kProg, 1, udp, "127.0.0.1", nullptr), nullptr) << r.what;
        ks_rpc_createerr *ce = ks_rpc_get_createerr();
        EXPECT_EQ(ce->cf_stat, r.status) << r.what;
        if (r.status == KS_RPC_PROG_VERS_MISMATCH) {
            // The range must be the one the server announced, not the versions the client tried.
            EXPECT_EQ(ce->cf_error.ru.re_vers.low, 5u);
            EXPECT_EQ(ce->cf_error.ru.re_vers.high, 6u);
        }
        if (!r.seen.empty()) {
            EXPECT_EQ(rpcbind.seen(), r.seen) << r.what;
        }
    }
}

TEST(RpcbLookup, TheCallersBufferMustHoldTheAddress)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    if (!rpcbind.server().has_v6())
        GTEST_SKIP() << "no IPv6 loopback";
    rpcbind.add(kProg, 1, "udp6", uaddr_of("::1", 1234));
    struct sockaddr_in6 room{};
    // The room announced is 16 bytes, enough for a sockaddr_in but not for a sockaddr_in6. The
    // memory behind it is full size, so a look-up that ignored maxlen would fail the expectation
    // without overrunning the stack.
    ks_netbuf small = {16, 0, &room};
    EXPECT_FALSE(ks_rpcb_getaddr(kProg, 1, ks_getnetconfigent("udp6"), &small, "::1"));
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_FAILED);
    ks_netbuf enough = {sizeof room, 0, &room};
    ASSERT_TRUE(ks_rpcb_getaddr(kProg, 1, ks_getnetconfigent("udp6"), &enough, "::1"));
    EXPECT_EQ(enough.len, sizeof room);
    EXPECT_EQ(room.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(room.sin6_port), 1234);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&room.sin6_addr));
}

TEST(RpcbLookup, TheCacheKeepsTheSixHostsAddedLast)
{
    TestServer::Options opts;
    opts.v4_hosts.clear();
    for (int i = 1; i <= 8; i++)
        opts.v4_hosts.push_back("127.0.0." + std::to_string(i));
    opts.v6 = false;
    opts.tcp = false;
    FakeRpcbind rpcbind(opts);
    ASSERT_TRUE(rpcbind.ok());
    // One entry serves all eight hosts, because the fake's table does not look at the address it
    // was asked on.
    rpcbind.add(kProg, 1, "udp", uaddr_of("127.0.0.1", 2000));
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    for (int i = 1; i <= 8; i++) {
        std::string host = "127.0.0." + std::to_string(i);
        struct sockaddr_in sin{};
        ks_netbuf nb = {sizeof sin, 0, &sin};
        ASSERT_TRUE(ks_rpcb_getaddr(kProg, 1, udp, &nb, host.c_str())) << host;
        EXPECT_EQ(ntohs(sin.sin_port), 2000);
    }
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 8; i >= 3; i--)
        want.push_back({"127.0.0." + std::to_string(i), "udp"});
    EXPECT_EQ(rpcb_cache_contents(), want);
    // A look-up through a cached entry neither adds nor reorders.
    struct sockaddr_in sin{};
    ks_netbuf nb = {sizeof sin, 0, &sin};
    // A host from the middle of the cache, so that a move to the front would show in the
    // comparison.
    ASSERT_TRUE(ks_rpcb_getaddr(kProg, 1, udp, &nb, "127.0.0.5"));
    EXPECT_EQ(rpcb_cache_contents(), want);
    // Every host's answer came from the host asked (replies are taken from the server only).
    size_t hosts_asked = rpcbind.server().count();
    // Eight first look-ups and the repeated one, at one portmapper call each.
    EXPECT_EQ(hosts_asked, 9u);
}

TEST(RpcbLookup, AStaleCachedAddressIsDroppedAndTheHostResolvedAgain)
{
    if (!ipv6_loopback_works())
        GTEST_SKIP() << "no IPv6 loopback";
    TestServer::Options v6only;
    v6only.v4 = false;
    // Held by pointer so that it can be destroyed in the middle of the test, which closes its
    // port.
    auto first = std::make_unique<FakeRpcbind>(v6only);
    ASSERT_TRUE(first->ok());
    first->add(kProg, 1, "tcp6", uaddr_of("::1", 3000));
    const ks_netconfig *tcp6 = ks_getnetconfigent("tcp6");
    ks_netbuf *nb = __ks_rpcb_findaddr(kProg, 1, tcp6, "::1", nullptr);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(port_of(nb), 3000);
    free_netbuf(nb);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rpcb_cache_contents(), (Pairs{{"::1", "tcp6"}}));

    // rpcbind moves to another port; the cached address refuses connections.
    FakeRpcbind second(v6only, false);
    // Built without taking the seam, so the runtime still points at the first fake. Both are alive
    // at this moment and therefore have different ports.
    ASSERT_TRUE(second.ok());
    second.add(kProg, 1, "tcp6", uaddr_of("::1", 3001));
    // Must come before the reset: the destructor would otherwise set the test port back to 0, when
    // the cached address has to survive until the second fake takes over.
    first->release_seam();
    first.reset();
    second.take_seam_keeping_cache();
    nb = __ks_rpcb_findaddr(kProg, 1, tcp6, "::1", nullptr);
    ASSERT_NE(nb, nullptr);
    // Only the second fake knows port 3001, so the answer proves that the host was resolved again.
    EXPECT_EQ(port_of(nb), 3001);
    free_netbuf(nb);
    // Still a single pair: the stale entry was replaced, not joined by a second one.
    EXPECT_EQ(rpcb_cache_contents(), (Pairs{{"::1", "tcp6"}}));
    EXPECT_EQ(second.server().count(), 1u);
}

// A DUMP list of n items.
Bytes dump_list(size_t n)
{
    Bytes b;
    // Each item is six words, or 24 bytes, and the closing zero word says that no more follow. Two
    // items therefore make 2 * 24 + 4 = 52 bytes.
    for (size_t i = 0; i < n; i++)
        b = b + words({1, kProg, 1, 0, 0, 0});  // more, prog, vers, three empty texts
    return b + words({0});
}

TEST(RpcbLookup, HostileRepliesAreRefused)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    rpcbind.portmapper = false;
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    // The override holds this by reference, so assigning a new function changes the next reply
    // without touching the override.
    std::function<Bytes()> answer;
    rpcbind.override_answer = [&](const Call &c) -> std::optional<Reply> {
        // Left to the fake, which refuses it with its portmapper off, so IPv4 look-ups move on to
        // the crafted replies.
        if (c.vers == 2)
            return std::nullopt;
        Reply r;
        r.results = answer();
        return r;
    };

    // Lists: at most KS_RPCB_MAX_LIST items (over TCP, where records may be long).
    answer = [] { return dump_list(KS_RPCB_MAX_LIST); };
    // The longest list allowed must decode whole, which puts the limit exactly between this case
    // and the next.
    ks_rpcblist *list = ks_rpcb_getmaps(tcp, "127.0.0.1");
    ASSERT_NE(list, nullptr);
    size_t n = 0;
    for (ks_rpcblist *p = list; p != nullptr; p = p->rpcb_next)
        n++;
    EXPECT_EQ(n, (size_t)KS_RPCB_MAX_LIST);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &list);
    answer = [] { return dump_list(KS_RPCB_MAX_LIST + 1); };
    EXPECT_EQ(ks_rpcb_getmaps(tcp, "127.0.0.1"), nullptr);
    // Fetched once and read again after later look-ups, which relies on ks_rpc_get_createerr
    // handing this thread the same object each time.
    ks_rpc_createerr *ce = ks_rpc_get_createerr();
    EXPECT_EQ(ce->cf_stat, KS_RPC_PMAP_FAILURE);
    // Here the decoding failure sits in the nested error under a general status, while
    // __ks_rpcb_findaddr below reports it directly in cf_stat.
    EXPECT_EQ(ce->cf_error.re_status, KS_RPC_CANT_DECODE_RES);

    // Texts: at most KS_RPCB_MAX_TEXT bytes.
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    answer = [] { return text_result(std::string(KS_RPCB_MAX_TEXT, '1')); };
    EXPECT_EQ(__ks_rpcb_findaddr(kProg, 1, udp, "127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(ce->cf_stat, KS_RPC_NAME_TO_ADDR_FAILED);  // decoded, but no address
    answer = [] { return text_result(std::string(KS_RPCB_MAX_TEXT + 1, '1')); };
    EXPECT_EQ(__ks_rpcb_findaddr(kProg, 1, udp, "127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(ce->cf_stat, KS_RPC_CANT_DECODE_RES);
    // A length word far beyond the reply.
    answer = [] { return words({0xFFFFFFF0u}); };
    EXPECT_EQ(__ks_rpcb_findaddr(kProg, 1, udp, "127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(ce->cf_stat, KS_RPC_CANT_DECODE_RES);

    // Address buffers: at most KS_RPCB_MAX_NETBUF bytes announced.
    answer = [] { return words({0x40000000u, 16}) + Bytes(16, 7); };
    // The reply announces a capacity of 1 GiB but carries 16 bytes. The announced figure alone
    // must get it refused.
    EXPECT_EQ(ks_rpcb_uaddr2taddr(udp, "127.0.0.1.0.111"), nullptr);
    EXPECT_EQ(ce->cf_error.re_status, KS_RPC_CANT_DECODE_RES);
    answer = [] { return words({KS_RPCB_MAX_NETBUF, 16}) + Bytes(16, 7); };
    ks_netbuf *nb = ks_rpcb_uaddr2taddr(udp, "127.0.0.1.0.111");
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(nb->len, 16u);
    EXPECT_EQ(nb->maxlen, 16u);  // the room of the buffer decoding made
    free_netbuf(nb);
}

TEST(RpcbLookup, RegistrationCarriesTheCallersLoginName)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(4242);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only borrows sin, so this one must not go to free_netbuf.
    ks_netbuf nb = netbuf_of(&sin);
    ASSERT_TRUE(ks_rpcb_set(kProg, 3, ks_getnetconfigent("udp"), &nb));
    ASSERT_TRUE(ks_rpcb_unset(kProg, 3, ks_getnetconfigent("udp")));
    // Without a transport the request goes out with an empty netid, which the third registration
    // shows.
    ASSERT_TRUE(ks_rpcb_unset(kProg, 3, nullptr));
    const char *login = sysutl_myloginname();
    // With no login name the owner is expected to be empty, so the test also passes for a user
    // without one.
    std::string owner = login != nullptr ? login : "";
    std::vector<FakeRpcbind::Registration> regs = rpcbind.registrations();
    ASSERT_EQ(regs.size(), 3u);
    EXPECT_EQ(regs[0].proc, (uint32_t)KS_RPCBPROC_SET);
    EXPECT_EQ(regs[0].prog, kProg);
    EXPECT_EQ(regs[0].vers, 3u);
    EXPECT_EQ(regs[0].netid, "udp");
    // The port is written as its two bytes in decimal: 4242 = 16 * 256 + 146.
    EXPECT_EQ(regs[0].addr, "127.0.0.1.16.146");
    EXPECT_EQ(regs[0].owner, owner);
    EXPECT_EQ(regs[1].proc, (uint32_t)KS_RPCBPROC_UNSET);
    EXPECT_EQ(regs[1].netid, "udp");
    EXPECT_EQ(regs[1].addr, "");
    EXPECT_EQ(regs[1].owner, owner);
    EXPECT_EQ(regs[2].netid, "");
    // The local rpcbind is reached over TCP on 127.0.0.1.
    for (const Call &c : rpcbind.server().calls()) {
        EXPECT_TRUE(c.tcp);
        EXPECT_EQ(c.family, AF_INET);
    }
    // A null transport and a null address are told apart by their statuses.
    EXPECT_FALSE(ks_rpcb_set(kProg, 3, nullptr, &nb));
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_PROTO);
    EXPECT_FALSE(ks_rpcb_set(kProg, 3, ks_getnetconfigent("udp"), nullptr));
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_ADDR);
}

// A string argument and result, so that the encoded lengths are not a given.
struct Text {
    char *s;
};
// Decoding into a null s makes xdr_string allocate the text, which the caller then frees. Texts
// over 1024 bytes are refused.
bool_t xdr_text(XDR *x, Text *t) { return xdr_string(x, &t->s, 1024); }

TEST(RpcbLookup, RemoteCallsCarryTheirArgumentLength)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    rpcbind.low = rpcbind.high = 3;  // version 4 is refused: the call is made again with 3
    std::vector<uint32_t> lengths;
    // The lengths are appended on the responder's thread and read on the test's.
    std::mutex m;
    rpcbind.override_answer = [&](const Call &c) -> std::optional<Reply> {
        // A version 4 call falls through to the fake, which answers with a mismatch. Such attempts
        // therefore never add to lengths.
        if (c.proc != KS_RPCBPROC_CALLIT || c.vers != 3)
            return std::nullopt;
        // prog, vers, proc, arglen, then exactly arglen bytes of arguments.
        uint32_t len = (uint32_t)c.args[12] << 24 | (uint32_t)c.args[13] << 16 |
                       (uint32_t)c.args[14] << 8 | c.args[15];
        {
            std::lock_guard<std::mutex> g(m);
            lengths.push_back(len);
        }
        Reply r;
        // The four leading words take 16 bytes. For "hello" the argument is a length word, five
        // characters and three of padding, 12 bytes, so the call must be 28 bytes long; both a
        // short and a long one are refused.
        if (c.args.size() != 16 + (size_t)len) {
            r.kind = Reply::garbage_args;
            return r;
        }
        Bytes inner(c.args.begin() + 16, c.args.end());
        Text in{nullptr};
        if (!decode(inner, xdr_text, &in)) {
            r.kind = Reply::garbage_args;
            return r;
        }
        std::string out = std::string(in.s) + "!";
        free(in.s);
        Bytes res = text_result(out);
        // The reply is the address text, the byte count of the inner result, then that result.
        // Port 5000 is written as 19.136, and "hello!" encodes to 4 + 6 + 2 = 12 bytes.
        r.results = text_result(uaddr_of("127.0.0.1", 5000)) + words({(uint32_t)res.size()}) + res;
        return r;
    };
    for (const char *netid : {"udp", "tcp"}) {
        Text arg{const_cast<char *>("hello")};
        Text result{nullptr};
        struct sockaddr_in where{};
        ks_netbuf addr = {sizeof where, 0, &where};
        ks_clnt_stat st = ks_rpcb_rmtcall(
            ks_getnetconfigent(netid), "127.0.0.1", kProg, 1, 7,
            reinterpret_cast<xdrproc_t>(xdr_text), &arg, reinterpret_cast<xdrproc_t>(xdr_text),
            &result, kFive, &addr);
        EXPECT_EQ(st, KS_RPC_SUCCESS) << netid;
        ASSERT_NE(result.s, nullptr) << netid;
        EXPECT_STREQ(result.s, "hello!");
        free(result.s);
        EXPECT_EQ(addr.len, sizeof where);
        EXPECT_EQ(ntohs(where.sin_port), 5000);
        // An address that does not fit the caller's buffer.
        result.s = nullptr;
        // Only the announced room shrinks to 4 bytes; the buffer is still the whole of where.
        ks_netbuf tiny = {4, 0, &where};
        EXPECT_EQ(ks_rpcb_rmtcall(ks_getnetconfigent(netid), "127.0.0.1", kProg, 1, 7,
                                  reinterpret_cast<xdrproc_t>(xdr_text), &arg,
                                  reinterpret_cast<xdrproc_t>(xdr_text), &result, kFive, &tiny),
                  KS_RPC_FAILED);
        EXPECT_EQ(tiny.len, 0u);
        // The remote call itself was answered, so a result may or may not have been stored; free
        // accepts either.
        free(result.s);
    }
    std::lock_guard<std::mutex> g(m);
    // Two calls for each of the two transports. The call whose address does not fit still reaches
    // the server, so it is logged as well.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{12, 12, 12, 12}));
}

TEST(RpcbLookup, TimeOfAHost)
{
    FakeRpcbind rpcbind;
    ASSERT_TRUE(rpcbind.ok());
    rpcbind.time_answer = 1234567;
    time_t t = 0;
    // An empty or null host means this machine. The check allows two seconds for the clock moving
    // between the two readings.
    ASSERT_TRUE(ks_rpcb_gettime("", &t));
    EXPECT_LE(llabs((long long)(t - time(nullptr))), 2);
    ASSERT_TRUE(ks_rpcb_gettime(nullptr, &t));
    // Has to be checked before the remote queries below, which do reach the fake.
    EXPECT_EQ(rpcbind.server().count(), 0u);  // the local clock, no traffic

    {
        // Lives only inside this block: its destructor restores the old value before the next
        // EnvVar saves and replaces it.
        EnvVar unset("NETPATH", nullptr);
        EXPECT_FALSE(ks_rpcb_gettime("127.0.0.1", &t));
        EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWN_PROTO);
    }
    EnvVar netpath("NETPATH", "tcp6:udp");  // tcp6 cannot reach 127.0.0.1: udp does
    ASSERT_TRUE(ks_rpcb_gettime("127.0.0.1", &t));
    // The value is far from the present time, so it can only be the fake's answer and not the
    // local clock.
    EXPECT_EQ(t, 1234567);
}

}  // namespace
