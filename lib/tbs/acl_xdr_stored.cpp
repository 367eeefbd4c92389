// The stored forms of name and SID ACLs: encoded into a heap buffer sized exactly beforehand
// (a counting pass over the same codec), and decoded over a bounded memory stream into a new
// ACL.
#include <string.h>

#include "acl_int.h"
#include "ez/xdrstg.h"
#include "ks/stg.h"
#include "tbs/acl_xdr.h"

namespace {

// A stream that only counts the bytes put into it.
bool_t count_putlong(XDR *xdrs, const long *)
{
    xdrs->x_handy += 4;
    return TRUE;
}

bool_t count_putbytes(XDR *xdrs, const char *, u_int len)
{
    if (len > UINT32_MAX - xdrs->x_handy)
        return FALSE;
    xdrs->x_handy += len;
    return TRUE;
}

u_int count_getpos(XDR *xdrs) { return xdrs->x_handy; }

int32_t *count_inline(XDR *, u_int) { return nullptr; }

bool_t count_fail_get(XDR *, long *) { return FALSE; }
bool_t count_fail_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t count_fail_setpos(XDR *, u_int) { return FALSE; }
void count_destroy(XDR *) {}
bool_t count_control(XDR *, int, void *) { return FALSE; }

constinit const xdrstg_ops_t kCountOps = []() constexpr {
    xdrstg_ops_t ops{};
    ops.x_getlong = count_fail_get;
    ops.x_putlong = count_putlong;
    ops.x_getbytes = count_fail_getbytes;
    ops.x_putbytes = count_putbytes;
    ops.x_getpostn = count_getpos;
    ops.x_setpostn = count_fail_setpos;
    ops.x_inline = count_inline;
    ops.x_destroy = count_destroy;
    ops.x_control = count_control;
    return ops;
}();

// Encodes value with codec into a new heap buffer of exactly the encoding's size.
template <typename T, int (*F)(XDR *, T *, long)>
tbs_status_t encode(T *value, uint64_t *length, char **buffer)
{
    *length = 0;
    *buffer = nullptr;
    XDR counter;
    memset(&counter, 0, sizeof counter);
    counter.x_op = XDR_ENCODE;
    counter.x_ops = &kCountOps;
    char *buf = nullptr;
    if (F(&counter, value, 0)) {
        u_int size = counter.x_handy;
        buf = static_cast<char *>(stg_malloc(size));
        if (buf != nullptr) {
            XDR x;
            xdrmem_create(&x, buf, size, XDR_ENCODE);
            if (F(&x, value, 0)) {
                *length = xdr_getpos(&x);
                *buffer = buf;
                return TBS_ST_OK;
            }
        }
    }
    stg_free(buf);
    return tbs_acl_no_memory();
}

template <typename T, int (*F)(XDR *, T *, long)>
void release(T *decoded)
{
    XDR f;
    (void)xdrstg_create(&f, 0, XDR_FREE);
    F(&f, decoded, 0);
}

// Decodes a stored form over length bytes of buffer into *decoded (zero-filled first); on
// failure prints the decoding message for who with the offset reached and releases what was
// decoded.
template <typename T, int (*F)(XDR *, T *, long)>
bool decode(uint32_t length, const char *buffer, const char *who, T *decoded)
{
    memset(decoded, 0, sizeof *decoded);
    XDR x;
    xdrstg_create_decode_buf(&x, buffer, length);
    if (F(&x, decoded, 0))
        return true;
    imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_DECODE, who,
               static_cast<int>(xdr_getpos(&x)));
    release<T, F>(decoded);
    return false;
}

}  // namespace

tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, uint64_t *length, char **buffer)
{
    tbs_acl_stg_t stored = {TBS_ACL_STG_VERSION, tbs_acl_num_entries(acl),
                            acl != nullptr ? acl->entries : nullptr};
    return encode<tbs_acl_stg_t, xdr_tbs_acl_stg_t>(&stored, length, buffer);
}

tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, uint64_t *length, char **buffer)
{
    tbs_sid_acl_stg_t stored = {TBS_ACL_STG_VERSION, acl != nullptr ? acl->cooked : nullptr};
    return encode<tbs_sid_acl_stg_t, xdr_tbs_sid_acl_stg_t>(&stored, length, buffer);
}

tbs_status_t tbs_acl_decode(uint32_t length, const char *buffer, tbs_acl_h_t *out)
{
    *out = nullptr;
    tbs_acl_stg_t stored;
    if (!decode<tbs_acl_stg_t, xdr_tbs_acl_stg_t>(length, buffer, "tbs_acl_decode", &stored))
        return TBS_ST_ERR;
    tbs_acl_pvt_t record = {stored.count, stored.entries, nullptr};
    tbs_status_t status = tbs_acl_copy(&record, out);
    release<tbs_acl_stg_t, xdr_tbs_acl_stg_t>(&stored);
    return status;
}

tbs_status_t tbs_sid_acl_decode(uint32_t length, const char *buffer, tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    tbs_sid_acl_stg_t stored;
    if (!decode<tbs_sid_acl_stg_t, xdr_tbs_sid_acl_stg_t>(length, buffer, "tbs_sid_acl_decode",
                                                          &stored))
        return TBS_ST_ERR;
    tbs_acl_pvt_t record = {0, nullptr, stored.list};
    tbs_status_t status = tbs_sid_acl_copy(&record, out);
    release<tbs_sid_acl_stg_t, xdr_tbs_sid_acl_stg_t>(&stored);
    return status;
}
