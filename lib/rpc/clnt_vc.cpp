// The connection client transport: calls and replies as records of the record-marking stream
// over a TCP connection, every read bounded by the handle's wait, calls without results
// batched in the stream's buffer.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "clnt_int.h"
#include "rpc_io_int.h"
#include "rpc/ks_rpc_diag.h"
#include "rpc/ks_xdrrec.h"

namespace {

// Runs RPC calls over one connected socket, with a single XDR record stream for both directions.
// Creation connects the socket if needed, encodes the constant start of the handle's calls once
// and gives the private data to the stream, which passes it back to ks_read_vc and ks_write_vc.
// Those two note I/O failures in err, so a call that sees the stream fail looks there for the
// cause. The handle's lock is held from encoding to reply, so calls on one handle run one after
// another; freeing results, control and destruction take it too.
struct ks_clnt_vc_data {
    int fd;
    bool_t close_on_destroy;
    struct timeval wait;  // the time-out of every read
    bool_t wait_set;      // set by control, no longer taken from calls
    ks_netbuf addr;       // the server address, with its own copy of the bytes
    ks_rpc_err err;
    char head[24];        // the pre-encoded call head
    u_int headlen;
    XDR xdrs;             // the record stream
};

const ks_clnt_ops vc_ops = {
    ks_clnt_vc_call,    ks_clnt_vc_abort,   ks_clnt_vc_geterr,
    ks_clnt_vc_freeres, ks_clnt_vc_destroy, ks_clnt_vc_control,
};

// Transaction ids of connection handles: a process-wide counter seeded from random bytes.
pthread_mutex_t xid_lock = PTHREAD_MUTEX_INITIALIZER;
// Zero means not seeded yet; if the counter wraps round to zero, the next caller seeds it again.
uint32_t xid_counter;

uint32_t next_xid_seed()
{
    pthread_mutex_lock(&xid_lock);
    while (xid_counter == 0)
        xid_counter = ks_clnt_random32();
    uint32_t v = xid_counter++;
    pthread_mutex_unlock(&xid_lock);
    return v;
}

ks_clnt_vc_data *vc_of(ks_client *cl) { return static_cast<ks_clnt_vc_data *>(cl->private_data); }

// Connects a socket that has no peer yet; 0 or an errno.
int connect_if_needed(int fd, const ks_netbuf *addr)
{
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) == 0)
        return 0;
    if (errno != ENOTCONN)
        return errno;
    if (connect(fd, static_cast<const struct sockaddr *>(addr->buf), addr->len) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    // A socket that does not block, or an interrupted connect: wait for the outcome.
    struct pollfd p = {fd, POLLOUT, 0};
    int n;
    while ((n = poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return errno;
    int error = 0;
    socklen_t elen = sizeof error;
    // Becoming writable does not tell success from failure; SO_ERROR holds the outcome, 0 when the
    // connection stands.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) < 0)
        return errno;
    return error;
}

// For handles that creation gives up on: it touches neither the record stream nor the mutex, so it
// fits only while neither exists. Either pointer may be null.
void free_vc(ks_client *cl, ks_clnt_vc_data *ct)
{
    if (ct != nullptr)
        free(ct->addr.buf);
    free(ct);
    free(cl);
}

ks_clnt_stat record(ks_clnt_vc_data *ct, ks_clnt_stat status, int error)
{
    ct->err.re_status = status;
    ct->err.ru.re_errno = error;
    return status;
}

}  // namespace

ks_client *ks_clnt_vc_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             u_int sendsz, u_int recvsz)
{
    // The copy below moves len bytes into a buffer sized by maxlen, so a len above maxlen has to
    // be refused here.
    if (svcaddr == nullptr || svcaddr->buf == nullptr || svcaddr->len > svcaddr->maxlen) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
        return nullptr;
    }
    uint32_t seed = next_xid_seed();
    int error = connect_if_needed(fd, svcaddr);
    if (error != 0) {
        errno = error;
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
        return nullptr;
    }
    ks_sockinfo si;
    if (!__ks_rpc_fd2sockinfo(fd, &si)) {
        ks_clnt_createerr(KS_RPC_TRANSPORT_ERROR, 0);
        return nullptr;
    }
    ks_client *cl = static_cast<ks_client *>(calloc(1, sizeof *cl));
    ks_clnt_vc_data *ct = static_cast<ks_clnt_vc_data *>(calloc(1, sizeof *ct));
    void *addrbuf = calloc(1, svcaddr->maxlen > 0 ? svcaddr->maxlen : 1);
    ks_auth *auth = ks_authnone_create();
    if (cl == nullptr || ct == nullptr || addrbuf == nullptr || auth == nullptr) {
        error = errno;
        ks_warnx("ks_clnt_vc_create: out of memory");
        // ct->addr.buf is not set yet, so free_vc does not reach this buffer.
        free(addrbuf);
        free_vc(cl, ct);
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
        return nullptr;
    }
    ct->fd = fd;
    memcpy(addrbuf, svcaddr->buf, svcaddr->len);
    ct->addr.buf = addrbuf;
    ct->addr.maxlen = svcaddr->maxlen;
    ct->addr.len = svcaddr->len;
    // The caller keeps the descriptor unless control later asks for it to be closed on destroy;
    // the failure paths here leave it open too.
    ct->close_on_destroy = FALSE;
    ct->wait_set = FALSE;
    ct->wait = {0, 0};

    struct timeval now;
    gettimeofday(&now, nullptr);
    ks_rpc_msg head{};
    head.rm_xid = seed ^ (uint32_t)now.tv_sec ^ (uint32_t)now.tv_usec ^ (uint32_t)getpid();
    head.rm_u.rm_cmb.cb_prog = prog;
    head.rm_u.rm_cmb.cb_vers = vers;
    XDR hx;
    xdrmem_create(&hx, ct->head, sizeof ct->head, XDR_ENCODE);
    // Five words of 4 bytes are encoded: xid, direction, RPC version, program and version. That
    // makes headlen 20, within the 24 bytes of head. The procedure number varies, so
    // ks_clnt_vc_call adds it.
    bool_t encoded = xdr_ks_callhdr(&hx, &head);
    ct->headlen = XDR_GETPOS(&hx);
    XDR_DESTROY(&hx);
    if (!encoded) {
        free_vc(cl, ct);
        ks_clnt_createerr(KS_RPC_CANT_ENCODE_ARGS, 0);
        return nullptr;
    }

    cl->ops = &vc_ops;
    cl->private_data = ct;
    cl->auth = auth;
    cl->netid = ks_clnt_no_text;
    cl->device = ks_clnt_no_text;
    if (!ks_xdrrec_create(&ct->xdrs, __ks_rpc_get_t_size(si.si_af, si.si_proto, sendsz),
                          __ks_rpc_get_t_size(si.si_af, si.si_proto, recvsz), ct, ks_read_vc,
                          ks_write_vc)) {
        free_vc(cl, ct);
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, ENOMEM);
        return nullptr;
    }
    // Initialised last, so the failure paths above have no mutex to destroy.
    kvthread_mutex_init_noraise(&cl->lock);
    return cl;
}

ks_clnt_stat ks_clnt_vc_call(ks_client *cl, uint32_t proc, xdrproc_t xargs, void *args,
                             xdrproc_t xres, void *res, struct timeval timeout)
{
    ks_clnt_vc_data *ct = vc_of(cl);
    XDR *x = &ct->xdrs;
    kvthread_mutex_lock(&cl->lock);
    // A call's timeout counts only until control has set one; a timeout that ks_time_not_ok
    // rejects leaves the previous wait in place.
    if (!ct->wait_set && !ks_time_not_ok(&timeout))
        ct->wait = timeout;
    const bool zero_time = timeout.tv_sec == 0 && timeout.tv_usec == 0;
    // Only a call with no result decoder and a zero timeout is batched: its record may stay in the
    // stream's buffer until a later flush.
    const bool_t shipnow = xres == nullptr && zero_time ? FALSE : TRUE;
    int refreshes = 2;
    ks_clnt_stat status;

call_again:
    x->x_op = XDR_ENCODE;
    memset(&ct->err, 0, sizeof ct->err);
    // The xid is the first word of the head and counts down: a stored 0x100 goes out as 0xFF. A
    // repeat after a refresh passes here again, so a late reply to the earlier attempt no longer
    // matches.
    uint32_t xid = ks_rpc_load32(ct->head) - 1;
    ks_rpc_store32(ct->head, xid);
    if (cl->auth->ops->next_verf != nullptr)
        cl->auth->ops->next_verf(cl->auth);
    if (!XDR_PUTBYTES(x, ct->head, ct->headlen) || !xdr_u_int32_t(x, &proc) ||
        !cl->auth->ops->marshal(cl->auth, x) || !(*xargs)(x, args)) {
        // A status already set here came from ks_write_vc, when a full buffer was sent during
        // encoding, and must not be overwritten.
        if (ct->err.re_status == KS_RPC_SUCCESS)
            record(ct, KS_RPC_CANT_ENCODE_ARGS, 0);
        ks_xdrrec_endofrecord(x, TRUE);
        // Read after the record is closed, because that flush may itself fail and note a send
        // error.
        status = ct->err.re_status;
        goto out;
    }
    if (!ks_xdrrec_endofrecord(x, shipnow)) {
        status = record(ct, KS_RPC_CANT_SEND, ct->err.ru.re_errno);
        goto out;
    }
    if (!shipnow) {
        status = KS_RPC_SUCCESS;
        goto out;
    }
    // The call has been sent but its reply is not awaited; should one arrive, a later call skips
    // it by its xid.
    if (zero_time) {
        status = record(ct, KS_RPC_TIMED_OUT, 0);
        goto out;
    }

    x->x_op = XDR_DECODE;
    for (;;) {
        ks_rpc_msg reply{};
        ks_accepted_reply &ar = reply.rm_u.rm_rmb.rp_u.rp_acpt;
        // The null base makes the decoder allocate a non-empty verifier body, so each path after
        // decoding releases it with ks_clnt_free_verf.
        ar.ar_verf = _ks_null_auth;
        ar.ar_u.ar_results.where = nullptr;
        ar.ar_u.ar_results.proc = nullptr;
        if (!ks_xdrrec_skiprecord(x)) {
            status = ct->err.re_status != KS_RPC_SUCCESS ? ct->err.re_status
                                                         : record(ct, KS_RPC_CANT_DECODE_RES, 0);
            goto out;
        }
        if (!xdr_ks_replymsg(x, &reply)) {
            ks_clnt_free_verf(&reply);
            // With no I/O error noted, only this record was bad; the next one may hold the reply.
            if (ct->err.re_status == KS_RPC_SUCCESS)
                continue;
            status = ct->err.re_status;
            goto out;
        }
        if (reply.rm_xid != xid) {
            ks_clnt_free_verf(&reply);
            continue;
        }
        _ks_seterr_reply(&reply, &ct->err);
        status = ct->err.re_status;
        if (status == KS_RPC_SUCCESS) {
            // The verifier is checked before xres runs, so a reply that fails validation leaves
            // res untouched.
            if (!cl->auth->ops->validate(cl->auth, &ar.ar_verf)) {
                ct->err.re_status = status = KS_RPC_AUTH_ERROR;
                ct->err.ru.re_why = KS_AUTH_INVALIDRESP;
            } else if (!(*xres)(x, res)) {
                if (ct->err.re_status == KS_RPC_SUCCESS)
                    record(ct, KS_RPC_CANT_DECODE_RES, 0);
                status = ct->err.re_status;
            }
            ks_clnt_free_verf(&reply);
            goto out;
        }
        ks_clnt_free_verf(&reply);
        if (refreshes > 0) {
            refreshes--;
            if (cl->auth->ops->refresh(cl->auth, &reply))
                goto call_again;
        }
        goto out;
    }
out:
    kvthread_mutex_unlock(&cl->lock);
    return status;
}

int ks_read_vc(void *handle, void *buf, int len)
{
    ks_clnt_vc_data *ct = static_cast<ks_clnt_vc_data *>(handle);
    if (len == 0)
        return 0;
    int64_t wait = ks_clnt_msec(&ct->wait);
    // Fixed once before the loop, so signals and empty reads do not stretch the wait: at clock
    // 1000 with a wait of 5000 it stays 6000 through each retry. It bounds one read, not the whole
    // call.
    const int64_t deadline = wait < 0 ? -1 : ks_clnt_now_msec() + wait;
    struct pollfd p = {ct->fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, ks_clnt_poll_left(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            record(ct, KS_RPC_CANT_RECV, errno);
            return -1;
        }
        if (n == 0) {
            record(ct, KS_RPC_TIMED_OUT, 0);
            return -1;
        }
        ssize_t r = read(ct->fd, buf, (size_t)len);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r < 0) {
            record(ct, KS_RPC_CANT_RECV, errno);
            return -1;
        }
        // End of stream is reported as a reset, so a connection closed by the server is an error
        // and not an empty read.
        if (r == 0) {
            errno = ECONNRESET;
            record(ct, KS_RPC_CANT_RECV, ECONNRESET);
            return -1;
        }
        return (int)r;
    }
}

int ks_write_vc(void *handle, void *buf, int len)
{
    ks_clnt_vc_data *ct = static_cast<ks_clnt_vc_data *>(handle);
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < len) {
        // A write may take only part: of 4000 bytes with 1500 accepted, the next pass offers the
        // other 2500. A count of 0 is a failure, since repeating it could loop for ever.
        ssize_t w = ks_rpc_write_some(ct->fd, p + done, (size_t)(len - done));
        if (w <= 0) {
            record(ct, KS_RPC_CANT_SEND, w < 0 ? errno : 0);
            return -1;
        }
        done += (int)w;
    }
    return len;
}

void ks_clnt_vc_abort(ks_client *) {}

void ks_clnt_vc_geterr(ks_client *cl, ks_rpc_err *err) { *err = vc_of(cl)->err; }

bool_t ks_clnt_vc_freeres(ks_client *cl, xdrproc_t xres, void *res)
{
    ks_clnt_vc_data *ct = vc_of(cl);
    kvthread_mutex_lock(&cl->lock);
    // The stream's operation is switched for the free pass and put back, so that xres releases
    // memory instead of decoding.
    enum xdr_op op = ct->xdrs.x_op;
    ct->xdrs.x_op = XDR_FREE;
    bool_t ok = (*xres)(&ct->xdrs, res);
    ct->xdrs.x_op = op;
    kvthread_mutex_unlock(&cl->lock);
    return ok;
}

void ks_clnt_vc_destroy(ks_client *cl)
{
    ks_clnt_vc_data *ct = vc_of(cl);
    kvthread_mutex_lock(&cl->lock);
    if (ct->close_on_destroy && ct->fd != -1)
        close(ct->fd);
    // The stream is embedded in ct, so it has to be destroyed before ct is freed.
    XDR_DESTROY(&ct->xdrs);
    free(ct->addr.buf);
    free(ct);
    ks_clnt_free_texts(cl);
    kvthread_mutex_unlock(&cl->lock);
    kvthread_mutex_destroy(&cl->lock);
    free(cl);
}

bool_t ks_clnt_vc_control(ks_client *cl, u_int request, void *info)
{
    ks_clnt_vc_data *ct = vc_of(cl);
    if (info == nullptr && request != KS_CLNT_CLOSE_ON_DESTROY && request != KS_CLNT_KEEP_OPEN)
        return FALSE;
    kvthread_mutex_lock(&cl->lock);
    bool_t ok = TRUE;
    struct timeval *tv = static_cast<struct timeval *>(info);
    if (ks_clnt_head_control(ct->head, -1, request, info, &ok)) {
        kvthread_mutex_unlock(&cl->lock);
        return ok;
    }
    switch (request) {
    case KS_CLNT_SET_TIMEOUT:
        if (ks_time_not_ok(tv)) {
            ok = FALSE;
        } else {
            ct->wait = *tv;
            ct->wait_set = TRUE;
        }
        break;
    case KS_CLNT_GET_TIMEOUT:
        *tv = ct->wait;
        break;
    case KS_CLNT_GET_SERVER_ADDR:
        // info must have room for addr.len bytes.
        memcpy(info, ct->addr.buf, ct->addr.len);
        break;
    case KS_CLNT_GET_FD:
        *static_cast<int *>(info) = ct->fd;
        break;
    // The struct is copied but its buf still points to the handle's own memory: it is valid only
    // until destroy, and the caller must not free it.
    case KS_CLNT_GET_SVC_ADDR:
        *static_cast<ks_netbuf *>(info) = ct->addr;
        break;
    case KS_CLNT_CLOSE_ON_DESTROY:
        ct->close_on_destroy = TRUE;
        break;
    case KS_CLNT_KEEP_OPEN:
        ct->close_on_destroy = FALSE;
        break;
    default:  // retransmission intervals and server address changes included
        ok = FALSE;
        break;
    }
    kvthread_mutex_unlock(&cl->lock);
    return ok;
}
