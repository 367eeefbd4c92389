// The server over loopback sockets, served in one thread (no worker pool): the test service
// over UDP and TCP on IPv4 and IPv6 called by our client and by hand-made calls; error
// replies; who the caller is from the transport; streaming replies; pipelined calls; the
// maximum record size; hostile input refused while the server goes on; a slow client beside
// prompt ones; overdue records; idle connections cleaned up; services that destroy their own
// transport; the compatibility and generic creators; datagram clones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "svc_test_support.h"

using namespace rpc_test;

namespace {

// The registered versions leave a gap at 3, so the error test can ask for a version that lies
// inside the reported range 2 to 4 and is still not served.
const uint32_t kOtherProg = 0x40A7E0F1;  // versions 2 and 4 of the test service

// Each test gets fresh registrations, one UDP and one TCP transport on loopback, and a loop thread
// that serves them. The transport pointers are borrowed: the server object destroys them when it
// stops. The loop thread works on the same transport tables as the tests, so a test that inspects
// or changes them does so through run_in_loop, while calls from clients come in over real sockets.
class SvcServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The programs are registered before the loop starts, so a call that arrives early already
        // finds its dispatcher.
        ASSERT_TRUE(register_test_service({1}));
        ASSERT_TRUE(ks_svc_register(nullptr, kOtherProg, 2, svc_test_dispatch, 0));
        ASSERT_TRUE(ks_svc_register(nullptr, kOtherProg, 4, svc_test_dispatch, 0));
        ASSERT_TRUE(server_.start());
        udp_ = server_.udp;
        tcp_ = server_.tcp;
    }
    void TearDown() override
    {
        // Stopping comes first: it joins the loop thread and then destroys all transports,
        // including those a test made itself and left behind. After that no call can be on its way
        // to a dispatcher while the programs are unregistered.
        server_.stop();
        unregister_test_service({1});
        ks_svc_unregister(kOtherProg, 2);
        ks_svc_unregister(kOtherProg, 4);
    }
    // A call's reply over a fresh TCP connection to the listener.
    bool tcp_exchange(const Bytes &msg, ParsedReply *reply)
    {
        // A failed connect gives -1, which skips the exchange and the close and makes the result
        // false. Otherwise the socket is closed whether or not the reply came, so one call never
        // leaves a connection behind for the next.
        int fd = tcp_connect(xprt_port(tcp_));
        bool ok = fd >= 0 && exchange(fd, msg, reply);
        if (fd >= 0)
            close(fd);
        return ok;
    }
    LoopbackServer server_;
    // This refers into server_, so it has to stay declared after it: members are initialised in
    // the order of their declaration.
    SvcLoop &loop_ = server_.loop;
    ks_svc_xprt *udp_ = nullptr;
    ks_svc_xprt *tcp_ = nullptr;
};

// The first pass uses the fixture's loop, which hands ready descriptors to ks_svc_getreqset. The
// second stops that loop and lets another one serve the same transports through
// ks_svc_getreq_poll. This works because the loop takes its descriptors from the global set and
// not from a list of its own.
TEST_F(SvcServer, EchoOverEveryTransportAndBothEntryPoints)
{
    std::vector<ks_svc_xprt *> extra;
    // These transports are made once and serve both passes. On a host without IPv6 loopback the
    // list stays empty and the test covers IPv4 alone.
    for (const char *netid : {"udp6", "tcp6"})
        if (ipv6_loopback_works())
            extra.push_back(loopback_xprt(netid));
    for (bool poll_entry : {false, true}) {
        // It lives for one pass. In the first it is never started, so its destructor has no thread
        // to join; in the second the destructor stops it before the fixture is torn down.
        SvcLoop other(poll_entry);
        if (poll_entry) {
            // The fixture's loop must end before the other starts, or two threads would poll and
            // serve the same descriptors. TearDown may stop it again, since stopping a loop
            // without a thread does nothing.
            loop_.stop();
            other.start();
        }
        std::vector<std::pair<const char *, ks_svc_xprt *>> targets = {{"udp", udp_},
                                                                       {"tcp", tcp_}};
        for (ks_svc_xprt *x : extra)
            targets.push_back({x->xp_netid, x});
        for (auto &[netid, xprt] : targets) {
            ASSERT_NE(xprt, nullptr);
            ks_client *cl = client_to(netid, xprt_port(xprt));
            ASSERT_NE(cl, nullptr) << netid;
            EXPECT_TRUE(echo_ok(cl)) << netid << (poll_entry ? " (poll records)" : "");
            EXPECT_EQ(ks_clnt_call(cl, kProcNull, reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr,
                                   reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr, kFive),
                      KS_RPC_SUCCESS);
            // A large value shows that all 32 bits survive the trip: 0xFFFFFFF0 has to come back
            // as 0xFFFFFFF1.
            EXPECT_TRUE(echo_ok(cl, 0xFFFFFFF0)) << "the connection serves one call after another";
            ks_clnt_destroy(cl);
        }
    }
}

// Each case runs over both transports with a client of its own. The last one is a control: version
// 4 succeeds with the same program and procedure that fail for versions 3 and 9, so the failures
// come from the version alone.
TEST_F(SvcServer, ErrorRepliesCarryTheirStatus)
{
    struct Case {
        const char *what;
        uint32_t prog, vers, proc;
        bool with_args;
        ks_clnt_stat status;
        // The range is compared for version mismatches alone; the other cases leave it at zero.
        uint32_t low, high;
    } cases[] = {
        {"a version between the registered ones", kOtherProg, 3, kProcEcho, true,
         KS_RPC_PROG_VERS_MISMATCH, 2, 4},
        {"a version above them", kOtherProg, 9, kProcEcho, true, KS_RPC_PROG_VERS_MISMATCH, 2, 4},
        {"an unknown program", kSvcProg + 100, 1, kProcEcho, true, KS_RPC_PROG_UNAVAIL, 0, 0},
        {"an unknown procedure", kSvcProg, 1, 99, true, KS_RPC_PROC_UNAVAIL, 0, 0},
        {"missing arguments", kSvcProg, 1, kProcEcho, false, KS_RPC_CANT_DECODE_ARGS, 0, 0},
        {"a registered version", kOtherProg, 4, kProcEcho, true, KS_RPC_SUCCESS, 0, 0},
    };
    for (const char *netid : {"udp", "tcp"}) {
        uint16_t port = xprt_port(netid[0] == 'u' ? udp_ : tcp_);
        for (const Case &c : cases) {
            ks_client *cl = client_to(netid, port, c.prog, c.vers);
            ASSERT_NE(cl, nullptr);
            // Without arguments the client encodes nothing after the header. The dispatcher then
            // fails to read its one word and answers with a decode error. The unknown procedure 99
            // does carry a word, but it is turned away before the arguments are looked at.
            uint32_t in = 1, out = 0;
            ks_clnt_stat st =
                c.with_args ? ks_clnt_call(cl, c.proc, xu32, &in, xu32, &out, kFive)
                            : ks_clnt_call(cl, c.proc, reinterpret_cast<xdrproc_t>(xdr_ks_void),
                                           nullptr, xu32, &out, kFive);
            EXPECT_EQ(st, c.status) << netid << ": " << c.what;
            ks_rpc_err err;
            // The version range is not in the returned status. It has to be fetched from the
            // client handle while that still exists.
            ks_clnt_geterr(cl, &err);
            if (c.status == KS_RPC_PROG_VERS_MISMATCH) {
                EXPECT_EQ(err.ru.re_vers.low, c.low) << c.what;
                EXPECT_EQ(err.ru.re_vers.high, c.high) << c.what;
            }
            ks_clnt_destroy(cl);
        }
    }
}

// The caller's identity depends on the transport as well as on the credential. The same kind of
// claim is therefore made over loopback IP, where the claimed uid counts unless it is root, and
// over a local socket, where the uid known to the kernel limits what may be claimed.
TEST_F(SvcServer, WhoTheCallerIsComesFromTheTransport)
{
    const uint32_t me = geteuid();
    // This is the uid a refused claim is mapped to. It differs from 0xFFFFFFFF, which the test
    // service reports when it gets no uid from the credential at all.
    const uint32_t nobody = 0xFFFFFFFEu;
    // Loopback IP from an ephemeral port: its claims stand, but not a claim of root.
    struct Case {
        const char *netid;
        uint32_t claimed;
        uint32_t decided;
    } inet[] = {{"udp", 4242, 4242}, {"tcp", 4242, 4242}, {"udp", 0, nobody}, {"tcp", 0, nobody}};
    for (const Case &c : inet) {
        ks_client *cl = client_to(c.netid, xprt_port(c.netid[0] == 'u' ? udp_ : tcp_));
        ASSERT_NE(cl, nullptr);
        // The client keeps a bare pointer to this object, which also holds the credential bytes,
        // so it must stay in scope for as long as calls are made with it. The gid 77 and the
        // groups are filler that no check looks at.
        CredAuth auth(KS_AUTH_UNIX, unix_cred(1, "dom/elsewhere", c.claimed, 77, {1, 2}));
        cl->auth = &auth.auth;
        WhoAmI w;
        ASSERT_EQ(call_whoami(cl, &w), KS_RPC_SUCCESS) << c.netid;
        EXPECT_EQ(w.uid, c.decided) << c.netid << " claiming " << c.claimed;
        EXPECT_EQ(w.peer_kind, (uint32_t)CREDUTL_PEER_INET);
        EXPECT_EQ(w.flavor, (uint32_t)KS_AUTH_UNIX);
        // The same connection changes its credential between two calls, so the second answer shows
        // that identity is decided for each call and not remembered from the first.
        cl->auth = ks_authnone_create();
        ASSERT_EQ(call_whoami(cl, &w), KS_RPC_SUCCESS);
        EXPECT_EQ(w.flavor, (uint32_t)KS_AUTH_NONE);
        EXPECT_EQ(w.uid, 0xFFFFFFFFu) << "AUTH_NONE names nobody";
        ks_clnt_destroy(cl);
    }

    // A local socket: the kernel's ids of the peer decide.
    int sp[2];
    // Both ends belong to this process, so the peer the kernel reports for the server's end is
    // this test's own effective uid. That makes the expected answer known without a second user.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    // The server takes over sp[0], and its loop notices the new transport at its next turn, within
    // about 20 ms. The client's first call simply waits that long. The other end, sp[1], stays
    // with the test.
    ks_svc_xprt *local = ks_svc_fd_create(sp[0], 0, 0);
    ASSERT_NE(local, nullptr);
    struct sockaddr_un dummy{};
    // The pair is already connected, so the address handed to the client needs no path, just a
    // family.
    dummy.sun_family = AF_UNIX;
    ks_netbuf nb = netbuf_of(&dummy);
    ks_client *cl = ks_clnt_vc_create(sp[1], &nb, kSvcProg, 1, 0, 0);
    ASSERT_NE(cl, nullptr);
    for (uint32_t claimed : {me, 0u, 4242u}) {
        CredAuth auth(KS_AUTH_UNIX, unix_cred(1, "dom/elsewhere", claimed, 77, {}));
        cl->auth = &auth.auth;
        WhoAmI w;
        ASSERT_EQ(call_whoami(cl, &w), KS_RPC_SUCCESS);
        EXPECT_EQ(w.peer_kind, (uint32_t)CREDUTL_PEER_UNIX);
        EXPECT_EQ(w.peer_uid, me);
        // Run as uid 1000, a claim of 1000 stands, while 0 and 4242 become nobody. Run as root,
        // each of the claims stands, because root may speak for others.
        uint32_t want = me == 0 || claimed == me ? claimed : nobody;
        EXPECT_EQ(w.uid, want) << "claiming " << claimed << " as " << me;
    }
    // The last CredAuth went out of scope with the loop body, so the client needs a living auth
    // object before it is used again, even to be destroyed.
    cl->auth = ks_authnone_create();
    ks_clnt_destroy(cl);
    close(sp[1]);
}

TEST_F(SvcServer, StreamingRepliesAreOneRecordOnConnectionsOnly)
{
    // The expected results are the count, the numbers from 0 up to it, and an end mark. For 3 that
    // is 3, 0, 1, 2, 0xE0F; for 5000 it is 5002 words or 20008 bytes. The reader joins fragments
    // until one is marked last, so a stream wrongly split into several records would come out
    // short.
    for (uint32_t n : {3u, 5000u}) {  // the second spans many fragments
        ParsedReply r;
        ASSERT_TRUE(tcp_exchange(call_msg(11, kSvcProg, 1, kProcStream, 0, {}, words({n})), &r));
        ASSERT_EQ(r.stat, (uint32_t)KS_SUCCESS);
        Bytes want = words({n});
        for (uint32_t i = 0; i < n; i++)
            put32(want, i);
        put32(want, 0xE0F);
        EXPECT_EQ(r.results, want) << n;
        EXPECT_EQ(r.xid, 11u);
    }
    // Over UDP the start of the stream is refused before anything is sent, so the service can
    // still answer this call normally. The echo afterwards shows that the refusal left the
    // transport usable.
    ks_client *cl = client_to("udp", xprt_port(udp_));
    uint32_t n = 3, out = 0;
    EXPECT_EQ(ks_clnt_call(cl, kProcStream, xu32, &n, xu32, &out, kFive), KS_RPC_SUCCESS);
    EXPECT_EQ(out, 0xFFFFFFFFu) << "a datagram refuses to stream, and the plain reply goes out";
    EXPECT_TRUE(echo_ok(cl));
    ks_clnt_destroy(cl);
}

// Several calls can reach the server in a single read. Those left in its buffer no longer make the
// socket readable, so a server that waited in poll after each call would leave them unanswered.
// Both kinds of connection have to go on with what they have already read.
TEST_F(SvcServer, PipelinedCallsAreAllAnswered)
{
    int zero = 0;
    for (bool blocking : {false, true}) {
        // Each pass makes a listener of its own, so the setting changed in the second pass does
        // not touch the fixture's listener.
        ks_svc_xprt *listener = loopback_xprt("tcp");
        ASSERT_NE(listener, nullptr);
        if (blocking) {
            // A maximum of zero selects blocking connections. It is set on the listener before the
            // client connects, because the connection is created from the listener's settings.
            ASSERT_TRUE(ks_svc_control(listener, KS_SVC_CTL_SET_CONNMAXREC, &zero));
        }
        int fd = tcp_connect(xprt_port(listener));
        ASSERT_GE(fd, 0);
        Bytes burst;
        for (uint32_t xid = 1; xid <= 3; xid++)
            burst = burst + fragment(call_msg(xid, kSvcProg, 1, kProcEcho, 0, {}, words({xid * 10})),
                                     true);
        // All three calls are written before the first reply is read. Reading in between would let
        // the server see them one at a time and prove nothing.
        ASSERT_TRUE(write_all(fd, burst));
        for (uint32_t xid = 1; xid <= 3; xid++) {
            Bytes rec;
            ParsedReply r;
            ASSERT_TRUE(read_record(fd, &rec) && parse_reply(rec, &r))
                << (blocking ? "blocking" : "non-blocking") << " call " << xid;
            // The replies must come in the order of the calls, each with its own xid and result:
            // 11, 21 and 31 for the arguments 10, 20 and 30.
            EXPECT_EQ(r.xid, xid);
            EXPECT_EQ(r.results, words({xid * 10 + 1}));
        }
        close(fd);
    }
}

// The limit is set on the listener and tested on connections accepted afterwards. The two sizes
// sit on either side of it: 1024 bytes are served, and one byte more costs the client its
// connection.
TEST_F(SvcServer, TheMaximumRecordSizeBoundsEachCall)
{
    int maxrec = 1024, got = 0;
    // The size is read back to make sure it was stored. Below, a negative value and a transport
    // that is not a listener must both be turned down.
    ASSERT_TRUE(ks_svc_control(tcp_, KS_SVC_CTL_SET_CONNMAXREC, &maxrec));
    ASSERT_TRUE(ks_svc_control(tcp_, KS_SVC_CTL_GET_CONNMAXREC, &got));
    EXPECT_EQ(got, 1024);
    int negative = -1;
    EXPECT_FALSE(ks_svc_control(tcp_, KS_SVC_CTL_SET_CONNMAXREC, &negative));
    EXPECT_FALSE(ks_svc_control(udp_, KS_SVC_CTL_SET_CONNMAXREC, &maxrec)) << "listeners only";
    for (size_t size : {1024u, 1025u}) {
        Bytes msg = call_msg(5, kSvcProg, 1, kProcEcho, 0, {}, words({1}));
        // The real call is 44 bytes: ten words of header and one argument. Zeros fill it up to the
        // wanted size, which counts the message without the four-byte record mark in front of it.
        msg.resize(size, 0);  // trailing bytes the procedure does not read
        ParsedReply r;
        if (size == 1024) {
            ASSERT_TRUE(tcp_exchange(msg, &r));
            EXPECT_EQ(r.results, words({2}));
        } else {
            EXPECT_TRUE(closes_after(xprt_port(tcp_), fragment(msg, true)))
                << "a record of " << size << " bytes";
        }
    }
    ks_client *cl = client_to("tcp", xprt_port(tcp_));
    EXPECT_TRUE(echo_ok(cl)) << "the listener serves on";
    ks_clnt_destroy(cl);
}

// The cases fall into two groups. When the record and call header are well formed but the
// credential is bad, the server can name the reason and keep the connection. When the framing or
// the header itself is broken, it closes the connection. After both groups, ordinary calls must
// still succeed.
TEST_F(SvcServer, HostileInputIsRefusedAndTheServerServesOn)
{
    const Bytes echo_args = words({1});
    // This credential is 24 bytes: stamp, name length, the padded name, uid, gid and a group count
    // of zero. One case cuts off its last four bytes. The call then states a length of 20, which
    // matches what is sent, so the message stays intact and the credential alone lacks its group
    // count.
    const Bytes good = unix_cred(1, "h", 5, 5, {});
    // Over a connection: replies with an authentication error on the same connection, or the
    // connection is closed.
    struct Case {
        const char *what;
        // These are the raw bytes including the record mark, which lets some cases forge the mark
        // itself. A mark of 0xFFFFFFFF claims a last fragment of 2^31 - 1 bytes, and a mark of 0
        // claims an empty fragment with more to follow.
        Bytes wire;
        bool closed;
        uint32_t why;  // KS_AUTH_* of the reply when not closed
    } cases[] = {
        {"17 groups", fragment(call_msg(1, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX,
                                        unix_cred(1, "h", 5, 5, std::vector<uint32_t>(17, 3)),
                                        echo_args),
                               true),
         false, KS_AUTH_BADCRED},
        {"a credential shorter than it says",
         fragment(call_msg(1, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX,
                           Bytes(good.begin(), good.end() - 4), echo_args),
                  true),
         false, KS_AUTH_BADCRED},
        {"a name past the body", fragment(call_msg(1, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX,
                                                   words({1, 300, 0, 0}), echo_args),
                                          true),
         false, KS_AUTH_BADCRED},
        {"AUTH_SHORT", fragment(call_msg(1, kSvcProg, 1, kProcEcho, KS_AUTH_SHORT, words({1}), echo_args), true),
         false, KS_AUTH_REJECTEDCRED},
        {"an unknown flavour", fragment(call_msg(1, kSvcProg, 1, kProcEcho, 77, {}, echo_args), true),
         false, KS_AUTH_REJECTEDCRED},
        {"a credential body above 400 bytes",
         fragment(call_msg(1, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX, Bytes(404, 1), echo_args), true),
         true, 0},
        {"a record of 2^31 - 1 bytes", words({0xFFFFFFFF}) + Bytes(64, 0), true, 0},
        {"an empty fragment that is not the last", words({0}) + Bytes(64, 0), true, 0},
        {"a reply instead of a call", fragment(words({1, KS_REPLY, 0, 0, 0, 0}), true), true, 0},
        {"RPC version 3", fragment(words({1, KS_CALL, 3, kSvcProg, 1, 1, 0, 0, 0, 0, 1}), true),
         true, 0},
        {"a truncated call", fragment(words({1, KS_CALL, 2, kSvcProg}), true), true, 0},
    };
    for (const Case &c : cases) {
        if (c.closed) {
            EXPECT_TRUE(closes_after(xprt_port(tcp_), c.wire)) << c.what;
            continue;
        }
        // A refused call must leave the stream at the start of the next record. The valid call
        // sent on this same socket below would fail if part of the bad one were still unread.
        int fd = tcp_connect(xprt_port(tcp_));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, c.wire));
        Bytes rec;
        ParsedReply r;
        ASSERT_TRUE(read_record(fd, &rec) && parse_reply(rec, &r)) << c.what;
        EXPECT_EQ(r.reply_stat, (uint32_t)KS_MSG_DENIED) << c.what;
        EXPECT_EQ(r.stat, (uint32_t)KS_AUTH_ERROR) << c.what;
        EXPECT_EQ(r.detail1, c.why) << c.what;
        ASSERT_TRUE(exchange(fd, call_msg(2, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX, good, echo_args), &r))
            << c.what;
        EXPECT_EQ(r.results, words({2})) << "the connection serves on after " << c.what;
        close(fd);
    }

    // Datagrams: too short, not a call, refused credentials: dropped or refused alike.
    int u = udp_connect(xprt_port(udp_));
    ASSERT_GE(u, 0);
    // One is a byte short of four words, one is marked as a reply, and one is large and filled
    // with ones. None of them may be answered, since there is no valid call to reply to.
    const Bytes dropped[] = {Bytes(15, 0), words({1, KS_REPLY, 0, 0}), Bytes(3000, 0xFF)};
    for (const Bytes &d : dropped)
        ASSERT_EQ(send(u, d.data(), d.size(), 0), (ssize_t)d.size());
    // The one call that deserves an answer is sent last from the same socket. Had an earlier
    // datagram been answered, that reply would be read first and its xid would not be 9.
    Bytes bad = call_msg(9, kSvcProg, 1, kProcEcho, KS_AUTH_UNIX,
                         unix_cred(1, "h", 5, 5, std::vector<uint32_t>(17, 3)), echo_args);
    ASSERT_EQ(send(u, bad.data(), bad.size(), 0), (ssize_t)bad.size());
    unsigned char buf[512];
    struct pollfd p = {u, POLLIN, 0};
    // Waiting with a limit keeps a lost reply from hanging the test in recv.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ssize_t n = recv(u, buf, sizeof buf, 0);
    ParsedReply r;
    // A failed recv becomes an empty message, which the parser rejects, so a negative length never
    // reaches the pointer arithmetic.
    ASSERT_TRUE(parse_reply(Bytes(buf, buf + (n > 0 ? n : 0)), &r));
    EXPECT_EQ(r.xid, 9u) << "only the refused call is answered";
    EXPECT_EQ(r.detail1, (uint32_t)KS_AUTH_BADCRED);
    close(u);
    for (const char *netid : {"udp", "tcp"}) {
        ks_client *cl = client_to(netid, xprt_port(netid[0] == 'u' ? udp_ : tcp_));
        EXPECT_TRUE(echo_ok(cl)) << netid;
        ks_clnt_destroy(cl);
    }
}

// One client sends its call byte by byte while another makes whole calls on a connection of its
// own. With a single serving thread, a server that blocked until the slow record was complete
// would hold up the second client for all that time.
TEST_F(SvcServer, ASlowClientDoesNotStallTheOthers)
{
    // This plain flag is written by the thread and read after the join, which orders the two. The
    // atomic one is needed because the main thread polls it while the other is still running.
    bool answered = false;
    std::atomic<bool> done{false};
    std::thread slow([&] {
        // The call is 48 bytes with its record mark, so a pause of 15 ms after each byte makes it
        // last at least 720 ms. That is well above the 500 ms allowed for the slowest prompt call,
        // so blocking on the slow client would show up.
        answered = trickle_echo(xprt_port(tcp_), 77, 15);
        done = true;
    });
    ks_client *cl = client_to("tcp", xprt_port(tcp_));
    ASSERT_NE(cl, nullptr);
    PromptCalls p = echo_until(cl, done);
    slow.join();
    ks_clnt_destroy(cl);
    EXPECT_TRUE(answered) << "the slow call itself is answered once it is whole";
    EXPECT_EQ(p.answered, p.calls);
    EXPECT_GE(p.calls, 10) << "calls answered while the slow client wrote its call";
    EXPECT_LT(p.worst_ms, 500) << "no call waited for the slow client";
}

// The deadline runs from the start of a record to its end. Single bytes that keep arriving must
// not extend it, and time spent silent between two records must not count against it.
TEST_F(SvcServer, ARecordThatTakesTooLongClosesTheConnection)
{
    int deadline = 1;
    ASSERT_TRUE(ks_rpc_control(KS_RPC_SVC_SET_RECDEADLINE, &deadline));
    int fd = tcp_connect(xprt_port(tcp_));
    ASSERT_GE(fd, 0);
    // The reply proves that the server has accepted the connection while the short deadline was in
    // force. A finished connect alone would not, since the kernel completes it before the server
    // accepts.
    EXPECT_TRUE(echo_on(fd, 1)) << "a record within its deadline";  // and accepted by now
    // The setting belongs to the whole process, so the default is restored at once for later
    // connections and tests. This connection is expected to keep the second it was accepted with.
    deadline = KS_SVC_RECORD_DEADLINE_DEFAULT;
    ks_rpc_control(KS_RPC_SVC_SET_RECDEADLINE, &deadline);
    sleep(1);  // silence between records does not count
    Bytes wire = fragment(call_msg(3, kSvcProg, 1, kProcEcho, 0, {}, words({1})), true);
    const int64_t start = mono_ms();
    bool closed = false;
    // Each byte is followed by a wait of up to 250 ms for the close. All 48 bytes would take 12 s,
    // so with a deadline of 1 s the connection should end after about five of them. The bounds
    // below leave room for timer rounding and a busy machine.
    for (size_t i = 0; i < wire.size() && !closed; i++) {
        // The result is ignored because the server may close at just this moment. The check for
        // the close that follows decides.
        write_all(fd, Bytes{wire[i]});
        closed = peer_closed(fd, 250);
    }
    const int64_t took = mono_ms() - start;
    EXPECT_TRUE(closed) << "a record still incomplete after its deadline";
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 4000);
    close(fd);
    ks_client *cl = client_to("tcp", xprt_port(tcp_));
    EXPECT_TRUE(echo_ok(cl)) << "the server goes on";
    ks_clnt_destroy(cl);
}

// Which connection is closed depends on when each one last spoke. The test therefore builds a
// known order of silence, and each later echo moves its connection to the end of that order.
TEST_F(SvcServer, IdleConnectionsAreCleanedUp)
{
    int zero = 0;
    ks_svc_xprt *blocking_listener = loopback_xprt("tcp");
    ASSERT_NE(blocking_listener, nullptr);
    ASSERT_TRUE(ks_svc_control(blocking_listener, KS_SVC_CTL_SET_CONNMAXREC, &zero));
    // The blocking one is silent longest, then a, b, c and d in that order.
    int blocking = tcp_connect(xprt_port(blocking_listener));
    ASSERT_TRUE(echo_on(blocking, 1));
    std::vector<int> fds;
    for (int i = 0; i < 4; i++) {
        fds.push_back(tcp_connect(xprt_port(tcp_)));
        ASSERT_TRUE(echo_on(fds.back(), 2));
        // The pause keeps the times of last activity apart, so that the order a, b, c, d is
        // certain.
        usleep(20000);
    }
    const int a = fds[0], b = fds[1], c = fds[2], d = fds[3];
    bool cleaned = false;
    auto clean = [&](int timeout, bool_t include_blocking) {
        // Cleaning walks and closes the transports that the loop is serving, so it runs on the
        // loop's thread. The call waits for the task to end, which also makes the captured result
        // ready to read.
        loop_.run_in_loop(
            [&] { cleaned = __ks_svc_clean_idle(&ks_svc_fdset, timeout, include_blocking); });
        return cleaned;
    };
    // With a timeout of 0 every connection counts as idle, yet a single one is closed at a time,
    // the one silent longest. The echoes that follow would fail if others had gone too.
    EXPECT_TRUE(clean(0, FALSE));
    EXPECT_TRUE(peer_closed(a, 2000)) << "the non-blocking connection silent longest";
    EXPECT_TRUE(echo_on(blocking, 3)) << "blocking connections are left out";
    EXPECT_TRUE(clean(0, TRUE));
    EXPECT_TRUE(peer_closed(b, 2000)) << "b is now silent longest: the blocking one just spoke";
    EXPECT_TRUE(echo_on(blocking, 4));

    EXPECT_FALSE(clean(5, TRUE)) << "nothing is silent for 5 s";
    sleep(2);
    // After two seconds of silence c speaks again, which leaves d and the blocking connection
    // above the timeout of 1 s. The blocking one is excluded by the flag, so d is the one to go.
    ASSERT_TRUE(echo_on(c, 5));
    EXPECT_TRUE(clean(1, FALSE));
    EXPECT_TRUE(peer_closed(d, 2000)) << "silent for 2 s";
    EXPECT_TRUE(echo_on(c, 6)) << "c spoke within the second";
    EXPECT_TRUE(echo_on(blocking, 7)) << "left out again";
    ks_client *cl = client_to("udp", xprt_port(udp_));
    EXPECT_TRUE(echo_ok(cl)) << "datagram transports are never cleaned";
    ks_clnt_destroy(cl);
    // The server closed some of these from its side, but the client's descriptors are still open
    // and have to be released here.
    for (int fd : fds)
        close(fd);
    close(blocking);
}

// The dispatcher destroys the transport it was called on. The server must then notice this when
// the dispatcher returns and stop using it, even if another call from the same client is already
// in its buffer.
TEST_F(SvcServer, AServiceThatDestroysItsTransportEndsItsServing)
{
    EXPECT_TRUE(closes_after(xprt_port(tcp_),
                             fragment(call_msg(1, kSvcProg, 1, kProcCloseSelf, 0, {}, {}), true) +
                                 fragment(call_msg(2, kSvcProg, 1, kProcEcho, 0, {}, words({1})),
                                          true)))
        << "the pipelined call after it is not served";

    // The number is saved now because the transport is gone after the call. From then on the old
    // pointer is compared but never followed.
    const int udp_fd = udp_->xp_fd;
    ks_client *cl = client_to("udp", xprt_port(udp_));
    // The service destroys itself without replying, so the call can end in nothing but a timeout.
    // The short wait keeps that from costing the usual time.
    struct timeval short_wait = {0, 300000};
    ks_clnt_control(cl, KS_CLNT_SET_TIMEOUT, &short_wait);
    ks_clnt_control(cl, KS_CLNT_SET_RETRY_TIMEOUT, &short_wait);
    EXPECT_EQ(ks_clnt_call(cl, kProcCloseSelf, reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr,
                           reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr, short_wait),
              KS_RPC_TIMED_OUT);
    ks_clnt_destroy(cl);
    bool gone = false;
    // The slot is compared with the old pointer instead of null, as another transport could take
    // over the same descriptor number. The look at the table is made on the loop's thread, after
    // it has finished serving that call.
    loop_.run_in_loop([&] { gone = __ks_svc_xports[udp_fd] != udp_; });
    EXPECT_TRUE(gone);
    udp_ = nullptr;

    cl = client_to("tcp", xprt_port(tcp_));
    EXPECT_TRUE(echo_ok(cl)) << "the server goes on";
    ks_clnt_destroy(cl);
}

// A socket bound to 127.0.0.1 at an ephemeral port.
int loopback_socket(int type)
{
    int fd = socket(AF_INET, type, 0);
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, which asks the kernel to choose a free one. If binding fails the
    // socket is closed here, so the caller gets -1 and has nothing to release.
    if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t bound_port(int fd)
{
    // The address starts zeroed, so a failed lookup yields port 0.
    struct sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len);
    return ntohs(sin.sin_port);
}

// These creators are given sockets that are already bound. They must keep that address and report
// its port, rather than bind anew to some other one.
TEST_F(SvcServer, CompatibilityCreatorsKeepALoopbackAddress)
{
    int u = loopback_socket(SOCK_DGRAM), t = loopback_socket(SOCK_STREAM);
    ASSERT_GE(u, 0);
    ASSERT_GE(t, 0);
    // The ports are read from the sockets before the creators see them, so the values compared
    // later do not come from the code under test.
    const uint16_t uport = bound_port(u), tport = bound_port(t);
    ks_svc_xprt *ux = ks_svcudp_create(u);
    ks_svc_xprt *tx = ks_svctcp_create(t, 0, 0);
    ASSERT_NE(ux, nullptr);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(ux->xp_port, uport) << "the bound port, in host order";
    EXPECT_EQ(tx->xp_port, tport);
    EXPECT_EQ(xprt_port(tx), tport) << "still on the loopback address it was bound to";
    EXPECT_EQ(ntohl(static_cast<struct sockaddr_in *>(tx->xp_ltaddr.buf)->sin_addr.s_addr),
              INADDR_LOOPBACK);
    EXPECT_STREQ(ux->xp_netid, "udp");
    EXPECT_STREQ(tx->xp_netid, "tcp");
    for (auto [netid, port] : {std::pair{"udp", uport}, std::pair{"tcp", tport}}) {
        ks_client *cl = client_to(netid, port);
        EXPECT_TRUE(echo_ok(cl)) << netid;
        ks_clnt_destroy(cl);
    }

    // Both failures are expected to return null and write one line each. The captured text is
    // compared as a whole, so a missing, extra or reordered message fails the test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_svc_com_create(-1, 0, 0, "bogus"), nullptr);
    EXPECT_EQ(ks_svc_tli_create(-1, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not get bogus transport\nks_svc_tli_create: invalid netconfig\n");
}

// The generic creator has to tell a connected socket from one that should listen. It gets no bind
// address here, and the result must show the marks of a connection: no port of its own, a known
// peer, and no listener controls.
TEST_F(SvcServer, TheGenericCreatorMakesAConnectionOfAnAcceptedSocket)
{
    int l = loopback_socket(SOCK_STREAM);
    ASSERT_EQ(listen(l, 4), 0);
    // Connecting before the accept does not block, because the kernel completes the connection
    // into the listening queue.
    int client = tcp_connect(bound_port(l));
    int accepted = accept(l, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ks_svc_xprt *conn = ks_svc_tli_create(accepted, ks_getnetconfigent("tcp"), nullptr, 0, 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->xp_port, KS_SVC_PORT_NONE);
    EXPECT_EQ(conn->xp_type, KS_NC_CONNECTION_ORDERLY);
    EXPECT_EQ(conn->xp_peer.kind, CREDUTL_PEER_INET);
    // This is the size of an IPv4 socket address.
    EXPECT_EQ(conn->xp_addrlen, 16);
    int u = 7;
    EXPECT_FALSE(ks_svc_control(conn, KS_SVC_CTL_GET_CONNMAXREC, &u)) << "connections refuse";
    // The echo shows that the new transport was also registered and is served by the running loop,
    // although it did not come from a listener of the library.
    EXPECT_TRUE(echo_on(client, 8));
    close(client);
    close(l);
}

// A clone has its own buffer and call message but uses its parent's socket. Destroying it must
// therefore neither close the descriptor nor take the parent out of the transport table.
TEST_F(SvcServer, ADatagramCloneSharesTheSocketAndLeavesItRegistered)
{
    ks_svc_xprt *clone = nullptr;
    // The flags start with the values that would fail the checks. An assertion inside the lambda
    // leaves just the lambda, so if it stops early the checks after it still report a failure.
    bool parent_is_clone = true, clone_is_clone = false, still = false;
    loop_.run_in_loop([&] {
        ASSERT_TRUE(ks_svc_control(udp_, KS_SVC_CTL_MAKE_CLONE, &clone));
        parent_is_clone = ks_svc_control(udp_, KS_SVC_CTL_IS_CLONE, nullptr);
        clone_is_clone = ks_svc_control(clone, KS_SVC_CTL_IS_CLONE, nullptr);
        EXPECT_EQ(clone->xp_fd, udp_->xp_fd);
        EXPECT_NE(clone->xp_p1, udp_->xp_p1) << "a buffer of its own";
        ks_rpc_msg *m = nullptr;
        EXPECT_TRUE(ks_svc_control(clone, KS_SVC_CTL_CLONE_MSG, &m));
        EXPECT_NE(m, nullptr);
        EXPECT_FALSE(ks_svc_control(udp_, KS_SVC_CTL_CLONE_MSG, &m));
        ks_svc_destroy(clone);
        // The lookup of descriptor flags succeeds for an open descriptor alone, so it shows that
        // the socket survived the clone.
        still = __ks_svc_xports[udp_->xp_fd] == udp_ && fcntl(udp_->xp_fd, F_GETFD) >= 0;
    });
    EXPECT_FALSE(parent_is_clone);
    EXPECT_TRUE(clone_is_clone);
    EXPECT_TRUE(still);
    ks_client *cl = client_to("udp", xprt_port(udp_));
    EXPECT_TRUE(echo_ok(cl));
    ks_clnt_destroy(cl);
}

// A datagram transport, its clone and a TCP listener are each asked for all three steps of a
// streamed reply without any call being served. Each step must return a plain failure and leave
// the streaming flag clear, so that a service can fall back to an ordinary reply.
TEST_F(SvcServer, OnlyConnectionsStreamRepliesTheOthersRefuseWithoutAborting)
{
    loop_.run_in_loop([&] {
        ks_svc_xprt *clone = nullptr;
        ASSERT_TRUE(ks_svc_control(udp_, KS_SVC_CTL_MAKE_CLONE, &clone));
        uint32_t v = 1;
        for (ks_svc_xprt *x : {udp_, clone, tcp_}) {
            EXPECT_FALSE(ks_svc_sendreply_start(x, xu32, &v)) << x->xp_port;
            EXPECT_FALSE(x->xp_streaming);
            EXPECT_EQ(ks_svc_sendreply_get_xdrs(x), nullptr);
            EXPECT_FALSE(ks_svc_sendreply_finish(x, xu32, &v));
        }
        ks_svc_destroy(clone);
    });
    ks_client *cl = client_to("tcp", xprt_port(tcp_));
    EXPECT_TRUE(echo_ok(cl));
    ks_clnt_destroy(cl);
}

// Each write of the reply waits at most 2 s for room; the kernel lets the first ones through
// as it grows the socket's buffer, so the whole wait is longer, but bounded.
TEST_F(SvcServer, AReplyTheClientDoesNotReadIsCut)
{
    // The socket is made by hand because the small receive buffer has to be set before connecting,
    // where it also limits the window offered to the server. The server's writes then fill up
    // quickly.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(xprt_port(tcp_));
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
    // This is 16 MiB, far more than the socket buffers should hold, and still below the 32 MiB the
    // service's encoder accepts.
    const uint32_t asked = 16u << 20;
    const int64_t t0 = mono_ms();
    ASSERT_TRUE(write_all(fd, fragment(call_msg(1, kSvcProg, 1, kProcBig, 0, {}, words({asked})), true)));
    // The pause gives the server time to take the big call and get stuck in its reply. There is
    // one serving thread, so the echo below has to wait until that write is given up, and its
    // completion marks the end of the stall.
    usleep(300000);
    ks_client *cl = client_to("tcp", xprt_port(tcp_));
    EXPECT_TRUE(echo_ok(cl)) << "served once the stalled write gave up";
    const int64_t waited = mono_ms() - t0;
    ks_clnt_destroy(cl);
    EXPECT_GE(waited, 1900) << "the last write waited its 2 s";
    EXPECT_LT(waited, 15000);
    size_t got = 0;
    char buf[65536];
    ssize_t n;
    // What the kernel had already buffered is read until the stream ends. A final result of 0
    // means an orderly end, where an error would give -1.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got += (size_t)n;
    EXPECT_EQ(n, 0) << "the connection was closed";
    EXPECT_LT(got, (size_t)asked) << "and the reply cut";
    close(fd);
}

}  // namespace
