// XDR codecs of strings and names: string pointers, names in fixed buffers of a record,
// optional strings, flag items, storage-area pointers, and directory entries whose names lie
// in one buffer of the caller's.
#include <stdlib.h>
#include <string.h>

#include "ez/xdrstg.h"
#include "tbs/xdr_tbs.h"

namespace {

// A string in the caller's buffer of size bytes; the free operation leaves it alone.
int code_in_place(XDR *xdrs, char *buf, u_int size)
{
    // xdr_string's free operation would release buf with free(), but buf lies inside the caller's
    // record, so the codec has to stop here.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // The limit is size - 1 because xdr_string stores a terminating NUL after the text. As buf is
    // not null, decoding fills it in place instead of allocating.
    return xdr_string(xdrs, &buf, size - 1) ? 1 : 0;
}

}  // namespace

extern "C" {

// A null *sp makes decoding allocate the string; the free operation releases it and sets *sp to
// null again.
int xdr_tbs_string_p_t(XDR *xdrs, tbs_string_p_t *sp, long)
{
    return xdr_string(xdrs, sp, TBS_XDR_MAX_STRING) ? 1 : 0;
}

int xdr_tbs_pname_t(XDR *xdrs, char *buf, long) { return code_in_place(xdrs, buf, TBS_PNAME_SIZE); }
int xdr_tbs_name_t(XDR *xdrs, char *buf, long) { return code_in_place(xdrs, buf, TBS_NAME_SIZE); }
int xdr_tbs_hostname_t(XDR *xdrs, char *buf, long)
{
    return code_in_place(xdrs, buf, TBS_HOSTNAME_SIZE);
}
int xdr_tbs_string_t(XDR *xdrs, char *buf, long) { return code_in_place(xdrs, buf, TBS_STRING_SIZE); }

// Codes a presence word first and the string only when that word is true, so a null pointer and an
// empty string stay distinct on the wire.
int xdr_string_pointer(XDR *xdrs, char **sp, u_int maximum)
{
    bool_t present = *sp != nullptr;
    if (!xdr_bool(xdrs, &present))
        return 0;
    if (!present) {
        // Only decoding writes the null. What *sp pointed to before is not freed here.
        if (xdrs->x_op == XDR_DECODE)
            *sp = nullptr;
        return 1;
    }
    return xdr_string(xdrs, sp, maximum) ? 1 : 0;
}

int xdr_strutl_flag_item_t(XDR *xdrs, strutl_flag_item_t *item, long)
{
    return xdr_string(xdrs, &item->name, TBS_XDR_MAX_STRING) &&
                   quarrow_xdr_u_long(xdrs, &item->value)
               ? 1
               : 0;
}

int xdr_stg_area_rpc_ptr_t(XDR *xdrs, stg_area_rpc_ptr_t *areap, long)
{
    // A storage-area pointer means nothing in another process, so encoding sends a zero word in
    // its place. Decoding consumes one word to stay in step with the stream and stores null
    // whatever it held.
    unsigned long zero = 0;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return quarrow_xdr_u_long(xdrs, &zero);
    case XDR_DECODE:
        if (!quarrow_xdr_u_long(xdrs, &zero))
            return 0;
        *areap = nullptr;
        return 1;
    case XDR_FREE:
        return 1;
    }
    return 0;
}

int xdr_tbs_dirent_t(XDR *xdrs, tbs_dirent_t *entry, long user)
{
    if (!xdr_u_int(xdrs, &entry->word) || !xdr_tbs_dbid_t(xdrs, &entry->dbid, user))
        return 0;
    // Decoding writes the name into the buffer already at entry->name, so the caller must attach
    // one of TBS_NAME_SIZE bytes first. With no buffer only the free operation succeeds.
    if (entry->name == nullptr)
        return xdrs->x_op == XDR_FREE ? 1 : 0;
    return xdr_tbs_name_t(xdrs, entry->name, user);
}

// Each name travels as its offset from name_base: a name starting at name_base + 5 is sent as 5.
// The name bytes themselves are not coded here, so the receiver needs the same buffer contents.
int xdr_tbs_dirent_array(XDR *xdrs, tbs_dirent_t **entries, char *name_base, size_t name_size,
                         u_int *countp, u_int maximum)
{
    if (xdrs->x_op == XDR_FREE) {
        // One free is enough, since the names point into the caller's buffer and are not owned by
        // the entries.
        free(*entries);
        *entries = nullptr;
        return 1;
    }
    if (!xdr_u_int(xdrs, countp) || *countp > maximum)
        return 0;
    u_int count = *countp;
    // Encoding without an array is valid only for a count of 0. When decoding finds an array
    // already there, it is filled as it is and must have room for count entries.
    if (*entries == nullptr) {
        if (xdrs->x_op != XDR_DECODE)
            return count == 0 ? 1 : 0;
        if (count == 0)
            return 1;
        // Each entry takes 12 bytes on the wire: refuse counts the input cannot hold.
        uint64_t left = 0;
        // With 40 bytes left, 40 / 12 gives 3, so a count of 4 is refused before anything is
        // allocated. The check is skipped when the stream cannot tell how much is left.
        if (xdrstg_bytes_left(xdrs, &left) && left / 12 < count)
            return 0;
        *entries = static_cast<tbs_dirent_t *>(calloc(count, sizeof(tbs_dirent_t)));
        if (*entries == nullptr)
            return 0;
    }
    for (u_int i = 0; i < count; i++) {
        tbs_dirent_t *e = &(*entries)[i];
        u_int offset = 0;
        if (xdrs->x_op == XDR_ENCODE) {
            // The name must start inside the buffer, which also keeps the encoded offset below
            // name_size, the limit that decoding enforces.
            if (e->name < name_base || static_cast<size_t>(e->name - name_base) >= name_size)
                return 0;
            offset = static_cast<u_int>(e->name - name_base);
        }
        if (!xdr_u_int(xdrs, &e->word) || !xdr_tbs_dbid_t(xdrs, &e->dbid, 0) ||
            !xdr_u_int(xdrs, &offset))
            return 0;
        if (xdrs->x_op == XDR_DECODE) {
            // The offset came off the wire, so it is checked before it becomes a pointer. On
            // failure the array stays in *entries for a later free operation to release.
            if (offset >= name_size)
                return 0;
            e->name = name_base + offset;
        }
    }
    return 1;
}

}  // extern "C"
