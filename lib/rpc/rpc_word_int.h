// 32-bit words in network order at any address: the framing headers of the record stream and
// the pre-encoded call heads of the client handles.
#pragma once

#include <stdint.h>

static inline uint32_t ks_rpc_load32(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static inline void ks_rpc_store32(void *p, uint32_t v)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}
