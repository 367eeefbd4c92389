// Creation and destruction of a record-marking stream, its operations table, its position
// operations and the switch to non-blocking mode.
#include <stdlib.h>

#include "rpc/ks_rpc_diag.h"
#include "xdrrec_int.h"

// Filled by field name: the slot order of the system header is not relied upon. The table
// has no 32-bit slots; the system's 32-bit macros reach the stream through getlong/putlong.
constinit const ks_xdr_ops_t ks_xdrrec_ops = []() constexpr {
    ks_xdr_ops_t ops{};
    ops.x_getlong = ks_xdrrec_getlong;
    ops.x_putlong = ks_xdrrec_putlong;
    ops.x_getbytes = ks_xdrrec_getbytes;
    ops.x_putbytes = ks_xdrrec_putbytes;
    ops.x_getpostn = ks_xdrrec_getpos;
    ops.x_setpostn = ks_xdrrec_setpos;
    ops.x_inline = ks_xdrrec_inline;
    ops.x_destroy = ks_xdrrec_destroy;
    return ops;
}();

// The buffer size actually used for a requested one; 0 when it cannot be held.
static uint32_t buffer_size(u_int requested)
{
    if (requested < 100)
        return 4000;
    uint64_t rounded = ((uint64_t)requested + 3) & ~(uint64_t)3;
    return rounded > INT32_MAX ? 0 : (uint32_t)rounded;
}

bool_t ks_xdrrec_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                        ks_xdrrec_io_t readit, ks_xdrrec_io_t writeit)
{
    xdrs->x_ops = &ks_xdrrec_ops;
    xdrs->x_private = nullptr;
    xdrs->x_public = nullptr;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
    uint32_t send = buffer_size(sendsize);
    uint32_t recv = buffer_size(recvsize);
    ks_xdrrec_state *st = static_cast<ks_xdrrec_state *>(calloc(1, sizeof *st));
    char *out = send != 0 ? static_cast<char *>(malloc(send)) : nullptr;
    char *in = recv != 0 ? static_cast<char *>(malloc(recv)) : nullptr;
    if (st == nullptr || out == nullptr || in == nullptr) {
        ks_warnx("ks_xdrrec_create: out of memory");
        free(st);
        free(out);
        free(in);
        return FALSE;
    }
    st->handle = handle;
    st->writeit = writeit;
    st->readit = readit;
    st->sendsize = send;
    st->recvsize = recv;
    st->out_base = out;
    st->out_end = out + send;
    st->frag_header = out;
    st->out_fill = out + 4;
    st->frag_sent = FALSE;
    st->in_size = recv;
    st->in_base = in;
    st->in_read = in + recv;
    st->in_end = in + recv;
    st->frag_left = 0;
    st->last_frag = TRUE;
    st->nonblock = FALSE;
    st->have_header = FALSE;
    st->header_fill = st->header;
    st->header_bytes = 0;
    st->reclen = 0;
    st->received = 0;
    st->maxrec = 0;
    xdrs->x_private = st;
    return TRUE;
}

void ks_xdrrec_destroy(XDR *xdrs)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return;
    free(st->out_base);
    free(st->in_base);
    free(st);
    xdrs->x_private = nullptr;
}

u_int ks_xdrrec_getpos(XDR *) { return (u_int)-1; }

bool_t ks_xdrrec_setpos(XDR *, u_int) { return FALSE; }

bool_t __ks_xdrrec_setnonblock(XDR *xdrs, int maxrec)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    st->nonblock = TRUE;
    st->maxrec = maxrec != 0 ? maxrec : (int32_t)st->recvsize;
    return TRUE;
}
