// The datagram server transport: one call per datagram into the transport's buffer, the
// reply encoded into the same buffer and sent to the sender; clones with buffers and request
// areas of their own let workers serve datagrams of one socket in parallel.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"
#include "svc_int.h"

namespace {

// The smallest datagram that can hold a call.
const ssize_t min_call = 16;

struct ks_svc_dg_data {
    uint64_t su_iosz;                    // buffer size
    uint32_t su_xid;                     // of the last call
    XDR su_xdrs;                         // over the buffer
    // Backs the handle's xp_verf.oa_base; a clone gets its own so that two workers do not share
    // one verifier body.
    char su_verfbody[KS_MAX_AUTH_BYTES];
    ks_svc_req_area *su_reqarea;         // a clone's; null for a parent
};

ks_svc_dg_data *dg_of(ks_svc_xprt *xprt) { return static_cast<ks_svc_dg_data *>(xprt->xp_p2); }
char *buf_of(ks_svc_xprt *xprt) { return static_cast<char *>(xprt->xp_p1); }

bool_t ks_svc_dg_recv(ks_svc_xprt *xprt, ks_rpc_msg *msg);
bool_t ks_svc_dg_getargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
bool_t ks_svc_dg_reply(ks_svc_xprt *xprt, ks_rpc_msg *msg);
bool_t ks_svc_dg_freeargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
void ks_svc_dg_destroy(ks_svc_xprt *xprt);
bool_t ks_svc_dg_control(ks_svc_xprt *xprt, u_int request, void *info);

// Streaming replies do not exist on datagrams: their operations refuse.
const ks_xp_ops dg_ops = {
    ks_svc_dg_recv,       ks_svc_always_idle,  ks_svc_dg_getargs,  ks_svc_dg_reply,
    ks_svc_refuse_stream, ks_svc_refuse_reply, ks_svc_dg_freeargs, ks_svc_dg_destroy,
};
const ks_xp_ops2 dg_ops2 = {ks_svc_dg_control};

// The buffer comes separately because creation can fail before the handle holds it, and su may be
// null for the same reason. The request area hangs off su, so it goes first. The descriptor is not
// closed here.
void release(ks_svc_xprt *xprt, ks_svc_dg_data *su, char *buf)
{
    if (su != nullptr) {
        free(su->su_reqarea);
        free(su);
    }
    free(buf);
    ks_svc_xprt_free(xprt);
}

// Reads one datagram and decodes its call header, leaving the stream at the arguments for
// ks_svc_dg_getargs. A null msg selects the clone's own request area, which ks_svc_getreq_common
// relies on when it reads in the main thread; a parent has no area and refuses. FALSE also covers
// an empty socket, since the read does not wait, and a header that does not decode.
bool_t ks_svc_dg_recv(ks_svc_xprt *xprt, ks_rpc_msg *msg)
{
    ks_svc_dg_data *su = dg_of(xprt);
    if (msg == nullptr) {
        if (su->su_reqarea == nullptr)
            return FALSE;
        ks_svc_req_area_init(su->su_reqarea);
        msg = &su->su_reqarea->msg;
    }
    struct sockaddr_storage from;
    socklen_t alen;
    ssize_t n;
    do {
        // recvfrom overwrites alen with the sender's length, so every retry after a signal sets it
        // again.
        alen = sizeof from;
        n = recvfrom(xprt->xp_fd, buf_of(xprt), (size_t)su->su_iosz, MSG_DONTWAIT,
                     reinterpret_cast<struct sockaddr *>(&from), &alen);
    } while (n < 0 && errno == EINTR);
    // A failed read (-1) and a datagram below 16 bytes both end here, so n is positive in the
    // casts below.
    if (n < min_call)
        return FALSE;
    const struct sockaddr *sender = reinterpret_cast<const struct sockaddr *>(&from);
    if (!ks_svc_set_raddr(xprt, sender, alen))
        return FALSE;
    credutl_peer_from_addr(sender, alen, &xprt->xp_peer);
    // The stream covers the n bytes received, not the whole buffer, so decoding cannot run into
    // leftovers of an earlier, longer datagram.
    xdrmem_create(&su->su_xdrs, buf_of(xprt), (u_int)n, XDR_DECODE);
    if (!xdr_ks_callmsg(&su->su_xdrs, msg))
        return FALSE;
    su->su_xid = msg->rm_xid;
    return TRUE;
}

bool_t ks_svc_dg_getargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    return codec(&dg_of(xprt)->su_xdrs, args);
}

bool_t ks_svc_dg_freeargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    // The codec releases memory instead of decoding once x_op is XDR_FREE. The stream stays in
    // that mode until the next receive or reply creates it anew, so arguments cannot be decoded
    // after this call.
    XDR *x = &dg_of(xprt)->su_xdrs;
    x->x_op = XDR_FREE;
    return codec(x, args);
}

// The reply is encoded over the call, so the arguments must have been decoded before. A reply
// longer than su_iosz does not encode, and nothing is sent.
bool_t ks_svc_dg_reply(ks_svc_xprt *xprt, ks_rpc_msg *msg)
{
    if (xprt->xp_streaming)
        return FALSE;
    ks_svc_dg_data *su = dg_of(xprt);
    xdrmem_create(&su->su_xdrs, buf_of(xprt), (u_int)su->su_iosz, XDR_ENCODE);
    msg->rm_xid = su->su_xid;
    if (!xdr_ks_replymsg(&su->su_xdrs, msg))
        return FALSE;
    size_t len = XDR_GETPOS(&su->su_xdrs);
    ssize_t n;
    while ((n = sendto(xprt->xp_fd, buf_of(xprt), len, 0,
                       static_cast<struct sockaddr *>(xprt->xp_rtaddr.buf),
                       xprt->xp_rtaddr.len)) < 0 &&
           errno == EINTR) {
    }
    return n == (ssize_t)len ? TRUE : FALSE;
}

// Only a parent leaves the table and closes the descriptor; a clone closing it would cut off the
// parent and its other clones. Unregistering comes before the close, because a closed number can
// be reused at once and its slot could then belong to another transport.
void ks_svc_dg_destroy(ks_svc_xprt *xprt)
{
    ks_svc_dg_data *su = dg_of(xprt);
    if (su->su_reqarea == nullptr) {
        ks_xprt_unregister(xprt);
        if (xprt->xp_fd != -1)
            close(xprt->xp_fd);
    }
    XDR_DESTROY(&su->su_xdrs);
    release(xprt, su, buf_of(xprt));
}

bool_t copy_netbuf(ks_netbuf *to, const ks_netbuf *from)
{
    if (from->buf == nullptr)
        return TRUE;
    // Sized by maxlen, not len, so the copy keeps the same room for a longer address. At least one
    // byte is requested, so null can only mean that memory ran out.
    to->buf = calloc(1, from->maxlen > 0 ? from->maxlen : 1);
    if (to->buf == nullptr)
        return FALSE;
    memcpy(to->buf, from->buf, from->len);
    to->maxlen = from->maxlen;
    to->len = from->len;
    return TRUE;
}

// A handle that shares the parent's descriptor and tables, with a buffer, stream, verifier
// body and request area of its own.
ks_svc_xprt *make_clone(ks_svc_xprt *parent)
{
    ks_svc_dg_data *psu = dg_of(parent);
    ks_svc_xprt *c = static_cast<ks_svc_xprt *>(malloc(sizeof *c));
    ks_svc_dg_data *su = static_cast<ks_svc_dg_data *>(malloc(sizeof *su));
    char *buf = static_cast<char *>(calloc(1, (size_t)psu->su_iosz));
    ks_svc_req_area *area = static_cast<ks_svc_req_area *>(calloc(1, sizeof *area));
    if (c != nullptr)
        *c = *parent;
    if (c == nullptr || su == nullptr || buf == nullptr || area == nullptr) {
        free(c);
        free(su);
        free(buf);
        free(area);
        return nullptr;
    }
    *su = *psu;
    // The structure copy brought the parent's null area and a stream over the parent's buffer;
    // both are replaced. A non-null area is what marks a clone for receive, destroy and control.
    su->su_reqarea = area;
    xdrmem_create(&su->su_xdrs, buf, (u_int)su->su_iosz, XDR_DECODE);
    c->xp_p1 = buf;
    c->xp_p2 = su;
    c->xp_verf.oa_base = su->su_verfbody;
    c->xp_streaming = FALSE;
    c->xp_stream_msg = nullptr;
    // Nothing of the parent's is released with the clone.
    c->xp_netid = c->xp_tp = nullptr;
    c->xp_ltaddr = c->xp_rtaddr = {0, 0, nullptr};
    if (!ks_svc_dup_text(&c->xp_netid, parent->xp_netid) ||
        !ks_svc_dup_text(&c->xp_tp, parent->xp_tp) ||
        !copy_netbuf(&c->xp_ltaddr, &parent->xp_ltaddr) ||
        !copy_netbuf(&c->xp_rtaddr, &parent->xp_rtaddr)) {
        release(c, su, buf);
        return nullptr;
    }
    return c;
}

bool_t ks_svc_dg_control(ks_svc_xprt *xprt, u_int request, void *info)
{
    ks_svc_dg_data *su = dg_of(xprt);
    switch (request) {
    case KS_SVC_CTL_MAKE_CLONE: {
        if (info == nullptr)
            return FALSE;
        // The caller's pointer is written on failure too, as null.
        ks_svc_xprt *c = make_clone(xprt);
        *static_cast<ks_svc_xprt **>(info) = c;
        return c != nullptr ? TRUE : FALSE;
    }
    case KS_SVC_CTL_IS_CLONE:
        return su->su_reqarea != nullptr ? TRUE : FALSE;
    case KS_SVC_CTL_CLONE_MSG:
        if (su->su_reqarea == nullptr || info == nullptr)
            return FALSE;
        *static_cast<ks_rpc_msg **>(info) = &su->su_reqarea->msg;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

ks_svc_xprt *ks_svc_dg_create(int fd, u_int sendsz, u_int recvsz)
{
    ks_sockinfo si;
    if (!__ks_rpc_fd2sockinfo(fd, &si)) {
        ks_warnx("ks_svc_dg_create: %s", "could not get transport information");
        return nullptr;
    }
    u_int s = __ks_rpc_get_t_size(si.si_af, si.si_proto, sendsz);
    u_int r = __ks_rpc_get_t_size(si.si_af, si.si_proto, recvsz);
    if (s == 0 || r == 0) {
        ks_warnx("ks_svc_dg_create: %s", " transport does not support data transfer");
        return nullptr;
    }
    // One buffer serves both directions, so the larger size counts, rounded up to XDR's four-byte
    // unit: 8801 becomes 8804, while 8800 stays 8800.
    uint64_t iosz = ((uint64_t)(s > r ? s : r) + 3) & ~(uint64_t)3;
    ks_svc_dg_data *su = static_cast<ks_svc_dg_data *>(calloc(1, sizeof *su));
    char *buf = static_cast<char *>(calloc(1, (size_t)iosz));
    // The handle's verifier points into su, so there is no handle without su.
    ks_svc_xprt *xprt = su != nullptr ? ks_svc_xprt_alloc(fd, su->su_verfbody) : nullptr;
    bool ok = su != nullptr && buf != nullptr && xprt != nullptr;
    if (ok) {
        su->su_iosz = iosz;
        xdrmem_create(&su->su_xdrs, buf, (u_int)iosz, XDR_DECODE);
        xprt->xp_p1 = buf;
        xprt->xp_p2 = su;
        xprt->xp_ops = &dg_ops;
        xprt->xp_ops2 = &dg_ops2;
        xprt->xp_port = KS_SVC_PORT_NONE;
        xprt->xp_type = __ks_rpc_socktype2seman(si.si_socktype);
        xprt->xp_rtaddr.buf = calloc(1, KS_SVC_ADDR_MAX);
        xprt->xp_rtaddr.maxlen = KS_SVC_ADDR_MAX;
        // Registration comes last: other threads can find the transport in the table from then on,
        // and a failure in an earlier step leaves nothing to unregister. The descriptor stays open
        // on failure, for the caller to close.
        ok = xprt->xp_rtaddr.buf != nullptr && ks_svc_read_addr(fd, FALSE, &xprt->xp_ltaddr) == 0 &&
             ks_xprt_register(xprt);
    }
    if (!ok) {
        ks_warnx("ks_svc_dg_create: %s", "out of memory");
        release(xprt, su, buf);
        return nullptr;
    }
    return xprt;
}
