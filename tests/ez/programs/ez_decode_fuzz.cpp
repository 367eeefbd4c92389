// Fuzz target: decodes arbitrary bytes with the ez helpers (strings of every unit size,
// counted arrays of elements and of pointers, optional holders, byte strings), then releases
// whatever was decoded. Built only with a compiler that supports -fsanitize=fuzzer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ez/ez_xdr.h"
#include "ez/xdrstg.h"

namespace {

struct Item {
    int32_t n;
    char *name;
    ez_char16_t *wide;
};

// The narrow name takes its maximum from user, while the wide one is held to 64 units, so both a
// limited and an unlimited string are decoded per item.
int item_codec(XDR *x, void *obj, long user)
{
    Item *it = static_cast<Item *>(obj);
    return xdr_int(x, &it->n) && xdr_ez_string8(x, &it->name, user) &&
                   xdr_ez_string16(x, &it->wide, 64)
               ? 1
               : 0;
}

struct Rec {
    ez_char32_t *s32;
    Item *arr;
    u_int arr_n;
    Item **parr;
    u_int parr_n;
    Item **p2arr;
    u_int p2arr_n;
    Item **ppt;
    char **p2b;
    uint64_t p2b_n;
    char *bytes;
    uint64_t nbytes;
};

// The limits differ on purpose of coverage: two arrays stop at 1000 elements, but p2array admits
// every 32-bit count, so there the maximum cannot turn away an oversized claim.
int rec_codec(XDR *x, void *obj, long user)
{
    Rec *r = static_cast<Rec *>(obj);
    return xdr_ez_string32(x, &r->s32, EZ_XDR_NO_MAX) &&
                   xdr_ez_array(x, reinterpret_cast<void **>(&r->arr), &r->arr_n, 1000,
                                sizeof(Item), item_codec, user) &&
                   xdr_ez_parray(x, reinterpret_cast<void ***>(&r->parr), &r->parr_n, 1000,
                                 sizeof(Item), item_codec, user) &&
                   xdr_ez_p2array(x, reinterpret_cast<void ***>(&r->p2arr), &r->p2arr_n,
                                  UINT32_MAX, sizeof(Item), item_codec, user) &&
                   xdr_ez_ppointer(x, reinterpret_cast<void ***>(&r->ppt), sizeof(Item),
                                   item_codec, user) &&
                   xdr_ez_p2bytes(x, &r->p2b, &r->p2b_n, UINT64_MAX - 1) &&
                   xdr_ez_bytes(x, &r->bytes, &r->nbytes, 1u << 30)
               ? 1
               : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stream takes a 32-bit size. Without this check an input of 2^32 + 4 bytes would be cut
    // to 4.
    if (size > UINT32_MAX)
        return 0;
    Rec r;
    // Decoding may stop at any field, and the free call below has to find null in those not
    // reached.
    memset(&r, 0, sizeof r);
    XDR d;
    xdrstg_create_decode_buf(&d, data, static_cast<uint32_t>(size));
    (void)rec_codec(&d, &r, EZ_XDR_NO_MAX);
    // Runs after success and failure alike, so partly decoded records are released too.
    xdr_ez_free(&r, rec_codec, EZ_XDR_NO_MAX);
    return 0;
}
