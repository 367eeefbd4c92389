// The XDR memory stream: encoding into a heap buffer that grows as needed, decoding from a
// buffer of our own or a caller's buffer, and a free stream that only releases decoded memory.
//
// Contract of this layer:
// - The handle is the system XDR handle. Its fields are used thus: x_op the operation,
//   x_ops the table xdrstg_ops, x_private the current position (a byte pointer), x_base the
//   buffer's start, x_handy the bytes left between the position and the buffer's end.
// - An encoding stream owns its buffer from xdrstg_create to xdrstg_destroy. The encoding is
//   the xdrstg_getpos() bytes starting at x_base; x_base moves whenever the buffer grows, so
//   callers read it only after the last put.
// - A decoding stream made by xdrstg_create_decode_buf borrows the caller's buffer: the stream
//   never writes into it, never grows it and never frees it (xdrstg_destroy leaves it alone).
// - Gets never move the position when fewer bytes are left than they need; puts grow the
//   buffer (by the larger of the bytes missing and the buffer's size capped at 4096) and fail
//   only when memory runs out (message 2 of _ks_ks_msg_table is printed as an error).
// - xdrstg_inline never grows the buffer: encoders that use it fall back to the put operations.
// - The operations are reached through the system XDR macros (XDR_PUTLONG, xdr_int, ...).
// - A stream is used by one thread at a time.
#pragma once

#include <stdint.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

// The operations table type of the system XDR handle (declared inside the handle).
typedef struct __rpc_xdr::xdr_ops xdrstg_ops_t;

// The table installed by xdrstg_create and xdrstg_create_decode_buf.
extern const xdrstg_ops_t xdrstg_ops;

// Encode or decode: a buffer of size bytes from the heap (size 0 gives an empty stream that
// grows on the first put); free: no buffer. Returns 0, or 1 (message printed) when the buffer
// cannot be allocated.
int xdrstg_create(XDR *xdrs, uint32_t size, enum xdr_op op);
// A decoding stream over length bytes of the caller's buffer (not copied, not owned).
int xdrstg_create_decode_buf(XDR *xdrs, const void *buffer, uint32_t length);
// Frees the buffer of a stream made by xdrstg_create and clears position, start and bytes
// left; does nothing for a free stream or a stream over a caller's buffer.
void xdrstg_destroy(XDR *xdrs);

// The table's operations (also reachable through the XDR macros).
bool_t xdrstg_getlong(XDR *xdrs, long *lp);
bool_t xdrstg_putlong(XDR *xdrs, const long *lp);
bool_t xdrstg_getbytes(XDR *xdrs, char *addr, u_int len);
bool_t xdrstg_putbytes(XDR *xdrs, const char *addr, u_int len);
u_int xdrstg_getpos(XDR *xdrs);
bool_t xdrstg_setpos(XDR *xdrs, u_int pos);
int32_t *xdrstg_inline(XDR *xdrs, u_int len);
bool_t xdrstg_getint32(XDR *xdrs, int32_t *ip);
bool_t xdrstg_putint32(XDR *xdrs, const int32_t *ip);

// 1 when the stream is an xdrstg stream; then *left is the bytes left after the position.
// The decoders of the ez helpers use it to check lengths before they allocate.
int xdrstg_bytes_left(XDR *xdrs, uint64_t *left);

#ifdef __cplusplus
}
#endif
