// The record-marking XDR stream over a byte-stream connection: records are framed as
// fragments, each behind a 32-bit header (bit 31: last fragment of the record, bits 0-30: its
// length), read blocking through a read callback or assembled whole in non-blocking mode.
//
// Contract of this layer:
// - The handle is the system XDR handle with the table ks_xdrrec_ops; the stream's state hangs
//   off x_private. The caller sets x_op (XDR_ENCODE, XDR_DECODE, XDR_FREE) before each use.
// - ks_xdrrec_create returns FALSE when it cannot allocate (the message
//   "ks_xdrrec_create: out of memory" is printed); the handle then holds no stream: every
//   operation on it fails and destroy does nothing. Callers check the result.
// - Callbacks take (handle, buffer, length). The write callback returns the count written or
//   -1; a short count fails the operation that flushed. The read callback returns the count
//   read (at most length), 0 or -1. In blocking mode a result of 0 or less fails the get that
//   needed the bytes; in non-blocking mode 0 means "nothing now" (idle, or died when data was
//   expected) and -1 died.
// - Output: puts fill the buffer behind a reserved header slot; a put that does not fit sends
//   what is there as a non-final fragment first. ks_xdrrec_endofrecord closes the record;
//   without sendnow a short record whose first fragment has not left stays in the buffer, so
//   several short records leave in one write.
// - Blocking input: gets read fragment headers as they come; a header word of 0 is refused,
//   0x80000000 is an empty last fragment. Gets fail at the end of the last fragment; decoding a
//   record starts with ks_xdrrec_skiprecord (also right after creation).
// - Non-blocking input (after __ks_xdrrec_setnonblock): __ks_xdrrec_getrec assembles one whole
//   record in the input buffer across calls, refusing a fragment of length 0 that is not the
//   last, one above the maximum record, and a record whose fragments together exceed it
//   (summed in 64 bits); the buffer grows to the record when needed. Gets then read only from
//   the assembled record.
// - Positions are unknown (getpos gives (u_int)-1, setpos fails). Inline access is offered only
//   at 4-byte aligned addresses inside the buffered data of the current fragment.
// - A stream is used by one thread at a time.
#pragma once

#include <stdint.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status of a server connection: what the last record fetch tells about it.
typedef enum ks_xprt_stat {
    KS_XPRT_DIED = 0,
    KS_XPRT_MOREREQS = 1,
    KS_XPRT_IDLE = 2,
} ks_xprt_stat;

typedef int (*ks_xdrrec_io_t)(void *handle, void *buffer, int length);

// The operations table type of the system XDR handle.
typedef struct __rpc_xdr::xdr_ops ks_xdr_ops_t;
extern const ks_xdr_ops_t ks_xdrrec_ops;

// Sizes below 100 become 4000, others are rounded up to a multiple of 4; sizes whose rounding
// passes 2^31 - 1 cannot be allocated.
bool_t ks_xdrrec_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                        ks_xdrrec_io_t readit, ks_xdrrec_io_t writeit);
bool_t ks_xdrrec_endofrecord(XDR *xdrs, bool_t sendnow);
bool_t ks_xdrrec_skiprecord(XDR *xdrs);
// TRUE when, after the rest of the current record, no further input is buffered or the input
// cannot be read.
bool_t ks_xdrrec_eof(XDR *xdrs);
// Non-blocking mode: TRUE once a whole record is assembled; *status tells the connection's
// state either way. expectdata: readiness was reported, so no bytes means the peer is gone.
bool_t __ks_xdrrec_getrec(XDR *xdrs, ks_xprt_stat *status, bool_t expectdata);
// Switches to non-blocking mode with maxrec (the receive size when 0) as the maximum record.
bool_t __ks_xdrrec_setnonblock(XDR *xdrs, int maxrec);

// The table's operations.
bool_t ks_xdrrec_getlong(XDR *xdrs, long *lp);  // sign-extends the 32-bit word
bool_t ks_xdrrec_putlong(XDR *xdrs, const long *lp);  // puts the low 32 bits
bool_t ks_xdrrec_getbytes(XDR *xdrs, char *addr, u_int len);
bool_t ks_xdrrec_putbytes(XDR *xdrs, const char *addr, u_int len);
u_int ks_xdrrec_getpos(XDR *xdrs);
bool_t ks_xdrrec_setpos(XDR *xdrs, u_int pos);
int32_t *ks_xdrrec_inline(XDR *xdrs, u_int len);
void ks_xdrrec_destroy(XDR *xdrs);
bool_t ks_xdrrec_getint32(XDR *xdrs, int32_t *ip);
bool_t ks_xdrrec_putint32(XDR *xdrs, const int32_t *ip);

#ifdef __cplusplus
}
#endif
