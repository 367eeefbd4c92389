// A small RPC responder for the client tests: UDP and TCP sockets on 127.0.0.1 (and further
// 127.0.0.x addresses) and ::1 at one ephemeral port, served by one thread that decodes each
// call with the runtime's call codec and answers what the test's handler says: a result, any
// accept or reject status, nothing, a reply from a stranger's socket first, raw bytes, or a
// connection closed before or inside the reply. Every call is logged with its arrival time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "rpc/ks_clnt.h"
#include "rpc/ks_rpc_msg.h"
#include "rpc_test_support.h"

namespace rpc_test {

struct Call {
    uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
    uint32_t cred_flavor = 0;
    Bytes args;         // the argument bytes after the call header
    bool tcp = false;
    int family = 0;
    int64_t at_ms = 0;  // monotonic arrival time
};

struct Reply {
    enum Kind {
        accept,        // SUCCESS with `results`
        prog_unavail,
        prog_mismatch,  // low, high
        proc_unavail,
        garbage_args,
        system_err,
        auth_error,    // why
        rpc_mismatch,  // low, high
        drop,          // no reply
        close_conn,    // TCP: close without a reply
        cut_reply,     // TCP: half of the reply, then close
        raw,           // `results` is the whole reply message
    };
    Kind kind = accept;
    Bytes results;
    uint32_t low = 0, high = 0;
    int32_t why = 0;
    bool stranger_first = false;  // UDP: the same reply with `stranger_results` from another socket
    Bytes stranger_results;
    bool stranger_only = false;   // UDP: only the stranger answers
    std::vector<Bytes> before;    // whole messages sent first from the server's own socket
};

using Handler = std::function<Reply(const Call &)>;

// The encoded form of an object through its codec.
Bytes encode_with(xdrproc_t proc, void *obj);
template <typename T>
Bytes encode(bool_t (*codec)(XDR *, T *), T *obj)
{
    return encode_with(reinterpret_cast<xdrproc_t>(codec), obj);
}
// Decodes the whole of bytes through the codec.
bool decode_with(const Bytes &bytes, xdrproc_t proc, void *obj);
template <typename T>
bool decode(const Bytes &bytes, bool_t (*codec)(XDR *, T *), T *obj)
{
    return decode_with(bytes, reinterpret_cast<xdrproc_t>(codec), obj);
}
Bytes u32_result(uint32_t v);
// A whole accepted SUCCESS reply with an AUTH_NONE verifier.
inline Bytes success_reply(uint32_t xid, const Bytes &results)
{
    return words({xid, KS_REPLY, KS_MSG_ACCEPTED, 0, 0, KS_SUCCESS}) + results;
}
Bytes text_result(const std::string &s);

bool ipv6_loopback_works();

class TestServer {
public:
    struct Options {
        bool v4 = true, v6 = true, udp = true, tcp = true;
        std::vector<std::string> v4_hosts = {"127.0.0.1"};
    };
    explicit TestServer(Handler handler);
    TestServer(Handler handler, Options options);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    bool has_v6() const { return has_v6_; }
    std::vector<Call> calls() const;
    size_t count() const;
    void clear_calls();

    struct sockaddr_in addr4(const char *host = "127.0.0.1") const;
    struct sockaddr_in6 addr6() const;

    void stop();

private:
    void run();
    void serve_datagram(int fd);
    void serve_connection(size_t index);
    Bytes reply_bytes(const Call &call, const Reply &r, const Bytes &results) const;
    bool parse(const Bytes &msg, Call *call) const;

    Handler handler_;
    Options options_;
    uint16_t port_ = 0;
    bool has_v6_ = false;
    std::vector<int> udp_, listen_, conns_;
    std::vector<int> conn_family_;
    int stranger4_ = -1, stranger6_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The test programs' procedures: 1 returns its 32-bit argument plus one, 0 returns nothing,
// others are unavailable.
Reply echo(const Call &c);
// One call of procedure 1 with 41 through the handle (5 s): whether 42 came back.
bool echo_works(ks_client *cl);
inline const xdrproc_t xu32 = reinterpret_cast<xdrproc_t>(xdr_u_int32_t);
inline const struct timeval kFive = {5, 0};

// A netbuf over a socket address the caller keeps.
template <typename SA>
ks_netbuf netbuf_of(SA *sa)
{
    return ks_netbuf{sizeof *sa, sizeof *sa, sa};
}

// A handle over a fresh socket for the netid ("udp", "tcp", "udp6", "tcp6") to the server.
ks_client *client_for(const TestServer &server, const char *netid, uint32_t prog,
                      uint32_t vers);

// Writes all of b to a stream socket (no broken-pipe signal): false when it cannot.
bool write_all(int fd, const Bytes &b);

// Counts this process's open descriptors.
int open_fd_count();
// Waits (at most 2 s) for the count to come back to n: the responder closes its end of a
// connection once it sees the client's end go. The count then.
int open_fd_count_settled(int n);

}  // namespace rpc_test
