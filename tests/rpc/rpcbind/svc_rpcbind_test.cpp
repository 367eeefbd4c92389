// Our server through the real rpcbind of this host: the test service's UDP and TCP transports
// registered for two versions under a transient program number, then called by Debian's
// rpcinfo (by transport, by version probing, listed) and by our own creators, and withdrawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "rpc/ks_rpcb.h"
#include "rpcbind_daemon.h"
#include "svc_test_support.h"

using namespace rpc_test;

namespace {

// Takes the first of the two usual places that holds an executable. An empty result means there is
// none, and the test skips itself.
std::string rpcinfo_path()
{
    for (const char *p : {"/usr/sbin/rpcinfo", "/usr/bin/rpcinfo"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

class SvcRpcbind : public RealRpcbind {
protected:
    // A skip in the base class returns from the base SetUp only, so it is tested for here before
    // anything is set up. Protocol 0 enters the service in this process's registry alone; telling
    // rpcbind is left to register_all.
    void SetUp() override
    {
        RealRpcbind::SetUp();
        if (IsSkipped())
            return;
        prog_ = transient_prog();
        for (uint32_t v : versions_)
            ASSERT_TRUE(ks_svc_register(nullptr, prog_, v, svc_test_dispatch, 0));
        ASSERT_TRUE(server_.start());
        udp_ = server_.udp;
        tcp_ = server_.tcp;
    }
    // Runs after a skipped SetUp too; prog_ is then still 0 and there is nothing to withdraw. The
    // server is stopped first, so no call is being dispatched while its registry entries are
    // removed.
    void TearDown() override
    {
        server_.stop();
        for (uint32_t v : versions_) {
            if (prog_ != 0) {
                ks_rpcb_unset(prog_, v, nullptr);
                ks_svc_unregister(prog_, v);
            }
        }
    }
    // Makes four registrations, two versions on two transports. Each call stands left of the && so
    // that one failure does not keep the others from being tried.
    bool register_all()
    {
        bool ok = true;
        for (uint32_t v : versions_) {
            ok = ks_rpcb_set(prog_, v, ks_getnetconfigent("udp"), &udp_->xp_ltaddr) && ok;
            ok = ks_rpcb_set(prog_, v, ks_getnetconfigent("tcp"), &tcp_->xp_ltaddr) && ok;
        }
        return ok;
    }
    tarn_test::ChildRun rpcinfo(const std::vector<std::string> &args)
    {
        return tarn_test::run_program(rpcinfo_path(), args);
    }
    const std::vector<uint32_t> versions_ = {1, 2};
    uint32_t prog_ = 0;
    ks_svc_xprt *udp_ = nullptr;
    ks_svc_xprt *tcp_ = nullptr;
    LoopbackServer server_;
};

TEST_F(SvcRpcbind, RegisteredServiceAnswersRpcinfoAndOurClients)
{
    if (rpcinfo_path().empty())
        GTEST_SKIP() << "rpcinfo is not installed (package rpcbind)";
    ASSERT_TRUE(register_all());
    const std::string prog = std::to_string(prog_);
    const std::string ready1 = "program " + prog + " version 1 ready and waiting";
    const std::string ready2 = "program " + prog + " version 2 ready and waiting";
    // The arguments of one rpcinfo run and the lines its output must contain. Without a version
    // argument rpcinfo probes, so both versions must be reported. With -n the port is given
    // outright and is not asked of rpcbind.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-T", "udp", "127.0.0.1", prog, "1"}, {ready1}},
        {{"-T", "tcp", "127.0.0.1", prog, "2"}, {ready2}},
        {{"-u", "127.0.0.1", prog}, {ready1, ready2}},  // versions found by probing
        {{"-t", "127.0.0.1", prog}, {ready1, ready2}},
        {{"-n", std::to_string(xprt_port(tcp_)), "-t", "127.0.0.1", prog, "1"}, {ready1}},
    };
    for (const Case &c : cases) {
        tarn_test::ChildRun run = rpcinfo(c.args);
        EXPECT_TRUE(tarn_test::exited_with(run, 0)) << testing::PrintToString(c.args);
        for (const std::string &line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos)
                << testing::PrintToString(c.args) << ":\n" << run.out << run.err;
    }
    tarn_test::ChildRun listed = rpcinfo({"-p", "127.0.0.1"});
    EXPECT_TRUE(tarn_test::exited_with(listed, 0));
    // The text searched for follows rpcinfo's column layout, so the run of spaces on each side of
    // the version matters.
    for (const char *proto : {"udp", "tcp"})
        EXPECT_NE(listed.out.find(prog + "    1   " + proto), std::string::npos) << listed.out;
    tarn_test::ChildRun wrong = rpcinfo({"-T", "tcp", "127.0.0.1", prog, "3"});
    EXPECT_FALSE(tarn_test::exited_with(wrong, 0)) << "version 3 is not served";

    for (const char *nettype : {"udp", "tcp"}) {
        ks_client *cl = ks_clnt_create("127.0.0.1", prog_, 2, nettype);
        ASSERT_NE(cl, nullptr) << nettype;
        EXPECT_TRUE(echo_ok(cl)) << nettype;
        ks_clnt_destroy(cl);
        // An output: the creator is offered versions 1 to 5, the server has 1 and 2, and 2 is
        // stored here.
        uint32_t vers = 0;
        cl = ks_clnt_create_vers("127.0.0.1", prog_, &vers, 1, 5, nettype);
        ASSERT_NE(cl, nullptr) << nettype;
        EXPECT_EQ(vers, 2u) << "the highest version both sides have";
        ks_clnt_destroy(cl);
    }

    // The server keeps running and still has both versions in its own registry, so the failure of
    // the next rpcinfo comes from the look-up alone. TearDown repeats the withdrawal harmlessly.
    for (uint32_t v : versions_)
        ASSERT_TRUE(ks_rpcb_unset(prog_, v, nullptr));
    tarn_test::ChildRun gone = rpcinfo({"-T", "udp", "127.0.0.1", prog, "1"});
    EXPECT_FALSE(tarn_test::exited_with(gone, 0)) << "withdrawn";
}

}  // namespace
