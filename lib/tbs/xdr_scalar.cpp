// XDR codecs of scalars: the 32-bit range codecs behind times and sizes, the base services'
// and the foundation library's scalar types, and the 64-bit integers as two 32-bit words.
#include <limits.h>
#include <stdint.h>

#include "tbs/xdr_tbs.h"

extern "C" {

// A long can be wider than the 32-bit word sent, so the range is tested before anything is
// written: 2147483647 passes and 2147483648 fails with nothing added to the stream.
int quarrow_xdr_long(XDR *xdrs, long *value)
{
    int32_t word;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (*value < INT32_MIN || *value > INT32_MAX)
            return 0;
        word = static_cast<int32_t>(*value);
        return xdr_int32_t(xdrs, &word) ? 1 : 0;
    case XDR_DECODE:
        // Decoding goes through a local word, so *value keeps its old contents when the read
        // fails.
        if (!xdr_int32_t(xdrs, &word))
            return 0;
        *value = word;
        return 1;
    case XDR_FREE:
        return 1;
    }
    return 0;
}

// The unsigned counterpart of quarrow_xdr_long: 4294967295 passes, 4294967296 is refused on
// encoding.
int quarrow_xdr_u_long(XDR *xdrs, unsigned long *value)
{
    uint32_t word;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (*value > UINT32_MAX)
            return 0;
        word = static_cast<uint32_t>(*value);
        return xdr_uint32_t(xdrs, &word) ? 1 : 0;
    case XDR_DECODE:
        if (!xdr_uint32_t(xdrs, &word))
            return 0;
        *value = word;
        return 1;
    case XDR_FREE:
        return 1;
    }
    return 0;
}

// Goes through a long because time_t need not be that type. Times beyond the signed 32-bit range
// fail on encoding instead of being cut short.
int xdr_time_t(XDR *xdrs, time_t *value, long)
{
    long v = static_cast<long>(*value);
    if (!quarrow_xdr_long(xdrs, &v))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *value = static_cast<time_t>(v);
    return 1;
}

// Inherits the limit of quarrow_xdr_u_long, so a size of 4 GiB or more cannot be encoded.
int xdr_size_t(XDR *xdrs, size_t *value, long)
{
    unsigned long v = static_cast<unsigned long>(*value);
    if (!quarrow_xdr_u_long(xdrs, &v))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *value = static_cast<size_t>(v);
    return 1;
}

// ---- 32-bit words ----
int xdr_tbs_dbid_t(XDR *xdrs, tbs_dbid_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }
int xdr_tbs_fmode_t(XDR *xdrs, tbs_fmode_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }
int xdr_tbs_ftype_t(XDR *xdrs, tbs_ftype_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }
int xdr_tbs_notify_delivery_mask_t(XDR *xdrs, tbs_notify_delivery_mask_t *v, long)
{
    return xdr_u_int(xdrs, v) ? 1 : 0;
}
int xdr_in_addr(XDR *xdrs, uint32_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }
int xdr_xid_t(XDR *xdrs, xid_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }
int xdr_ks_uint32_t(XDR *xdrs, ks_uint32_t *v, long) { return xdr_u_int(xdrs, v) ? 1 : 0; }

int xdr_tbs_status_t(XDR *xdrs, tbs_status_t *v, long) { return xdr_int(xdrs, v) ? 1 : 0; }
int xdr_tbs_boolean_t(XDR *xdrs, tbs_boolean_t *v, long) { return xdr_int(xdrs, v) ? 1 : 0; }
int xdr_ks_boolean_t(XDR *xdrs, ks_boolean_t *v, long) { return xdr_int(xdrs, v) ? 1 : 0; }
int xdr_ks_off32_t(XDR *xdrs, ks_off32_t *v, long) { return xdr_int(xdrs, v) ? 1 : 0; }
int xdr_tbs_program_null_V1_back(XDR *xdrs, int32_t *v, long)
{
    return xdr_int(xdrs, v) ? 1 : 0;
}
int xdr_tbs_text_mode_t(XDR *xdrs, tbs_text_mode_t *v, long)
{
    return xdr_int(xdrs, v) ? 1 : 0;  // an enumeration: any value travels
}

int xdr_pid_t(XDR *xdrs, pid_t *v, long)
{
    int32_t word = static_cast<int32_t>(*v);
    if (!xdr_int32_t(xdrs, &word))
        return 0;
    // The field is written only on decoding; encoding and freeing leave the caller's value alone.
    if (xdrs->x_op == XDR_DECODE)
        *v = static_cast<pid_t>(word);
    return 1;
}

int xdr_tbs_program_null_V1_over(XDR *xdrs, long *v, long)
{
    if (!quarrow_xdr_long(xdrs, v))
        return 0;
    // A decoded value must have its low eight bits clear: 0x300 is accepted, 0x301 is refused,
    // though *v already holds it by then. Encoding makes no such test.
    if (xdrs->x_op == XDR_DECODE && (*v & 0xff) != 0)
        return 0;
    return 1;
}

// Nothing is coded and the pointer is never touched, so it may be null.
int xdr_server_exit_req(XDR *, void *, long) { return 1; }
int xdr_server_exit_reply(XDR *xdrs, tbs_status_t *v, long)
{
    return xdr_tbs_status_t(xdrs, v, 0);
}
void tbs_xdr_makeprocs(void) {}
void tbs_xdr_freeprocs(void) {}

// ---- Bytes and characters (4 bytes each on the wire) ----
int xdr_tbs_byte_t(XDR *xdrs, tbs_byte_t *v, long) { return xdr_u_char(xdrs, v) ? 1 : 0; }
int xdr_ks_byte_t(XDR *xdrs, ks_byte_t *v, long) { return xdr_u_char(xdrs, v) ? 1 : 0; }

int xdr_ks_char_t(XDR *xdrs, ks_char_t *v, long)
{
    // The cast to signed char fixes the wire value whether or not ks_char_t is signed: byte 0xE9
    // travels as -23.
    int32_t word = static_cast<signed char>(*v);
    if (!xdr_int32_t(xdrs, &word))
        return 0;
    // Masking turns the word back into one byte: -23 & 0xff is 0xE9 again. Higher bits of a
    // received word are dropped without an error.
    if (xdrs->x_op == XDR_DECODE)
        *v = static_cast<ks_char_t>(word & 0xff);
    return 1;
}

// ---- 64-bit integers: high word, then low word ----
static int code_64(XDR *xdrs, uint64_t *v, bool signed_high)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // For 0x0000000100000002 the high word is 1 and the low word 2. The order must match the
        // decoding branch below.
        uint32_t high = static_cast<uint32_t>(*v >> 32);
        uint32_t low = static_cast<uint32_t>(*v);
        int ok;
        // The flag selects the library call but not the bytes: -1 as a signed word and 0xffffffff
        // as an unsigned one look the same on the wire. That is why decoding can read both words
        // as unsigned.
        if (signed_high) {
            int32_t shigh = static_cast<int32_t>(high);
            ok = xdr_int32_t(xdrs, &shigh);
        } else {
            ok = xdr_uint32_t(xdrs, &high);
        }
        return ok && xdr_uint32_t(xdrs, &low) ? 1 : 0;
    }
    case XDR_DECODE: {
        uint32_t high, low;
        // Both words are read into locals before *v is assigned, so input that ends between them
        // leaves *v unchanged.
        if (!xdr_uint32_t(xdrs, &high) || !xdr_uint32_t(xdrs, &low))
            return 0;
        *v = (static_cast<uint64_t>(high) << 32) | low;
        return 1;
    }
    case XDR_FREE:
        return 1;
    }
    return 0;
}

int xdr_ks_int64_t(XDR *xdrs, ks_int64_t *v, long)
{
    // The sign survives the unsigned copy: -2 becomes high word 0xffffffff and low word
    // 0xfffffffe, and the cast after decoding turns them back into -2.
    uint64_t u = static_cast<uint64_t>(*v);
    if (!code_64(xdrs, &u, true))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *v = static_cast<int64_t>(u);
    return 1;
}

int xdr_ks_off64_t(XDR *xdrs, ks_off64_t *v, long user) { return xdr_ks_int64_t(xdrs, v, user); }

int xdr_ks_uint64_t(XDR *xdrs, ks_uint64_t *v, long) { return code_64(xdrs, v, false); }

}  // extern "C"
