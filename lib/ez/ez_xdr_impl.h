// Internal helpers shared by the ez codecs: the length check against the bytes left and the
// free stream of the release routines.
#pragma once

#include <stdint.h>

#include "ez/xdrstg.h"

// 1 when wire_bytes can still be read: always on a stream whose size is unknown.
inline int ez_xdr_fits(XDR *xdrs, uint64_t wire_bytes)
{
    uint64_t left;
    if (!xdrstg_bytes_left(xdrs, &left))
        return 1;
    return wire_bytes <= left;
}

// A stream whose operation is free (no buffer).
inline void ez_xdr_free_stream(XDR *xdrs) { (void)xdrstg_create(xdrs, 0, XDR_FREE); }
