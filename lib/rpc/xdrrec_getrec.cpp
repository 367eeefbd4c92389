// Non-blocking assembly of one whole record: the header and body of each fragment are read
// as far as the connection offers them, across calls, into an input buffer that grows to the
// record; a complete record is then presented to the gets.
#include <stdlib.h>

#include "xdrrec_int.h"

// Applies a read result: TRUE when bytes came; otherwise the connection's status is set. No
// bytes mean a closed peer only for the first read after readiness was reported: once this
// fetch has had bytes, the rest of the record may simply not be there yet.
static bool_t took_bytes(int n, int asked, bool_t expectdata, bool_t got_some,
                         ks_xprt_stat *status)
{
    if (n == 0) {
        *status = got_some ? KS_XPRT_MOREREQS : expectdata ? KS_XPRT_DIED : KS_XPRT_IDLE;
        return FALSE;
    }
    if (n < 0 || n > asked) {
        *status = KS_XPRT_DIED;
        return FALSE;
    }
    return TRUE;
}

// Checks the completed header and makes room for the fragment it announces.
static bool_t accept_header(ks_xdrrec_state *st)
{
    uint32_t header = ks_rpc_load32(st->header);
    uint32_t fraglen = header & KS_XDRREC_LEN_MASK;
    bool_t last = (header & KS_XDRREC_LAST_FRAG) != 0 ? TRUE : FALSE;
    if (fraglen == 0 && !last)
        return FALSE;
    if ((int64_t)fraglen > st->maxrec || (int64_t)st->reclen + fraglen > st->maxrec)
        return FALSE;
    int32_t reclen = st->reclen + (int32_t)fraglen;
    if ((uint32_t)reclen > st->in_size) {
        size_t read_off = (size_t)(st->in_read - st->in_base);
        size_t end_off = (size_t)(st->in_end - st->in_base);
        char *grown = static_cast<char *>(realloc(st->in_base, (size_t)reclen));
        if (grown == nullptr)
            return FALSE;
        st->in_base = grown;
        st->in_read = grown + read_off;
        st->in_end = grown + end_off;
        st->in_size = (uint32_t)reclen;
        st->recvsize = (uint32_t)reclen;
    }
    st->reclen = reclen;
    st->last_frag = last;
    st->have_header = TRUE;
    return TRUE;
}

bool_t __ks_xdrrec_getrec(XDR *xdrs, ks_xprt_stat *status, bool_t expectdata)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr || !st->nonblock) {
        *status = KS_XPRT_DIED;
        return FALSE;
    }
    bool_t got_some = FALSE;
    if (!st->have_header) {
        if (st->header_bytes < 4) {
            int asked = 4 - st->header_bytes;
            int n = st->readit(st->handle, st->header_fill, asked);
            if (!took_bytes(n, asked, expectdata, FALSE, status))
                return FALSE;
            got_some = TRUE;
            st->header_fill += n;
            st->header_bytes += n;
            if (st->header_bytes < 4) {
                *status = KS_XPRT_MOREREQS;
                return FALSE;
            }
        }
        if (!accept_header(st)) {
            *status = KS_XPRT_DIED;
            return FALSE;
        }
    }
    int asked = st->reclen - st->received;
    if (asked > 0) {
        int n = st->readit(st->handle, st->in_base + st->received, asked);
        if (!took_bytes(n, asked, expectdata, got_some, status))
            return FALSE;
        st->received += n;
    }
    *status = KS_XPRT_MOREREQS;
    if (st->received != st->reclen)
        return FALSE;
    st->have_header = FALSE;
    st->header_bytes = 0;
    st->header_fill = st->header;
    if (!st->last_frag)
        return FALSE;  // the next call reads the next fragment's header
    st->frag_left = st->reclen;
    st->in_read = st->in_base;
    st->in_end = st->in_base + st->reclen;
    st->reclen = 0;
    st->received = 0;
    return TRUE;
}
