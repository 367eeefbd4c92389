// Helpers of the RPC server tests (see svc_test_support.h).
#include "svc_test_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "ks/credutl_client.h"
#include "ks/pfm.h"
#include "../../lib/rpc/svc_int.h"

namespace rpc_test {

namespace {

// The counter is atomic because services can run on several threads. It goes up before the
// procedure is examined, so unknown procedures and undecodable calls count as well.
std::atomic<int> dispatched{0};

// kProcMeet's rendezvous.
std::mutex meet_mutex;
std::condition_variable meet_cond;
// This counts arrivals and does not go down when a call leaves. It is guarded by the mutex above,
// and reset_meetings has to clear it before a new meeting, or the old arrivals would satisfy it at
// once.
uint32_t meet_inside = 0;

// The server encodes and the client decodes with this same function, so the order of the four
// words cannot differ between them. Encoding stops at the first word that fails.
bool_t xdr_words4(XDR *x, WhoAmI *w)
{
    return xdr_u_int32_t(x, &w->uid) && xdr_u_int32_t(x, &w->peer_kind) &&
           xdr_u_int32_t(x, &w->peer_uid) && xdr_u_int32_t(x, &w->flavor);
}

void who_am_i(ks_svc_req *req, ks_svc_xprt *xprt)
{
    credutl_sid_credentials_t creds;
    WhoAmI w;
    // The uid is what the library makes of the credential together with the transport. If no
    // identity can be derived, 0xFFFFFFFF is reported. The peer's kind and uid below come from the
    // request's transport data, so a test can compare the claim with the decision.
    w.uid = credutl_crack_rpc_auth(req, &creds, 0, nullptr, 0, nullptr) == 0
                ? credutl_sid_to_uid(&creds.usid)
                : 0xFFFFFFFFu;
    w.peer_kind = (uint32_t)req->rq_peer.kind;
    w.peer_uid = req->rq_peer.uid;
    w.flavor = req->rq_cred.oa_flavor;
    ks_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_words4), &w);
}

void stream(ks_svc_xprt *xprt, uint32_t n)
{
    // The count goes out as the first part of the reply. A refusal means that no reply has been
    // started, so a plain one can still be sent, and its value 0xFFFFFFFF tells the client which
    // way was taken.
    if (!ks_svc_sendreply_start(xprt, xu32, &n)) {
        uint32_t refused = 0xFFFFFFFFu;
        ks_svc_sendreply(xprt, xu32, &refused);
        return;
    }
    XDR *x = ks_svc_sendreply_get_xdrs(xprt);
    // If there is no stream to write to, the numbers are skipped, but the reply is still finished
    // below.
    for (uint32_t i = 0; x != nullptr && i < n; i++)
        xdr_u_int32_t(x, &i);
    uint32_t end = 0xE0F;
    // A started reply has to be finished, since this is what ends the record the client is
    // reading.
    ks_svc_sendreply_finish(xprt, xu32, &end);
}

// Each caller waits until n calls are inside at the same time, which needs n serving threads. With
// n = 2 the first waits at a count of 1, the second raises it to 2, and both answer 1. A caller
// left alone answers 0 after 3 s.
void meet(ks_svc_xprt *xprt, uint32_t n)
{
    std::unique_lock<std::mutex> lock(meet_mutex);
    meet_inside++;
    meet_cond.notify_all();
    // The wait gives up the mutex while it sleeps, so other calls can enter and be counted. The
    // condition is checked again at each wake-up, which covers wake-ups without cause.
    uint32_t met = meet_cond.wait_for(lock, std::chrono::seconds(3),
                                      [n] { return meet_inside >= n; })
                       ? 1
                       : 0;
    // The lock is released before the reply is sent, so a slow client cannot keep the other
    // callers from leaving.
    lock.unlock();
    ks_svc_sendreply(xprt, xu32, &met);
}

struct Opaque {
    std::vector<char> data;
};

// This is for encoding: the pointer and length are local copies, so decoded data would not reach
// the vector. The limit is 2^25 bytes, or 32 MiB, and encoding more than that fails.
bool_t xdr_opaque_vec(XDR *x, Opaque *o)
{
    char *p = o->data.data();
    u_int len = (u_int)o->data.size();
    return xdr_bytes(x, &p, &len, 1u << 25);
}

}  // namespace

// Procedures are handled in two steps. Those without arguments, and unknown ones, are finished in
// the first switch. The rest all take one 32-bit word, which is decoded once in between, so the
// second switch can rely on it.
void svc_test_dispatch(ks_svc_req *req, ks_svc_xprt *xprt)
{
    dispatched++;
    uint32_t v = 0;
    switch (req->rq_proc) {
    case kProcNull:
        ks_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr);
        return;
    case kProcWhoAmI:
        who_am_i(req, xprt);
        return;
    case kProcCloseSelf:
        // No reply is sent, and the transport must not be touched after this line, which is why
        // the function returns at once.
        ks_svc_destroy(xprt);
        return;
    case kProcRaise:
        pfm_raise(5);
        return;
    case kProcEcho:
    case kProcStream:
    case kProcSleep:
    case kProcMeet:
    case kProcBig:
        break;
    default:
        ks_svcerr_noproc(xprt);
        return;
    }
    if (!ks_svc_getargs(xprt, xu32, &v)) {
        ks_svcerr_decode(xprt);
        return;
    }
    switch (req->rq_proc) {
    case kProcEcho:
        v++;
        ks_svc_sendreply(xprt, xu32, &v);
        break;
    case kProcStream:
        stream(xprt, v);
        break;
    case kProcSleep:
        // The argument is in milliseconds. The sleep holds up the thread that serves the call, so
        // in a server with one thread all other calls wait too.
        usleep(v * 1000);
        v++;
        ks_svc_sendreply(xprt, xu32, &v);
        break;
    case kProcMeet:
        meet(xprt, v);
        break;
    case kProcBig: {
        Opaque o;
        // The size of the reply is chosen by the caller: a length word, then this many bytes, then
        // padding to a multiple of four.
        o.data.assign(v, 'b');
        ks_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_opaque_vec), &o);
        break;
    }
    }
}

bool register_test_service(const std::vector<uint32_t> &versions)
{
    bool ok = true;
    // Registration is tried for each version even after one has failed, because the call stands
    // before the flag in the condition. The result is true if all of them succeeded.
    for (uint32_t v : versions)
        ok = ks_svc_register(nullptr, kSvcProg, v, svc_test_dispatch, 0) && ok;
    return ok;
}

// Versions are removed one by one, so a caller passes the same list it registered.
void unregister_test_service(const std::vector<uint32_t> &versions)
{
    for (uint32_t v : versions)
        ks_svc_unregister(kSvcProg, v);
}

void reset_meetings()
{
    std::lock_guard<std::mutex> lock(meet_mutex);
    meet_inside = 0;
}

int dispatched_calls() { return dispatched.load(); }

// ---- The loop ----

SvcLoop::SvcLoop(bool use_poll_entry)
    : use_poll_(use_poll_entry)
{
    // Both ends are non-blocking: the loop can empty the pipe until nothing is left, and a thread
    // that wakes it never gets stuck. If the pipe cannot be made, the -1 values keep the
    // destructor from closing descriptors it does not own.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

SvcLoop::~SvcLoop()
{
    // The thread polls the pipe, so it has to be joined before the pipe is closed.
    stop();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void SvcLoop::start()
{
    if (thread_.joinable())
        return;
    // The flag is cleared before the thread exists, which allows a stopped loop to be started
    // again.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void SvcLoop::stop()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the byte is written, because the loop looks at it after the pipe has
    // woken it. In the other order it could miss the request and go back to waiting.
    stopping_ = true;
    char c = 's';
    if (write(wake_[1], &c, 1) < 0) {
    }
    thread_.join();
}

// The function runs on the loop's thread, between two rounds of serving, and the caller waits for
// it to end. Without a running loop it is called directly. A task must not call this itself, as it
// would wait for the very thread it is running on.
void SvcLoop::run_in_loop(const std::function<void()> &fn)
{
    if (!thread_.joinable()) {
        fn();
        return;
    }
    std::mutex done_mutex;
    std::condition_variable done_cond;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Everything is captured by reference, which holds because the caller does not return
        // before the task has finished with it.
        tasks_.push_back([&] {
            fn();
            std::lock_guard<std::mutex> l(done_mutex);
            done = true;
            // The notification is given while the mutex is held. Otherwise the waiting caller
            // could see the flag, return and destroy the condition variable while it was still
            // being used here.
            done_cond.notify_all();
        });
    }
    char c = 't';
    // The write fails when the pipe is full, but then the bytes already in it wake the loop just
    // as well.
    if (write(wake_[1], &c, 1) < 0) {
    }
    std::unique_lock<std::mutex> lock(done_mutex);
    done_cond.wait(lock, [&] { return done; });
}

void SvcLoop::run()
{
    std::vector<struct pollfd> fds;
    for (;;) {
        fds.clear();
        // The descriptor set is copied under the read lock, and the lock is released before the
        // wait, so other threads can register transports while the loop sleeps.
        kvthread_rwlock_rdlock(&ks_svc_fd_lock);
        for (int fd = 0; fd <= ks_svc_maxfd; fd++)
            if (rt_fd_set_test(&ks_svc_fdset, fd))
                fds.push_back({fd, POLLIN, 0});
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
        // The wake pipe goes last, so it can be found at the back and removed before the list is
        // handed to the library.
        fds.push_back({wake_[0], POLLIN, 0});
        // Transports made on other threads join at the next turn (outside multithread mode
        // nothing wakes this wait when one is registered).
        int n = poll(fds.data(), fds.size(), 20);
        if (n < 0)
            continue;
        if (fds.back().revents != 0) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
            // The queue is swapped out under the lock and run without it, so new tasks can be
            // added meanwhile. The stop flag is checked after they have run, so a caller waiting
            // in run_in_loop is not left behind when the loop ends.
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                tasks.swap(tasks_);
            }
            for (auto &t : tasks)
                t();
            if (stopping_)
                return;
            fds.back().revents = 0;
            // The count from poll included the pipe. It must match the transports alone, both for
            // the test below and for the library's poll entry.
            n--;
        }
        if (n <= 0)
            continue;
        fds.pop_back();
        if (use_poll_) {
            ks_svc_getreq_poll(fds.data(), n);
            continue;
        }
        // Anything poll reported counts as ready, including errors and hang-ups, so that the
        // library can discover them when it reads.
        rt_fd_set_t ready{};
        for (const struct pollfd &p : fds)
            if (p.revents != 0)
                rt_fd_set_add(&ready, p.fd);
        ks_svc_getreqset(&ready);
    }
}

// ---- Transports ----

ks_svc_xprt *loopback_xprt(const char *netid, u_int sendsz, u_int recvsz)
{
    const ks_netconfig *nconf = ks_getnetconfigent(netid);
    if (nconf == nullptr)
        return nullptr;
    struct sockaddr_storage ss{};
    ks_t_bind bind{};
    // The address family is taken from the digit in the netid, as in udp6 or tcp6. The port stays
    // zero in both branches, so each transport gets a free one and tests do not collide.
    if (strchr(netid, '6') != nullptr) {
        struct sockaddr_in6 *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_loopback;
        bind.addr = {sizeof *sin6, sizeof *sin6, sin6};
    } else {
        struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind.addr = {sizeof *sin, sizeof *sin, sin};
    }
    bind.qlen = 64;
    // The descriptor -1 asks the library to open and bind the socket itself. A failure is passed
    // on as null.
    return ks_svc_tli_create(-1, nconf, &bind, sendsz, recvsz);
}

uint16_t xprt_port(const ks_svc_xprt *xprt)
{
    // The port is read from the transport's local address and turned into host order, ready for
    // the connect helpers. It is 0 when there is no local address.
    const struct sockaddr *sa = static_cast<const struct sockaddr *>(xprt->xp_ltaddr.buf);
    uint16_t port = 0;
    if (sa != nullptr)
        sysutl_sockaddr_get_port(sa, &port);
    return ntohs(port);
}

void destroy_all_transports()
{
    // The transports are collected under the lock and destroyed after it is released, because
    // destroying one changes the table that is being walked. The table may not exist yet if
    // nothing was ever registered.
    std::vector<ks_svc_xprt *> all;
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    for (int fd = 0; __ks_svc_xports != nullptr && fd <= ks_svc_maxfd; fd++)
        if (__ks_svc_xports[fd] != nullptr)
            all.push_back(__ks_svc_xports[fd]);
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    for (ks_svc_xprt *x : all)
        ks_svc_destroy(x);
}

bool LoopbackServer::start()
{
    udp = loopback_xprt("udp");
    tcp = loopback_xprt("tcp");
    // The loop starts even if a transport could not be made. The result reports that, and stop()
    // cleans up in either case.
    loop.start();
    return udp != nullptr && tcp != nullptr;
}

// Waits (a few seconds at most) until no worker of the pool serves a transport: one may still be
// ending a connection its client just closed, and would destroy that transport a second time.
static void wait_for_idle_workers()
{
    // This is 500 tries of 10 ms, or about 5 s, after which the wait ends even if workers are
    // still busy.
    for (int i = 0; i < 500; i++) {
        kvthread_rwlock_rdlock(&ks_svc_thread_lock);
        const bool busy = ks_svc_working_threads != nullptr;
        kvthread_rwlock_unlock(&ks_svc_thread_lock);
        if (!busy)
            return;
        usleep(10000);
    }
}

void LoopbackServer::stop()
{
    // The order matters: with the loop joined no new calls are handed out, then the workers
    // finish, and then nothing else is using the transports that are destroyed.
    loop.stop();
    wait_for_idle_workers();
    destroy_all_transports();
    udp = tcp = nullptr;
}

// ---- Clients and sockets ----

ks_client *client_to(const char *netid, uint16_t port, uint32_t prog, uint32_t vers)
{
    const ks_netconfig *nconf = ks_getnetconfigent(netid);
    if (strchr(netid, '6') != nullptr) {
        struct sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_loopback;
        sin6.sin6_port = htons(port);
        ks_netbuf nb = netbuf_of(&sin6);
        return ks_clnt_tli_create(-1, nconf, &nb, prog, vers, 0, 0);
    }
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    ks_netbuf nb = netbuf_of(&sin);
    return ks_clnt_tli_create(-1, nconf, &nb, prog, vers, 0, 0);
}

bool echo_ok(ks_client *cl, uint32_t v)
{
    uint32_t out = 0;
    // The comparison wraps like the service does, so an argument of 0xFFFFFFFF expects 0.
    return ks_clnt_call(cl, kProcEcho, xu32, &v, xu32, &out, kFive) == KS_RPC_SUCCESS &&
           out == v + 1;
}

namespace {

int connected(int type, uint16_t port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    // For a datagram socket this sends nothing. It fixes the peer, so the tests can use send and
    // recv without an address.
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One read once the socket is readable before the deadline: the read's result, or -2 when
// the deadline passed.
ssize_t read_before(int fd, void *buf, size_t n, int64_t deadline)
{
    for (;;) {
        // The remaining time is worked out anew on each turn, so a read interrupted by a signal
        // does not extend the wait.
        int left = (int)(deadline - mono_ms());
        if (left <= 0)
            return -2;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return -2;
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// Reads exactly n bytes before the deadline.
bool read_exact(int fd, unsigned char *buf, size_t n, int64_t deadline)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = read_before(fd, buf + got, n - got, deadline);
        // The end of the stream, an error and a passed deadline all count as failure here, since
        // each leaves the data incomplete.
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

}  // namespace

int tcp_connect(uint16_t port) { return connected(SOCK_STREAM, port); }
int udp_connect(uint16_t port) { return connected(SOCK_DGRAM, port); }

bool read_record(int fd, Bytes *record, int timeout_ms)
{
    record->clear();
    // A single deadline covers all fragments, so a server that sends slowly cannot stretch the
    // wait with each one.
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        unsigned char h[4];
        if (!read_exact(fd, h, 4, deadline))
            return false;
        // The top bit marks the last fragment and the other 31 bits give its length. The bytes 80
        // 00 00 2C, for example, mean a last fragment of 44 bytes.
        uint32_t header = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
        size_t len = header & 0x7FFFFFFFu;
        size_t at = record->size();
        record->resize(at + len);
        if (len > 0 && !read_exact(fd, record->data() + at, len, deadline))
            return false;
        if (header & 0x80000000u)
            return true;
    }
}

bool peer_closed(int fd, int timeout_ms)
{
    const int64_t deadline = mono_ms() + timeout_ms;
    char buf[4096];
    ssize_t r;
    // Data that was still on its way is read and thrown away, as the close becomes visible after
    // it. A reset also counts as closed, while -2 means that the time ran out with the connection
    // still open.
    while ((r = read_before(fd, buf, sizeof buf, deadline)) > 0) {
    }
    return r == 0 || r == -1;
}

bool closes_after(uint16_t port, const Bytes &wire)
{
    int fd = tcp_connect(port);
    bool closed = fd >= 0 && write_all(fd, wire) && peer_closed(fd);
    if (fd >= 0)
        close(fd);
    return closed;
}

bool exchange(int fd, const Bytes &msg, ParsedReply *reply)
{
    Bytes rec;
    return write_all(fd, fragment(msg, true)) && read_record(fd, &rec) && parse_reply(rec, reply);
}

bool echo_on(int fd, uint32_t xid)
{
    ParsedReply r;
    // The xid doubles as the argument, so xid 3 must bring back xid 3 and the result 4. A late
    // reply to an earlier call with another xid would not pass.
    return exchange(fd, call_msg(xid, kSvcProg, 1, kProcEcho, 0, {}, words({xid})), &r) &&
           r.xid == xid && r.results == words({xid + 1});
}

bool trickle_echo(uint16_t port, uint32_t xid, int gap_ms)
{
    int fd = tcp_connect(port);
    if (fd < 0)
        return false;
    bool sent = true;
    for (unsigned char b : fragment(call_msg(xid, kSvcProg, 1, kProcEcho, 0, {}, words({xid})), true)) {
        // After a failed write nothing more is sent, and the result is false.
        sent = sent && write_all(fd, Bytes{b});
        usleep(gap_ms * 1000);
    }
    Bytes rec;
    ParsedReply r;
    bool answered = sent && read_record(fd, &rec) && parse_reply(rec, &r) && r.xid == xid &&
                    r.results == words({xid + 1});
    close(fd);
    return answered;
}

PromptCalls echo_until(ks_client *cl, const std::atomic<bool> &done)
{
    PromptCalls p;
    while (!done) {
        int64_t t0 = mono_ms();
        // The number of calls so far is the argument, so consecutive calls expect different
        // results. A failed call still counts towards the total and the worst time.
        if (echo_ok(cl, (uint32_t)p.calls))
            p.answered++;
        p.worst_ms = std::max(p.worst_ms, mono_ms() - t0);
        p.calls++;
    }
    return p;
}

// ---- Messages ----

Bytes unix_cred(uint32_t stamp, const std::string &machine, uint32_t uid, uint32_t gid,
                const std::vector<uint32_t> &gids)
{
    Bytes b = words({stamp, (uint32_t)machine.size()}) + text_bytes(machine);
    // The name is padded to a multiple of four, while its length word keeps the real size. For a
    // name of 13 bytes, the 21 bytes so far grow to 24. The number of groups is not limited here,
    // so tests can build credentials with too many.
    while (b.size() % 4 != 0)
        b.push_back(0);
    b = b + words({uid, gid, (uint32_t)gids.size()});
    for (uint32_t g : gids)
        put32(b, g);
    return b;
}

Bytes call_msg(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, uint32_t flavor,
               const Bytes &cred_body, const Bytes &args)
{
    // The length word states the size of the credential before padding. The eight words in front
    // of it are 32 bytes, so padding the whole message to a multiple of four pads the credential
    // correctly. An empty verifier and the arguments follow.
    Bytes b = words({xid, KS_CALL, KS_RPC_VERSION, prog, vers, proc, flavor,
                     (uint32_t)cred_body.size()}) +
              cred_body;
    while (b.size() % 4 != 0)
        b.push_back(0);
    return b + words({KS_AUTH_NONE, 0}) + args;
}

bool parse_reply(const Bytes &msg, ParsedReply *out)
{
    // This reads a big-endian word by its index and does not check the range, so each use below
    // needs a size check before it.
    auto word = [&msg](size_t i) {
        return (uint32_t)msg[4 * i] << 24 | (uint32_t)msg[4 * i + 1] << 16 |
               (uint32_t)msg[4 * i + 2] << 8 | msg[4 * i + 3];
    };
    if (msg.size() < 12 || word(1) != KS_REPLY)
        return false;
    *out = ParsedReply{};
    out->xid = word(0);
    out->reply_stat = word(2);
    size_t n = msg.size() / 4;
    if (out->reply_stat == KS_MSG_DENIED) {
        if (n < 5)
            return false;
        out->stat = word(3);
        // For a refused credential this is the reason; for an RPC version mismatch it is the
        // lowest version supported, with the highest in the next word.
        out->detail1 = word(4);
        if (out->stat == KS_RPC_MISMATCH && n >= 6)
            out->detail2 = word(5);
        return true;
    }
    if (n < 6)
        return false;
    uint32_t verf_len = word(4);
    // The status comes after the verifier, whose body is rounded up to whole words. An empty one
    // puts the status at word 5, and one of 5 bytes takes two words and puts it at word 7. A
    // verifier that claims to reach past the message is rejected next.
    size_t at = 5 + (verf_len + 3) / 4;
    if (at >= n)
        return false;
    out->stat = word(at);
    if (out->stat == KS_PROG_MISMATCH && at + 2 < n) {
        out->detail1 = word(at + 1);
        out->detail2 = word(at + 2);
    }
    if (out->stat == KS_SUCCESS)
        out->results.assign(msg.begin() + (long)(4 * (at + 1)), msg.end());
    return true;
}

namespace {

bool_t cred_marshal(ks_auth *auth, XDR *xdrs)
{
    // The credential goes before the verifier, as the call header requires.
    return xdr_ks_opaque_auth(xdrs, &auth->cred) && xdr_ks_opaque_auth(xdrs, &auth->verf);
}
bool_t cred_validate(ks_auth *, ks_opaque_auth *) { return TRUE; }
// There is no newer credential to offer, so a refused call is reported to the test as it is.
bool_t cred_refresh(ks_auth *, void *) { return FALSE; }
// The object belongs to the test, usually on its stack, so there is nothing to free.
void cred_destroy(ks_auth *) {}

const ks_auth_ops cred_ops = {nullptr, cred_marshal, cred_validate, cred_refresh, cred_destroy};

}  // namespace

CredAuth::CredAuth(uint32_t flavor, Bytes cred_body)
    : body(std::move(cred_body))
{
    auth.cred.oa_flavor = flavor;
    // The credential points into this object's own body, so it must stay alive and in place while
    // a client uses it.
    auth.cred.oa_base = reinterpret_cast<char *>(body.data());
    auth.cred.oa_length = (uint32_t)body.size();
    auth.verf = _ks_null_auth;
    auth.ops = &cred_ops;
}

ks_clnt_stat call_whoami(ks_client *cl, WhoAmI *out)
{
    return ks_clnt_call(cl, kProcWhoAmI, reinterpret_cast<xdrproc_t>(xdr_ks_void), nullptr,
                        reinterpret_cast<xdrproc_t>(xdr_words4), out, kFive);
}

int64_t mono_ms()
{
    struct timespec ts;
    // This clock does not follow changes of the system time, so the deadlines and durations
    // measured with it stay correct.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace rpc_test
