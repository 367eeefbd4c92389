// Codecs of call messages: the whole call (fixed words and authentication bodies through one
// inline reservation where the stream offers it) and the pre-encoded head of a client's calls.
#include <stdlib.h>
#include <string.h>

#include "rpc/ks_rpc_msg.h"
#include "rpc_word_int.h"

namespace {

// Translates call messages to and from their wire form, in 4-byte words with authentication bodies
// padded to a word boundary. xdr_ks_callmsg picks the direction; encoding and decoding try to get
// direct access to the stream's buffer and move words through an advancing pointer. When the
// stream offers no such access at the start, the same fields go through call_sequence instead.
// xdr_ks_callhdr is separate and encodes only the part that stays constant between a client's
// calls.
u_int pad4(u_int n) { return (n + 3) & ~3u; }

void put_word(char *&p, uint32_t v)
{
    ks_rpc_store32(p, v);
    p += 4;
}

uint32_t get_word(const char *&p)
{
    uint32_t v = ks_rpc_load32(p);
    p += 4;
    return v;
}

void put_body(char *&p, const ks_opaque_auth *oa)
{
    put_word(p, oa->oa_flavor);
    put_word(p, oa->oa_length);
    // An empty body may have a null base, which must not reach memcpy.
    if (oa->oa_length == 0)
        return;
    memcpy(p, oa->oa_base, oa->oa_length);
    // Padding is zeroed so that no stale buffer bytes are sent: a length of 5 gives 5 data bytes
    // and 3 zeros, and p moves on by 8.
    memset(p + oa->oa_length, 0, pad4(oa->oa_length) - oa->oa_length);
    p += pad4(oa->oa_length);
}

// Has to hold before pad4 is applied to the lengths: a length of 0xFFFFFFFF would wrap to a padded
// size of 0.
bool body_encodable(const ks_opaque_auth *oa)
{
    return oa->oa_length <= KS_MAX_AUTH_BYTES && (oa->oa_length == 0 || oa->oa_base != nullptr);
}

// The body bytes of an authentication field whose flavour and length are decoded.
bool_t get_body(XDR *xdrs, ks_opaque_auth *oa)
{
    // The length comes from the wire, so it is bounded before it sizes an allocation or a copy.
    if (oa->oa_length > KS_MAX_AUTH_BYTES)
        return FALSE;
    if (oa->oa_length == 0)
        return TRUE;
    // A base supplied by the caller is filled in place and must have room for the decoded length.
    // A body allocated here stays in the message, even if decoding fails later, until an XDR_FREE
    // pass releases it.
    if (oa->oa_base == nullptr) {
        oa->oa_base = static_cast<char *>(malloc(oa->oa_length));
        if (oa->oa_base == nullptr)
            return FALSE;
    }
    const char *buf = reinterpret_cast<const char *>(XDR_INLINE(xdrs, pad4(oa->oa_length)));
    if (buf == nullptr)
        return xdr_opaque(xdrs, oa->oa_base, oa->oa_length);
    memcpy(oa->oa_base, buf, oa->oa_length);
    return TRUE;
}

// The call as a plain sequence of primitives, for streams without inline access.
bool_t call_sequence(XDR *xdrs, ks_rpc_msg *msg)
{
    ks_call_body *cb = &msg->rm_u.rm_cmb;
    return xdr_u_int32_t(xdrs, &msg->rm_xid) && xdr_enum(xdrs, &msg->rm_direction) &&
           msg->rm_direction == KS_CALL && xdr_u_int32_t(xdrs, &cb->cb_rpcvers) &&
           cb->cb_rpcvers == KS_RPC_VERSION && xdr_u_int32_t(xdrs, &cb->cb_prog) &&
           xdr_u_int32_t(xdrs, &cb->cb_vers) && xdr_u_int32_t(xdrs, &cb->cb_proc) &&
           xdr_ks_opaque_auth(xdrs, &cb->cb_cred) && xdr_ks_opaque_auth(xdrs, &cb->cb_verf);
}

bool_t encode_call(XDR *xdrs, ks_rpc_msg *msg)
{
    ks_call_body *cb = &msg->rm_u.rm_cmb;
    if (msg->rm_direction != KS_CALL || cb->cb_rpcvers != KS_RPC_VERSION ||
        !body_encodable(&cb->cb_cred) || !body_encodable(&cb->cb_verf))
        return FALSE;
    // Ten words are six fixed ones plus flavour and length of both bodies. This must match exactly
    // what is written below: a 5-byte credential and an empty verifier need 40 + 8 + 0 = 48 bytes.
    u_int need = 10 * 4 + pad4(cb->cb_cred.oa_length) + pad4(cb->cb_verf.oa_length);
    char *p = reinterpret_cast<char *>(XDR_INLINE(xdrs, need));
    if (p == nullptr)
        return call_sequence(xdrs, msg);
    put_word(p, msg->rm_xid);
    put_word(p, (uint32_t)msg->rm_direction);
    put_word(p, cb->cb_rpcvers);
    put_word(p, cb->cb_prog);
    put_word(p, cb->cb_vers);
    put_word(p, cb->cb_proc);
    put_body(p, &cb->cb_cred);
    put_body(p, &cb->cb_verf);
    return TRUE;
}

bool_t decode_call(XDR *xdrs, ks_rpc_msg *msg)
{
    ks_call_body *cb = &msg->rm_u.rm_cmb;
    // Eight words reach up to the credential's length; what follows depends on that length, so it
    // cannot be reserved yet.
    const char *p = reinterpret_cast<const char *>(XDR_INLINE(xdrs, 8 * 4));
    if (p == nullptr)
        return call_sequence(xdrs, msg);
    msg->rm_xid = get_word(p);
    msg->rm_direction = (int32_t)get_word(p);
    if (msg->rm_direction != KS_CALL)
        return FALSE;
    cb->cb_rpcvers = get_word(p);
    if (cb->cb_rpcvers != KS_RPC_VERSION)
        return FALSE;
    cb->cb_prog = get_word(p);
    cb->cb_vers = get_word(p);
    cb->cb_proc = get_word(p);
    cb->cb_cred.oa_flavor = get_word(p);
    cb->cb_cred.oa_length = get_word(p);
    if (!get_body(xdrs, &cb->cb_cred))
        return FALSE;
    // The stream is already past the credential, so without inline access only these two words
    // fall back to primitives; starting call_sequence here would read from the wrong place.
    p = reinterpret_cast<const char *>(XDR_INLINE(xdrs, 2 * 4));
    if (p != nullptr) {
        cb->cb_verf.oa_flavor = get_word(p);
        cb->cb_verf.oa_length = get_word(p);
    } else if (!xdr_enum(xdrs, reinterpret_cast<enum_t *>(&cb->cb_verf.oa_flavor)) ||
               !xdr_u_int(xdrs, &cb->cb_verf.oa_length)) {
        return FALSE;
    }
    return get_body(xdrs, &cb->cb_verf);
}

}  // namespace

bool_t xdr_ks_callmsg(XDR *xdrs, ks_rpc_msg *msg)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return encode_call(xdrs, msg);
    case XDR_DECODE:
        return decode_call(xdrs, msg);
    case XDR_FREE:
        // Only the two authentication bodies own heap memory in a call.
        return xdr_ks_opaque_auth(xdrs, &msg->rm_u.rm_cmb.cb_cred) &&
               xdr_ks_opaque_auth(xdrs, &msg->rm_u.rm_cmb.cb_verf);
    }
    return FALSE;
}

bool_t xdr_ks_callhdr(XDR *xdrs, ks_rpc_msg *msg)
{
    if (xdrs->x_op != XDR_ENCODE)
        return FALSE;
    ks_call_body *cb = &msg->rm_u.rm_cmb;
    // Direction and version are filled in here, so the caller supplies only xid, program and
    // version.
    msg->rm_direction = KS_CALL;
    cb->cb_rpcvers = KS_RPC_VERSION;
    return xdr_u_int32_t(xdrs, &msg->rm_xid) && xdr_enum(xdrs, &msg->rm_direction) &&
           xdr_u_int32_t(xdrs, &cb->cb_rpcvers) && xdr_u_int32_t(xdrs, &cb->cb_prog) &&
           xdr_u_int32_t(xdrs, &cb->cb_vers);
}
