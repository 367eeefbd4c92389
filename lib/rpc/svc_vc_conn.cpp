// The connection server transport: calls and replies as records over one stream socket,
// blocking (each read waits at most 35 s) or non-blocking (a record assembled across
// readiness reports, bounded in size and in time), with streaming replies that keep the
// record open; and the release of listeners and connections.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"
#include "rpc_io_int.h"
#include "svc_int.h"

namespace {

// Applies to each wait, not to a whole record: a record arriving in three pieces 30 s apart is
// still read.
const int blocking_read_wait_ms = 35000;
// Limits the time one svc_write_vc call may spend waiting for room on a non-blocking socket.
const int64_t write_stall_ms = 2000;

struct ks_svc_conn_data {
    // Starts as KS_XPRT_IDLE. Once it is KS_XPRT_DIED nothing here sets it back, so a failure in
    // any read, write or codec step shows up in the next ks_svc_vc_stat.
    int32_t strm_stat;                 // ks_xprt_stat
    uint32_t x_id;                     // of the last call
    XDR xdrs;                          // the record stream
    // Lent to the transport as its verifier buffer when ks_makefd_xprt allocates it.
    char verf_body[KS_MAX_AUTH_BYTES];
    u_int sendsize;
    u_int recvsize;
    // 0 leaves the connection blocking; any other value makes ks_svc_vc_setup_conn switch it to
    // non-blocking.
    int maxrec;
    bool_t nonblock;
    struct timeval last_recv_time;     // monotonic clock
    int deadline_s;                    // non-blocking: seconds a record may take
    int64_t rec_start_ms;              // first byte of the record being read, 0 when none
};

ks_svc_conn_data *cd_of(const ks_svc_xprt *xprt)
{
    return static_cast<ks_svc_conn_data *>(xprt->xp_p1);
}

struct timeval monotonic_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, ts.tv_nsec / 1000};
}

// Only the first bytes of a record start its clock. Later ones leave rec_start_ms alone, so a
// sender that trickles data cannot extend the deadline.
void note_receive(ks_svc_conn_data *cd)
{
    cd->last_recv_time = monotonic_now();
    if (cd->rec_start_ms == 0)
        cd->rec_start_ms = ks_svc_now_ms();
}

// Read callback of the record stream; handle is the transport. Returns the number of bytes read,
// or -1 after marking the connection dead. On a non-blocking socket 0 means no data for now, and
// the connection stays alive.
int svc_read_vc(void *handle, void *buf, int len)
{
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(handle);
    ks_svc_conn_data *cd = cd_of(xprt);
    ssize_t n;
    if (cd->nonblock) {
        while ((n = read(xprt->xp_fd, buf, (size_t)len)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            note_receive(cd);
            return (int)n;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        cd->strm_stat = KS_XPRT_DIED;
        return -1;
    }
    struct pollfd p = {xprt->xp_fd, POLLIN, 0};
    int ready;
    // An interrupted wait starts again with the full 35 s.
    while ((ready = poll(&p, 1, blocking_read_wait_ms)) < 0 && errno == EINTR) {
    }
    // A timeout (0) ends the connection just as a poll error does.
    if (ready <= 0) {
        cd->strm_stat = KS_XPRT_DIED;
        return -1;
    }
    while ((n = read(xprt->xp_fd, buf, (size_t)len)) < 0 && errno == EINTR) {
    }
    // After poll reported the socket ready, 0 bytes means that the peer has closed its side.
    if (n <= 0) {
        cd->strm_stat = KS_XPRT_DIED;
        return -1;
    }
    note_receive(cd);
    return (int)n;
}

// Write callback of the record stream: all len bytes or failure. After a partial write the peer
// could no longer find the record boundaries, so anything short of len marks the connection dead.
int svc_write_vc(void *handle, void *buf, int len)
{
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(handle);
    ks_svc_conn_data *cd = cd_of(xprt);
    const char *p = static_cast<const char *>(buf);
    // One deadline covers the whole buffer and is not renewed by progress: if 1500 ms have passed
    // when the socket fills again, the next wait lasts at most 500 ms.
    const int64_t deadline = ks_svc_now_ms() + write_stall_ms;
    int done = 0;
    while (done < len) {
        ssize_t w = ks_rpc_write_some(xprt->xp_fd, p + done, (size_t)(len - done));
        if (w < 0 && cd->nonblock && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int64_t left = deadline - ks_svc_now_ms();
            if (left <= 0)
                break;
            struct pollfd pf = {xprt->xp_fd, POLLOUT, 0};
            // The result is not needed: the loop tries the write again, and the deadline decides
            // when to give up.
            poll(&pf, 1, (int)left);
            continue;
        }
        if (w <= 0)
            break;
        done += (int)w;
    }
    if (done == len)
        return len;
    cd->strm_stat = KS_XPRT_DIED;
    return -1;
}

ks_xprt_stat ks_svc_vc_stat(ks_svc_xprt *xprt);
bool_t ks_svc_vc_getargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
bool_t ks_svc_vc_reply(ks_svc_xprt *xprt, ks_rpc_msg *msg);
XDR *ks_svc_vc_reply_get_xdrs(ks_svc_xprt *xprt);
bool_t ks_svc_vc_reply_finish(ks_svc_xprt *xprt, ks_rpc_msg *msg);
bool_t ks_svc_vc_freeargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
bool_t ks_svc_vc_control(ks_svc_xprt *, u_int, void *) { return FALSE; }

// The xp_recv entry also serves as a type mark: __ks_svc_vc_dodestroy compares it with
// ks_svc_vc_recv to tell a connection from a listener.
const ks_xp_ops conn_ops = {
    ks_svc_vc_recv,           ks_svc_vc_stat,         ks_svc_vc_getargs,
    ks_svc_vc_reply,          ks_svc_vc_reply_get_xdrs, ks_svc_vc_reply_finish,
    ks_svc_vc_freeargs,       ks_svc_vc_destroy,
};
const ks_xp_ops2 conn_ops2 = {ks_svc_vc_control};

ks_xprt_stat ks_svc_vc_stat(ks_svc_xprt *xprt)
{
    ks_svc_conn_data *cd = cd_of(xprt);
    if (cd->strm_stat == KS_XPRT_DIED)
        return KS_XPRT_DIED;
    // May read from the socket to get past the current record, so it can itself cause the failure
    // that is tested for next.
    bool_t eof = ks_xdrrec_eof(&cd->xdrs);
    if (cd->strm_stat == KS_XPRT_DIED)  // the rest of the record could not be read
        return KS_XPRT_DIED;
    return eof ? KS_XPRT_IDLE : KS_XPRT_MOREREQS;
}

bool_t ks_svc_vc_getargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    XDR *x = &cd_of(xprt)->xdrs;
    // Calls, replies and freeing share one stream, so each operation sets the direction it needs
    // first.
    x->x_op = XDR_DECODE;
    return codec(x, args);
}

// With XDR_FREE the codec releases what it allocated while decoding the arguments; it takes
// nothing from the stream.
bool_t ks_svc_vc_freeargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    XDR *x = &cd_of(xprt)->xdrs;
    x->x_op = XDR_FREE;
    return codec(x, args);
}

bool_t ks_svc_vc_reply(ks_svc_xprt *xprt, ks_rpc_msg *msg)
{
    ks_svc_conn_data *cd = cd_of(xprt);
    XDR *x = &cd->xdrs;
    x->x_op = XDR_ENCODE;
    // The reply must carry the id of the call it answers, which ks_svc_vc_recv saved; the client
    // matches the two by it.
    msg->rm_xid = cd->x_id;
    if (!xdr_ks_replymsg(x, msg)) {
        // Part of the reply may be in the record already: the connection cannot go on.
        cd->strm_stat = KS_XPRT_DIED;
        return FALSE;
    }
    // A streaming reply leaves the record open for the pieces that follow; ks_svc_vc_reply_finish
    // ends it.
    if (xprt->xp_streaming)
        return TRUE;
    return ks_xdrrec_endofrecord(x, TRUE);
}

// Gives out the stream only while a streaming reply is open, since bytes written at another time
// would belong to no reply.
XDR *ks_svc_vc_reply_get_xdrs(ks_svc_xprt *xprt)
{
    return xprt->xp_streaming ? &cd_of(xprt)->xdrs : nullptr;
}

// Ends the open record and sends it. The message is not encoded here, its header and results being
// in the record already; only whether it is null matters. Null means that the reply was abandoned,
// and as an incomplete record cannot be taken back, the connection is given up.
bool_t ks_svc_vc_reply_finish(ks_svc_xprt *xprt, ks_rpc_msg *msg)
{
    if (!xprt->xp_streaming)
        return FALSE;
    xprt->xp_streaming = FALSE;
    ks_svc_conn_data *cd = cd_of(xprt);
    if (msg == nullptr) {
        cd->strm_stat = KS_XPRT_DIED;
        return FALSE;
    }
    return ks_xdrrec_endofrecord(&cd->xdrs, TRUE);
}

}  // namespace

// Reads the header of the next call and leaves the stream at its arguments for ks_svc_vc_getargs.
// FALSE does not always mean failure: on a non-blocking connection the record may just be
// incomplete, and a later readiness report continues it. ks_svc_vc_stat tells the two apart.
bool_t ks_svc_vc_recv(ks_svc_xprt *xprt, ks_rpc_msg *msg)
{
    ks_svc_conn_data *cd = cd_of(xprt);
    XDR *x = &cd->xdrs;
    if (cd->nonblock) {
        ks_xprt_stat status;
        if (!__ks_xdrrec_getrec(x, &status, TRUE)) {
            // The age counts only once a byte has arrived, so a quiet connection does not expire
            // here. With deadline_s at 10, a record still incomplete after more than 10000 ms ends
            // the connection.
            if (status == KS_XPRT_DIED ||
                (cd->rec_start_ms != 0 &&
                 ks_svc_now_ms() - cd->rec_start_ms > (int64_t)cd->deadline_s * 1000))
                cd->strm_stat = KS_XPRT_DIED;
            return FALSE;
        }
        // The record is complete, so the next one gets its own full time.
        cd->rec_start_ms = 0;
    }
    x->x_op = XDR_DECODE;
    // A non-blocking stream holds exactly the assembled record: skipping would fetch the
    // next one over it.
    if (!cd->nonblock && !ks_xdrrec_skiprecord(x)) {
        cd->strm_stat = KS_XPRT_DIED;
        return FALSE;
    }
    if (xdr_ks_callmsg(x, msg)) {
        cd->x_id = msg->rm_xid;
        return TRUE;
    }
    // A record whose header does not decode gives no id to reply to, so the connection ends.
    cd->strm_stat = KS_XPRT_DIED;
    return FALSE;
}

bool_t ks_svc_vc_is_nonblocking(const ks_svc_xprt *xprt) { return cd_of(xprt)->nonblock; }

struct timeval ks_svc_vc_last_recv(const ks_svc_xprt *xprt) { return cd_of(xprt)->last_recv_time; }

// Makes an unregistered, blocking connection transport over fd. On failure it returns null and fd
// stays open and the caller's, so the caller has to close it.
ks_svc_xprt *ks_makefd_xprt(int fd, u_int sendsz, u_int recvsz)
{
    ks_svc_conn_data *cd = static_cast<ks_svc_conn_data *>(calloc(1, sizeof *cd));
    ks_svc_xprt *xprt = cd != nullptr ? ks_svc_xprt_alloc(fd, cd->verf_body) : nullptr;
    if (xprt == nullptr) {
        ks_warnx(cd == nullptr ? "svc_tcp: ks_makefd_xprt: out of memory"
                               : "svc_vc: ks_makefd_xprt: out of memory");
        free(cd);
        return nullptr;
    }
    cd->strm_stat = KS_XPRT_IDLE;
    cd->sendsize = sendsz;
    cd->recvsize = recvsz;
    cd->deadline_s = KS_SVC_RECORD_DEADLINE_DEFAULT;
    // The stream passes xprt back to the callbacks, which find cd through xp_p1; that pointer must
    // therefore be set before the first read or write.
    if (!ks_xdrrec_create(&cd->xdrs, sendsz, recvsz, xprt, svc_read_vc, svc_write_vc)) {
        free(cd);
        ks_svc_xprt_free(xprt);
        return nullptr;
    }
    xprt->xp_p1 = cd;
    xprt->xp_ops = &conn_ops;
    xprt->xp_ops2 = &conn_ops2;
    xprt->xp_port = KS_SVC_PORT_NONE;
    xprt->xp_type = KS_NC_CONNECTION_ORDERLY;
    const ks_netconfig *nconf = __ks_rpcgettp(fd);
    if (nconf != nullptr && !ks_svc_dup_text(&xprt->xp_netid, nconf->nc_netid)) {
        // From here on the transport is complete enough for the common release, and -1 keeps that
        // from closing the caller's socket.
        xprt->xp_fd = -1;
        __ks_svc_vc_dodestroy(xprt);
        ks_warnx("svc_vc: ks_makefd_xprt: out of memory");
        return nullptr;
    }
    return xprt;
}

// Second step after ks_makefd_xprt and before registration. On FALSE the transport still exists
// and the caller must release it.
bool_t ks_svc_vc_setup_conn(ks_svc_xprt *xprt, int maxrec, int deadline)
{
    ks_svc_conn_data *cd = cd_of(xprt);
    cd->maxrec = maxrec;
    cd->deadline_s = deadline;
    if (maxrec != 0) {
        int flags = fcntl(xprt->xp_fd, F_GETFL);
        if (flags < 0 || fcntl(xprt->xp_fd, F_SETFL, flags | O_NONBLOCK) < 0)
            return FALSE;
        if (cd->recvsize > (u_int)maxrec)
            cd->recvsize = (u_int)maxrec;
        cd->nonblock = TRUE;
        __ks_xdrrec_setnonblock(&cd->xdrs, maxrec);
    }
    // Counts the set-up as a receive, so a connection that has sent nothing yet does not appear to
    // have been silent since time zero.
    cd->last_recv_time = monotonic_now();
    credutl_peer_from_socket(xprt->xp_fd, &xprt->xp_peer);
    return TRUE;
}

ks_svc_xprt *ks_svc_fd_create(int fd, u_int sendsz, u_int recvsz)
{
    ks_svc_xprt *xprt = ks_makefd_xprt(fd, sendsz, recvsz);
    if (xprt == nullptr)
        return nullptr;
    const char *failure = nullptr;
    // Taken before ks_svc_vc_setup_conn may add O_NONBLOCK, so that the failure path can restore
    // it.
    const int flags = fcntl(fd, F_GETFL);
    int r = ks_svc_read_addr(fd, FALSE, &xprt->xp_ltaddr);
    if (r != 0) {
        failure = r == -1 ? "ks_svc_fd_create: could not retrieve local addr"
                          : "ks_svc_fd_create: no mem for local addr";
    } else if ((r = ks_svc_read_addr(fd, TRUE, &xprt->xp_rtaddr)) != 0) {
        failure = r == -1 ? "ks_svc_fd_create: could not retrieve remote addr"
                          : "ks_svc_fd_create: no mem for local addr";
    } else {
        const ks_netbuf &ra = xprt->xp_rtaddr;
        if (static_cast<const struct sockaddr *>(ra.buf)->sa_family == AF_INET)
            ks_svc_set_raddr(xprt, static_cast<const struct sockaddr *>(ra.buf), ra.len);
        // Both settings are read under one hold of the lock, so they belong together.
        kvthread_rwlock_rdlock(&ks_svc_fd_lock);
        int maxrec = __ks_svc_maxrec, deadline = __ks_svc_record_deadline;
        kvthread_rwlock_unlock(&ks_svc_fd_lock);
        if (!ks_svc_vc_setup_conn(xprt, maxrec, deadline))
            failure = "ks_svc_fd_create: could not make the connection non-blocking";
        else if (!ks_xprt_register(xprt))
            failure = "ks_svc_fd_create: can not register xprt";
    }
    if (failure == nullptr)
        return xprt;
    ks_warnx("%s", failure);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags);  // the socket stays the caller's, as it was
    xprt->xp_fd = -1;
    __ks_svc_vc_dodestroy(xprt);
    return nullptr;
}

ks_svc_xprt *ks_svcfd_create(int fd, u_int sendsz, u_int recvsz)
{
    return ks_svc_fd_create(fd, sendsz, recvsz);
}

// Unregisters before closing: the system may reuse a closed descriptor number at once, and the old
// transport must not still be registered under it.
void ks_svc_vc_destroy(ks_svc_xprt *xprt)
{
    ks_xprt_unregister(xprt);
    __ks_svc_vc_dodestroy(xprt);
}

// Releases a listener or a connection without unregistering it, so it suits transports that never
// got registered or have just been removed. xp_ops and xp_p1 must be set. Callers that want to
// keep the socket set xp_fd to -1 first.
void __ks_svc_vc_dodestroy(ks_svc_xprt *xprt)
{
    if (xprt->xp_fd != -1)
        close(xprt->xp_fd);
    if (xprt->xp_ops->xp_recv == ks_svc_vc_recv) {
        ks_svc_conn_data *cd = cd_of(xprt);
        XDR_DESTROY(&cd->xdrs);
        free(cd);
    } else {
        free(xprt->xp_p1);  // the listener's data
    }
    ks_svc_xprt_free(xprt);
}
