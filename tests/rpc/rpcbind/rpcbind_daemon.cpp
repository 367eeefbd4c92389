// The real rpcbind of the tests (see rpcbind_daemon.h). The probe is a raw datagram, so that
// it does not depend on the client code under test.
#include "rpcbind_daemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../../../lib/rpc/rpcb_int.h"
#include "ks/sysutl.h"

namespace rpc_test {

namespace {

const char *const rpcbind_path = "/usr/sbin/rpcbind";

// Milliseconds on the monotonic clock, so a change of the wall clock cannot stretch or cut short a
// deadline; 2 s and 500000000 ns give 2500.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Writes a word in network byte order whatever the host's own: 100000 is 0x000186A0 and becomes 00
// 01 86 A0.
void put(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

uint32_t get(const unsigned char *p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit when shifted by 24.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

bool rpcbind_answers(int timeout_ms)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(111);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays the same for all sends of one probe, so a late reply to an earlier send still counts,
    // while replies to another xid are ignored.
    const uint32_t xid = (uint32_t)getpid() ^ (uint32_t)now_ms();
    // xid, CALL, RPC 2, program 100000, version 2, procedure 0, two AUTH_NONE bodies.
    const uint32_t call[] = {xid, 0, 2, 100000, 2, 0, 0, 0, 0, 0};
    unsigned char msg[sizeof call];
    for (size_t i = 0; i < sizeof call / sizeof call[0]; i++)
        put(msg + 4 * i, call[i]);
    const int64_t deadline = now_ms() + timeout_ms;
    bool ok = false;
    while (!ok && now_ms() < deadline) {
        // Sent anew in every round because a datagram can be lost or rpcbind may not be listening
        // yet. A round waits up to 200 ms, so the probe can overrun its timeout by about that
        // much.
        sendto(fd, msg, sizeof msg, 0, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        unsigned char reply[512];
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        // xid, REPLY, MSG_ACCEPTED, verifier (2 words), SUCCESS
        ok = n >= 24 && get(reply) == xid && get(reply + 4) == 1 && get(reply + 8) == 0 &&
             get(reply + 20) == 0;
    }
    close(fd);
    return ok;
}

// Looks without reaping: WNOWAIT leaves the child for finish() to collect, and its pid cannot be
// reused meanwhile. With WNOHANG a running child also gives 0, so the zeroed si_pid tells the two
// apart. Needs a non-null child_.
bool RpcbindDaemon::exited() const
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_PID, (id_t)child_->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child_->pid();
}

bool RpcbindDaemon::ensure()
{
    if (rpcbind_answers(500))
        return true;
    // A second one is not started; child_ is kept so that stop() can still end the first.
    if (child_ != nullptr) {
        reason_ = "the rpcbind started for the tests stopped answering";
        return false;
    }
    if (geteuid() != 0) {
        reason_ = "no rpcbind answers on 127.0.0.1:111, and starting one needs root";
        return false;
    }
    if (access(rpcbind_path, X_OK) != 0) {
        reason_ = std::string("no rpcbind answers on 127.0.0.1:111, and ") + rpcbind_path +
                  " is not there (install the package rpcbind)";
        return false;
    }
    tarn_test::ChildSetup setup;
    setup.merge_output = true;
    setup.before = [] { prctl(PR_SET_PDEATHSIG, SIGTERM); };  // never outlives the tests
    // With -f it stays in the foreground, so the pid held here is the daemon's own, which exited()
    // and stop() rely on.
    child_ = std::make_unique<tarn_test::RunningChild>(rpcbind_path, std::vector<std::string>{"-f"},
                                                       setup);
    if (!child_->started()) {
        child_.reset();
        reason_ = std::string("cannot start ") + rpcbind_path;
        return false;
    }
    const int64_t deadline = now_ms() + 10000;
    while (now_ms() < deadline) {
        // Checked before probing, so an early end is reported at once instead of after the full 10
        // seconds. The probe itself paces the loop.
        if (exited()) {
            tarn_test::ChildRun run = child_->finish();
            // With child_ cleared, a true result below means an rpcbind not owned here, which
            // stop() leaves alone.
            child_.reset();
            reason_ = "rpcbind ended at once (" + run.ending() + "): " + run.out;
            return rpcbind_answers(500);  // another one may have come up meanwhile
        }
        if (rpcbind_answers(200))
            return true;
    }
    reason_ = "the rpcbind started for the tests does not answer";
    stop();
    return false;
}

void RpcbindDaemon::stop()
{
    if (child_ == nullptr)
        return;
    kill(child_->pid(), SIGTERM);
    // Allows about two seconds, 100 waits of 20 ms, for a clean end before SIGKILL; finish() then
    // collects the child in either case.
    for (int i = 0; i < 100 && !exited(); i++)
        usleep(20000);
    if (!exited())
        kill(child_->pid(), SIGKILL);
    child_->finish();
    child_.reset();
}

RpcbindDaemon *RealRpcbind::daemon_;
bool RealRpcbind::up_;

void RealRpcbind::SetUpTestSuite()
{
    daemon_ = new RpcbindDaemon;
    up_ = daemon_->ensure();
    if (!up_)
        fprintf(stderr, "rpcbind tests skipped: %s\n", daemon_->reason().c_str());
}

void RealRpcbind::TearDownTestSuite()
{
    delete daemon_;  // stops only an rpcbind started here
    daemon_ = nullptr;
}

void RealRpcbind::SetUp()
{
    // The skip returns from SetUp, so neither the line below nor the test body runs.
    if (!up_)
        GTEST_SKIP() << daemon_->reason();
    ks_rpcb_test_set_port(0);  // the real port, an empty cache
}

uint32_t transient_prog()
{
    uint32_t r = 0;
    sysutl_get_random_bytes(&r, sizeof r);
    // Keeps the low 24 bits under a fixed top byte, giving 0x40000000 to 0x40FFFFFF.
    return 0x40000000u | ((r ^ (uint32_t)getpid()) & 0x00FFFFFFu);
}

}  // namespace rpc_test
