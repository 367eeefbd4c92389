// Order, equality, hash and time stamp of universal identifiers.
#include <string.h>

#include "tbs/oid.h"

// Orders identifiers by their 60-bit time stamp, from the most significant field to the least,
// with the version nibble masked off. Identifiers with equal stamps fall through to a comparison
// of all their bytes, so 0 comes back only for identical ones.
int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b)
{
    unsigned ah = a->time_hi_and_version & 0x0FFFu, bh = b->time_hi_and_version & 0x0FFFu;
    if (ah != bh)
        return ah < bh ? -1 : 1;
    if (a->time_mid != b->time_mid)
        return a->time_mid < b->time_mid ? -1 : 1;
    if (a->time_low != b->time_low)
        return a->time_low < b->time_low ? -1 : 1;
    int c = memcmp(a, b, sizeof *a);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b)
{
    // time_low is the field that differs most readily between identifiers, so unequal pairs mostly
    // end here.
    if (a->time_low != b->time_low)
        return 0;
    return memcmp(a, b, sizeof *a) == 0 ? 1 : 0;
}

uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *u)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(u);
    uint32_t sum = static_cast<uint32_t>(u->time_hi_and_version) + u->time_mid + b[9] + b[10] +
                   (static_cast<uint32_t>(b[8]) << 26) + (static_cast<uint32_t>(b[15]) << 20) +
                   (static_cast<uint32_t>(b[14]) << 16) + (static_cast<uint32_t>(b[13]) << 12) +
                   (static_cast<uint32_t>(b[12]) << 8) + (static_cast<uint32_t>(b[11]) << 4);
    // The shift by 2 drops the two lowest bits of time_low, so values 4 and 5 contribute the same.
    // The unsigned arithmetic wraps modulo 2^32.
    return (u->time_low >> 22) + (u->time_low >> 2) + 0x1FFFFFFDu * sum;
}

tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *u, time_t *time_out)
{
    if ((u->clock_seq_hi_and_variant & 0xC0) != 0x80 || (u->time_hi_and_version & 0xF000) != 0x1000)
        return TBS_ST_NOT_FOUND;
    uint64_t t = (static_cast<uint64_t>(u->time_hi_and_version & 0x0FFF) << 48) |
                 (static_cast<uint64_t>(u->time_mid) << 32) | u->time_low;
    // Ticks are 100 ns: 25000000 past the offset give 2 seconds, the fraction being dropped.
    int64_t since = static_cast<int64_t>(t - TBS_UUID_EPOCH_OFFSET) / 10000000;
    *time_out = static_cast<time_t>(static_cast<uint32_t>(since));
    return TBS_ST_OK;
}
