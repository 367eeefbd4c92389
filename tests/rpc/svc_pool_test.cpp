// The server's worker pool, each case in a child process of its own (the pool is set up once
// per process): the settings, many concurrent clients with every call answered, the main
// thread waiting for a busy pool, pipelined calls watched again after a worker, services that
// close their connection, raises inside a service routine, a slow client, and datagrams of one
// socket served in parallel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_check.h"
#include "child_run.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "svc_test_support.h"

using namespace rpc_test;

namespace {

struct Ports {
    uint16_t udp = 0, tcp = 0;
};

// Sets up a pool of `workers`, serves the test service over UDP and TCP on loopback from a
// loop thread, and runs body as a client, all in a child process.
tarn_test::ChildRun serve_in_child(int workers, bool with_raises,
                                   const std::function<void(const Ports &)> &body)
{
    // With raises, when a test before this one in the same process has set up process and fault
    // management, the child is forked through the thread library, whose signal thread a plain fork
    // would leave behind. Otherwise the child sets it up itself: the parent starting that thread
    // just before a fork could leave the child a lock the new thread held.
    tarn_test::ChildSetup setup;
    if (with_raises && pfm_is_initialized())
        setup.fork_with = [] { return kvthread_fork(1); };
    return tarn_test::run_in_child(setup, [&] {
        if (with_raises)
            pfm_init();
        CHILD_CHECK_EQ(rt_set_worker_threads(workers), 0);
        CHILD_CHECK(register_test_service({1}));
        LoopbackServer server;
        CHILD_CHECK(server.start());
        body({xprt_port(server.udp), xprt_port(server.tcp)});
        server.stop();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// Calls of procedure p with argument v on a fresh handle; the latency in ms, or -1.
int64_t timed_call(const char *netid, uint16_t port, uint32_t p, uint32_t v, uint32_t want)
{
    ks_client *cl = client_to(netid, port);
    if (cl == nullptr)
        return -1;
    const int64_t t0 = mono_ms();
    uint32_t out = 0;
    bool ok = ks_clnt_call(cl, p, xu32, &v, xu32, &out, kFive) == KS_RPC_SUCCESS && out == want;
    const int64_t took = mono_ms() - t0;
    ks_clnt_destroy(cl);
    return ok ? took : -1;
}

TEST(SvcPool, TheSettingsAreFixedOnceThePoolIsSetUp)
{
    tarn_test::ChildRun run = tarn_test::run_in_child([] {
        int n = -1, v = 0;
        CHILD_CHECK_EQ(rt_get_worker_threads(&n), 0);
        CHILD_CHECK_EQ(n, 0);
        CHILD_CHECK(!ks_rpc_control(KS_RPC_SVC_SET_THRMAX, &v));
        v = 8;
        CHILD_CHECK(ks_rpc_control(KS_RPC_SVC_SET_THRMAX, &v));
        CHILD_CHECK(ks_rpc_control(KS_RPC_SVC_GET_THRMAX, &n));
        CHILD_CHECK_EQ(n, 8);
        v = 2;
        CHILD_CHECK(!ks_rpc_control(KS_RPC_SVC_SET_MTMODE, &v));
        CHILD_CHECK_EQ(rt_set_worker_threads(-1), 1);
        CHILD_CHECK_EQ(rt_set_worker_threads(4), 0);
        CHILD_CHECK_EQ(rt_get_worker_threads(&n), 0);
        CHILD_CHECK_EQ(n, 4);
        CHILD_CHECK(!ks_rpc_control(KS_RPC_SVC_SET_THRMAX, &v));
        CHILD_CHECK(!ks_svc_setup_threads());
        fputs("--\n", stderr);
        CHILD_CHECK_EQ(rt_set_worker_threads(2), 1);
        CHILD_CHECK_EQ(rt_get_worker_threads(&n), 0);
        CHILD_CHECK_EQ(n, 4);
        return 0;
    });
    ASSERT_TRUE(tarn_test::exited_with(run, 0));
    EXPECT_EQ(run.err.substr(0, run.err.find("--\n")), "") << "nothing printed before the refusal";
    EXPECT_NE(run.err.find("Unable to set multithread mode\n"), std::string::npos) << run.err;

    run = tarn_test::run_in_child([] {
        int n = -1;
        CHILD_CHECK_EQ(rt_set_worker_threads(0), 0);
        CHILD_CHECK_EQ(rt_get_worker_threads(&n), 0);
        CHILD_CHECK_EQ(n, 0);
        CHILD_CHECK_EQ(rt_set_worker_threads(3), 1);
        return 0;
    });
    ASSERT_TRUE(tarn_test::exited_with(run, 0));
    EXPECT_NE(run.err.find("Unable to set multithread mode\n"), std::string::npos) << run.err;
}

TEST(SvcPool, ManyConcurrentClientsAreAllAnswered)
{
    tarn_test::ChildRun run = serve_in_child(4, false, [](const Ports &ports) {
        const int per_client = 30;
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 12; c++) {
            clients.emplace_back([&, c] {
                const char *netid = c % 2 == 0 ? "tcp" : "udp";
                ks_client *cl = client_to(netid, c % 2 == 0 ? ports.tcp : ports.udp);
                for (int i = 0; cl != nullptr && i < per_client; i++)
                    if (echo_ok(cl, (uint32_t)(c * 1000 + i)))
                        answered++;
                if (cl != nullptr)
                    ks_clnt_destroy(cl);
            });
        }
        for (std::thread &t : clients)
            t.join();
        EXPECT_EQ(answered.load(), 12 * per_client);
        EXPECT_EQ(dispatched_calls(), 12 * per_client) << "each call dispatched once";
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

TEST(SvcPool, ABusyPoolHoldsBackTheNextConnectionAndOnlyThen)
{
    for (int workers : {1, 4}) {
        tarn_test::ChildRun run = serve_in_child(workers, false, [workers](const Ports &ports) {
            std::thread slow([&] { EXPECT_GE(timed_call("tcp", ports.tcp, kProcSleep, 600, 601), 550); });
            usleep(150000);
            int64_t took = timed_call("tcp", ports.tcp, kProcEcho, 1, 2);
            slow.join();
            if (workers == 1)
                EXPECT_GE(took, 300) << "the only worker was busy with the slow call";
            else
                EXPECT_TRUE(took >= 0 && took < 300) << took << " ms beside the slow call";
        });
        EXPECT_TRUE(tarn_test::exited_with(run, 0)) << workers << " workers";
    }
}

TEST(SvcPool, PipelinedCallsAreWatchedAgainAfterTheWorker)
{
    tarn_test::ChildRun run = serve_in_child(2, false, [](const Ports &ports) {
        int fd = tcp_connect(ports.tcp);
        Bytes burst;
        for (uint32_t xid = 1; xid <= 4; xid++)
            burst = burst + fragment(call_msg(xid, kSvcProg, 1, kProcEcho, 0, {}, words({xid})), true);
        const int64_t t0 = mono_ms();
        ASSERT_TRUE(write_all(fd, burst));
        for (uint32_t xid = 1; xid <= 4; xid++) {
            Bytes rec;
            ParsedReply r;
            ASSERT_TRUE(read_record(fd, &rec, 2000) && parse_reply(rec, &r)) << xid;
            EXPECT_EQ(r.xid, xid);
        }
        EXPECT_LT(mono_ms() - t0, 1000) << "no call waited for another descriptor";
        close(fd);
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

TEST(SvcPool, AServiceThatClosesItsConnectionLeavesTheWorkerIdle)
{
    tarn_test::ChildRun run = serve_in_child(1, false, [](const Ports &ports) {
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(closes_after(ports.tcp,
                                     fragment(call_msg(1, kSvcProg, 1, kProcCloseSelf, 0, {}, {}), true)));
        EXPECT_GE(timed_call("tcp", ports.tcp, kProcEcho, 1, 2), 0) << "the one worker is back";
        EXPECT_GE(timed_call("udp", ports.udp, kProcEcho, 1, 2), 0);
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

TEST(SvcPool, ARaiseInAServiceRoutineKeepsThePoolWhole)
{
    tarn_test::ChildRun run = serve_in_child(2, true, [](const Ports &ports) {
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(closes_after(ports.tcp,
                                     fragment(call_msg(1, kSvcProg, 1, kProcRaise, 0, {}, {}), true)))
                << "the connection of the raised request goes";
            ks_client *cl = client_to("udp", ports.udp);
            struct timeval wait = {0, 200000};
            ks_clnt_control(cl, KS_CLNT_SET_RETRY_TIMEOUT, &wait);
            EXPECT_EQ(ks_clnt_call(cl, kProcRaise, reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr,
                                   reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr, wait),
                      KS_RPC_TIMED_OUT);
            ks_clnt_destroy(cl);
        }
        // Both workers are still there: two calls meet inside the service at once.
        reset_meetings();
        int64_t a = -1, b = -1;
        std::thread other([&] { a = timed_call("tcp", ports.tcp, kProcMeet, 2, 1); });
        b = timed_call("tcp", ports.tcp, kProcMeet, 2, 1);
        other.join();
        EXPECT_TRUE(a >= 0 && b >= 0) << "two raises per worker, and the pool is whole";
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

TEST(SvcPool, DatagramsOfOneSocketAreServedInParallel)
{
    tarn_test::ChildRun run = serve_in_child(4, false, [](const Ports &ports) {
        reset_meetings();
        std::atomic<int> met{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 3; i++)
            clients.emplace_back([&] {
                if (timed_call("udp", ports.udp, kProcMeet, 3, 1) >= 0)
                    met++;
            });
        for (std::thread &t : clients)
            t.join();
        EXPECT_EQ(met.load(), 3) << "three clones of the one socket inside the service at once";
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

TEST(SvcPool, ASlowClientDoesNotHoldAWorker)
{
    tarn_test::ChildRun run = serve_in_child(2, false, [](const Ports &ports) {
        std::atomic<bool> done{false};
        bool answered = false;
        std::thread slow([&] {
            answered = trickle_echo(ports.tcp, 9, 15);
            done = true;
        });
        ks_client *cl = client_to("tcp", ports.tcp);
        PromptCalls p = echo_until(cl, done);
        slow.join();
        ks_clnt_destroy(cl);
        EXPECT_TRUE(answered);
        EXPECT_EQ(p.answered, p.calls);
        EXPECT_GE(p.calls, 10);
        EXPECT_LT(p.worst_ms, 500);
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

}  // namespace
