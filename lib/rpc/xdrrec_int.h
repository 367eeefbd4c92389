// State of a record-marking stream, shared by its creation, output, blocking input and
// non-blocking record assembly.
#pragma once

#include <stdint.h>
#include <string.h>

#include "rpc/ks_xdrrec.h"
#include "rpc_word_int.h"

#define KS_XDRREC_LAST_FRAG 0x80000000u
#define KS_XDRREC_LEN_MASK 0x7FFFFFFFu

struct ks_xdrrec_state {
    void *handle;               // passed to both callbacks
    ks_xdrrec_io_t writeit;
    char *out_base;             // its first 4 bytes hold the header of the fragment being built
    char *out_fill;             // next free byte
    char *out_end;              // out_base + sendsize
    char *frag_header;          // where the current fragment's header goes
    bool_t frag_sent;           // part of the current record left as a non-final fragment
    ks_xdrrec_io_t readit;
    uint32_t in_size;
    char *in_base;
    char *in_read;              // next byte to hand out
    char *in_end;               // end of valid data
    int64_t frag_left;          // bytes of the current fragment not yet consumed
    bool_t last_frag;           // the current fragment is the last of its record
    uint32_t sendsize;
    uint32_t recvsize;
    bool_t nonblock;
    bool_t have_header;         // the header of the fragment being assembled is complete
    unsigned char header[4];    // that header, network order until complete
    unsigned char *header_fill;
    int32_t header_bytes;
    int32_t reclen;             // bytes announced of the record being assembled
    int32_t received;           // bytes received of it
    int32_t maxrec;             // largest record accepted in non-blocking mode
};

static inline ks_xdrrec_state *ks_xdrrec_state_of(XDR *xdrs)
{
    return static_cast<ks_xdrrec_state *>(xdrs->x_private);
}

static inline bool ks_xdrrec_aligned(const char *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}
