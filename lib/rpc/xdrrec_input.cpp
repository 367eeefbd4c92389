// Input of a record-marking stream: buffer refills and fragment headers in blocking mode,
// gets from the assembled record in non-blocking mode, inline access, skipping to the next
// record and the end-of-input test.
#include "xdrrec_int.h"

// One read of the callback into the buffer, keeping the stream's 4-byte phase: the data go
// to in_base + (in_end - in_base) mod 4.
static bool_t fill_input_buf(ks_xdrrec_state *st)
{
    size_t phase = (size_t)(st->in_end - st->in_base) % 4;
    char *where = st->in_base + phase;
    int len = (int)(st->in_size - phase);
    int n = st->readit(st->handle, where, len);
    if (n <= 0 || n > len)
        return FALSE;
    st->in_read = where;
    st->in_end = where + n;
    return TRUE;
}

// Copies len bytes of the connection's input (across refills) to addr; null addr skips them.
static bool_t get_input_bytes(ks_xdrrec_state *st, char *addr, uint64_t len)
{
    while (len > 0) {
        size_t current = (size_t)(st->in_end - st->in_read);
        if (current == 0) {
            if (!fill_input_buf(st))
                return FALSE;
            continue;
        }
        if (current > len)
            current = (size_t)len;
        if (addr != nullptr) {
            memcpy(addr, st->in_read, current);
            addr += current;
        }
        st->in_read += current;
        len -= current;
    }
    return TRUE;
}

// Reads the next fragment header (blocking mode).
static bool_t set_input_fragment(ks_xdrrec_state *st)
{
    unsigned char word[4];
    if (!get_input_bytes(st, reinterpret_cast<char *>(word), 4))
        return FALSE;
    uint32_t header = ks_rpc_load32(word);
    if (header == 0)
        return FALSE;
    st->last_frag = (header & KS_XDRREC_LAST_FRAG) != 0 ? TRUE : FALSE;
    st->frag_left = header & KS_XDRREC_LEN_MASK;
    return TRUE;
}

bool_t ks_xdrrec_getbytes(XDR *xdrs, char *addr, u_int len)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    if (st->nonblock) {
        // The record is assembled: no reads, no headers inside it.
        if ((int64_t)len > st->frag_left || (size_t)len > (size_t)(st->in_end - st->in_read))
            return FALSE;
        if (len > 0)
            memcpy(addr, st->in_read, len);
        st->in_read += len;
        st->frag_left -= len;
        return TRUE;
    }
    while (len > 0) {
        if (st->frag_left == 0) {
            if (st->last_frag || !set_input_fragment(st))
                return FALSE;
            continue;
        }
        u_int current = (int64_t)len < st->frag_left ? len : (u_int)st->frag_left;
        if (!get_input_bytes(st, addr, current))
            return FALSE;
        addr += current;
        st->frag_left -= current;
        len -= current;
    }
    return TRUE;
}

bool_t ks_xdrrec_getint32(XDR *xdrs, int32_t *ip)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    unsigned char word[4];
    if (st->frag_left >= 4 && st->in_end - st->in_read >= 4) {
        memcpy(word, st->in_read, 4);
        st->in_read += 4;
        st->frag_left -= 4;
    } else if (!ks_xdrrec_getbytes(xdrs, reinterpret_cast<char *>(word), 4)) {
        return FALSE;
    }
    *ip = (int32_t)ks_rpc_load32(word);
    return TRUE;
}

bool_t ks_xdrrec_getlong(XDR *xdrs, long *lp)
{
    int32_t v;
    if (!ks_xdrrec_getint32(xdrs, &v))
        return FALSE;
    *lp = v;
    return TRUE;
}

int32_t *ks_xdrrec_inline(XDR *xdrs, u_int len)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return nullptr;
    char *p = nullptr;
    if (xdrs->x_op == XDR_ENCODE) {
        if ((size_t)len <= (size_t)(st->out_end - st->out_fill) && ks_xdrrec_aligned(st->out_fill)) {
            p = st->out_fill;
            st->out_fill += len;
        }
    } else if (xdrs->x_op == XDR_DECODE) {
        if ((int64_t)len <= st->frag_left && (size_t)len <= (size_t)(st->in_end - st->in_read) &&
            ks_xdrrec_aligned(st->in_read)) {
            p = st->in_read;
            st->in_read += len;
            st->frag_left -= len;
        }
    }
    return reinterpret_cast<int32_t *>(p);
}

// Consumes the rest of the current record. Blocking: the rest of this fragment and every
// further fragment, read from the connection. Non-blocking: what is left of the assembled
// record in the buffer.
static bool_t consume_record(ks_xdrrec_state *st)
{
    if (st->nonblock) {
        size_t left = (size_t)(st->in_end - st->in_read);
        if ((int64_t)left > st->frag_left)
            left = (size_t)st->frag_left;
        st->in_read += left;
        st->frag_left = 0;
        return TRUE;
    }
    while (st->frag_left > 0 || !st->last_frag) {
        if (!get_input_bytes(st, nullptr, (uint64_t)st->frag_left))
            return FALSE;
        st->frag_left = 0;
        if (!st->last_frag && !set_input_fragment(st))
            return FALSE;
    }
    return TRUE;
}

bool_t ks_xdrrec_skiprecord(XDR *xdrs)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr)
        return FALSE;
    if (st->nonblock) {
        ks_xprt_stat status;
        if (__ks_xdrrec_getrec(xdrs, &status, FALSE) ||
            (st->in_read == st->in_end && status == KS_XPRT_MOREREQS)) {
            st->frag_left = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (!consume_record(st))
        return FALSE;
    st->last_frag = FALSE;
    return TRUE;
}

bool_t ks_xdrrec_eof(XDR *xdrs)
{
    ks_xdrrec_state *st = ks_xdrrec_state_of(xdrs);
    if (st == nullptr || !consume_record(st))
        return TRUE;
    return st->in_read == st->in_end ? TRUE : FALSE;
}
