// XDR form of universal and object identifiers: four unsigned 32-bit words, most significant
// byte first, time_hi_and_version travelling before time_mid.
#include <arpa/inet.h>
#include <string.h>

#include "tbs/oid.h"

namespace {

// Packs an identifier into four words and moves them through an XDR stream in either direction,
// from_words being the exact inverse of to_words. When the stream offers 16 bytes of its own
// buffer the words are copied there in one step, otherwise they go one by one through xdr_u_int.
// Both routes put the same bytes on the wire, so the two ends need not take the same one.
void to_words(const tbs_uuid_t *u, uint32_t w[4])
{
    w[0] = u->time_low;
    // For time_hi_and_version 0x11d5 and time_mid 0xa2b3 the word is 0x11d5a2b3.
    w[1] = static_cast<uint32_t>(u->time_hi_and_version) << 16 | u->time_mid;
    w[2] = static_cast<uint32_t>(u->clock_seq_hi_and_variant) << 24 |
           static_cast<uint32_t>(u->clock_seq_low) << 16 | static_cast<uint32_t>(u->node[0]) << 8 |
           u->node[1];
    w[3] = static_cast<uint32_t>(u->node[2]) << 24 | static_cast<uint32_t>(u->node[3]) << 16 |
           static_cast<uint32_t>(u->node[4]) << 8 | u->node[5];
}

void from_words(const uint32_t w[4], tbs_uuid_t *u)
{
    u->time_low = w[0];
    u->time_hi_and_version = static_cast<uint16_t>(w[1] >> 16);
    u->time_mid = static_cast<uint16_t>(w[1]);
    u->clock_seq_hi_and_variant = static_cast<uint8_t>(w[2] >> 24);
    u->clock_seq_low = static_cast<uint8_t>(w[2] >> 16);
    u->node[0] = static_cast<uint8_t>(w[2] >> 8);
    u->node[1] = static_cast<uint8_t>(w[2]);
    u->node[2] = static_cast<uint8_t>(w[3] >> 24);
    u->node[3] = static_cast<uint8_t>(w[3] >> 16);
    u->node[4] = static_cast<uint8_t>(w[3] >> 8);
    u->node[5] = static_cast<uint8_t>(w[3]);
}

}  // namespace

int xdr_tbs_uuid_t(XDR *xdrs, tbs_uuid_t *uuid, long)
{
    // An identifier owns no heap memory, so the free operation ends before it touches the stream.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    uint32_t w[4] = {0, 0, 0, 0};
    if (xdrs->x_op == XDR_ENCODE)
        to_words(uuid, w);
    // The inline area may be unaligned: copy through memcpy.
    char *p = reinterpret_cast<char *>(XDR_INLINE(xdrs, 16));
    if (p != nullptr) {
        uint32_t net[4];
        if (xdrs->x_op == XDR_ENCODE) {
            for (int i = 0; i < 4; i++)
                net[i] = htonl(w[i]);
            memcpy(p, net, 16);
        } else {
            memcpy(net, p, 16);
            for (int i = 0; i < 4; i++)
                w[i] = ntohl(net[i]);
            from_words(w, uuid);
        }
        return 1;
    }
    // No htonl here: xdr_u_int does the byte-order conversion itself.
    for (int i = 0; i < 4; i++) {
        u_int v = w[i];
        if (!xdr_u_int(xdrs, &v))
            return 0;
        w[i] = v;
    }
    // Reached only when all four words arrived, so a short read leaves the caller's identifier as
    // it was.
    if (xdrs->x_op == XDR_DECODE)
        from_words(w, uuid);
    return 1;
}

int xdr_tbs_oid_t(XDR *xdrs, tbs_oid_t *oid, long user)
{
    // The cast requires tbs_oid_t to keep the size and layout of tbs_uuid_t.
    return xdr_tbs_uuid_t(xdrs, reinterpret_cast<tbs_uuid_t *>(oid), user);
}
