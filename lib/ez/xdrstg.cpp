// The XDR memory stream: a growable heap buffer for encoding, a buffer of our own or the
// caller's for decoding, and the operations table installed in the system XDR handle.
#include "ez/xdrstg.h"

#include <errno.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/stg.h"

// A decoding stream over a caller's buffer is marked by this value in x_public, so that
// xdrstg_destroy never frees a buffer the stream does not own.
static char xdrstg_borrowed_mark;

static bool_t xdrstg_control(XDR *xdrs, int request, void *info);
static void xdrstg_destroy_op(XDR *xdrs);

// Built by field name: the slot order of the system header is not relied upon. Evaluated at
// compile time, so the table is ready before any static initialiser of another unit runs.
constinit const xdrstg_ops_t xdrstg_ops = []() constexpr {
    xdrstg_ops_t ops{};
    ops.x_getlong = xdrstg_getlong;
    ops.x_putlong = xdrstg_putlong;
    ops.x_getbytes = xdrstg_getbytes;
    ops.x_putbytes = xdrstg_putbytes;
    ops.x_getpostn = xdrstg_getpos;
    ops.x_setpostn = xdrstg_setpos;
    ops.x_inline = xdrstg_inline;
    ops.x_destroy = xdrstg_destroy_op;
    ops.x_control = xdrstg_control;
    return ops;
}();

static char *pos_of(XDR *xdrs) { return static_cast<char *>(xdrs->x_private); }

static void report_alloc_failure(const char *operation)
{
    int err = errno;
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 2, operation, imsg_strerror(err));
}

int xdrstg_create(XDR *xdrs, uint32_t size, enum xdr_op op)
{
    xdrs->x_op = op;
    xdrs->x_ops = &xdrstg_ops;
    xdrs->x_public = nullptr;
    xdrs->x_private = nullptr;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
    if (op == XDR_FREE)
        return 0;
    char *buf = static_cast<char *>(stg_malloc(size));
    if (buf == nullptr) {
        report_alloc_failure("stg_malloc");
        return 1;
    }
    xdrs->x_private = buf;
    xdrs->x_base = buf;
    xdrs->x_handy = size;
    return 0;
}

int xdrstg_create_decode_buf(XDR *xdrs, const void *buffer, uint32_t length)
{
    xdrs->x_op = XDR_DECODE;
    xdrs->x_ops = &xdrstg_ops;
    xdrs->x_public = &xdrstg_borrowed_mark;
    // The stream only reads through these pointers: gets copy out, inline hands out a
    // position that decoders read.
    xdrs->x_private = const_cast<void *>(buffer);
    xdrs->x_base = static_cast<char *>(const_cast<void *>(buffer));
    xdrs->x_handy = buffer != nullptr ? length : 0;
    return 0;
}

void xdrstg_destroy(XDR *xdrs)
{
    if (xdrs->x_op == XDR_FREE || xdrs->x_public == &xdrstg_borrowed_mark)
        return;
    stg_free(xdrs->x_base);
    xdrs->x_private = nullptr;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
}

static void xdrstg_destroy_op(XDR *xdrs) { xdrstg_destroy(xdrs); }

int xdrstg_bytes_left(XDR *xdrs, uint64_t *left)
{
    if (xdrs == nullptr || xdrs->x_ops != &xdrstg_ops)
        return 0;
    *left = xdrs->x_handy;
    return 1;
}

// Makes room for need more bytes after the position of a stream that owns its buffer.
static bool_t ensure_room(XDR *xdrs, u_int need)
{
    if (xdrs->x_public == &xdrstg_borrowed_mark || xdrs->x_op == XDR_FREE)
        return FALSE;  // a borrowed buffer is only read
    if (xdrs->x_handy >= need)
        return TRUE;
    size_t used = static_cast<size_t>(pos_of(xdrs) - xdrs->x_base);
    size_t size = used + xdrs->x_handy;
    size_t missing = need - xdrs->x_handy;
    size_t step = size < 4096 ? size : 4096;
    size_t increment = missing > step ? missing : step;
    size_t new_size = size + increment;
    if (new_size > UINT32_MAX) {  // positions and bytes left are 32-bit numbers
        errno = EFBIG;
        report_alloc_failure("stg_realloc");
        return FALSE;
    }
    char *buf = static_cast<char *>(stg_realloc(xdrs->x_base, new_size));
    if (buf == nullptr) {
        report_alloc_failure("stg_realloc");
        return FALSE;
    }
    xdrs->x_base = buf;
    xdrs->x_private = buf + used;
    xdrs->x_handy = static_cast<u_int>(new_size - used);
    return TRUE;
}

static void advance(XDR *xdrs, u_int n)
{
    xdrs->x_private = pos_of(xdrs) + n;
    xdrs->x_handy -= n;
}

bool_t xdrstg_getint32(XDR *xdrs, int32_t *ip)
{
    if (xdrs->x_handy < 4)
        return FALSE;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pos_of(xdrs));
    uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    *ip = static_cast<int32_t>(v);
    advance(xdrs, 4);
    return TRUE;
}

bool_t xdrstg_putint32(XDR *xdrs, const int32_t *ip)
{
    if (!ensure_room(xdrs, 4))
        return FALSE;
    uint32_t v = static_cast<uint32_t>(*ip);
    unsigned char *p = reinterpret_cast<unsigned char *>(pos_of(xdrs));
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    advance(xdrs, 4);
    return TRUE;
}

bool_t xdrstg_getlong(XDR *xdrs, long *lp)
{
    int32_t v;
    if (!xdrstg_getint32(xdrs, &v))
        return FALSE;
    *lp = v;
    return TRUE;
}

bool_t xdrstg_putlong(XDR *xdrs, const long *lp)
{
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(*lp));
    return xdrstg_putint32(xdrs, &v);
}

bool_t xdrstg_getbytes(XDR *xdrs, char *addr, u_int len)
{
    if (xdrs->x_handy < len)
        return FALSE;
    if (len != 0)
        memcpy(addr, pos_of(xdrs), len);
    advance(xdrs, len);
    return TRUE;
}

bool_t xdrstg_putbytes(XDR *xdrs, const char *addr, u_int len)
{
    if (!ensure_room(xdrs, len))
        return FALSE;
    if (len != 0)
        memcpy(pos_of(xdrs), addr, len);
    advance(xdrs, len);
    return TRUE;
}

u_int xdrstg_getpos(XDR *xdrs) { return static_cast<u_int>(pos_of(xdrs) - xdrs->x_base); }

bool_t xdrstg_setpos(XDR *xdrs, u_int pos)
{
    size_t used = static_cast<size_t>(pos_of(xdrs) - xdrs->x_base);
    size_t size = used + xdrs->x_handy;
    if (pos > size)
        return FALSE;
    xdrs->x_private = xdrs->x_base + pos;
    xdrs->x_handy = static_cast<u_int>(size - pos);
    return TRUE;
}

int32_t *xdrstg_inline(XDR *xdrs, u_int len)
{
    if (xdrs->x_handy < len || xdrs->x_private == nullptr)
        return nullptr;
    int32_t *p = reinterpret_cast<int32_t *>(pos_of(xdrs));
    advance(xdrs, len);
    return p;
}

// The stream answers no control requests.
static bool_t xdrstg_control(XDR *, int, void *) { return FALSE; }
