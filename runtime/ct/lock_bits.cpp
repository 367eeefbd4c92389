// Bitmaps of the lock table (addressed by their byte offset in the bitmap area, most
// significant bit first) and the small text operations of the lock manager.
#include "lock_table_int.h"

#include <cstring>

// Sets, tests, merges and counts bits inside the btmap array, where a map is named by an offset
// instead of a pointer. Bit numbers count from 0 within a map, while map lengths are given in
// bytes; the caller keeps both within the map.
void zeromem(void *address, size_t n)
{
    std::memset(address, 0, n);
}

int streq(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

void bit_set(int32_t map, int n)
{
    // Bit 10 lies in byte map + 1 under the mask 0x80 >> 2, which is 0x20.
    btmap[map + n / 8] |= static_cast<unsigned char>(0x80 >> (n % 8));
}

void bit_clr(int32_t map, int n)
{
    btmap[map + n / 8] &= static_cast<unsigned char>(~(0x80 >> (n % 8)));
}

int is_bit_set(int32_t map, int n)
{
    return (btmap[map + n / 8] & (0x80 >> (n % 8))) != 0;
}

void map_zero(int32_t map, int n)
{
    std::memset(btmap + map, 0, static_cast<size_t>(n));
}

int is_map_zero(int32_t map, int n)
{
    for (int i = 0; i < n; i++)
        if (btmap[map + i] != 0)
            return 0;
    return 1;
}

void bit_or(int32_t destination, int32_t source, int n)
{
    for (int i = 0; i < n; i++)
        btmap[destination + i] |= btmap[source + i];
}

int bit_count(int32_t map, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        count += __builtin_popcount(btmap[map + i]);
    return count;
}

// Stops at the first character that is not a digit: "12a" gives 12, and text without a leading
// digit gives 0.
int cvt_int(const char *text)
{
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10 + static_cast<unsigned>(*text - '0');
    return static_cast<int>(value);
}

char *cvt_bin(char *out, unsigned char byte)
{
    for (int i = 0; i < 8; i++)
        *out++ = (byte & (0x80 >> i)) ? '1' : '0';
    *out = '\0';
    // Points at the terminator, so the next byte's digits can be written straight on; one call
    // needs nine characters of room.
    return out;
}
