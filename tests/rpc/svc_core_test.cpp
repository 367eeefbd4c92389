// The server core without the network: the service registry, the descriptor table and its
// highest descriptor, the entry points over fake transports, the AUTH_UNIX decoder with every
// length rule, the built-in and registered flavours, and the runtime settings.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "svc_test_support.h"

using namespace rpc_test;

namespace {

// Two functions that differ in address alone, which is what the registry compares.
void dispatch_a(ks_svc_req *, ks_svc_xprt *) {}
void dispatch_b(ks_svc_req *, ks_svc_xprt *) {}

// A transport that only counts the readiness reports it was served for.
struct FakeXprt {
    // Has to stay the first member: recv turns the handle's address back into the FakeXprt around
    // it.
    ks_svc_xprt x{};
    int served = 0;
    // Counts the report and returns FALSE, meaning no message was received, so the core has
    // nothing to authenticate, dispatch or answer.
    static bool_t recv(ks_svc_xprt *xprt, ks_rpc_msg *)
    {
        reinterpret_cast<FakeXprt *>(xprt)->served++;
        return FALSE;
    }
    // Idle tells the core that no further request is waiting, so one readiness report leads to one
    // recv.
    static ks_xprt_stat stat(ks_svc_xprt *) { return KS_XPRT_IDLE; }
    static bool_t control(ks_svc_xprt *, u_int, void *) { return FALSE; }
    static const ks_xp_ops ops;
    static const ks_xp_ops2 ops2;
    // The number is only an index into the server's tables; no descriptor is opened. The
    // authentication tests pass -1 because they never register the transport.
    explicit FakeXprt(int fd)
    {
        x.xp_fd = fd;
        x.xp_ops = &ops;
        x.xp_ops2 = &ops2;
    }
};
// Only recv and stat are filled in. A test that made the core use one of the other operations
// would call through a null pointer.
const ks_xp_ops FakeXprt::ops = {FakeXprt::recv, FakeXprt::stat, nullptr, nullptr,
                                 nullptr,        nullptr,        nullptr, nullptr};
const ks_xp_ops2 FakeXprt::ops2 = {FakeXprt::control};
static_assert(offsetof(FakeXprt, x) == 0, "the handle comes first");

// Takes the read lock itself, so it must not be called by a thread that holds the lock for
// writing.
bool bit_set(int fd)
{
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    bool set = rt_fd_set_test(&ks_svc_fdset, fd);
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return set;
}

TEST(SvcRegistry, APairKeepsTheFunctionItWasRegisteredWith)
{
    const uint32_t prog = 0x40A7E0F0;
    EXPECT_TRUE(ks_svc_register(nullptr, prog, 1, dispatch_a, 0));
    EXPECT_TRUE(ks_svc_register(nullptr, prog, 1, dispatch_a, 0)) << "again with the same function";
    EXPECT_FALSE(ks_svc_register(nullptr, prog, 1, dispatch_b, 0)) << "another function";
    // A nonzero protocol asks for a portmapper registration as well, which is refused. It uses
    // dispatch_b on purpose: had the pair been stored anyway, the next line, with dispatch_a,
    // would be refused as another function.
    EXPECT_FALSE(ks_svc_register(nullptr, prog, 2, dispatch_b, 17)) << "the portmapper is not used";
    EXPECT_TRUE(ks_svc_register(nullptr, prog, 2, dispatch_a, 0))
        << "the refused registration left nothing behind";
    ks_svc_unregister(prog, 1);
    ks_svc_unregister(prog, 1);  // no longer there: nothing changes
    EXPECT_TRUE(ks_svc_register(nullptr, prog, 1, dispatch_b, 0)) << "free again";
    ks_svc_unregister(prog, 1);
    ks_svc_unregister(prog, 2);
}

TEST(SvcFdTable, DescriptorsUpToTheTableSizeAndTheHighestOne)
{
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    // Remembered because transports may already be registered in this process; the test must end
    // at this value, not at a fixed one.
    const int before = ks_svc_maxfd;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    // The highest descriptor can fall back to 16000 later only if nothing above it was registered
    // before.
    ASSERT_LT(before, 16000);
    // Valid slots run from 0 to the table size minus one, so top takes the last slot and beyond is
    // the first number outside.
    FakeXprt top(KS_SVC_FD_TABLE_SIZE - 1), beyond(KS_SVC_FD_TABLE_SIZE), mid(16000);
    EXPECT_FALSE(ks_xprt_register(&beyond.x));
    ASSERT_TRUE(ks_xprt_register(&mid.x));
    ASSERT_TRUE(ks_xprt_register(&top.x));
    EXPECT_EQ(ks_svc_maxfd, KS_SVC_FD_TABLE_SIZE - 1);
    EXPECT_TRUE(bit_set(16000) && bit_set(KS_SVC_FD_TABLE_SIZE - 1));
    EXPECT_EQ(__ks_svc_xports[16000], &mid.x);

    // The same descriptor as mid but a different handle: the slot is compared by pointer, so this
    // one must not clear it.
    FakeXprt stranger(16000);
    ks_xprt_unregister(&stranger.x);
    EXPECT_EQ(__ks_svc_xports[16000], &mid.x) << "only the transport that holds the slot leaves it";

    ks_xprt_unregister(&top.x);
    EXPECT_EQ(ks_svc_maxfd, 16000) << "down to the next registered descriptor";
    EXPECT_FALSE(bit_set(KS_SVC_FD_TABLE_SIZE - 1));
    ks_xprt_unregister(&mid.x);
    EXPECT_EQ(ks_svc_maxfd, before);
}

TEST(SvcEntryPoints, MaskAndPollRecordsServeOnlyWhatTheyName)
{
    FakeXprt d31(31), d32(32);
    ASSERT_TRUE(ks_xprt_register(&d31.x));
    ASSERT_TRUE(ks_xprt_register(&d32.x));

    // Bit n stands for descriptor n, so this is descriptor 31, the last one a 32-bit mask can
    // name.
    ks_svc_getreq(1u << 31);
    EXPECT_EQ(d31.served, 1);
    EXPECT_EQ(d32.served, 0) << "the mask covers descriptors 0 to 31 only";

    rt_fd_set_t set{};
    rt_fd_set_add(&set, 32);
    rt_fd_set_add(&set, 5000);  // nothing registered there
    ks_svc_getreqset(&set);
    EXPECT_EQ(d31.served, 1);
    EXPECT_EQ(d32.served, 1);

    // Each record is descriptor, events asked for, events found. The count given is 2: the first
    // record uses one, the second has no events and uses none, the invalid third uses the other.
    // The fourth is not reached, so descriptor 31 goes from 1 to 2 and not to 3.
    struct pollfd records[] = {
        {31, POLLIN, POLLIN}, {40, POLLIN, 0}, {32, POLLIN, POLLNVAL}, {31, POLLIN, POLLIN}};
    ks_svc_getreq_poll(records, 2);
    EXPECT_EQ(d31.served, 2) << "the count ends the walk after two records with events";
    EXPECT_EQ(d32.served, 1) << "an invalid descriptor is not served";
    EXPECT_FALSE(bit_set(32)) << "and no longer watched";
    EXPECT_EQ(__ks_svc_xports[32], &d32.x) << "but stays registered";

    // Both transports live on this stack frame, so they must leave the table before the test
    // returns.
    ks_xprt_unregister(&d31.x);
    ks_xprt_unregister(&d32.x);
}

// ---- AUTH_UNIX ----

// The decoded-credential storage a serving thread provides.
struct CredArea {
    // Aligned for the credential structure, which holds pointers and is read from the start of
    // this area.
    alignas(8) char bytes[KS_SVC_CLNTCRED_SIZE];
};

struct Decoded {
    int32_t why;
    // A shallow copy. Its name and group pointers refer to an area that is gone once decode_unix
    // returns, so tests use name and gids for those and take only the plain numbers from here.
    ks_authunix_parms parms;
    std::string name;
    std::vector<int32_t> gids;
    bool inside;  // the record's pointers point into the area
};

// Runs the decoder on a body with a claimed length that may differ from the real one, and copies
// out what must outlive the local storage.
Decoded decode_unix(const Bytes &body, uint32_t length)
{
    FakeXprt x(-1);
    // Starts with a flavour and a length that a successful decode must replace, so a verifier left
    // untouched shows up below.
    x.x.xp_verf = {KS_AUTH_UNIX, nullptr, 8};
    CredArea area;
    ks_svc_req req{};
    req.rq_xprt = &x.x;
    req.rq_clntcred = area.bytes;
    ks_rpc_msg msg{};
    Bytes copy = body;
    msg.rm_u.rm_cmb.cb_cred = {KS_AUTH_UNIX, reinterpret_cast<char *>(copy.data()), length};
    Decoded d;
    d.why = _ks_svcauth_unix(&req, &msg);
    // Read after a refusal too: the cases expect the name and group pointers to lie inside the
    // area whatever the result.
    d.parms = *reinterpret_cast<ks_authunix_parms *>(area.bytes);
    const char *lo = area.bytes, *hi = area.bytes + sizeof area.bytes;
    d.inside = d.parms.aup_machname >= lo && d.parms.aup_machname < hi &&
               reinterpret_cast<const char *>(d.parms.aup_gids) >= lo &&
               reinterpret_cast<const char *>(d.parms.aup_gids) < hi;
    // After a refusal the name and the groups may be incomplete, so they are followed only on
    // success.
    if (d.why == KS_AUTH_OK) {
        d.name = d.parms.aup_machname;
        d.gids.assign(d.parms.aup_gids, d.parms.aup_gids + d.parms.aup_len);
        EXPECT_EQ(x.x.xp_verf.oa_flavor, (uint32_t)KS_AUTH_NONE);
        EXPECT_EQ(x.x.xp_verf.oa_length, 0u) << "the caller's verifier is not echoed";
    }
    return d;
}

// Consecutive values from 100, so 16 groups are 100 to 115 and a lost, shifted or swapped entry
// changes the list.
std::vector<uint32_t> gid_list(size_t n)
{
    std::vector<uint32_t> g;
    for (size_t i = 0; i < n; i++)
        g.push_back(100 + (uint32_t)i);
    return g;
}

TEST(SvcAuthUnix, EveryLengthIsCheckedAgainstTheBody)
{
    const std::string host = "dom/host1";
    // 96 bytes: time and name length 8, the 9-character name padded to 12, user, group and count
    // 12, and 16 groups of 4 bytes each. The short case claims 92.
    const Bytes sixteen = unix_cred(7, host, 1000, 50, gid_list(16));
    const Bytes name255 = unix_cred(7, std::string(255, 'n'), 1, 2, {});
    // Two lengths are picked to wrap in 32 bits: 0xFFFFFFFD rounded up to a multiple of 4 becomes
    // 0, and 0x40000001 groups of 4 bytes become 4. A check made after such a step would let them
    // pass. The body of 404 bytes is larger than the 401 claimed, so that refusal is due to the
    // limit and not to missing data.
    struct Case {
        const char *what;
        Bytes body;
        int64_t length;  // -1: the body's
        int32_t why;
    } cases[] = {
        {"16 groups", sixteen, -1, KS_AUTH_OK},
        {"17 groups", unix_cred(7, host, 1000, 50, gid_list(17)), -1, KS_AUTH_BADCRED},
        {"a body 4 bytes short", sixteen, (int64_t)sixteen.size() - 4, KS_AUTH_BADCRED},
        {"trailing bytes", sixteen + words({9, 9}), -1, KS_AUTH_OK},
        {"a name of 255", name255, -1, KS_AUTH_OK},
        {"a name of 256", unix_cred(7, std::string(256, 'n'), 1, 2, {}), -1, KS_AUTH_BADCRED},
        {"a name longer than the body", words({7, 200}) + text_bytes("abcd"), -1, KS_AUTH_BADCRED},
        {"a name length near 2^32", words({7, 0xFFFFFFFD, 0, 0, 0}), -1, KS_AUTH_BADCRED},
        {"no group count", words({7, 0, 1, 2}), -1, KS_AUTH_BADCRED},
        {"a group count near 2^30", words({7, 0, 1, 2, 0x40000001}), -1, KS_AUTH_BADCRED},
        {"the smallest body", words({7, 0, 1, 2, 0}), -1, KS_AUTH_OK},
        {"an empty body", {}, -1, KS_AUTH_BADCRED},
        {"a length above the limit", Bytes(404, 0), 401, KS_AUTH_BADCRED},
    };
    for (const Case &c : cases) {
        // A negative length stands for the real size of the body; the other cases claim their own.
        uint32_t len = c.length < 0 ? (uint32_t)c.body.size() : (uint32_t)c.length;
        Decoded d = decode_unix(c.body, len);
        EXPECT_EQ(d.why, c.why) << c.what;
        EXPECT_TRUE(d.inside) << c.what;
    }
    Decoded d = decode_unix(sixteen, (uint32_t)sixteen.size());
    EXPECT_EQ(d.parms.aup_time, 7u);
    EXPECT_EQ(d.name, host);
    EXPECT_EQ(d.parms.aup_uid, 1000);
    EXPECT_EQ(d.parms.aup_gid, 50);
    std::vector<int32_t> want;
    // The list is built unsigned for encoding, while the decoded groups are signed.
    for (uint32_t g : gid_list(16))
        want.push_back((int32_t)g);
    EXPECT_EQ(d.gids, want);
    EXPECT_EQ(decode_unix(name255, (uint32_t)name255.size()).name, std::string(255, 'n'));
}

TEST(SvcAuthUnix, AShortBodyIsATraceNotAPrint)
{
    const Bytes body = unix_cred(7, "host", 1, 2, gid_list(2));  // 32 bytes
    ASSERT_EQ(body.size(), 32u);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    imsg_set_trace_verbosity(0);
    // 28 leaves out the last of the two groups, while the count in the body still says 2.
    EXPECT_EQ(decode_unix(body, 28).why, KS_AUTH_BADCRED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing without tracing";

    // Now the same refusal must be reported: 2 groups, a name of 4 characters and the 28 bytes
    // claimed.
    imsg_set_trace_subsys("rpc");
    imsg_set_trace_verbosity(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode_unix(body, 28).why, KS_AUTH_BADCRED);
    std::string traced = testing::internal::GetCapturedStderr();
    // The verbosity outlives this test, so it is put back to keep later ones quiet.
    imsg_set_trace_verbosity(0);
    EXPECT_NE(traced.find("bad auth_len gid 2 str 4 auth 28\n"), std::string::npos) << traced;
}

// An answer that none of the other cases in the next test gives, so seeing it proves that this
// handler was called.
int32_t registered_handler(ks_svc_req *, ks_rpc_msg *) { return KS_AUTH_TOOWEAK; }

TEST(SvcAuth, BuiltInFlavoursAndTheRegistry)
{
    // Sends an empty credential of the given flavour through the common entry point. The flavour
    // must be copied into the request whatever the outcome, so it is checked for refused ones too.
    auto authenticate = [](uint32_t flavor) {
        FakeXprt x(-1);
        CredArea area;
        ks_svc_req req{};
        req.rq_xprt = &x.x;
        req.rq_clntcred = area.bytes;
        ks_rpc_msg msg{};
        msg.rm_u.rm_cmb.cb_cred = {flavor, nullptr, 0};
        int32_t why = _ks_authenticate(&req, &msg);
        EXPECT_EQ(req.rq_cred.oa_flavor, flavor);
        return why;
    };
    const uint32_t other = 390001;
    EXPECT_EQ(authenticate(KS_AUTH_NONE), KS_AUTH_OK);
    EXPECT_EQ(authenticate(KS_AUTH_SHORT), KS_AUTH_REJECTEDCRED) << "built in, and rejected";
    EXPECT_EQ(authenticate(KS_AUTH_UNIX), KS_AUTH_BADCRED) << "an empty body";
    EXPECT_EQ(authenticate(other), KS_AUTH_REJECTEDCRED) << "not registered";
    // 1 means refused: the built-in flavours cannot be given another handler.
    for (uint32_t f : {KS_AUTH_NONE, KS_AUTH_UNIX, KS_AUTH_SHORT})
        EXPECT_EQ(ks_svc_auth_reg(f, registered_handler), 1) << f;
    // The first registration returns 0. The repeat is refused even with the same handler, unlike
    // in the service registry, where repeating a pair with its function succeeds.
    EXPECT_EQ(ks_svc_auth_reg(other, registered_handler), 0);
    EXPECT_EQ(ks_svc_auth_reg(other, registered_handler), 1);
    EXPECT_EQ(authenticate(other), KS_AUTH_TOOWEAK) << "the handler's answer";
}

TEST(SvcSettings, RuntimeControlsCheckTheirValues)
{
    int saved = 0, v = 0;
    ASSERT_TRUE(ks_rpc_control(KS_RPC_SVC_GET_CONNMAXREC, &saved));
    EXPECT_EQ(saved, KS_SVC_MAXREC_DEFAULT) << "connections are non-blocking by default";
    // One attempt to change a setting: the request that sets it, the one that reads it back, the
    // value, and whether it is to be taken.
    struct Case {
        int set, get, value;
        bool accepted;
    } cases[] = {
        {KS_RPC_SVC_SET_CONNMAXREC, KS_RPC_SVC_GET_CONNMAXREC, 0, false},
        {KS_RPC_SVC_SET_CONNMAXREC, KS_RPC_SVC_GET_CONNMAXREC, -5, false},
        {KS_RPC_SVC_SET_CONNMAXREC, KS_RPC_SVC_GET_CONNMAXREC, 4096, true},
        {KS_RPC_SVC_SET_RECDEADLINE, KS_RPC_SVC_GET_RECDEADLINE, 0, false},
        {KS_RPC_SVC_SET_RECDEADLINE, KS_RPC_SVC_GET_RECDEADLINE, 3, true},
    };
    for (const Case &c : cases) {
        // Read before and after the attempt, so a refused value can be shown to leave the setting
        // as it was.
        int before = 0, value = c.value, after = 0;
        ASSERT_TRUE(ks_rpc_control(c.get, &before));
        EXPECT_EQ(ks_rpc_control(c.set, &value) != FALSE, c.accepted) << c.set << " " << c.value;
        ASSERT_TRUE(ks_rpc_control(c.get, &after));
        EXPECT_EQ(after, c.accepted ? c.value : before);
    }
    // The settings are shared by the whole process, and this test itself begins by expecting the
    // default, so both are put back.
    v = KS_SVC_MAXREC_DEFAULT;
    ks_rpc_control(KS_RPC_SVC_SET_CONNMAXREC, &v);
    v = KS_SVC_RECORD_DEADLINE_DEFAULT;
    ks_rpc_control(KS_RPC_SVC_SET_RECDEADLINE, &v);
    // An unknown request and a null result pointer are both refused with FALSE.
    EXPECT_FALSE(ks_rpc_control(99, &v));
    EXPECT_FALSE(ks_rpc_control(KS_RPC_SVC_GET_CONNMAXREC, nullptr));
}

}  // namespace
