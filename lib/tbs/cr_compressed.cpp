// The compressed form of configuration records: encoding and compressing a record, expanding
// and decoding it, copying and freeing the wrapper, and the wrapper's XDR codec.
#include <stdint.h>
#include <string.h>

#include "ez/xdrstg.h"
#include "ks/compress.h"
#include "ks/stg.h"
#include "tbs/cr.h"
#include "tbs/xdr_tbs.h"

extern "C" {

// Encodes the record into a memory stream, then compresses the stream's bytes. On success the
// caller owns the wrapper and its data and releases them with tbs_cr_free_compressed_stg; on
// failure the output stays null.
tbs_status_t tbs_cr_to_compressed(tbs_cr_t *record, tbs_cr_compressed_t **compressed_out)
{
    *compressed_out = nullptr;
    XDR xdrs;
    int st = xdrstg_create(&xdrs, TBS_CR_ENCODE_BUF_SIZE, XDR_ENCODE);
    if (st != 0)
        return st;
    tbs_status_t result = TBS_ST_ERR;
    if (xdr_tbs_cr_t(&xdrs, record, 0)) {
        uint64_t length = xdrstg_getpos(&xdrs);
        tbs_cr_compressed_t *c =
            static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t)));
        if (c != nullptr) {
            uint64_t out_length = 0;
            c->format_version = TBS_CR_COMPRESSED_CURR_FORMAT;
            // Reads directly from the stream's buffer, so the stream must not be destroyed before
            // this returns.
            c->data = compress_compress(length, xdrs.x_base, &out_length);
            c->length = static_cast<size_t>(out_length);
            if (c->data == nullptr) {
                stg_free(c);
            } else {
                *compressed_out = c;
                result = TBS_ST_OK;
            }
        }
    }
    // Reached on every path once the stream exists, including a failed encoding or compression.
    xdrstg_destroy(&xdrs);
    return result;
}

// Reverses tbs_cr_to_compressed. When the format is wrong, the data is null or expansion fails, it
// returns before touching record_out.
tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *compressed, tbs_cr_t *record_out)
{
    if (compressed->format_version != TBS_CR_COMPRESSED_CURR_FORMAT || compressed->data == nullptr)
        return TBS_ST_ERR;
    uint64_t length = 0;
    unsigned char *plain = compress_uncompress(compressed->length, compressed->data, &length);
    if (plain == nullptr)
        return TBS_ST_ERR;
    tbs_status_t result = TBS_ST_ERR;
    XDR xdrs;
    // Decoding needs null pointers to start from, since XDR codecs commonly treat a non-null
    // pointer as storage already provided.
    memset(record_out, 0, sizeof(*record_out));
    // The decode stream takes a 32-bit length; without the test, the cast would silently cut a
    // larger expansion and decode only part of it.
    if (length <= UINT32_MAX &&
        xdrstg_create_decode_buf(&xdrs, plain, static_cast<uint32_t>(length)) == 0) {
        if (xdr_tbs_cr_t(&xdrs, record_out, 0))
            result = TBS_ST_OK;
        xdrstg_destroy(&xdrs);
    }
    // The stream reads from this block, so it goes only after decoding has ended.
    stg_free(plain);
    return result;
}

// Makes an independent copy in the same format, without expanding the data. Each copy is then
// released separately.
tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *compressed,
                                        tbs_cr_compressed_t **compressed_out)
{
    *compressed_out = nullptr;
    if (compressed->format_version != TBS_CR_COMPRESSED_CURR_FORMAT)
        return TBS_ST_ERR;
    if (compressed->length != 0 && compressed->data == nullptr)
        return TBS_ST_ERR;
    tbs_cr_compressed_t *c =
        static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t)));
    if (c == nullptr)
        return TBS_ST_ERR;
    c->format_version = compressed->format_version;
    c->length = compressed->length;
    // At least one byte is requested, so an empty record still gets non-null data and a null
    // result can only mean failure.
    c->data = static_cast<unsigned char *>(stg_malloc(compressed->length ? compressed->length : 1));
    if (c->data == nullptr) {
        stg_free(c);
        return TBS_ST_ERR;
    }
    if (compressed->length != 0)
        memcpy(c->data, compressed->data, compressed->length);
    *compressed_out = c;
    return TBS_ST_OK;
}

void tbs_cr_free_compressed_stg(tbs_cr_compressed_t *compressed)
{
    if (compressed == nullptr)
        return;
    // The data pointer lives in the wrapper, so the data has to go first.
    stg_free(compressed->data);
    stg_free(compressed);
}

// format_version, the length as 32 bits, then the data as a byte string whose count must be
// the length. Decoded data is a block of malloc, released by the free operation.
int xdr__tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *c, long user)
{
    if (!xdr_int(xdrs, &c->format_version) || !xdr_size_t(xdrs, &c->length, user))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        uint64_t left = 0;
        // Checked before xdr_bytes allocates, so a large claimed length cannot reserve memory that
        // the remaining input could never fill. A stream of unknown length skips this test.
        if (xdrstg_bytes_left(xdrs, &left) && c->length > left)
            return 0;
    }
    if (c->length > UINT32_MAX)
        return 0;
    char *data = reinterpret_cast<char *>(c->data);
    u_int count = static_cast<u_int>(c->length);
    int ok = xdr_bytes(xdrs, &data, &count, static_cast<u_int>(c->length));
    // xdr_bytes may allocate or release the block and changes only the local pointer. Storing it
    // back before testing the result keeps a block from a failed decode reachable for the free
    // operation.
    c->data = reinterpret_cast<unsigned char *>(data);
    if (!ok)
        return 0;
    // The length passed above is only an upper limit. A length of 100 with a byte count of 80 gets
    // through xdr_bytes and is refused here, as later readers would go 20 bytes past the data.
    if (xdrs->x_op == XDR_DECODE && count != c->length)
        return 0;
    return 1;
}

int xdr_tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *c, long user)
{
    return xdr__tbs_cr_compressed_t(xdrs, c, user) ? 1 : 0;
}

}  // extern "C"
