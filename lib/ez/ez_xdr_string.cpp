// The ez string codecs: strings that may be null, of 8-bit characters, 16-bit units and
// pointer-sized units, with an optional maximum length, and their release routines.
#include <stdlib.h>
#include <string.h>

#include "ez/ez_xdr.h"
#include "ez_xdr_impl.h"

namespace {

// Wire bytes of len units of unit_wire bytes each, opaque data padded to a multiple of 4.
uint64_t wire_size(uint64_t len, uint64_t unit_wire)
{
    // Units wider than a byte are not packed: 5 characters of 8 bits take 8 bytes, while 5 units
    // of 16 bits take 20. Callers pass a len below 2^31, so the product cannot overflow.
    return unit_wire == 1 ? (len + 3) / 4 * 4 : len * unit_wire;
}

// Codes one string of unit-sized units; code_units codes len units at p.
template <typename Unit>
int code_string(XDR *xdrs, Unit **sp, long maxlen, size_t (*length_of)(const Unit *),
                uint64_t unit_wire, int (*code_units)(XDR *, Unit *, u_int), const char *what)
{
    // A length of -1 is the wire form of a null string and is what gets sent when *sp is null; an
    // empty string sends 0.
    long len = -1;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (*sp != nullptr) {
            size_t n = length_of(*sp);
            // The length travels as a signed 32-bit number, so a longer string would read back as
            // negative, that is, as null.
            if (n > INT32_MAX)
                return 0;
            len = static_cast<long>(n);
        }
        break;
    case XDR_FREE:
        if (*sp == nullptr)
            return 1;
        // Releasing needs neither the length nor maxlen, and a second call finds null and
        // succeeds.
        free(*sp);
        *sp = nullptr;
        return 1;
    case XDR_DECODE:
        break;
    }
    if (!xdr_long(xdrs, &len))
        return 0;
    // Reduces the value to a signed 32-bit number, so that 0xFFFFFFFF becomes -1 even if it
    // arrived in a 64-bit long as 4294967295.
    if (xdrs->x_op == XDR_DECODE)
        len = static_cast<int32_t>(static_cast<uint32_t>(len));
    if (len < 0) {
        if (xdrs->x_op == XDR_DECODE)
            *sp = nullptr;
        return 1;  // a null string passes every maximum
    }
    // The maximum counts units without the terminator, so a caller's decode buffer needs room for
    // maxlen + 1 units.
    if (maxlen != EZ_XDR_NO_MAX && len > maxlen)
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        // Checked before malloc, so a length the stream cannot satisfy allocates nothing.
        if (!ez_xdr_fits(xdrs, wire_size(static_cast<uint64_t>(len), unit_wire)))
            return 0;
        if (*sp == nullptr) {
            // One unit more than the length holds the terminator, which is not sent: 3 units of 16
            // bits take 8 bytes.
            size_t bytes = (static_cast<size_t>(len) + 1) * sizeof(Unit);
            Unit *s = static_cast<Unit *>(malloc(bytes));
            if (s == nullptr) {
                ez_errorMsg("Out of memory", what);
                return 0;
            }
            *sp = s;
        } else if (maxlen == EZ_XDR_NO_MAX) {
            return 0;  // nothing bounds the caller's buffer
        }
        (*sp)[len] = 0;
    }
    // If this fails while decoding, a buffer allocated above stays in *sp and is still the
    // caller's to free.
    return code_units(xdrs, *sp, static_cast<u_int>(len));
}

size_t strlen8(const char *s) { return strlen(s); }

int units8(XDR *xdrs, char *p, u_int n) { return xdr_opaque(xdrs, p, n) ? 1 : 0; }

// Each xdr_short takes 4 bytes on the wire, which is why xdr_ez_string16 passes a unit size of 4.
int units16(XDR *xdrs, ez_char16_t *p, u_int n)
{
    for (u_int i = 0; i < n; i++)
        if (!xdr_short(xdrs, &p[i]))
            return 0;
    return 1;
}

int units32(XDR *xdrs, ez_char32_t *p, u_int n)
{
    for (u_int i = 0; i < n; i++) {
        if (!xdr_long(xdrs, &p[i]))
            return 0;
        // Units are longs in memory but 32 bits on the wire, so the decoded value is sign-extended
        // from its low 32 bits.
        if (xdrs->x_op == XDR_DECODE)
            p[i] = static_cast<int32_t>(static_cast<uint32_t>(p[i]));
    }
    return 1;
}

}  // namespace

int xdr_ez_string8(XDR *xdrs, char **sp, long maxlen)
{
    return code_string<char>(xdrs, sp, maxlen, strlen8, 1, units8, "xdr_ez_string8 failed");
}

int xdr_ez_string16(XDR *xdrs, ez_char16_t **sp, long maxlen)
{
    return code_string<ez_char16_t>(xdrs, sp, maxlen, ez_strlen16, 4, units16,
                                    "xdr_ez_string16 failed");
}

int xdr_ez_string32(XDR *xdrs, ez_char32_t **sp, long maxlen)
{
    return code_string<ez_char32_t>(xdrs, sp, maxlen, ez_strlen32, 4, units32,
                                    "xdr_ez_string32 failed");
}

// Without a maximum, decoding a non-null string requires *sp to be null on entry, because
// code_string refuses to fill a buffer of unknown size.
int xdr_ez_wrapstring8(XDR *xdrs, char **sp) { return xdr_ez_string8(xdrs, sp, EZ_XDR_NO_MAX); }
int xdr_ez_wrapstring16(XDR *xdrs, ez_char16_t **sp)
{
    return xdr_ez_string16(xdrs, sp, EZ_XDR_NO_MAX);
}
int xdr_ez_wrapstring32(XDR *xdrs, ez_char32_t **sp)
{
    return xdr_ez_string32(xdrs, sp, EZ_XDR_NO_MAX);
}

int xdr_ez_free_string8(char **sp, long maxlen)
{
    XDR x;
    ez_xdr_free_stream(&x);
    // maxlen is passed on only to fit the signature; the free branch returns before comparing it.
    return xdr_ez_string8(&x, sp, maxlen);
}

int xdr_ez_free_string16(ez_char16_t **sp, long maxlen)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_string16(&x, sp, maxlen);
}

int xdr_ez_free_string32(ez_char32_t **sp, long maxlen)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_string32(&x, sp, maxlen);
}
