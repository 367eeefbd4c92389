// What the server transports share: the operations of transports that carry no calls,
// handle allocation and release, addresses kept in netbufs, texts, the clock and the trace
// switch.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "ks/imsg.h"
#include "svc_int.h"

// Gives transports that carry no calls operations that refuse or report idle, and gives all
// transports a zeroed handle with helpers to fill it. Addresses and texts put into a handle are
// heap blocks that the helpers replace and ks_svc_xprt_free releases, so static or shared memory
// must not be stored there.
bool_t ks_svc_refuse_args(ks_svc_xprt *, xdrproc_t, void *) { return FALSE; }
bool_t ks_svc_refuse_reply(ks_svc_xprt *, ks_rpc_msg *) { return FALSE; }
XDR *ks_svc_refuse_stream(ks_svc_xprt *) { return nullptr; }
ks_xprt_stat ks_svc_always_idle(ks_svc_xprt *) { return KS_XPRT_IDLE; }

ks_svc_xprt *ks_svc_xprt_alloc(int fd, char *verf_body)
{
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(calloc(1, sizeof *xprt));
    if (xprt == nullptr)
        return nullptr;
    xprt->xp_fd = fd;
    xprt->xp_verf = _ks_null_auth;
    // Borrowed: ks_svc_xprt_free does not release it, nor does it close fd.
    xprt->xp_verf.oa_base = verf_body;
    return xprt;
}

void ks_svc_xprt_free(ks_svc_xprt *xprt)
{
    if (xprt == nullptr)
        return;
    free(xprt->xp_ltaddr.buf);
    free(xprt->xp_rtaddr.buf);
    free(xprt->xp_netid);
    free(xprt->xp_tp);
    free(xprt->xp_stream_msg);  // a streaming reply its service left open
    free(xprt);
}

// Returns -1 when the socket call fails and -2 when memory runs out; out is unchanged in both
// cases.
int ks_svc_read_addr(int fd, bool_t peer, ks_netbuf *out)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int r = peer ? getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len)
                 : getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    if (r < 0)
        return -1;
    void *buf = calloc(1, KS_SVC_ADDR_MAX);
    if (buf == nullptr)
        return -2;
    if (len > KS_SVC_ADDR_MAX)
        len = KS_SVC_ADDR_MAX;
    memcpy(buf, &ss, len);
    free(out->buf);
    out->buf = buf;
    // Records the full room, not the address length, so ks_svc_set_raddr can reuse the buffer.
    out->maxlen = KS_SVC_ADDR_MAX;
    out->len = len;
    return 0;
}

bool_t ks_svc_set_raddr(ks_svc_xprt *xprt, const struct sockaddr *addr, socklen_t len)
{
    ks_netbuf *nb = &xprt->xp_rtaddr;
    if (nb->buf == nullptr || len > nb->maxlen) {
        // Grows before freeing, so a failed allocation keeps the old address.
        u_int size = len > KS_SVC_ADDR_MAX ? len : KS_SVC_ADDR_MAX;
        void *grown = calloc(1, size);
        if (grown == nullptr)
            return FALSE;
        free(nb->buf);
        nb->buf = grown;
        nb->maxlen = size;
    }
    memcpy(nb->buf, addr, len);
    nb->len = len;
    // Other families leave xp_raddr and xp_addrlen as they were.
    if (addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
        memcpy(&xprt->xp_raddr, addr, sizeof xprt->xp_raddr);
        xprt->xp_addrlen = sizeof xprt->xp_raddr;
    }
    return TRUE;
}

bool_t ks_svc_dup_text(char **out, const char *text)
{
    // The old text goes first, so text must not point into it.
    free(*out);
    *out = nullptr;
    if (text == nullptr)
        return TRUE;
    *out = strdup(text);
    return *out != nullptr ? TRUE : FALSE;
}

int64_t ks_svc_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying to avoid overflow; 12 s and 345678901 ns give 12345.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool_t ks_svc_trace_on(void)
{
    return imsg_get_desired_verbosity() > 0 && imsg_should_trace("rpc", 2) ? TRUE : FALSE;
}
