// The ez byte-string codecs: counted byte strings (directly or behind a holder), fixed
// opaque data, and their release routines.
#include <stdlib.h>

#include "ez/ez_xdr.h"
#include "ez_xdr_impl.h"

// Codes a counted byte string as a 32-bit length followed by opaque data, with the stream's
// operation choosing between encoding, decoding and releasing. The holder form sends a presence
// flag first and then hands the inner pointer to xdr_ez_bytes. The release routines run these same
// codecs over a bufferless stream set to XDR_FREE, so allocation and release stay in one place.
int xdr_ez_bytes(XDR *xdrs, char **bufp, uint64_t *lenp, uint64_t maxlen)
{
    if (xdrs->x_op == XDR_FREE) {
        free(*bufp);
        *bufp = nullptr;
        return 1;
    }
    u_long wire = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (*lenp > UINT32_MAX)
            return 0;  // does not fit the wire form
        wire = static_cast<u_long>(*lenp);
    }
    if (!xdr_u_long(xdrs, &wire))
        return 0;
    // Only the low 32 bits count: u_long may be wider, and a sign-extended 0x80000000 must not
    // turn into a far larger length.
    uint64_t len = static_cast<uint32_t>(wire);
    if (xdrs->x_op == XDR_DECODE)
        *lenp = len;
    if (len > maxlen)
        return 0;
    // With a zero length nothing follows on the wire, and decoding leaves *bufp as it was,
    // possibly null.
    if (len == 0)
        return 1;
    if (xdrs->x_op == XDR_DECODE) {
        // The padded size is checked before malloc, so a count larger than the data left allocates
        // nothing; 5 bytes need 8 on the wire.
        if (!ez_xdr_fits(xdrs, (len + 3) / 4 * 4))
            return 0;
        // A null *bufp asks for a buffer from malloc, which the caller then owns, even if reading
        // the bytes fails. A buffer passed in must hold maxlen bytes.
        if (*bufp == nullptr) {
            char *buf = static_cast<char *>(malloc(static_cast<size_t>(len)));
            if (buf == nullptr) {
                ez_errorMsg("Out of memory", "xdr_ezbinary failed");
                return 0;
            }
            *bufp = buf;
        } else if (maxlen == static_cast<uint64_t>(EZ_XDR_NO_MAX)) {
            return 0;  // nothing bounds the caller's buffer
        }
    } else if (*bufp == nullptr) {
        return 0;
    }
    return xdr_opaque(xdrs, *bufp, static_cast<u_int>(len)) ? 1 : 0;
}

int xdr_ez_binary(XDR *xdrs, char **bufp, uint64_t *lenp, uint64_t maxlen)
{
    return xdr_ez_bytes(xdrs, bufp, lenp, maxlen);
}

int xdr_ez_p2bytes(XDR *xdrs, char ***holderp, uint64_t *lenp, uint64_t maxlen)
{
    bool_t present = *holderp != nullptr;
    if (!xdr_bool(xdrs, &present))
        return 0;
    if (!present) {
        *holderp = nullptr;
        return 1;
    }
    char **holder = *holderp;
    if (holder == nullptr) {
        if (xdrs->x_op != XDR_DECODE)
            return xdrs->x_op == XDR_FREE ? 1 : 0;
        // Zeroed memory matters: xdr_ez_bytes allocates the bytes only when the inner pointer is
        // null.
        holder = static_cast<char **>(calloc(1, sizeof(char *)));
        if (holder == nullptr) {
            ez_errorMsg("Out of memory", "xdr_ez_reference failed");
            return 0;
        }
        *holderp = holder;
    }
    // When freeing, this releases the bytes, so it must come before the holder itself is freed.
    int ok = xdr_ez_bytes(xdrs, holder, lenp, maxlen);
    if (xdrs->x_op == XDR_FREE) {
        free(holder);
        *holderp = nullptr;
    }
    return ok;
}

int xdr_ez_opaque(XDR *xdrs, char *bytes, u_int len) { return xdr_opaque(xdrs, bytes, len) ? 1 : 0; }

int xdr_ez_free_bytes(char **bufp, uint64_t len)
{
    XDR x;
    ez_xdr_free_stream(&x);
    // The length has no effect here, as the free branch returns before reading it.
    return xdr_ez_bytes(&x, bufp, &len, len);
}

int xdr_ez_free_p2bytes(char ***holderp, uint64_t len)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_p2bytes(&x, holderp, &len, len);
}
