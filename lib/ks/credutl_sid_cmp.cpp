// Equality, hashing and order of security identifiers. A length byte outside 2..34 is
// malformed: such records are compared whole, so no comparison reads past the 34-byte record.
#include <string.h>

#include "ks/credutl_sid.h"

namespace {

// Compares identifier records over the bytes their length covers, once this check has accepted
// that length. Equality and the hash key comparison share same_bytes, while sid_compare tests
// equality first and then orders by type, length and payload. Keys that match in
// credutl_sid_keycmp_fn must also hash alike, so the two functions have to change together.
int length_is_valid(uint8_t length)
{
    return length >= CREDUTL_SID_MIN_LEN && length <= CREDUTL_SID_MAX_LEN;
}

// Same length byte, then the same bytes over that length (whole records when malformed).
int same_bytes(const credutl_sid_t *a, const credutl_sid_t *b)
{
    if (a->length != b->length)
        return 0;
    // A length of 7 compares the length, the type and payload[0] to payload[4]; later bytes may
    // differ.
    size_t n = length_is_valid(a->length) ? a->length : CREDUTL_SID_SIZE;
    return memcmp(a, b, n) == 0;
}

}  // namespace

int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b)
{
    return a == b || same_bytes(a, b);
}

uint32_t credutl_sid_hash_fn(const void *key)
{
    const credutl_sid_t *sid = (const credutl_sid_t *)key;
    int8_t type = (int8_t)sid->type;
    if (type < 0 || type > CREDUTL_SID_TYPE_OTHER)
        return 0;
    // Types up to don't care hash by type alone because credutl_sid_keycmp_fn matches them without
    // looking at the payload.
    if (type <= CREDUTL_SID_TYPE_DONTCARE || sid->length <= CREDUTL_SID_MIN_LEN)
        return (uint32_t)type;
    if (sid->length > CREDUTL_SID_MAX_LEN)
        return 0;
    uint32_t h = (uint32_t)type;
    // With h at 2, a payload byte of 1 gives 2 + (256 ^ 1) = 259. Bytes from 128 up are
    // sign-extended before the xor.
    for (int i = 0; i < sid->length - CREDUTL_SID_MIN_LEN; i++)
        h = h + ((h << 7) ^ (uint32_t)(int32_t)(int8_t)sid->payload[i]);
    return h;
}

// Returns 1 for a match, unlike a sort comparison. A type out of range matches nothing, not even
// the same record.
int credutl_sid_keycmp_fn(const void *stored_key, const void *key)
{
    const credutl_sid_t *a = (const credutl_sid_t *)stored_key;
    const credutl_sid_t *b = (const credutl_sid_t *)key;
    int8_t type = (int8_t)a->type;
    if (a->type != b->type || type < 0 || type > CREDUTL_SID_TYPE_OTHER)
        return 0;
    if (type <= CREDUTL_SID_TYPE_DONTCARE)
        return 1;
    return same_bytes(a, b);
}

int sid_compare(const void *left, const void *right)
{
    const credutl_sid_t *a = (const credutl_sid_t *)left;
    const credutl_sid_t *b = (const credutl_sid_t *)right;
    if (credutl_sid_eq(a, b))
        return 0;
    int8_t ta = (int8_t)a->type, tb = (int8_t)b->type;
    if (ta != tb)
        return ta < tb ? -1 : 1;
    // Read as signed, a malformed length of 200 is -56 and sorts before 7.
    int8_t la = (int8_t)a->length, lb = (int8_t)b->length;
    if (la != lb)
        return la < lb ? -1 : 1;
    int n = length_is_valid(a->length) ? a->length - CREDUTL_SID_MIN_LEN : CREDUTL_SID_MAX_PAYLOAD;
    for (int i = 0; i < n; i++) {
        if (a->payload[i] != b->payload[i])
            return a->payload[i] < b->payload[i] ? -1 : 1;
    }
    return 0;
}
