// Remote calls over both client transports against the test responder on 127.0.0.1 and ::1:
// every reply's call status, replies that are not the call's (a stranger's address, another
// transaction id), retransmission and time-outs, one-way and batched calls, authentication
// refreshes and refused verifiers, the control requests, a connection lost inside the reply.
#include <gtest/gtest.h>

#include <errno.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>

#include "rpc/ks_clnt.h"
#include "rpc_test_server.h"

using namespace rpc_test;

namespace {

// Makes remote calls to a responder inside the test process and compares what the client reports
// with what the responder was told to do. Each TestServer gets a handler that turns a Call into a
// Reply; client_for connects a client to it by netid, and ks_clnt_call sends a number that echo
// returns plus one, so 41 must come back as 42. Details of a failure come from ks_clnt_geterr,
// while server.calls() and count() show what really arrived. Values that a test changes while its
// handler reads them are atomic.
const uint32_t kProg = 0x3A7A0001;
const uint32_t kEcho = 1;  // u32 argument, the argument plus one as result

// Reads the call's arguments as one unsigned number. The result of decode is not looked at; v
// starts at 0 so that the return value is defined in any case.
uint32_t arg_of(const Call &c)
{
    uint32_t v = 0;
    decode(c.args, xdr_u_int32_t, &v);
    return v;
}

// Owns a client and destroys it at the end of the scope, also when an ASSERT leaves the test
// early. Declared after the server, it goes first. Do not copy one: both copies would destroy the
// same client.
struct Handle {
    ks_client *cl;
    explicit Handle(ks_client *c)
        : cl(c)
    {
    }
    ~Handle()
    {
        // Tests check for null only after construction, so a failed creation reaches this point
        // too.
        if (cl != nullptr)
            ks_clnt_destroy(cl);
    }
};

// Lists the transports a test should loop over. The IPv6 ones appear only if the server has an
// IPv6 address, so the tests also run on hosts without it: the defaults give udp and tcp there,
// and udp, tcp, udp6, tcp6 elsewhere.
std::vector<const char *> netids(const TestServer &s, bool udp = true, bool tcp = true)
{
    std::vector<const char *> v;
    if (udp)
        v.push_back("udp");
    if (tcp)
        v.push_back("tcp");
    if (s.has_v6() && udp)
        v.push_back("udp6");
    if (s.has_v6() && tcp)
        v.push_back("tcp6");
    return v;
}

// Returns the error record by value, so it stays as it was when the handle makes its next call.
ks_rpc_err error_of(ks_client *cl)
{
    ks_rpc_err e;
    ks_clnt_geterr(cl, &e);
    return e;
}

// Eight kinds of reply are tried on up to four transports. All rows use one handle per transport,
// so a refused call must leave the client fit for the next.
TEST(RpcCall, EveryReplyGivesItsStatusOnEveryTransport)
{
    struct Row {
        Reply::Kind kind;
        ks_clnt_stat status;
    } rows[] = {
        {Reply::accept, KS_RPC_SUCCESS},
        {Reply::prog_unavail, KS_RPC_PROG_UNAVAIL},
        {Reply::prog_mismatch, KS_RPC_PROG_VERS_MISMATCH},
        {Reply::proc_unavail, KS_RPC_PROC_UNAVAIL},
        {Reply::garbage_args, KS_RPC_CANT_DECODE_ARGS},
        {Reply::system_err, KS_RPC_SYSTEM_ERROR},
        {Reply::auth_error, KS_RPC_AUTH_ERROR},
        {Reply::rpc_mismatch, KS_RPC_VERS_MISMATCH},
    };
    // The handler picks its row through this index. It is changed only between calls, once the
    // previous call has returned.
    std::atomic<int> current{0};
    TestServer server([&](const Call &c) {
        Reply r = echo(c);
        r.kind = rows[current].kind;
        // The range and the reason are filled in for every row; the checks below look at them only
        // for the statuses they belong to.
        r.low = 2;
        r.high = 3;
        r.why = KS_AUTH_TOOWEAK;
        return r;
    });
    ASSERT_TRUE(server.ok());
    for (const char *netid : netids(server)) {
        Handle h(client_for(server, netid, kProg, 1));
        ASSERT_NE(h.cl, nullptr) << netid;
        for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
            current = (int)i;
            uint32_t in = 41, out = 0;
            ks_clnt_stat st = ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive);
            EXPECT_EQ(st, rows[i].status) << netid << " row " << i;
            ks_rpc_err e = error_of(h.cl);
            EXPECT_EQ(e.re_status, rows[i].status) << netid << " row " << i;
            if (st == KS_RPC_SUCCESS) {
                EXPECT_EQ(out, 42u) << netid;
            }
            // Both mismatches, of the program's version and of the RPC version, report their range
            // in the same two fields.
            if (st == KS_RPC_PROG_VERS_MISMATCH || st == KS_RPC_VERS_MISMATCH) {
                EXPECT_EQ(e.ru.re_vers.low, 2u) << netid;
                EXPECT_EQ(e.ru.re_vers.high, 3u) << netid;
            }
            if (st == KS_RPC_AUTH_ERROR) {
                EXPECT_EQ(e.ru.re_why, KS_AUTH_TOOWEAK) << netid;
            }
        }
        EXPECT_STREQ(h.cl->netid, netid);
    }
}

TEST(RpcCall, RepliesThatAreNotTheCallsAreIgnored)
{
    // Before the real reply (42): one with another transaction id from the server, and on UDP
    // one with the call's id from a stranger's socket.
    TestServer server([](const Call &c) {
        Reply r = echo(c);
        // XOR with a non-zero constant can never give the same id back. If this reply were taken,
        // out would be 7.
        r.before.push_back(success_reply(c.xid ^ 0x5A5A, u32_result(7)));
        // A TCP connection has a single peer, so a reply from another socket can only occur with
        // datagrams.
        if (!c.tcp) {
            r.stranger_first = true;
            r.stranger_results = u32_result(999);
        }
        return r;
    });
    ASSERT_TRUE(server.ok());
    for (const char *netid : netids(server)) {
        Handle h(client_for(server, netid, kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        // Three calls on one handle show that a skipped reply does not upset the calls after it.
        for (int i = 0; i < 3; i++) {
            uint32_t in = 41, out = 0;
            EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_SUCCESS)
                << netid;
            EXPECT_EQ(out, 42u) << netid;
        }
    }
}

// The stranger's reply has the right id but comes from the wrong address. It must neither complete
// the call nor write its 999 into the result.
TEST(RpcCall, AStrangersReplyAloneEndsInTimeOut)
{
    TestServer server([](const Call &c) {
        Reply r = echo(c);
        r.stranger_only = true;
        r.stranger_results = u32_result(999);
        return r;
    });
    ASSERT_TRUE(server.ok());
    Handle h(client_for(server, "udp", kProg, 1));
    ASSERT_NE(h.cl, nullptr);
    // An interval of 100 ms lets a resend happen within the 300 ms; the stranger answers that one
    // as well.
    struct timeval retry = {0, 100000}, total = {0, 300000};
    ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_RETRY_TIMEOUT, &retry));
    uint32_t in = 1, out = 0;
    EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, total), KS_RPC_TIMED_OUT);
    EXPECT_EQ(out, 0u);
}

// Milliseconds on a clock that does not jump when the system time is set. 2 s and 345678901 ns
// give 2345. The cast comes before the multiplication, so the product is computed in 64 bits.
int64_t mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST(RpcCall, DatagramsAreResentAfterEachSilentIntervalUntilTheTotal)
{
    // Interval 100 ms doubling, total 600 ms: sends at 0, 100 and 300 ms; time-out at 700 ms.
    TestServer server([](const Call &) {
        Reply r;
        r.kind = Reply::drop;
        return r;
    });
    ASSERT_TRUE(server.ok());
    Handle h(client_for(server, "udp", kProg, 1));
    ASSERT_NE(h.cl, nullptr);
    struct timeval retry = {0, 100000}, total = {0, 600000};
    ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_RETRY_TIMEOUT, &retry));
    uint32_t in = 1, out = 0;
    int64_t start = mono_ms();
    EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, total), KS_RPC_TIMED_OUT);
    int64_t took = mono_ms() - start;
    // The waits are 100, 200 and 400 ms. The third starts at 300 ms, within the total of 600, and
    // is waited out in full, so the call ends near 700 and not at 600. The bound leaves 10 ms for
    // rounding.
    EXPECT_GE(took, 690);
    EXPECT_LT(took, 5000);
    std::vector<Call> calls = server.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].xid, calls[1].xid);  // the same datagram
    EXPECT_EQ(calls[1].xid, calls[2].xid);
    // Only lower bounds are checked, since a busy machine can stretch an interval but should not
    // shorten it.
    EXPECT_GE(calls[1].at_ms - calls[0].at_ms, 90);
    EXPECT_GE(calls[2].at_ms - calls[1].at_ms, 190);

    // The handle's own total time-out overrides the argument.
    server.clear_calls();
    struct timeval own = {0, 200000};
    ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_TIMEOUT, &own));
    EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_TIMED_OUT);
    // Two sends also show that each call begins again with the interval of 100 ms. Had the doubled
    // interval been kept, the second send would come only after the total of 200 ms.
    EXPECT_EQ(server.count(), 2u);  // at 0 and 100 ms; 300 ms is past the total
}

// With a time-out of 0 and no result codec, the transports differ: a datagram is sent at once and
// the call reports a time-out, while on TCP the call is put into the buffer and reports success.
TEST(RpcCall, OneWayAndBatchedCalls)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    const struct timeval zero = {0, 0};
    {
        Handle h(client_for(server, "udp", kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        uint32_t in = 5;
        int64_t start = mono_ms();
        // KS_RPC_TIMED_OUT is the normal outcome of a one-way datagram call; it does not mean that
        // the send failed.
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, nullptr, nullptr, zero), KS_RPC_TIMED_OUT);
        EXPECT_LT(mono_ms() - start, 1000);
        // The datagram arrives on its own schedule, so the server is polled for up to 200 times 5
        // ms, one second in all.
        for (int i = 0; i < 200 && server.count() == 0; i++)
            usleep(5000);
        EXPECT_EQ(server.count(), 1u);
    }
    // Both blocks share the server, so the datagram call must not be counted with those over TCP.
    server.clear_calls();
    {
        Handle h(client_for(server, "tcp", kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        uint32_t first = 10, second = 20, out = 0;
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &first, nullptr, nullptr, zero),
                  KS_RPC_SUCCESS);
        // The pause gives a call that was sent too early time to arrive; without it a count of 0
        // would prove little.
        usleep(100000);
        EXPECT_EQ(server.count(), 0u);  // still in the buffer
        // A call that waits for a result pushes out the buffer, the batched call first. The
        // responder's answer to that one, 11, must not be taken for this call's 21.
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &second, xu32, &out, kFive), KS_RPC_SUCCESS);
        EXPECT_EQ(out, 21u);
        std::vector<Call> calls = server.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(arg_of(calls[0]), 10u);
        EXPECT_EQ(arg_of(calls[1]), 20u);
        // A sent call with a result codec and a time-out of 0 does not wait.
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &first, xu32, &out, zero), KS_RPC_TIMED_OUT);
    }
}

// A connection that ends within the reply or before it is reported as ECONNRESET, while mere
// silence is a time-out.
TEST(RpcCall, ConnectionFailuresDuringTheReply)
{
    struct Row {
        Reply::Kind kind;
        ks_clnt_stat status;
        // 0 means that the system error is not compared.
        int error;
    } rows[] = {
        {Reply::cut_reply, KS_RPC_CANT_RECV, ECONNRESET},
        {Reply::close_conn, KS_RPC_CANT_RECV, ECONNRESET},
        {Reply::drop, KS_RPC_TIMED_OUT, 0},
    };
    std::atomic<int> current{0};
    TestServer server([&](const Call &c) {
        Reply r = echo(c);
        r.kind = rows[current].kind;
        return r;
    });
    ASSERT_TRUE(server.ok());
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        current = (int)i;
        // Each row gets a new connection, because the row before may have lost its own.
        Handle h(client_for(server, "tcp", kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        uint32_t in = 1, out = 0;
        // Only the dropped reply should use up these 300 ms; the other rows end when the
        // connection does.
        struct timeval wait = {0, 300000};
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, wait), rows[i].status)
            << "row " << i;
        if (rows[i].error != 0) {
            EXPECT_EQ(error_of(h.cl).ru.re_errno, rows[i].error) << "row " << i;
        }
    }
}

// An authentication handle that counts its refreshes and can refuse reply verifiers.
struct CountingAuth {
    // A client is given the address of this member; private_data leads from there back to the
    // whole object.
    ks_auth auth{};
    int refreshes = 0;
    bool refresh_ok = true;
    bool verifier_ok = true;
    static CountingAuth *of(ks_auth *a) { return static_cast<CountingAuth *>(a->private_data); }

    CountingAuth()
    {
        // The entries are lambdas without captures, so one static table serves all objects and
        // each callback finds its own through of(). The order must follow the members of
        // ks_auth_ops.
        static const ks_auth_ops ops = {
            nullptr,
            [](ks_auth *a, XDR *x) -> bool_t {
                // The credential goes before the verifier, as in the head of an RPC call.
                return xdr_ks_opaque_auth(x, &a->cred) && xdr_ks_opaque_auth(x, &a->verf);
            },
            [](ks_auth *a, ks_opaque_auth *) -> bool_t { return of(a)->verifier_ok; },
            [](ks_auth *a, void *) -> bool_t {
                of(a)->refreshes++;
                return of(a)->refresh_ok;
            },
            [](ks_auth *) {},
        };
        auth.cred = _ks_null_auth;
        auth.verf = _ks_null_auth;
        auth.ops = &ops;
        // The object must stay where it was built: a copy would still point to the original's
        // counters and switches.
        auth.private_data = this;
    }
};

// Three cases run on one handle: a credential that cannot be refreshed, one that can, and a good
// reply whose verifier the client's side refuses.
TEST(RpcCall, AuthenticationRefreshesAndVerifiers)
{
    std::atomic<bool> refuse{true};
    TestServer server([&](const Call &c) {
        Reply r = echo(c);
        if (refuse) {
            r.kind = Reply::auth_error;
            r.why = KS_AUTH_REJECTEDCRED;
        }
        return r;
    });
    ASSERT_TRUE(server.ok());
    for (const char *netid : {"udp", "tcp"}) {
        Handle h(client_for(server, netid, kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        uint32_t in = 1, out = 0;
        // AUTH_NONE cannot refresh: one attempt.
        refuse = true;
        server.clear_calls();
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_AUTH_ERROR);
        EXPECT_EQ(server.count(), 1u) << netid;
        EXPECT_EQ(error_of(h.cl).ru.re_why, KS_AUTH_REJECTEDCRED);

        // A refreshable credential: the call is made again twice, each time with a new id.
        CountingAuth counting;
        // The handle was declared before counting and so outlives it. Its own authentication has
        // to go back before the block ends.
        ks_auth *none = h.cl->auth;
        h.cl->auth = &counting.auth;
        server.clear_calls();
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_AUTH_ERROR);
        // The refresh still answers true after the second time, so it is the client that stops:
        // three calls, two refreshes, and then the refusal is handed to the caller.
        EXPECT_EQ(counting.refreshes, 2) << netid;
        std::vector<Call> calls = server.calls();
        ASSERT_EQ(calls.size(), 3u) << netid;
        // A resent datagram keeps its id, but a call repeated after a refresh is a new
        // transaction.
        EXPECT_NE(calls[0].xid, calls[1].xid);
        EXPECT_NE(calls[1].xid, calls[2].xid);

        // A reply verifier the credential refuses.
        refuse = false;
        // The server now accepts the call. The error comes from the validate callback alone, which
        // is why the reason is KS_AUTH_INVALIDRESP and not the one the server used before.
        counting.verifier_ok = false;
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_AUTH_ERROR);
        EXPECT_EQ(error_of(h.cl).ru.re_why, KS_AUTH_INVALIDRESP);
        h.cl->auth = none;
    }
}

TEST(RpcCall, ControlRequests)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    for (const char *netid : {"udp", "tcp"}) {
        // Only the datagram client has a retry interval and accepts a new server address; the
        // connection client must answer FALSE to those requests.
        const bool dg = netid[0] == 'u';
        Handle h(client_for(server, netid, kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        uint32_t in = 1, out = 0;

        // The next call carries the id set; program and version go into the call head.
        uint32_t xid = 500, prog = kProg + 1, vers = 7, got = 0;
        // All three values differ from those the handle was created with, so an old value left in
        // the call head would be noticed.
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_XID, &xid));
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_PROG, &prog));
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_VERS, &vers));
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_PROG, &got));
        EXPECT_EQ(got, prog);
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_VERS, &got));
        EXPECT_EQ(got, vers);
        server.clear_calls();
        EXPECT_EQ(ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive), KS_RPC_SUCCESS);
        std::vector<Call> calls = server.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].xid, 500u) << netid;
        EXPECT_EQ(calls[0].prog, prog);
        EXPECT_EQ(calls[0].vers, vers);
        // After the call, the request gives the id that call used, not one already advanced for
        // the next.
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_XID, &got));
        EXPECT_EQ(got, 500u);

        // Time values.
        struct timeval tv = {100000001, 0};
        // 100000001 seconds is refused, and so are 1000001 microseconds below. A negative number
        // of seconds is accepted.
        EXPECT_FALSE(ks_clnt_control(h.cl, KS_CLNT_SET_TIMEOUT, &tv));
        tv = {-1, 0};
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_TIMEOUT, &tv));
        tv = {3, 1000001};
        EXPECT_FALSE(ks_clnt_control(h.cl, KS_CLNT_SET_TIMEOUT, &tv));
        tv = {7, 0};
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_SET_TIMEOUT, &tv));
        struct timeval back = {0, 0};
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_TIMEOUT, &back));
        EXPECT_EQ(back.tv_sec, 7);
        EXPECT_EQ(ks_clnt_control(h.cl, KS_CLNT_SET_RETRY_TIMEOUT, &tv), dg ? TRUE : FALSE);
        EXPECT_EQ(ks_clnt_control(h.cl, KS_CLNT_GET_RETRY_TIMEOUT, &back), dg ? TRUE : FALSE);

        // The server address.
        struct sockaddr_in want = server.addr4();
        struct sockaddr_storage ss{};
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_SERVER_ADDR, &ss));
        // This request copies the address into the caller's storage. The next one fills in a
        // ks_netbuf that starts without a buffer, so the library supplies the pointer and the test
        // does not free it.
        EXPECT_EQ(memcmp(&ss, &want, sizeof want), 0);
        ks_netbuf nb{};
        ASSERT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_SVC_ADDR, &nb));
        EXPECT_EQ(nb.len, sizeof want);
        EXPECT_EQ(memcmp(nb.buf, &want, sizeof want), 0);
        // The limit is 128 bytes. Both buffers start with the server's real address, so only the
        // length can make the difference.
        unsigned char big[129] = {};
        memcpy(big, &want, sizeof want);
        ks_netbuf too_long = {129, 129, big}, longest = {128, 128, big};
        EXPECT_FALSE(ks_clnt_control(h.cl, KS_CLNT_SET_SVC_ADDR, &too_long));
        EXPECT_EQ(ks_clnt_control(h.cl, KS_CLNT_SET_SVC_ADDR, &longest), dg ? TRUE : FALSE);

        int fd = -1;
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_GET_FD, &fd));
        EXPECT_GE(fd, 0);
        // A request that returns a value needs somewhere to put it; the two below take no value
        // and accept null.
        EXPECT_FALSE(ks_clnt_control(h.cl, KS_CLNT_GET_FD, nullptr));
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_KEEP_OPEN, nullptr));
        // Coming after KEEP_OPEN, this has the last word, so destroying the handle closes its
        // socket.
        EXPECT_TRUE(ks_clnt_control(h.cl, KS_CLNT_CLOSE_ON_DESTROY, nullptr));
        EXPECT_FALSE(ks_clnt_control(h.cl, 99, &got));
    }
}

// Four threads make 25 calls each on one handle, 100 in all, and every one must get its own
// answer.
TEST(RpcCall, OneHandleSharedByThreads)
{
    TestServer server(echo);
    ASSERT_TRUE(server.ok());
    for (const char *netid : {"udp", "tcp"}) {
        Handle h(client_for(server, netid, kProg, 1));
        ASSERT_NE(h.cl, nullptr);
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                for (uint32_t i = 0; i < 25; i++) {
                    // The ranges of the threads do not overlap. Thread 2 in round 3 sends 2003 and
                    // must get 2004, so a reply handed to the wrong thread would not be counted.
                    uint32_t in = (uint32_t)t * 1000 + i, out = 0;
                    if (ks_clnt_call(h.cl, kEcho, xu32, &in, xu32, &out, kFive) ==
                            KS_RPC_SUCCESS &&
                        out == in + 1)
                        good++;
                }
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(good, 100) << netid;
    }
}

}  // namespace
