// The RPC responder of the client tests (see rpc_test_server.h).
#include "rpc_test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace rpc_test {

namespace {

// Runs a small RPC server for client tests on a thread of its own. The constructor binds UDP and
// TCP sockets to one common port and starts the thread; its loop polls them, parses a call,
// records it, asks the handler for a Reply and sends what that describes, including replies that
// are dropped, cut or sent from a wrong address. The recorded calls are shared with the test's
// thread under a mutex, while the connection lists belong to the server thread until stop() has
// joined it. Helpers at the end create clients and count open descriptors.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Borrows the bytes; they must live until the reply has been encoded.
struct RawResults {
    const Bytes *bytes;
};

bool_t xdr_raw_results(XDR *x, RawResults *r)
{
    if (r->bytes->empty())
        return TRUE;
    // Writes the bytes as they are, without length or padding, so they must already be in XDR
    // form.
    return XDR_PUTBYTES(x, reinterpret_cast<const char *>(r->bytes->data()),
                        (u_int)r->bytes->size());
}

int bind_socket(int family, int type, const char *host, uint16_t port)
{
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a listening port be bound again while old connections on it linger. UDP goes without,
    // since there the option would let two sockets share a port instead of reporting it taken.
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET) {
        struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        inet_pton(AF_INET, host, &sin->sin_addr);
        len = sizeof *sin;
    } else {
        struct sockaddr_in6 *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_addr = in6addr_loopback;
        // Keeps the IPv6 socket off IPv4 traffic, so that it can be bound to the same port number
        // as the IPv4 sockets.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        len = sizeof *sin6;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&ss), len) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // Asks the kernel for the port, which is how a socket bound with port 0 learns its number.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
    return ntohs(reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port);
}

void close_all(std::vector<int> &fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    // Emptying the list lets the constructor's next attempt start afresh, and makes a second call
    // do nothing.
    fds.clear();
}

// Reads exactly n bytes (the connection has a receive time-out); false at end or failure.
bool read_full(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        // A stream may deliver less than asked for, so the loop goes on at the offset reached. A
        // result of 0 is the peer's close and counts as failure, also in the middle of the data.
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

}  // namespace

bool write_all(int fd, const Bytes &b)
{
    size_t done = 0;
    while (done < b.size()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
        // SIGPIPE could end the test program.
        ssize_t w = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += (size_t)w;
    }
    return true;
}

Bytes encode_with(xdrproc_t proc, void *obj)
{
    // Room for 1 MiB; an object that needs more fails to encode and gives an empty result.
    Bytes buf(1 << 20);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), (u_int)buf.size(), XDR_ENCODE);
    if (!(*proc)(&x, obj))
        return {};
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

bool decode_with(const Bytes &bytes, xdrproc_t proc, void *obj)
{
    Bytes copy = bytes;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), (u_int)copy.size(), XDR_DECODE);
    bool ok = (*proc)(&x, obj) && XDR_GETPOS(&x) == copy.size();
    XDR_DESTROY(&x);
    return ok;
}

Bytes u32_result(uint32_t v) { return words({v}); }

Bytes text_result(const std::string &s)
{
    Bytes b = words({(uint32_t)s.size()}) + text_bytes(s);
    // XDR strings fill whole words: "abcde" becomes the length word 5, five bytes and three zeros,
    // 12 bytes in all.
    while (b.size() % 4 != 0)
        b.push_back(0);
    return b;
}

bool ipv6_loopback_works()
{
    // Binds for real to ::1, because a system may offer IPv6 sockets without having the loopback
    // address.
    int fd = bind_socket(AF_INET6, SOCK_DGRAM, "::1", 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

TestServer::TestServer(Handler handler) : TestServer(std::move(handler), Options{}) {}

TestServer::TestServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options))
{
    has_v6_ = options_.v6 && ipv6_loopback_works();
    // The first socket takes a port chosen by the kernel and the others must get the same number.
    // If one of them finds it taken, the sockets are closed and a new port is tried, up to 50
    // times.
    for (int attempt = 0; attempt < 50 && port_ == 0; attempt++) {
        uint16_t port = 0;
        bool good = true;
        auto add = [&](std::vector<int> &into, int family, int type, const char *host) {
            // After one failure the remaining calls of this attempt do nothing, so the code below
            // needs no check after each.
            if (!good)
                return;
            int fd = bind_socket(family, type, host, port);
            if (fd < 0) {
                good = false;
                return;
            }
            if (port == 0)
                port = port_of(fd);
            into.push_back(fd);
        };
        for (const std::string &h : options_.v4_hosts) {
            if (!options_.v4)
                break;
            if (options_.udp)
                add(udp_, AF_INET, SOCK_DGRAM, h.c_str());
            if (options_.tcp)
                add(listen_, AF_INET, SOCK_STREAM, h.c_str());
        }
        if (has_v6_) {
            if (options_.udp)
                add(udp_, AF_INET6, SOCK_DGRAM, "::1");
            if (options_.tcp)
                add(listen_, AF_INET6, SOCK_STREAM, "::1");
        }
        if (good && port != 0) {
            port_ = port;
        } else {
            close_all(udp_);
            close_all(listen_);
        }
    }
    // Port 0 marks a server that did not start; no thread exists then, and stop() has nothing to
    // join.
    if (port_ == 0)
        return;
    // Sockets on ports of their own, used to answer a client from an address it did not call.
    stranger4_ = bind_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    if (has_v6_)
        stranger6_ = bind_socket(AF_INET6, SOCK_DGRAM, "::1", 0);
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        port_ = 0;
        return;
    }
    // Started last, since the thread reads the sockets and the pipe set up above without a lock.
    thread_ = std::thread([this] { run(); });
}

TestServer::~TestServer()
{
    // The thread must have ended before the descriptors are closed, as it would otherwise poll
    // numbers that may be in use for something else.
    stop();
    close_all(udp_);
    close_all(listen_);
    close_all(conns_);
    for (int fd : {stranger4_, stranger6_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void TestServer::stop()
{
    // Covers both a server that never started and one already stopped, so the destructor may call
    // this after a test did.
    if (!thread_.joinable())
        return;
    char c = 0;
    // One byte in the pipe wakes the poll. If it cannot be written, join() could wait for ever,
    // hence the abort.
    if (write(wake_[1], &c, 1) != 1)
        abort();
    thread_.join();
}

std::vector<Call> TestServer::calls() const
{
    std::lock_guard<std::mutex> g(mutex_);
    // The copy is made while the lock is held, so the caller can look through it while the server
    // goes on recording.
    return calls_;
}

size_t TestServer::count() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return calls_.size();
}

void TestServer::clear_calls()
{
    std::lock_guard<std::mutex> g(mutex_);
    calls_.clear();
}

struct sockaddr_in TestServer::addr4(const char *host) const
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port_);
    inet_pton(AF_INET, host, &sin.sin_addr);
    return sin;
}

struct sockaddr_in6 TestServer::addr6() const
{
    struct sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof sin6);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port_);
    sin6.sin6_addr = in6addr_loopback;
    return sin6;
}

bool TestServer::parse(const Bytes &msg, Call *call) const
{
    Bytes copy = msg;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), (u_int)copy.size(), XDR_DECODE);
    ks_rpc_msg m{};
    bool ok = xdr_ks_callmsg(&x, &m);
    // The position after the call header is where the arguments begin. It is read before the
    // stream is destroyed.
    u_int pos = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (ok) {
        call->xid = m.rm_xid;
        call->prog = m.rm_u.rm_cmb.cb_prog;
        call->vers = m.rm_u.rm_cmb.cb_vers;
        call->proc = m.rm_u.rm_cmb.cb_proc;
        call->cred_flavor = m.rm_u.rm_cmb.cb_cred.oa_flavor;
        call->args.assign(msg.begin() + pos, msg.end());
        call->at_ms = now_ms();
    }
    // Releases the credential and verifier bodies the decoder allocated, also after a failed
    // parse; m was zeroed for that reason.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_callmsg), &m);
    return ok;
}

Bytes TestServer::reply_bytes(const Call &call, const Reply &r, const Bytes &results) const
{
    // A raw reply goes out unchanged, without a header, which lets a handler send malformed
    // messages.
    if (r.kind == Reply::raw)
        return results;
    ks_rpc_msg m{};
    m.rm_xid = call.xid;
    m.rm_direction = KS_REPLY;
    ks_reply_body &rb = m.rm_u.rm_rmb;
    ks_accepted_reply &ar = rb.rp_u.rp_acpt;
    ks_rejected_reply &rj = rb.rp_u.rp_rjct;
    // Lives on this stack frame, which suffices because the message is encoded before the function
    // returns.
    RawResults raw{&results};
    rb.rp_stat = KS_MSG_ACCEPTED;
    // Set before the switch: the denied cases fill rp_rjct in the same rp_u afterwards, and must
    // have the last word.
    ar.ar_verf = _ks_null_auth;
    switch (r.kind) {
    case Reply::prog_unavail:
        ar.ar_stat = KS_PROG_UNAVAIL;
        break;
    case Reply::prog_mismatch:
        ar.ar_stat = KS_PROG_MISMATCH;
        ar.ar_u.ar_vers.low = r.low;
        ar.ar_u.ar_vers.high = r.high;
        break;
    case Reply::proc_unavail:
        ar.ar_stat = KS_PROC_UNAVAIL;
        break;
    case Reply::garbage_args:
        ar.ar_stat = KS_GARBAGE_ARGS;
        break;
    case Reply::system_err:
        ar.ar_stat = KS_SYSTEM_ERR;
        break;
    case Reply::auth_error:
        rb.rp_stat = KS_MSG_DENIED;
        rj.rj_stat = KS_AUTH_ERROR;
        rj.rj_u.rj_why = r.why;
        break;
    case Reply::rpc_mismatch:
        rb.rp_stat = KS_MSG_DENIED;
        rj.rj_stat = KS_RPC_MISMATCH;
        rj.rj_u.rj_vers.low = r.low;
        rj.rj_u.rj_vers.high = r.high;
        break;
    // Also taken by cut_reply, which needs the complete reply before it is shortened. Over UDP,
    // where only drop is handled apart, close_conn ends here as well.
    default:
        ar.ar_stat = KS_SUCCESS;
        ar.ar_u.ar_results.where = &raw;
        ar.ar_u.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_raw_results);
        break;
    }
    return encode(xdr_ks_replymsg, &m);
}

void TestServer::serve_datagram(int fd)
{
    // Larger than a UDP payload can be, so no datagram is cut off.
    Bytes buf(65536);
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof from;
    // A socket reported ready may still have nothing to read, for instance after a datagram with a
    // bad checksum; without MSG_DONTWAIT the only thread would then block.
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                         reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    if (n <= 0)
        return;
    buf.resize((size_t)n);
    Call call;
    if (!parse(buf, &call))
        return;
    call.family = from.ss_family;
    {
        // The call is recorded before the handler runs, and the lock is released by then, so a
        // handler may itself ask for count() or calls().
        std::lock_guard<std::mutex> g(mutex_);
        calls_.push_back(call);
    }
    Reply r = handler_(call);
    if (r.kind == Reply::drop)
        return;
    for (const Bytes &b : r.before)
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<struct sockaddr *>(&from), fromlen);
    if (r.stranger_first || r.stranger_only) {
        int s = from.ss_family == AF_INET6 ? stranger6_ : stranger4_;
        // The same call id is used, so the client can tell this reply from the real one only by
        // its sender or its results.
        Bytes b = reply_bytes(call, r, r.stranger_results);
        sendto(s, b.data(), b.size(), 0, reinterpret_cast<struct sockaddr *>(&from), fromlen);
        if (r.stranger_only)
            return;
        usleep(20000);  // the stranger's reply is there first
    }
    Bytes b = reply_bytes(call, r, r.results);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<struct sockaddr *>(&from), fromlen);
}

void TestServer::serve_connection(size_t index)
{
    // Connections are known by index. A closed one is marked -1 and not erased, so that the
    // indices of the others and conn_family_ stay in step.
    int fd = conns_[index];
    Bytes record;
    bool last = false;
    while (!last) {
        unsigned char h[4];
        if (!read_full(fd, h, 4)) {
            close(fd);
            conns_[index] = -1;
            return;
        }
        // A fragment header holds the last-fragment flag in its top bit and the length in the
        // other 31. 0x80000048, for example, is a last fragment of 72 bytes. Fragments are joined
        // until the flag is seen.
        uint32_t header = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
        last = (header & 0x80000000u) != 0;
        size_t len = header & 0x7FFFFFFFu;
        size_t at = record.size();
        record.resize(at + len);
        if (len > 0 && !read_full(fd, record.data() + at, len)) {
            close(fd);
            conns_[index] = -1;
            return;
        }
    }
    Call call;
    // A record that is no call gets no answer, but the connection stays open.
    if (!parse(record, &call))
        return;
    call.tcp = true;
    call.family = conn_family_[index];
    {
        std::lock_guard<std::mutex> g(mutex_);
        calls_.push_back(call);
    }
    Reply r = handler_(call);
    if (r.kind == Reply::drop)
        return;
    if (r.kind == Reply::close_conn) {
        close(fd);
        conns_[index] = -1;
        return;
    }
    for (const Bytes &b : r.before)
        write_all(fd, fragment(b, true));
    Bytes body = reply_bytes(call, r, r.results);
    Bytes framed = fragment(body, true);
    if (r.kind == Reply::cut_reply) {
        // The header still announces the full length while only half of the body follows: with a
        // body of 28 bytes, 4 + 14 = 18 bytes are sent. The client then sees the connection end
        // inside a record.
        framed.resize(4 + body.size() / 2);
        write_all(fd, framed);
        close(fd);
        conns_[index] = -1;
        return;
    }
    write_all(fd, framed);
}

void TestServer::run()
{
    for (;;) {
        std::vector<struct pollfd> p;
        p.push_back({wake_[0], POLLIN, 0});
        for (int fd : udp_)
            p.push_back({fd, POLLIN, 0});
        for (int fd : listen_)
            p.push_back({fd, POLLIN, 0});
        // Closed connections stay in the list as -1, which poll ignores, so that positions here
        // match those in conns_.
        for (int fd : conns_)
            p.push_back({fd, (short)(fd >= 0 ? POLLIN : 0), 0});
        // A poll interrupted by a signal leaves the zeroed revents alone, so the round below finds
        // nothing to do and the loop starts over.
        if (poll(p.data(), p.size(), 1000) < 0 && errno != EINTR)
            return;
        if (p[0].revents != 0)
            return;
        // i walks through the entries in the order they were added: the pipe, UDP sockets,
        // listeners, connections. It must advance for idle entries too.
        size_t i = 1;
        for (int fd : udp_)
            if (p[i++].revents != 0)
                serve_datagram(fd);
        for (int fd : listen_) {
            if (p[i++].revents == 0)
                continue;
            struct sockaddr_storage ss;
            socklen_t len = sizeof ss;
            int c = accept4(fd, reinterpret_cast<struct sockaddr *>(&ss), &len, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // A client that stops in the middle of a record would hold up the only thread; after 5
            // seconds the read fails and the connection is closed.
            struct timeval tv = {5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            conns_.push_back(c);
            conn_family_.push_back(ss.ss_family);
        }
        // Counts only the connections that were polled. Those accepted just above are already in
        // conns_ but have no entry in p until the next round. With 2 UDP sockets, 2 listeners and
        // 3 connections, p has 8 entries, i is 5 and 3 remain.
        size_t nconn = p.size() - i;
        for (size_t k = 0; k < nconn; k++, i++)
            if (conns_[k] >= 0 && p[i].revents != 0)
                serve_connection(k);
    }
}

ks_client *client_for(const TestServer &server, const char *netid, uint32_t prog,
                      uint32_t vers)
{
    const ks_netconfig *nconf = ks_getnetconfigent(netid);
    // The netid's '6' decides the address family. The client is created without a ready-made
    // socket, -1 standing in its place.
    if (strchr(netid, '6') != nullptr) {
        struct sockaddr_in6 sin6 = server.addr6();
        ks_netbuf nb = netbuf_of(&sin6);
        return ks_clnt_tli_create(-1, nconf, &nb, prog, vers, 0, 0);
    }
    struct sockaddr_in sin = server.addr4();
    ks_netbuf nb = netbuf_of(&sin);
    return ks_clnt_tli_create(-1, nconf, &nb, prog, vers, 0, 0);
}

Reply echo(const Call &c)
{
    Reply r;
    // Procedure 0 gets the default Reply with no results; procedure 1 answers its number plus one,
    // so 41 comes back as 42, which echo_works relies on.
    if (c.proc == 0)
        return r;
    if (c.proc != 1) {
        r.kind = Reply::proc_unavail;
        return r;
    }
    uint32_t v = 0;
    decode(c.args, xdr_u_int32_t, &v);
    r.results = u32_result(v + 1);
    return r;
}

bool echo_works(ks_client *cl)
{
    uint32_t in = 41, out = 0;
    return ks_clnt_call(cl, 1, xu32, &in, xu32, &out, kFive) == KS_RPC_SUCCESS && out == 42;
}

int open_fd_count()
{
    // Counts the entries of /proc/self/fd, so it depends on Linux; -1 says that the directory
    // could not be opened.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

int open_fd_count_settled(int n)
{
    int now = open_fd_count();
    // Descriptors closed by another thread may vanish a little late, so the count is repeated up
    // to 200 times, 10 ms apart, about 2 seconds. The last count is returned even if it never
    // reached n.
    for (int i = 0; i < 200 && now != n; i++) {
        usleep(10000);
        now = open_fd_count();
    }
    return now;
}

}  // namespace rpc_test
