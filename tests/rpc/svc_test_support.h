// Helpers of the RPC server tests: the test service (echo, identity, streaming, slow,
// self-closing, raising and meeting procedures), the embedding program's loop on a thread of
// its own, server transports bound to loopback, clients and raw sockets to them, hand-made
// calls (any credential) and replies taken apart.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/ks_clnt.h"
#include "rpc/ks_svc.h"
#include "rpc/ks_svc_tp.h"
#include "rpc_test_server.h"
#include "rpc_test_support.h"

namespace rpc_test {

// The test service's program (outside rpcbind's use: only in-process servers carry it).
inline constexpr uint32_t kSvcProg = 0x40A7E001;

// Its procedures.
enum SvcProc : uint32_t {
    kProcNull = 0,
    kProcEcho = 1,      // u32 -> u32 + 1
    kProcWhoAmI = 2,    // -> the uid decided from the request, the peer's kind, its uid, the
                        //    credential's flavour
    kProcStream = 3,    // u32 n -> a streaming reply: n, 0 .. n-1, 0xE0F; 0xFFFFFFFF when the
                        //    transport refuses streaming
    kProcSleep = 4,     // u32 ms -> sleeps, then ms + 1
    kProcCloseSelf = 5, // destroys its own transport, no reply
    kProcRaise = 6,     // raises status 5 (process and fault management)
    kProcMeet = 7,      // u32 n -> 1 when n calls were inside at once within 3 s, else 0
    kProcBig = 8,       // u32 n -> n bytes of opaque data
};

void svc_test_dispatch(ks_svc_req *req, ks_svc_xprt *xprt);
// Registers the dispatch function for the program and versions.
bool register_test_service(const std::vector<uint32_t> &versions);
void unregister_test_service(const std::vector<uint32_t> &versions);
// Calls of kProcMeet are counted from 0 again.
void reset_meetings();
// Calls that reached the dispatch function.
int dispatched_calls();

// The embedding program's loop: waits with poll on ks_svc_fdset and serves what is ready
// with ks_svc_getreqset (or ks_svc_getreq_poll), on a thread of its own. The set is read
// again at least every 20 ms, so transports made on other threads are soon watched.
class SvcLoop {
public:
    explicit SvcLoop(bool use_poll_entry = false);
    ~SvcLoop();
    SvcLoop(const SvcLoop &) = delete;
    SvcLoop &operator=(const SvcLoop &) = delete;
    void start();
    void stop();
    // Runs fn on the loop's thread between two waits and returns once it ran.
    void run_in_loop(const std::function<void()> &fn);

private:
    void run();
    bool use_poll_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::atomic<bool> stopping_{false};
};

// A transport for the netid ("udp", "tcp", "udp6", "tcp6") bound to the loopback address at
// an ephemeral port, through ks_svc_tli_create and a bind record; null when it cannot be made.
ks_svc_xprt *loopback_xprt(const char *netid, u_int sendsz = 0, u_int recvsz = 0);
// The port (host order) of a transport's local address.
uint16_t xprt_port(const ks_svc_xprt *xprt);
// Destroys every registered transport (the end of a test).
void destroy_all_transports();

// UDP and TCP transports on loopback served by a loop thread.
struct LoopbackServer {
    ks_svc_xprt *udp = nullptr;
    ks_svc_xprt *tcp = nullptr;
    SvcLoop loop;
    // Makes both transports and starts the loop: false when a transport cannot be made.
    bool start();
    // Stops the loop and destroys every registered transport.
    void stop();
};

// A client handle to 127.0.0.1 (or ::1 for the netids ending in 6) at port.
ks_client *client_to(const char *netid, uint16_t port, uint32_t prog = kSvcProg,
                     uint32_t vers = 1);
// Procedure 1 through the handle: whether v + 1 came back.
bool echo_ok(ks_client *cl, uint32_t v = 41);

// A TCP socket connected to 127.0.0.1:port, or -1.
int tcp_connect(uint16_t port);
// A UDP socket connected to 127.0.0.1:port, or -1.
int udp_connect(uint16_t port);
// One whole record from a stream socket within the time, or false (closed, time-out, framing).
bool read_record(int fd, Bytes *record, int timeout_ms = 5000);
// Whether the peer closed the stream socket within the time (pending data is read over).
bool peer_closed(int fd, int timeout_ms = 5000);
// Connects to 127.0.0.1:port, writes the bytes and tells whether the server closed the
// connection (without a reply) within 5 s.
bool closes_after(uint16_t port, const Bytes &wire);

// An AUTH_UNIX credential body.
Bytes unix_cred(uint32_t stamp, const std::string &machine, uint32_t uid, uint32_t gid,
                const std::vector<uint32_t> &gids);
// A whole call message (without record marking) with the credential and an AUTH_NONE verifier.
Bytes call_msg(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, uint32_t flavor,
               const Bytes &cred_body, const Bytes &args);

// A reply taken apart.
struct ParsedReply {
    uint32_t xid = 0;
    uint32_t reply_stat = 0;   // KS_MSG_ACCEPTED or KS_MSG_DENIED
    uint32_t stat = 0;         // accept status, or reject status
    uint32_t detail1 = 0;      // low version, auth reason
    uint32_t detail2 = 0;      // high version
    Bytes results;             // what follows an accepted SUCCESS
};
bool parse_reply(const Bytes &msg, ParsedReply *out);
// Sends the call as one record on a connected stream socket and takes its reply apart.
bool exchange(int fd, const Bytes &msg, ParsedReply *reply);
// kProcEcho of xid with transaction id xid on a connected stream socket: whether it answered.
bool echo_on(int fd, uint32_t xid);
// kProcEcho sent to 127.0.0.1:port one byte at a time with the gap between bytes: whether its
// reply came.
bool trickle_echo(uint16_t port, uint32_t xid, int gap_ms);

// Echo calls through a handle until done is set: how many, how many answered, the slowest.
struct PromptCalls {
    int calls = 0, answered = 0;
    int64_t worst_ms = 0;
};
PromptCalls echo_until(ks_client *cl, const std::atomic<bool> &done);

// A client authentication handle that sends the given credential (and an AUTH_NONE verifier).
struct CredAuth {
    ks_auth auth{};
    Bytes body;
    CredAuth(uint32_t flavor, Bytes cred_body);
    CredAuth(const CredAuth &) = delete;
    CredAuth &operator=(const CredAuth &) = delete;
};

// The four words of kProcWhoAmI.
struct WhoAmI {
    uint32_t uid = 0, peer_kind = 0, peer_uid = 0, flavor = 0;
};
ks_clnt_stat call_whoami(ks_client *cl, WhoAmI *out);

// Milliseconds of the monotonic clock.
int64_t mono_ms();

}  // namespace rpc_test
