// The string scrambler: bytes dealt three at a time into four 6-bit values, each masked with a
// key that depends on the clock and written as a character of a 64-letter alphabet, and back.
// It only makes text unreadable at a glance and protects nothing (see ks/strutl_text.h).
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "ks/strutl_text.h"

namespace {

// The output alphabet, indexed by a 6-bit value.
constexpr char encode_keys[] = "Gxk5zm2ygcdZl7OP4rq9MWt1_ojKXYh8ULuDw-sbNJRI3nCpv60SHAeEBVTFQfai";
static_assert(sizeof encode_keys == 65);

struct decode_table {
    int32_t v[128];
};

// The inverse of encode_keys; 64 for every character outside the alphabet.
constexpr decode_table make_decode_keys()
{
    decode_table t{};
    for (int c = 0; c < 128; c++)
        t.v[c] = 64;
    for (int i = 0; i < 64; i++)
        t.v[(unsigned char)encode_keys[i]] = i;
    return t;
}
constexpr decode_table decode_keys = make_decode_keys();

constexpr bool alphabet_is_distinct()
{
    for (int i = 0; i < 64; i++)
        if (decode_keys.v[(unsigned char)encode_keys[i]] != i)
            return false;
    return true;
}
static_assert(alphabet_is_distinct());

// Product in the field of 64 elements (modulus x^6 + x + 1).
constexpr uint32_t gf64_mul(uint32_t a, uint32_t b)
{
    uint32_t r = 0;
    for (int i = 0; i < 6; i++) {
        if (b & 1)
            r ^= a;
        b >>= 1;
        a <<= 1;
        if (a & 0x40)
            a ^= 0x43;
    }
    return r;
}

struct key_table {
    uint32_t v[64];
};

// The keys by position. Both k -> key[k] and k -> key[k] ^ k are one-to-one, so that a changed
// character (which changes the starting position) always changes the first restored byte.
constexpr key_table make_xor_keys()
{
    key_table t{};
    for (uint32_t k = 0; k < 64; k++)
        t.v[k] = gf64_mul(k, 0x25) ^ 0x2A;
    return t;
}
constexpr key_table xor_keys = make_xor_keys();

// How a byte at position g of its group of three is dealt: the bits that go into the current
// value (and how far up), and the bits carried into the next value (and how far down).
constexpr uint32_t store_masks[3] = {0x3F, 0x0F, 0x03};
constexpr uint32_t store_shifts[3] = {0, 2, 4};
constexpr uint32_t carry_masks[3] = {0xC0, 0xF0, 0xFC};
constexpr uint32_t carry_shifts[3] = {6, 4, 2};

struct emitter {
    char *out;
    size_t size;
    size_t used;
    uint32_t key;  // key position
    uint32_t x;    // running XOR of the emitted values
    bool room;
};

void emit(emitter *e, uint32_t value)
{
    value = (value ^ xor_keys.v[e->key]) & 0x3F;
    e->key = (e->key + 1) % 64;
    e->x ^= value;
    if (e->used + 1 >= e->size) {
        e->room = false;
        return;
    }
    e->out[e->used++] = encode_keys[value];
}

}  // namespace

int strutl_extract_head(const char *text, char *out, size_t size)
{
    size_t n = strlen(text);
    if (size == 0)
        return 1;
    out[0] = '\0';
    if (n == 0)
        return 0;
    uint32_t start = (uint32_t)((uint64_t)time(NULL) % 64);
    emitter e = {out, size, 0, start, 0, true};
    uint32_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t g = (uint32_t)(i % 3);
        uint32_t byte = (unsigned char)text[i];
        emit(&e, ((byte & store_masks[g]) << store_shifts[g]) | carry);
        carry = (byte & carry_masks[g]) >> carry_shifts[g];
        if (g == 2) {
            emit(&e, carry);
            carry = 0;
        }
    }
    if (n % 3 != 0) {
        // The remaining bits, filled up with clock bits as the next byte would be.
        uint32_t g = (uint32_t)(n % 3);
        uint32_t fill = (uint32_t)((uint64_t)time(NULL) & 0xFF);
        emit(&e, ((fill & store_masks[g]) << store_shifts[g]) | carry);
    }
    if (!e.room || e.used + 1 >= size)
        return 1;
    out[e.used++] = encode_keys[start ^ e.x];
    out[e.used] = '\0';
    return 0;
}

int strutl_extract_tail(const char *text, char *out, size_t size)
{
    size_t n = strlen(text);
    if (size > 0)
        out[0] = '\0';
    if (n == 0)
        return 1;
    uint32_t key = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x80 || decode_keys.v[c] > 63)
            return 1;
        key ^= (uint32_t)decode_keys.v[c];
    }
    // Every value but the check character's: the first of a group starts byte 0, each further
    // one completes a byte and starts the next.
    size_t values = n - 1;
    if (values % 4 == 1)
        return 1;  // no scrambled text ends a group with one value
    size_t used = 0;
    uint32_t partial = 0;
    for (size_t i = 0; i < values; i++) {
        uint32_t v = ((uint32_t)decode_keys.v[(unsigned char)text[i]] ^ xor_keys.v[key]) & 0x3F;
        key = (key + 1) % 64;
        uint32_t g = (uint32_t)(i % 4);
        if (g == 0) {
            partial = v;
            continue;
        }
        // Value g completes byte g - 1 with its low bits and starts byte g with the rest.
        uint32_t low_bits = 8 - carry_shifts[g - 1];
        uint32_t byte = partial | ((v & ((1u << low_bits) - 1)) << carry_shifts[g - 1]);
        if (used + 1 >= size)
            return 1;
        out[used++] = (char)byte;
        partial = g < 3 ? (v >> low_bits) & store_masks[g] : 0;
    }
    if (size == 0)
        return 1;
    out[used] = '\0';
    return 0;
}
