// UTF-16 code units to UTF-8 and back, in the caller's buffers. Only well-formed UTF-8 is
// read or written; anything else becomes U+FFFD (see ks/strutl_unicode.h).
#include "ks/strutl_unicode.h"

namespace {

const uint32_t kReplacement = 0xFFFD;

bool is_high_surrogate(int64_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(int64_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The bytes of a scalar value (at most U+10FFFF, no surrogate) into bytes; their count.
int encode_utf8(uint32_t v, unsigned char bytes[4])
{
    if (v < 0x80) {
        bytes[0] = (unsigned char)v;
        return 1;
    }
    if (v < 0x800) {
        bytes[0] = (unsigned char)(0xC0 | (v >> 6));
        bytes[1] = (unsigned char)(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        bytes[0] = (unsigned char)(0xE0 | (v >> 12));
        bytes[1] = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | (v & 0x3F));
        return 3;
    }
    bytes[0] = (unsigned char)(0xF0 | (v >> 18));
    bytes[1] = (unsigned char)(0x80 | ((v >> 12) & 0x3F));
    bytes[2] = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
    bytes[3] = (unsigned char)(0x80 | (v & 0x3F));
    return 4;
}

// What the lead byte of a character allows: its trail-byte count and the range of its first
// trail byte (narrowed for the leads whose short or long forms are not allowed: overlong
// forms, surrogates, values above U+10FFFF). trail < 0 for a byte that starts no character.
struct lead_rule {
    int trail;
    unsigned char low;
    unsigned char high;
};

lead_rule rule_of(unsigned char b)
{
    if (b < 0x80)
        return {0, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {1, 0x80, 0xBF};
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {2, 0x80, 0xBF};
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F};
    if (b >= 0xF1 && b <= 0xF3)
        return {3, 0x80, 0xBF};
    return {-1, 0, 0};  // a lone trail byte, C0, C1, F5 to FF
}

}  // namespace

int strutl_utf16to8(char *out, const int32_t *in, size_t count, size_t size)
{
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        int64_t v = in[i];
        if (is_high_surrogate(v) && i + 1 < count && is_low_surrogate(in[i + 1])) {
            v = ((v - 0xD800) << 10) + (in[i + 1] - 0xDC00) + 0x10000;
            i++;
        } else if (v < 0 || v > 0x10FFFF || is_high_surrogate(v) || is_low_surrogate(v)) {
            v = kReplacement;
        }
        unsigned char bytes[4];
        int n = encode_utf8((uint32_t)v, bytes);
        if ((size_t)n > size - used) {
            out[used] = '\0';
            return STRUTL_UTF_NO_ROOM;
        }
        for (int k = 0; k < n; k++)
            out[used++] = (char)bytes[k];
    }
    out[used] = '\0';
    return STRUTL_UTF_OK;
}

int strutl_utf8to16(int32_t *out, const char *in, size_t length, size_t size, uint64_t *consumed)
{
    const unsigned char *p = (const unsigned char *)in;
    size_t at = 0;    // input bytes taken
    size_t used = 0;  // output elements written
    *consumed = 0;
    int result = STRUTL_UTF_OK;
    while (at < length) {
        lead_rule rule = rule_of(p[at]);
        uint32_t v = kReplacement;
        size_t taken = 1;
        if (rule.trail == 0) {
            v = p[at];
        } else if (rule.trail > 0) {
            // Check the trail bytes that are there; a valid start cut off by the end of the
            // input is a partial character, anything else a single bad byte.
            size_t have = length - at - 1;
            size_t check = have < (size_t)rule.trail ? have : (size_t)rule.trail;
            bool valid = true;
            for (size_t k = 1; k <= check && valid; k++) {
                unsigned char t = p[at + k];
                unsigned char low = k == 1 ? rule.low : 0x80;
                unsigned char high = k == 1 ? rule.high : 0xBF;
                valid = t >= low && t <= high;
            }
            if (valid && check < (size_t)rule.trail) {
                result = STRUTL_UTF_PARTIAL;
                break;
            }
            if (valid) {
                v = p[at] & (0x3F >> rule.trail);
                for (int k = 1; k <= rule.trail; k++)
                    v = (v << 6) | (p[at + k] & 0x3F);
                taken = (size_t)rule.trail + 1;
            }
        }
        size_t units = v > 0xFFFF ? 2 : 1;
        if (units > size - used) {
            result = STRUTL_UTF_NO_ROOM;
            break;
        }
        if (units == 1) {
            out[used++] = (int32_t)v;
        } else {
            out[used++] = (int32_t)(0xD800 + ((v - 0x10000) >> 10));
            out[used++] = (int32_t)(0xDC00 + ((v - 0x10000) & 0x3FF));
        }
        at += taken;
    }
    out[used] = 0;
    *consumed = at;
    return result;
}
