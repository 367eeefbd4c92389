// The datagram client transport: one UDP datagram per call, sent again after each silent
// retransmission interval until the total time-out, with the reply taken only from the
// server's address and only with the call's transaction id.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "clnt_int.h"
#include "rpc/ks_rpc_diag.h"

namespace {

// Runs remote calls over a datagram socket, using a call header that is encoded once at creation
// and then reused. ks_clnt_dg_call rewinds the output stream to the end of that header, appends
// the procedure, credentials and arguments, sends the datagram and lets wait_for_reply watch one
// interval at a time, each silent one leading to another copy. The buffers, stream, server address
// and last error live in the handle. Its mutex, held by a call from start to end, keeps calls,
// controls and result freeing on one handle apart.
struct ks_clnt_dg_data {
    int fd;
    bool_t close_on_destroy;
    unsigned char addr[KS_CLNT_DG_ADDR_MAX];  // the server address
    socklen_t addrlen;
    struct timeval retry;                     // retransmission interval
    struct timeval total;                     // (-1, -1): each call's argument
    ks_rpc_err err;
    XDR out;                                  // over outbuf; the call head comes first
    u_int headlen;
    u_int sendsize;
    char *outbuf;
    u_int recvsize;
    struct pollfd pfd;
    char *inbuf;
    // The input buffer (recvsize) and the output buffer (sendsize) follow in one allocation.
};

// poll reports POLLERR, POLLHUP and POLLNVAL without being asked, so they need no place here.
const short dg_poll_events = POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND;

// The entries are positional and must stay in the member order of ks_clnt_ops.
const ks_clnt_ops dg_ops = {
    ks_clnt_dg_call,    ks_clnt_dg_abort,   ks_clnt_dg_geterr,
    ks_clnt_dg_freeres, ks_clnt_dg_destroy, ks_clnt_dg_control,
};

ks_clnt_dg_data *dg_of(ks_client *cl) { return static_cast<ks_clnt_dg_data *>(cl->private_data); }

// Rounds up to a multiple of four, so 5 gives 8 and 8 stays 8; this keeps the output buffer, which
// follows the input buffer, on a word boundary.
u_int round4(u_int n) { return (n + 3) & ~3u; }

// Whether a datagram came from the server: family, port and address (an IPv6 scope only
// when both name one).
bool from_server(const struct sockaddr_storage &from, socklen_t fromlen,
                 const ks_clnt_dg_data *dg)
{
    // The stored address is a plain byte array, so it is copied into aligned, zeroed storage
    // before it is read as a socket address; a short address leaves zeros behind it.
    struct sockaddr_storage srv;
    memset(&srv, 0, sizeof srv);
    memcpy(&srv, dg->addr, dg->addrlen < sizeof srv ? dg->addrlen : sizeof srv);
    if (from.ss_family != srv.ss_family)
        return false;
    if (from.ss_family == AF_INET) {
        const struct sockaddr_in *a = reinterpret_cast<const struct sockaddr_in *>(&from);
        const struct sockaddr_in *b = reinterpret_cast<const struct sockaddr_in *>(&srv);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (from.ss_family == AF_INET6) {
        const struct sockaddr_in6 *a = reinterpret_cast<const struct sockaddr_in6 *>(&from);
        const struct sockaddr_in6 *b = reinterpret_cast<const struct sockaddr_in6 *>(&srv);
        if (a->sin6_scope_id != 0 && b->sin6_scope_id != 0 && a->sin6_scope_id != b->sin6_scope_id)
            return false;
        return a->sin6_port == b->sin6_port &&
               memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    // Other families have no field-wise rule here and must match in length and in each byte.
    return fromlen == dg->addrlen && memcmp(&from, dg->addr, fromlen) == 0;
}

// Records the error for ks_clnt_dg_geterr and hands the status back, so that a caller can store
// both in one statement. Callers pass 0 when no errno belongs to the failure.
ks_clnt_stat fail(ks_clnt_dg_data *dg, ks_clnt_stat status, int error)
{
    dg->err.re_status = status;
    dg->err.ru.re_errno = error;
    return status;
}

// Doubles a retransmission interval while it is under 30 seconds.
void back_off(struct timeval *t)
{
    if (t->tv_sec >= 30)
        return;
    // Both parts are doubled before the carry: 1.6 s becomes 2 s and 1200000 us, then 3.2 s. The
    // default of 15 s grows to 30 s and stays there.
    t->tv_sec *= 2;
    t->tv_usec *= 2;
    if (t->tv_usec >= 1000000) {
        t->tv_sec += t->tv_usec / 1000000;
        t->tv_usec %= 1000000;
    }
}

enum class Wait { reply, resend, done };

}  // namespace

// Makes a handle on a descriptor that the caller has opened. On failure the descriptor is left
// open and the reason is in the creation error; on success it still belongs to the caller until
// KS_CLNT_CLOSE_ON_DESTROY is requested.
ks_client *ks_clnt_dg_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             u_int sendsz, u_int recvsz)
{
    if (svcaddr == nullptr || svcaddr->buf == nullptr || svcaddr->len > KS_CLNT_DG_ADDR_MAX) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_ADDR, 0);
        return nullptr;
    }
    ks_sockinfo si;
    if (!__ks_rpc_fd2sockinfo(fd, &si)) {
        ks_clnt_createerr(KS_RPC_TRANSPORT_ERROR, 0);
        return nullptr;
    }
    sendsz = __ks_rpc_get_t_size(si.si_af, si.si_proto, sendsz);
    recvsz = __ks_rpc_get_t_size(si.si_af, si.si_proto, recvsz);
    if (sendsz == 0 || recvsz == 0) {
        ks_clnt_createerr(KS_RPC_TRANSPORT_ERROR, 0);
        return nullptr;
    }
    // Only the space is rounded up; the stream and recvfrom keep to the unrounded sizes.
    u_int send4 = round4(sendsz), recv4 = round4(recvsz);
    ks_client *cl = static_cast<ks_client *>(calloc(1, sizeof *cl));
    ks_clnt_dg_data *dg =
        static_cast<ks_clnt_dg_data *>(calloc(1, sizeof(ks_clnt_dg_data) + recv4 + send4));
    ks_auth *auth = ks_authnone_create();
    if (cl == nullptr || dg == nullptr || auth == nullptr) {
        // errno is read before the warning and the frees, which may change it.
        int error = errno;
        ks_warnx("ks_clnt_dg_create: out of memory");
        free(cl);
        free(dg);
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
        return nullptr;
    }
    dg->inbuf = reinterpret_cast<char *>(dg + 1);
    dg->outbuf = dg->inbuf + recv4;
    dg->fd = fd;
    memcpy(dg->addr, svcaddr->buf, svcaddr->len);
    dg->addrlen = svcaddr->len;
    dg->retry = {15, 0};
    dg->total = {-1, -1};
    dg->sendsize = sendsz;
    dg->recvsize = recvsz;

    ks_rpc_msg head{};
    // The random number is only a seed: each call adds one before it sends, so the first call goes
    // out with this value plus one.
    head.rm_xid = ks_clnt_random32();
    head.rm_u.rm_cmb.cb_prog = prog;
    head.rm_u.rm_cmb.cb_vers = vers;
    xdrmem_create(&dg->out, dg->outbuf, sendsz, XDR_ENCODE);
    if (!xdr_ks_callhdr(&dg->out, &head)) {
        XDR_DESTROY(&dg->out);
        free(dg);
        free(cl);
        ks_clnt_createerr(KS_RPC_CANT_ENCODE_ARGS, 0);
        return nullptr;
    }
    // Each call starts writing here, behind the fixed part of the header.
    dg->headlen = XDR_GETPOS(&dg->out);

    // A descriptor that poll calls readable may still have nothing to deliver, and a blocking
    // recvfrom would then sleep past the interval. Without O_NONBLOCK the EAGAIN branch in
    // ks_clnt_dg_call could not do its work.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    dg->close_on_destroy = FALSE;
    dg->pfd.fd = fd;
    dg->pfd.events = dg_poll_events;
    cl->ops = &dg_ops;
    cl->private_data = dg;
    cl->auth = auth;
    // Both texts start as the shared empty string, which is not a heap copy; ks_clnt_set_texts may
    // replace them later.
    cl->netid = ks_clnt_no_text;
    cl->device = ks_clnt_no_text;
    kvthread_mutex_init_noraise(&cl->lock);
    return cl;
}

namespace {

// One wait for the descriptor, at most until the end of the current interval: a readable
// descriptor gives Wait::reply, a silent interval Wait::resend (or Wait::done with the status
// when no time is left), a failure Wait::done with its status.
Wait wait_for_reply(ks_clnt_dg_data *dg, int64_t interval_end, ks_clnt_stat *status)
{
    for (;;) {
        dg->pfd.revents = 0;
        // The time left is worked out anew on each pass, so a signal does not lengthen the
        // interval.
        int n = poll(&dg->pfd, 1, ks_clnt_poll_left(interval_end));
        if (n > 0) {
            if ((dg->pfd.revents & POLLNVAL) != 0 || dg->pfd.revents == 0) {
                errno = EBADF;
                *status = fail(dg, KS_RPC_CANT_RECV, EBADF);
                return Wait::done;
            }
            // An error condition such as POLLERR also ends up here, and the recvfrom that follows
            // picks up the actual errno.
            return Wait::reply;
        }
        if (n == 0)
            return Wait::resend;
        if (errno == EINTR)
            continue;
        // EBADF, EINVAL, ENOMEM, EFAULT: waiting again would fail the same way.
        *status = fail(dg, KS_RPC_CANT_RECV, errno);
        return Wait::done;
    }
}

}  // namespace

// Sends the call and waits for its answer under the handle's mutex, so a second thread using the
// same handle waits until this call is over. Results are decoded straight into res, which may
// therefore be partly filled even when the status is a failure.
ks_clnt_stat ks_clnt_dg_call(ks_client *cl, uint32_t proc, xdrproc_t xargs, void *args,
                             xdrproc_t xres, void *res, struct timeval timeout)
{
    ks_clnt_dg_data *dg = dg_of(cl);
    kvthread_mutex_lock(&cl->lock);
    // A total set through KS_CLNT_SET_TIMEOUT wins over the argument; the -1 from creation marks
    // that none was set.
    struct timeval total = dg->total.tv_usec == -1 ? timeout : dg->total;
    const bool one_way = total.tv_sec == 0 && total.tv_usec == 0;
    const int64_t total_ms = ks_clnt_msec(&total);
    // Allows two credential refreshes, so the call is encoded at most three times.
    int refreshes = 2;
    ks_clnt_stat status;

// A refreshed call starts over with a new transaction id, the first interval and the full
// time-out, so a late answer to the earlier attempt no longer matches.
call_again:
    struct timeval retry = dg->retry;
    int64_t waited = 0;
    XDR *x = &dg->out;
    x->x_op = XDR_ENCODE;
    XDR_SETPOS(x, dg->headlen);
    // The id is changed in place in the first word of the encoded header. It stays the same for
    // all copies sent in the loop below, so an answer to any of them is accepted.
    uint32_t xid = ks_rpc_load32(dg->outbuf) + 1;
    ks_rpc_store32(dg->outbuf, xid);
    memset(&dg->err, 0, sizeof dg->err);
    // This hook is optional and may be null, unlike marshal, validate and refresh, which are
    // called without a check.
    if (cl->auth->ops->next_verf != nullptr)
        cl->auth->ops->next_verf(cl->auth);
    // The order is the wire order: procedure number, credentials and verifier, arguments.
    if (!xdr_u_int32_t(x, &proc) || !cl->auth->ops->marshal(cl->auth, x) ||
        !(*xargs)(x, args)) {
        status = fail(dg, KS_RPC_CANT_ENCODE_ARGS, 0);
        goto out;
    }
    {
        const size_t outlen = XDR_GETPOS(x);
        for (;;) {  // one pass per datagram sent
            ssize_t sent;
            do
                sent = sendto(dg->fd, dg->outbuf, outlen, 0,
                              reinterpret_cast<struct sockaddr *>(dg->addr), dg->addrlen);
            while (sent < 0 && errno == EINTR);
            if (sent != (ssize_t)outlen) {
                status = fail(dg, KS_RPC_CANT_SEND, sent < 0 ? errno : 0);
                goto out;
            }
            // A zero total means send and do not wait; the caller gets KS_RPC_TIMED_OUT although
            // the datagram has gone out.
            if (one_way) {
                status = fail(dg, KS_RPC_TIMED_OUT, 0);
                goto out;
            }
            int64_t interval = ks_clnt_msec(&retry);
            // With a retry of 0 and a total of 25 s, the interval becomes 25000 ms and the loop
            // ends after a single datagram.
            if (interval <= 0)  // no usable interval: one wait for the whole time-out
                interval = total_ms > 0 ? total_ms : 0;
            // A fixed end time lets the inner loop drop any number of stray datagrams without
            // putting off the next copy.
            const int64_t interval_end = ks_clnt_now_msec() + interval;
            for (;;) {  // waits and receives within this interval
                Wait w = wait_for_reply(dg, interval_end, &status);
                if (w == Wait::done)
                    goto out;
                if (w == Wait::resend)
                    break;
                struct sockaddr_storage from;
                // recvfrom overwrites this with the sender's address length, so it is set again
                // for each datagram.
                socklen_t fromlen = sizeof from;
                ssize_t got;
                do
                    got = recvfrom(dg->fd, dg->inbuf, dg->recvsize, 0,
                                   reinterpret_cast<struct sockaddr *>(&from), &fromlen);
                while (got < 0 && errno == EINTR);
                if (got < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        continue;
                    status = fail(dg, KS_RPC_CANT_RECV, errno);
                    goto out;
                }
                // The length test has to come before the load, which reads four bytes. A datagram
                // that fails is dropped and the wait goes on.
                if (!from_server(from, fromlen, dg) || got < 4 ||
                    ks_rpc_load32(dg->inbuf) != xid)
                    continue;

                ks_rpc_msg reply{};
                ks_accepted_reply &ar = reply.rm_u.rm_rmb.rp_u.rp_acpt;
                ar.ar_verf = _ks_null_auth;
                // The decoder finds the caller's result routine and target here and runs them in
                // the same pass as the reply header.
                ar.ar_u.ar_results.where = res;
                ar.ar_u.ar_results.proc = xres;
                XDR in;
                // The stream ends at the received length, so bytes left from an earlier, longer
                // datagram are not decoded.
                xdrmem_create(&in, dg->inbuf, (u_int)got, XDR_DECODE);
                bool_t decoded = xdr_ks_replymsg(&in, &reply);
                XDR_DESTROY(&in);
                if (!decoded) {
                    ks_clnt_free_verf(&reply);
                    status = fail(dg, KS_RPC_CANT_DECODE_RES, 0);
                    goto out;
                }
                _ks_seterr_reply(&reply, &dg->err);
                status = dg->err.re_status;
                if (status == KS_RPC_SUCCESS) {
                    // A reply whose verifier is refused turns success into an authentication error
                    // and leaves at once, without a refresh.
                    if (!cl->auth->ops->validate(cl->auth, &ar.ar_verf)) {
                        dg->err.re_status = status = KS_RPC_AUTH_ERROR;
                        dg->err.ru.re_why = KS_AUTH_INVALIDRESP;
                    }
                    ks_clnt_free_verf(&reply);
                    goto out;
                }
                ks_clnt_free_verf(&reply);
                // Only an authentication error reported by the server is worth another try, and
                // only if refresh produces new credentials.
                if (status == KS_RPC_AUTH_ERROR && refreshes > 0) {
                    refreshes--;
                    if (cl->auth->ops->refresh(cl->auth, &reply))
                        goto call_again;
                }
                goto out;
            }
            waited += interval;
            back_off(&retry);
            // The total is compared only at the end of an interval. With a 15 s retry and a 60 s
            // total, waited reaches 15, 45 and then 75 s, so three copies are sent before the call
            // gives up.
            if (waited >= total_ms) {
                status = fail(dg, KS_RPC_TIMED_OUT, 0);
                goto out;
            }
        }
    }
out:
    kvthread_mutex_unlock(&cl->lock);
    return status;
}

// A call finishes inside ks_clnt_dg_call, so no request is pending here that could be cancelled.
void ks_clnt_dg_abort(ks_client *) {}

// Copies the error of the latest call without taking the mutex, so ask before another thread
// starts a call on this handle.
void ks_clnt_dg_geterr(ks_client *cl, ks_rpc_err *err) { *err = dg_of(cl)->err; }

bool_t ks_clnt_dg_freeres(ks_client *cl, xdrproc_t xres, void *res)
{
    ks_clnt_dg_data *dg = dg_of(cl);
    kvthread_mutex_lock(&cl->lock);
    // XDR_FREE makes the result routine release memory instead of moving data, so the stream only
    // lends its operation field and the encoded header stays intact.
    dg->out.x_op = XDR_FREE;
    bool_t ok = (*xres)(&dg->out, res);
    dg->out.x_op = XDR_ENCODE;
    kvthread_mutex_unlock(&cl->lock);
    return ok;
}

// No other thread may use the handle any more. The mutex lies inside the handle, so it is unlocked
// and destroyed before the handle itself is freed.
void ks_clnt_dg_destroy(ks_client *cl)
{
    ks_clnt_dg_data *dg = dg_of(cl);
    kvthread_mutex_lock(&cl->lock);
    if (dg->close_on_destroy)
        close(dg->fd);
    XDR_DESTROY(&dg->out);
    free(dg);
    ks_clnt_free_texts(cl);
    kvthread_mutex_unlock(&cl->lock);
    kvthread_mutex_destroy(&cl->lock);
    free(cl);
}

bool_t ks_clnt_dg_control(ks_client *cl, u_int request, void *info)
{
    ks_clnt_dg_data *dg = dg_of(cl);
    // Only the two descriptor ownership requests take no argument.
    if (info == nullptr && request != KS_CLNT_CLOSE_ON_DESTROY && request != KS_CLNT_KEEP_OPEN)
        return FALSE;
    kvthread_mutex_lock(&cl->lock);
    bool_t ok = TRUE;
    struct timeval *tv = static_cast<struct timeval *>(info);
    // The bias is +1 because a call adds one to the stored id before sending: with 41 stored, the
    // next call carries 42.
    if (ks_clnt_head_control(dg->outbuf, 1, request, info, &ok)) {
        kvthread_mutex_unlock(&cl->lock);
        return ok;
    }
    switch (request) {
    case KS_CLNT_SET_TIMEOUT:
        if (ks_time_not_ok(tv))
            ok = FALSE;
        else
            dg->total = *tv;
        break;
    case KS_CLNT_GET_TIMEOUT:
        *tv = dg->total;
        break;
    case KS_CLNT_GET_SERVER_ADDR:
        // The caller's buffer must have room for the whole address, up to KS_CLNT_DG_ADDR_MAX
        // bytes.
        memcpy(info, dg->addr, dg->addrlen);
        break;
    case KS_CLNT_SET_RETRY_TIMEOUT:
        if (ks_time_not_ok(tv))
            ok = FALSE;
        else
            dg->retry = *tv;
        break;
    case KS_CLNT_GET_RETRY_TIMEOUT:
        *tv = dg->retry;
        break;
    case KS_CLNT_GET_FD:
        *static_cast<int *>(info) = dg->fd;
        break;
    case KS_CLNT_GET_SVC_ADDR: {
        ks_netbuf *nb = static_cast<ks_netbuf *>(info);
        nb->maxlen = KS_CLNT_DG_ADDR_MAX;
        nb->len = dg->addrlen;
        // Lends the handle's own storage: the caller must not free it, it changes with
        // KS_CLNT_SET_SVC_ADDR and it ends with the handle.
        nb->buf = dg->addr;
        break;
    }
    case KS_CLNT_CLOSE_ON_DESTROY:
        dg->close_on_destroy = TRUE;
        break;
    case KS_CLNT_KEEP_OPEN:
        dg->close_on_destroy = FALSE;
        break;
    case KS_CLNT_SET_SVC_ADDR: {
        const ks_netbuf *nb = static_cast<const ks_netbuf *>(info);
        // The length is checked before the copy because the address array has a fixed size; a
        // refused address leaves the old one in use.
        if (nb->buf == nullptr || nb->len > KS_CLNT_DG_ADDR_MAX) {
            ok = FALSE;
            break;
        }
        memcpy(dg->addr, nb->buf, nb->len);
        dg->addrlen = nb->len;
        break;
    }
    default:
        ok = FALSE;
        break;
    }
    kvthread_mutex_unlock(&cl->lock);
    return ok;
}
