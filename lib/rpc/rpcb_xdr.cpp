// Codecs of the portmapper and rpcbind records (RFC 1833), with bounded texts, lists and
// address buffers when decoding; lists are walked, never recursed into.
#include <stdlib.h>
#include <string.h>

#include "rpc/ks_rpcb.h"

namespace {

bool_t text(XDR *xdrs, char **p) { return xdr_string(xdrs, p, KS_RPCB_MAX_TEXT); }

// A chain of optional items, each behind a boolean. T is the item, R its record codec, and
// next its link. At most KS_RPCB_MAX_LIST items are decoded; free mode releases every item.
template <typename T, typename Rec, bool_t (*codec)(XDR *, Rec *), Rec T::*rec, T *T::*next>
bool_t chain(XDR *xdrs, T **head)
{
    if (xdrs->x_op == XDR_FREE) {
        T *p = *head;
        while (p != nullptr) {
            T *following = p->*next;
            codec(xdrs, &(p->*rec));
            free(p);
            p = following;
        }
        *head = nullptr;
        return TRUE;
    }
    T **link = head;
    for (uint32_t count = 0;; count++) {
        bool_t more = *link != nullptr;
        if (!xdr_bool(xdrs, &more))
            return FALSE;
        if (!more) {
            if (xdrs->x_op == XDR_DECODE)
                *link = nullptr;
            return TRUE;
        }
        if (count == KS_RPCB_MAX_LIST)
            return FALSE;
        if (xdrs->x_op == XDR_DECODE && *link == nullptr) {
            *link = static_cast<T *>(calloc(1, sizeof(T)));
            if (*link == nullptr)
                return FALSE;
        }
        if (!codec(xdrs, &((*link)->*rec)))
            return FALSE;
        link = &((*link)->*next);
    }
}

}  // namespace

bool_t xdr_ks_rpcb_text(XDR *xdrs, char **p) { return text(xdrs, p); }

bool_t xdr_ks_pmap(XDR *xdrs, ks_pmap *p)
{
    return xdr_u_long(xdrs, &p->pm_prog) && xdr_u_long(xdrs, &p->pm_vers) &&
           xdr_u_long(xdrs, &p->pm_prot) && xdr_u_long(xdrs, &p->pm_port);
}

bool_t xdr_ks_rpcb(XDR *xdrs, ks_rpcb *p)
{
    return xdr_u_int32_t(xdrs, &p->r_prog) && xdr_u_int32_t(xdrs, &p->r_vers) &&
           text(xdrs, &p->r_netid) && text(xdrs, &p->r_addr) && text(xdrs, &p->r_owner);
}

bool_t xdr_ks_rpcb_entry(XDR *xdrs, ks_rpcb_entry *p)
{
    return text(xdrs, &p->r_maddr) && text(xdrs, &p->r_nc_netid) &&
           xdr_u_int32_t(xdrs, &p->r_nc_semantics) && text(xdrs, &p->r_nc_protofmly) &&
           text(xdrs, &p->r_nc_proto);
}

bool_t xdr_ks_rpcb_entry_list_ptr(XDR *xdrs, ks_rpcb_entry_list_ptr *rp)
{
    return chain<ks_rpcb_entry_list, ks_rpcb_entry, xdr_ks_rpcb_entry,
                 &ks_rpcb_entry_list::rpcb_entry_map, &ks_rpcb_entry_list::rpcb_entry_next>(xdrs,
                                                                                            rp);
}

bool_t xdr_ks_rpcblist_ptr(XDR *xdrs, ks_rpcblist_ptr *rp)
{
    return chain<ks_rpcblist, ks_rpcb, xdr_ks_rpcb, &ks_rpcblist::rpcb_map,
                 &ks_rpcblist::rpcb_next>(xdrs, rp);
}

bool_t xdr_ks_rpcblist(XDR *xdrs, ks_rpcblist **rp) { return xdr_ks_rpcblist_ptr(xdrs, rp); }

namespace {

// The argument length and the arguments, the length written back in place.
bool_t args_in_place(XDR *xdrs, ks_rpcb_rmtcallargs *p, u_int lenpos)
{
    p->arglen = 0;
    if (!xdr_u_int32_t(xdrs, &p->arglen))
        return FALSE;
    u_int argpos = XDR_GETPOS(xdrs);
    if (!(*p->xdr_args)(xdrs, p->args_ptr))
        return FALSE;
    u_int end = XDR_GETPOS(xdrs);
    p->arglen = end - argpos;
    return XDR_SETPOS(xdrs, lenpos) && xdr_u_int32_t(xdrs, &p->arglen) &&
           XDR_SETPOS(xdrs, end);
}

// The arguments encoded into a memory buffer of their size first, then length and bytes.
bool_t args_buffered(XDR *xdrs, ks_rpcb_rmtcallargs *p)
{
    u_long size = xdr_sizeof(p->xdr_args, p->args_ptr);
    if (size > UINT32_MAX)
        return FALSE;
    char *buf = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (buf == nullptr)
        return FALSE;
    XDR mem;
    xdrmem_create(&mem, buf, (u_int)size, XDR_ENCODE);
    bool_t ok = (*p->xdr_args)(&mem, p->args_ptr) && XDR_GETPOS(&mem) == size;
    XDR_DESTROY(&mem);
    p->arglen = (uint32_t)size;
    ok = ok && xdr_u_int32_t(xdrs, &p->arglen) && XDR_PUTBYTES(xdrs, buf, (u_int)size);
    free(buf);
    return ok;
}

}  // namespace

bool_t xdr_ks_rpcb_rmtcallargs(XDR *xdrs, ks_rpcb_rmtcallargs *p)
{
    int32_t *buf =
        xdrs->x_op != XDR_FREE ? XDR_INLINE(xdrs, 3 * BYTES_PER_XDR_UNIT) : nullptr;
    if (buf != nullptr && xdrs->x_op == XDR_ENCODE) {
        IXDR_PUT_U_INT32(buf, p->prog);
        IXDR_PUT_U_INT32(buf, p->vers);
        IXDR_PUT_U_INT32(buf, p->proc);
    } else if (buf != nullptr) {
        p->prog = IXDR_GET_U_INT32(buf);
        p->vers = IXDR_GET_U_INT32(buf);
        p->proc = IXDR_GET_U_INT32(buf);
    } else if (!xdr_u_int32_t(xdrs, &p->prog) || !xdr_u_int32_t(xdrs, &p->vers) ||
               !xdr_u_int32_t(xdrs, &p->proc)) {
        return FALSE;
    }
    if (xdrs->x_op != XDR_ENCODE)
        return xdr_u_int32_t(xdrs, &p->arglen) && (*p->xdr_args)(xdrs, p->args_ptr);
    // Only streams that can move back and forth (memory streams) take the length in place.
    u_int lenpos = XDR_GETPOS(xdrs);
    if (lenpos != (u_int)-1 && XDR_SETPOS(xdrs, lenpos))
        return args_in_place(xdrs, p, lenpos);
    return args_buffered(xdrs, p);
}

bool_t xdr_ks_rpcb_rmtcallres(XDR *xdrs, ks_rpcb_rmtcallres *p)
{
    return text(xdrs, &p->addr) && xdr_u_int32_t(xdrs, &p->resultslen) &&
           (*p->xdr_results)(xdrs, p->results_ptr);
}

bool_t xdr_ks_netbuf(XDR *xdrs, ks_netbuf *np)
{
    // Decoding into a caller's buffer keeps to the room the caller gave it.
    const bool allocates = xdrs->x_op == XDR_DECODE && np->buf == nullptr;
    const uint32_t room = np->maxlen;
    if (!xdr_u_int32_t(xdrs, &np->maxlen))
        return FALSE;
    u_int limit = np->maxlen;
    if (xdrs->x_op == XDR_DECODE) {
        if (np->maxlen > KS_RPCB_MAX_NETBUF)
            return FALSE;
        if (!allocates && room < limit)
            limit = room;
    }
    char *buf = static_cast<char *>(np->buf);
    bool_t ok = xdr_bytes(xdrs, &buf, &np->len, limit);
    np->buf = buf;
    // The record's maxlen tells the room of its buffer, not the sender's figure.
    if (xdrs->x_op == XDR_DECODE)
        np->maxlen = !allocates ? room : buf != nullptr ? np->len : 0;
    return ok;
}
