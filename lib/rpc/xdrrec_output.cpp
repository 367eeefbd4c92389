// Output of a record-marking stream: puts into the buffer behind the header slot, fragments
// sent when the buffer is full, and the end of a record (sent at once or kept for batching).
#include "xdrrec_int.h"

// Writes the fragment being built (and any records batched before it) and restarts the
// buffer with a fresh header slot.
static bool_t flush_out(ks_xdrrec_state *st, bool_t eor)
{
    uint32_t len = (uint32_t)(st->out_fill - st->frag_header - 4);
    ks_rpc_store32(st->frag_header, len | (eor ? KS_XDRREC_LAST_FRAG : 0));
    int count = (int)(st->out_fill - st->out_base);
    int written = st->writeit(st->handle, st->out_base, count);
    st->frag_header = st->out_base;
    st->out_fill = st->out_base + 4;
    return written == count ? TRUE : FALSE;
}

// Sends what the buffer holds as a non-final fragment of the current record.
static bool_t flush_fragment(ks_xdrrec_state *st)
{
    st->frag_sent = TRUE;
    return flush_out(st, FALSE);
}

bool_t ks_xdrrec_putint32(XDR *xdrs, const int32_t *ip)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    if (st->out_end - st->out_fill < 4 && !flush_fragment(st))
        return FALSE;
    ks_rpc_store32(st->out_fill, (uint32_t)*ip);
    st->out_fill += 4;
    return TRUE;
}

bool_t ks_xdrrec_putlong(XDR *xdrs, const long *lp)
{
    int32_t v = (int32_t)(uint32_t)*lp;
    return ks_xdrrec_putint32(xdrs, &v);
}

bool_t ks_xdrrec_putbytes(XDR *xdrs, const char *addr, u_int len)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    while (len > 0) {
        if (st->out_fill == st->out_end && !flush_fragment(st))
            return FALSE;
        size_t room = (size_t)(st->out_end - st->out_fill);
        size_t n = len < room ? len : room;
        memcpy(st->out_fill, addr, n);
        st->out_fill += n;
        addr += n;
        len -= (u_int)n;
    }
    return TRUE;
}

bool_t ks_xdrrec_endofrecord(XDR *xdrs, bool_t sendnow)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    if (!sendnow && !st->frag_sent && st->out_end - st->out_fill > 4) {
        // Closed inside the buffer; a new header slot follows it.
        uint32_t len = (uint32_t)(st->out_fill - st->frag_header - 4);
        ks_rpc_store32(st->frag_header, len | KS_XDRREC_LAST_FRAG);
        st->frag_header = st->out_fill;
        st->out_fill += 4;
        return TRUE;
    }
    st->frag_sent = FALSE;
    return flush_out(st, TRUE);
}
