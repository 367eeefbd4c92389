// The LZ77 compressor and expander of the library's own compressed form (see ks/compress.h
// for the format). The compressor keeps hash chains of earlier code positions within the last
// 4,096 bytes; the expander checks every code against its input and output bounds, since the
// compressed bytes come from files and peers.
#include <stdint.h>
#include <string.h>

#include "ks/compress.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"

namespace {

// Texts of the library's general catalog (_ks_ks_msg_table) that this unit prints.
constexpr int kMsgBadFormat = 13;  // "Bad format number for "%s"\n"
constexpr int kMsgNoStorage = 15;  // "Unable to allocate storage.\n"

constexpr uint32_t kHashSize = 8091;
constexpr uint32_t kMaxChainWalk = 11;
constexpr uint64_t kAreaChunk = 32000;

// One remembered position of the input; the chain links run from newer to older.
struct compress_entry {
    const unsigned char *pos;
    compress_entry *next;
};

// Appends codes most significant bit first; every complete byte goes out at once.
struct compress_bits {
    unsigned char *out;
    uint64_t used;     // bytes written
    uint64_t pending;  // pending bits in the low end
    unsigned count;    // number of pending bits (0..7 between codes)
};

void bits_put(compress_bits *w, uint32_t code, unsigned nbits)
{
    w->pending = (w->pending << nbits) | code;
    w->count += nbits;
    while (w->count >= 8) {
        w->count -= 8;
        w->out[w->used++] = (unsigned char)(w->pending >> w->count);
    }
    w->pending &= (1u << w->count) - 1u;
}

void bits_flush(compress_bits *w)
{
    if (w->count > 0) {
        w->out[w->used++] = (unsigned char)(w->pending << (8 - w->count));
        w->pending = 0;
        w->count = 0;
    }
}

void put_literal(compress_bits *w, unsigned char b)
{
    if (b < 0x80)
        bits_put(w, b, 8);
    else
        bits_put(w, 0x100u | b, 9);
}

void put_reference(compress_bits *w, uint32_t distance, uint32_t length)
{
    bits_put(w, (2u << 17) | ((distance - 1) << 5) | (length - COMPRESS_MIN_MATCH), 19);
}

inline uint32_t hash3(const unsigned char *p)
{
    uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
    return (b0 * (64 * b2 + 8 * b1 + b0)) % kHashSize;
}

inline bool stale(const compress_entry *e, const unsigned char *p)
{
    return (uint64_t)(p - e->pos) > COMPRESS_WINDOW;
}

// The longest match for p among the newest chain entries; 0 when none reaches 3 bytes.
uint32_t find_match(const compress_entry *head, const unsigned char *p, const unsigned char *end,
                    const unsigned char **match)
{
    if (head == nullptr || stale(head, p))
        return 0;
    uint64_t left = (uint64_t)(end - p);
    uint32_t max = left < COMPRESS_MAX_MATCH ? (uint32_t)left : COMPRESS_MAX_MATCH;
    uint32_t best = 0;
    uint32_t looked = 0;
    for (const compress_entry *e = head; e != nullptr && looked < kMaxChainWalk; e = e->next) {
        if (stale(e, p))
            break;
        looked++;
        const unsigned char *c = e->pos;
        if (c[best] != p[best])
            continue;
        uint32_t n = 0;
        while (n < max && c[n] == p[n])
            n++;
        if (n > best) {
            best = n;
            *match = c;
            if (best >= max)
                break;
        }
    }
    return best >= COMPRESS_MIN_MATCH ? best : 0;
}

// Reads the code stream most significant bit first, never past its end.
struct expand_bits {
    const unsigned char *in;
    uint64_t size;     // bytes of the stream
    uint64_t next;     // next byte to take
    uint64_t pending;  // bits taken but not yet used, in the low end
    unsigned count;    // number of pending bits
};

// Makes at least nbits bits pending; false when the stream ends first.
bool bits_need(expand_bits *r, unsigned nbits)
{
    while (r->count < nbits) {
        if (r->next >= r->size)
            return false;
        r->pending = (r->pending << 8) | r->in[r->next++];
        r->count += 8;
    }
    return true;
}

inline uint32_t bits_peek(const expand_bits *r, unsigned nbits)
{
    return (uint32_t)(r->pending >> (r->count - nbits)) & ((1u << nbits) - 1u);
}

inline void bits_drop(expand_bits *r, unsigned nbits)
{
    r->count -= nbits;
    r->pending &= ((uint64_t)1 << r->count) - 1u;
}

void report_bad_format(void)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, kMsgBadFormat, "compressed data");
}

// Most bytes a stream of n bytes can produce: every code takes at least 19 bits per 34 bytes.
uint64_t max_expansion(uint64_t stream_bytes)
{
    if (stream_bytes >= ((uint64_t)1 << 40))
        return UINT64_MAX;
    return stream_bytes * 8 * COMPRESS_MAX_MATCH / 19;
}

}  // namespace

unsigned char *compress_compress(uint64_t length, const void *data, uint64_t *out_length)
{
    *out_length = 0;
    // The header holds 32 bits of length; larger inputs cannot be expressed.
    if (length > COMPRESS_MAX_INPUT)
        return nullptr;

    compress_entry *heads[kHashSize];
    stg_area_t *volatile area = STG_AREA_NULL;
    unsigned char *volatile out = nullptr;

    pfm_cleanup_rec_t rec;
    if (PFM_CLEANUP_START(&rec, 0) != 0) {
        // A raise passed through: release what was made and pass it on.
        stg_area_t *a = area;
        if (a != STG_AREA_NULL)
            stg_delete_area(&a);
        stg_free(out);
        pfm_raise(rec.status);
        return nullptr;
    }

    memset(heads, 0, sizeof heads);
    area = stg_create_area(kAreaChunk);
    uint64_t room = (uint64_t)((double)length * 1.25 + 32.0);
    if (area != STG_AREA_NULL)
        out = (unsigned char *)stg_malloc(room);
    bool ok = area != STG_AREA_NULL && out != nullptr;

    compress_bits w = {out, 0, 0, 0};
    if (ok) {
        out[0] = COMPRESS_FORMAT;
        out[1] = (unsigned char)(length >> 24);
        out[2] = (unsigned char)(length >> 16);
        out[3] = (unsigned char)(length >> 8);
        out[4] = (unsigned char)length;
        w.used = COMPRESS_HEADER_LEN;

        const unsigned char *start = (const unsigned char *)data;
        const unsigned char *end = start + length;
        const unsigned char *p = start;
        while (length >= COMPRESS_MIN_MATCH && p <= end - COMPRESS_MIN_MATCH) {
            uint32_t h = hash3(p);
            const unsigned char *match = nullptr;
            uint32_t best = find_match(heads[h], p, end, &match);

            compress_entry *head = heads[h];
            if (head != nullptr && stale(head, p)) {
                head->pos = p;
            } else {
                compress_entry *e = (compress_entry *)stg_alloc(area, sizeof(compress_entry));
                if (e == nullptr) {
                    ok = false;
                    break;
                }
                e->pos = p;
                e->next = head;
                heads[h] = e;
            }

            if (best != 0) {
                put_reference(&w, (uint32_t)(p - match), best);
                p += best;
            } else {
                put_literal(&w, *p);
                p += 1;
            }
        }
        if (ok) {
            while (p < end)
                put_literal(&w, *p++);
            bits_flush(&w);
        }
    }

    stg_area_t *a = area;
    if (a != STG_AREA_NULL)
        stg_delete_area(&a);
    // Releasing the record may still take a raise into it: by then the area is gone.
    area = STG_AREA_NULL;
    pfm_cleanup_rls(&rec);
    if (!ok) {
        stg_free(out);
        return nullptr;
    }
    *out_length = w.used;
    return out;
}

unsigned char *compress_uncompress(uint64_t in_length, const void *in, uint64_t *out_length)
{
    const unsigned char *src = (const unsigned char *)in;
    *out_length = 0;
    if (in_length < COMPRESS_HEADER_LEN || src[0] != COMPRESS_FORMAT) {
        report_bad_format();
        return nullptr;
    }
    uint64_t total = ((uint64_t)src[1] << 24) | ((uint64_t)src[2] << 16) |
                     ((uint64_t)src[3] << 8) | (uint64_t)src[4];
    uint64_t stream = in_length - COMPRESS_HEADER_LEN;
    // Refuse a length the stream cannot produce before allocating for it.
    if (total > max_expansion(stream)) {
        report_bad_format();
        return nullptr;
    }

    unsigned char *out = (unsigned char *)stg_malloc(total);
    if (out == nullptr) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, kMsgNoStorage);
        return nullptr;
    }

    expand_bits r = {src + COMPRESS_HEADER_LEN, stream, 0, 0, 0};
    uint64_t made = 0;
    bool ok = true;
    while (made < total) {
        if (!bits_need(&r, 2)) {
            ok = false;
            break;
        }
        uint32_t lead = bits_peek(&r, 2);
        if (lead < 2) {
            if (!bits_need(&r, 8)) {
                ok = false;
                break;
            }
            out[made++] = (unsigned char)bits_peek(&r, 8);
            bits_drop(&r, 8);
        } else if (lead == 3) {
            if (!bits_need(&r, 9)) {
                ok = false;
                break;
            }
            out[made++] = (unsigned char)bits_peek(&r, 9);
            bits_drop(&r, 9);
        } else {
            if (!bits_need(&r, 19)) {
                ok = false;
                break;
            }
            uint32_t code = bits_peek(&r, 19);
            bits_drop(&r, 19);
            uint64_t distance = ((code >> 5) & 0xFFFu) + 1;
            uint64_t n = (code & 0x1Fu) + COMPRESS_MIN_MATCH;
            if (distance > made || n > total - made) {
                ok = false;
                break;
            }
            unsigned char *dst = out + made;
            const unsigned char *from = dst - distance;
            if (distance >= 16) {
                // Source and destination are at least 16 bytes apart: block copies give the
                // same bytes as the forward byte copy.
                uint64_t k = 0;
                for (; k + 16 <= n; k += 16)
                    memcpy(dst + k, from + k, 16);
                for (; k < n; k++)
                    dst[k] = from[k];
            } else {
                for (uint64_t k = 0; k < n; k++)
                    dst[k] = from[k];
            }
            made += n;
        }
    }
    // Whole bytes left over mean the stream is not what the compressor wrote.
    if (ok && r.next != r.size)
        ok = false;
    if (!ok) {
        stg_free(out);
        report_bad_format();
        return nullptr;
    }
    *out_length = total;
    return out;
}
