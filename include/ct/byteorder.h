// Byte order of the integers the engine keeps in its files, read and written in place (no
// field has an alignment guarantee).
//
// Little-endian on every host: the slots of data files (type word, addresses, stamps, set
// pointers), key nodes (count, children, key numbers, addresses), page zero and the time
// word at the start of every page, the overflow log, and the dictionary.
// Host order: the activity file, and the records a caller exchanges with the engine in
// memory (a view database's records and the buffers it fills from them).
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t dt_getu16(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline int16_t dt_get16(const void *p)
{
    return static_cast<int16_t>(dt_getu16(p));
}

inline uint32_t dt_getu32(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline int32_t dt_get32(const void *p)
{
    return static_cast<int32_t>(dt_getu32(p));
}

// Stores the low 16 bits of v.
inline void dt_put16(void *p, int32_t v)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    uint16_t u = static_cast<uint16_t>(v);
    b[0] = static_cast<unsigned char>(u & 0xFF);
    b[1] = static_cast<unsigned char>(u >> 8);
}

inline void dt_put32(void *p, uint32_t v)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v & 0xFF);
    b[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    b[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    b[3] = static_cast<unsigned char>(v >> 24);
}

// Host order.
inline uint16_t dt_host_getu16(const void *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t dt_host_getu32(const void *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void dt_host_put16(void *p, uint16_t v)
{
    std::memcpy(p, &v, sizeof v);
}

inline void dt_host_put32(void *p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}
