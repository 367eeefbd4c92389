// XDR codecs of the VOB records, generated from the table in tbs/xdr_vob_table.h, with the
// field coders the table's field kinds stand for.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "ez/ez_xdr.h"
#include "tbs/xdr_vob.h"

namespace {


int string_elem(XDR *xdrs, char **sp, long user) { return xdr_ez_string8(xdrs, sp, user); }

int code_count(XDR *xdrs, u_int *c) { return xdr_u_int(xdrs, c) ? 1 : 0; }
int code_count(XDR *xdrs, int32_t *c) { return xdr_int(xdrs, c) ? 1 : 0; }

// The array of a count already coded: the helper codes the count again (at most the first)
// and the entries. After decoding the count is the one the array holds.
template <typename CT>
int code_array_of(XDR *xdrs, CT *countp, void **arrp, u_int elsize, ez_xdrproc_t elem, long user)
{
    if (xdrs->x_op != XDR_FREE &&
        (*countp < 0 || static_cast<uint64_t>(*countp) > TBS_XDR_MAX_ARRAY)) {
        if (xdrs->x_op == XDR_DECODE)
            *countp = 0;
        return 0;
    }
    u_int first = static_cast<u_int>(*countp);
    u_int count = first;
    int ok = xdr_ez_array(xdrs, arrp, &count, first, elsize, elem, user);
    if (xdrs->x_op == XDR_DECODE && (*arrp == nullptr || count < first))
        *countp = *arrp == nullptr ? 0 : static_cast<CT>(count);
    if (xdrs->x_op == XDR_FREE)
        *countp = 0;
    return ok;
}

template <typename CT>
int code_counted(XDR *xdrs, CT *countp, void **arrp, u_int elsize, ez_xdrproc_t elem, long user)
{
    if (!code_count(xdrs, countp))
        return 0;
    return code_array_of(xdrs, countp, arrp, elsize, elem, user);
}

// A string in a buffer of the record; the free operation leaves it alone.
int code_buffer(XDR *xdrs, char *buf, size_t size)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    char *p = buf;
    return xdr_ez_string8(xdrs, &p, static_cast<long>(size) - 1);
}

// A counted array held in the record (at most k entries); the free operation leaves it alone.
int code_inline(XDR *xdrs, u_int *countp, void *arr, u_int k, u_int elsize, ez_xdrproc_t elem,
                long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (!xdr_u_int(xdrs, countp))
        return 0;
    if (*countp > k) {
        if (xdrs->x_op == XDR_DECODE)
            *countp = 0;
        return 0;
    }
    u_int count = *countp;
    void *p = arr;
    int ok = xdr_ez_array(xdrs, &p, &count, *countp, elsize, elem, user);
    if (xdrs->x_op == XDR_DECODE && count < *countp)
        *countp = count;
    return ok;
}

// A size_t count, then the array (the count again, then the entries).
int code_sized_array(XDR *xdrs, size_t *countp, void **arrp, u_int elsize, ez_xdrproc_t elem,
                     long user)
{
    if (!xdr_size_t(xdrs, countp, 0))
        return 0;
    int64_t c = *countp > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int64_t>(*countp);
    int32_t count = static_cast<int32_t>(c);
    int ok = code_array_of(xdrs, &count, arrp, elsize, elem, user);
    if (xdrs->x_op != XDR_ENCODE)
        *countp = static_cast<size_t>(count < 0 ? 0 : count);
    return ok;
}

// A size_t length, then a byte string of at most that many bytes; after decoding the length
// is the byte count received.
int code_sized_bytes(XDR *xdrs, size_t *lenp, char **datap)
{
    if (!xdr_size_t(xdrs, lenp, 0))
        return 0;
    uint64_t len = *lenp;
    int ok = xdr_ez_bytes(xdrs, datap, &len, *lenp);
    if (xdrs->x_op == XDR_DECODE)
        *lenp = *datap == nullptr ? 0 : static_cast<size_t>(len);
    if (xdrs->x_op == XDR_FREE)
        *lenp = 0;
    return ok;
}

}  // namespace

extern "C" {

#define F(T, n) if (!xdr_##T(xdrs, &r->n, user)) return 0;
#define FU(n) if (!xdr_u_int(xdrs, &r->n)) return 0;
#define FI(n) if (!xdr_int(xdrs, &r->n)) return 0;
#define FS(n) if (!xdr_ez_string8(xdrs, &r->n, EZ_XDR_NO_MAX)) return 0;
#define FB(n, size) if (!code_buffer(xdrs, r->n, sizeof(r->n))) return 0;
#define FO(T, n) \
    if (!xdr_ez_pointer(xdrs, reinterpret_cast<void **>(&r->n), sizeof(T), ez_xdr_elem<xdr_##T>, user)) \
        return 0;
#define FV(T, n, k) if (!xdr_ez_vector(xdrs, r->n, k, sizeof(T), ez_xdr_elem<xdr_##T>, user)) return 0;
#define FA(T, CT, c, a) \
    if (!code_counted(xdrs, &r->c, reinterpret_cast<void **>(&r->a), sizeof(T), ez_xdr_elem<xdr_##T>, user)) \
        return 0;
#define FSA(CT, c, a) \
    if (!code_counted(xdrs, &r->c, reinterpret_cast<void **>(&r->a), sizeof(char *), \
                      ez_xdr_elem<string_elem>, EZ_XDR_NO_MAX)) \
        return 0;
#define FIA(T, c, a, k) \
    if (!code_inline(xdrs, &r->c, r->a, k, sizeof(T), ez_xdr_elem<xdr_##T>, user)) return 0;
#define FZA(T, c, a) \
    if (!code_sized_array(xdrs, &r->c, reinterpret_cast<void **>(&r->a), sizeof(T), ez_xdr_elem<xdr_##T>, user)) \
        return 0;
#define FZB(c, a) if (!code_sized_bytes(xdrs, &r->c, &r->a)) return 0;
#define FAC(T, c, a) \
    if (!code_array_of(xdrs, &r->c, reinterpret_cast<void **>(&r->a), sizeof(T), ez_xdr_elem<xdr_##T>, user)) \
        return 0;
#define FUN(D, d, U, u) \
    if (!xdr_##D(xdrs, &r->d, user) || !xdr_##U(xdrs, &r->u, static_cast<long>(r->d))) return 0;
#define UA(v, T, n) case v: return xdr_##T(xdrs, &u->n, 0) ? 1 : 0;
#define UAS(v, n) case v: return xdr_ez_string8(xdrs, &u->n, EZ_XDR_NO_MAX);
#define UAO(v, T, n) \
    case v: return xdr_ez_pointer(xdrs, reinterpret_cast<void **>(&u->n), sizeof(T), ez_xdr_elem<xdr_##T>, 0);
#define UAL(v, n) case v: return quarrow_xdr_long(xdrs, &u->n);
#define UAD(v, n) case v: return xdr_double(xdrs, &u->n) ? 1 : 0;

#define VOB_ENUM(T) \
    int xdr_##T(XDR *xdrs, T *v, long) { return xdr_enum(xdrs, reinterpret_cast<enum_t *>(v)) ? 1 : 0; }
#define VOB_ENUM2(N, T) \
    int xdr_##N(XDR *xdrs, T *v, long) { return xdr_enum(xdrs, reinterpret_cast<enum_t *>(v)) ? 1 : 0; } \
    int xdr_##T(XDR *xdrs, T *v, long user) { return xdr_##N(xdrs, v, user); }
#define VOB_SCALAR(T, C, CODEC) \
    int xdr_##T(XDR *xdrs, T *v, long) { return CODEC(xdrs, v) ? 1 : 0; }
#define VOB_STRUCT(TAG, T, FIELDS) \
    int xdr_##TAG(XDR *xdrs, T *r, long user) { (void)user; FIELDS return 1; } \
    int xdr_##T(XDR *xdrs, T *r, long user) { return xdr_##TAG(xdrs, r, user) ? 1 : 0; }
#define VOB_STRUCT1(T, FIELDS) \
    int xdr_##T(XDR *xdrs, T *r, long user) { (void)user; FIELDS return 1; }
#define VOB_UNION(TAG, T, ARMS) \
    int xdr_##T(XDR *xdrs, T *u, long discriminant) \
    { \
        switch (discriminant) { ARMS } \
        return xdrs->x_op == XDR_FREE ? 1 : 0; /* nothing was decoded into an unknown arm */ \
    }
#define VOB_ALIAS(T, SAME) \
    int xdr_##T(XDR *xdrs, T *r, long user) { return xdr_##SAME(xdrs, r, user); }
#include "tbs/xdr_vob_table.h"

}  // extern "C"
