// The ez helper routines: wire layouts of the string kinds, round trips of every helper in one
// nested record, release of what decoding allocated, and decoders fed truncated, oversized and
// random bytes (run under the address and leak sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

#include "ez/ez_xdr.h"
#include "ez/xdrstg.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes with proc and returns the bytes.
template <typename T>
Bytes encode(int (*proc)(XDR *, T *, long), T *obj, long user, bool *ok)
{
    // The stream starts with room for 16 bytes, fewer than a full record takes, so encoding one
    // also makes the buffer grow.
    XDR x;
    EXPECT_EQ(xdrstg_create(&x, 16, XDR_ENCODE), 0);
    *ok = proc(&x, obj, user) == 1;
    // The bytes are copied before the destroy call, because x_base belongs to the stream. A failed
    // encode still returns whatever was written, so callers look at ok first.
    Bytes out(x.x_base, x.x_base + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    return out;
}

// Has exactly the function type encode expects, with T as char *, so the string maximum travels in
// the user argument.
int string8_codec(XDR *x, char **s, long max) { return xdr_ez_string8(x, s, max); }

Bytes bytes_of(std::initializer_list<int> v)
{
    Bytes b;
    for (int c : v)
        b.push_back(static_cast<unsigned char>(c));
    return b;
}

TEST(EzString, WireLayoutAndMaximum)
{
    // The length word counts characters without the terminator, and the data is padded with zeros
    // to a multiple of 4. "abcde" takes 4 + 5 + 3 = 12 bytes and "abcd" takes 4 + 4 = 8. Null is
    // the length -1, which keeps it apart from the empty string's 0. The maximum is inclusive: 5
    // admits "abcde" and 4 refuses it.
    struct Case {
        const char *text;  // null for a null string
        long max;
        bool ok;
        Bytes wire;
    } cases[] = {
        {nullptr, EZ_XDR_NO_MAX, true, bytes_of({0xFF, 0xFF, 0xFF, 0xFF})},
        {nullptr, 0, true, bytes_of({0xFF, 0xFF, 0xFF, 0xFF})},  // null passes every maximum
        {"", EZ_XDR_NO_MAX, true, bytes_of({0, 0, 0, 0})},
        {"abcde", EZ_XDR_NO_MAX, true, bytes_of({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0})},
        {"abcde", 5, true, bytes_of({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0})},
        {"abcd", EZ_XDR_NO_MAX, true, bytes_of({0, 0, 0, 4, 'a', 'b', 'c', 'd'})},
        {"abcde", 4, false, {}},
    };
    for (const Case &c : cases) {
        char *s = const_cast<char *>(c.text);
        bool ok;
        Bytes wire = encode(string8_codec, &s, c.max, &ok);
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
        if (!c.ok)
            continue;
        EXPECT_EQ(wire, c.wire);
        XDR d;
        xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
        // A null pointer asks the decoder to allocate. A non-null one would be taken as a caller's
        // buffer.
        char *back = nullptr;
        ASSERT_EQ(xdr_ez_string8(&d, &back, c.max), 1);
        if (c.text == nullptr) {
            EXPECT_EQ(back, nullptr);
        } else {
            EXPECT_STREQ(back, c.text);
        }
        // No bytes may be left over, which proves that the padding was consumed along with the
        // text.
        EXPECT_EQ(d.x_handy, 0u);
        EXPECT_EQ(xdr_ez_free_string8(&back, c.max), 1);
        EXPECT_EQ(back, nullptr);
    }
    // Decoding against a maximum fails too.
    Bytes five = bytes_of({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0});
    XDR d;
    xdrstg_create_decode_buf(&d, five.data(), static_cast<uint32_t>(five.size()));
    char *s = nullptr;
    // The length 5 exceeds the maximum 4. The pointer has to stay null, so the caller has nothing
    // to release after the failure.
    EXPECT_EQ(xdr_ez_string8(&d, &s, 4), 0);
    EXPECT_EQ(s, nullptr);
}

TEST(EzString, NegativeLengthsDecodeAsNull)
{
    // All three values have the top bit set: as signed 32-bit numbers they are the minimum, -1 and
    // -2. Any negative length means null, not just the -1 that the encoder writes.
    for (uint32_t len : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        // XDR integers are big-endian, so 0xFFFFFFFE becomes FF FF FF FE.
        unsigned char wire[4] = {static_cast<unsigned char>(len >> 24),
                                 static_cast<unsigned char>(len >> 16),
                                 static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
        XDR d;
        xdrstg_create_decode_buf(&d, wire, 4);
        char *s = nullptr;
        EXPECT_EQ(xdr_ez_string8(&d, &s, EZ_XDR_NO_MAX), 1);
        EXPECT_EQ(s, nullptr);
        // The first decode used up the four bytes, so the stream is set up again over the same
        // buffer.
        xdrstg_create_decode_buf(&d, wire, 4);
        ez_char16_t *s16 = nullptr;
        EXPECT_EQ(xdr_ez_string16(&d, &s16, EZ_XDR_NO_MAX), 1);
        EXPECT_EQ(s16, nullptr);
        // The system's memory stream zero-extends 32-bit longs: the sign is taken all the same.
        XDR m;
        xdrmem_create(&m, reinterpret_cast<char *>(wire), 4, XDR_DECODE);
        EXPECT_EQ(xdr_ez_string8(&m, &s, EZ_XDR_NO_MAX), 1);
        EXPECT_EQ(s, nullptr);
    }
}

TEST(EzString, CallerBufferNeedsAMaximum)
{
    Bytes wire = bytes_of({0, 0, 0, 3, 'x', 'y', 'z', 0});
    char buf[8];
    memset(buf, '#', sizeof buf);
    // A non-null pointer makes the decoder fill this buffer instead of allocating. Only the
    // maximum tells it how much fits, so decoding without one has to be refused.
    char *p = buf;
    XDR d;
    xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
    EXPECT_EQ(xdr_ez_string8(&d, &p, EZ_XDR_NO_MAX), 0);
    EXPECT_EQ(buf[0], '#') << "nothing written into an unbounded buffer";
    xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
    EXPECT_EQ(xdr_ez_string8(&d, &p, 2), 0) << "longer than the buffer's maximum";
    xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
    // The maximum counts characters without the terminator, so 7 is the most an 8-byte buffer can
    // take. Here "xyz" and its zero fill 4 bytes.
    ASSERT_EQ(xdr_ez_string8(&d, &p, 7), 1);
    // The pointer still names the caller's array: nothing was allocated, so nothing is freed.
    EXPECT_EQ(p, buf);
    EXPECT_STREQ(buf, "xyz");

    Bytes bwire = bytes_of({0, 0, 0, 2, 'q', 'r', 0, 0});
    char bbuf[4] = {'#', '#', '#', '#'};
    char *bp = bbuf;
    uint64_t blen = 0;
    xdrstg_create_decode_buf(&d, bwire.data(), static_cast<uint32_t>(bwire.size()));
    // Byte strings take an unsigned 64-bit maximum, hence the cast of the marker. The same refusal
    // applies to them.
    EXPECT_EQ(xdr_ez_bytes(&d, &bp, &blen, static_cast<uint64_t>(EZ_XDR_NO_MAX)), 0);
    EXPECT_EQ(bbuf[0], '#');
    xdrstg_create_decode_buf(&d, bwire.data(), static_cast<uint32_t>(bwire.size()));
    // Byte strings get no terminator, so the whole buffer size may serve as the maximum. Two bytes
    // arrive and the last two keep their '#', so neither a zero nor the padding is stored.
    ASSERT_EQ(xdr_ez_bytes(&d, &bp, &blen, sizeof bbuf), 1);
    EXPECT_EQ(blen, 2u);
    EXPECT_EQ(memcmp(bbuf, "qr##", 4), 0);
}

TEST(EzString, WideUnitsRoundTrip)
{
    // The values include units with the top bit set and a negative one, which would come back
    // changed if widening to 4 bytes and narrowing again lost or smeared bits.
    const ez_char16_t w16[] = {1, 0x7FFF, static_cast<ez_char16_t>(0x8001), 'a', 0};
    const ez_char32_t w32[] = {1, -5, 0x7FFFFFFF, 'z', 0};
    const ez_char16_t empty16[] = {0};
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 8, XDR_ENCODE), 0);
    ez_char16_t *a = const_cast<ez_char16_t *>(w16), *e = const_cast<ez_char16_t *>(empty16),
                *n16 = nullptr;
    ez_char32_t *b = const_cast<ez_char32_t *>(w32), *n32 = nullptr;
    ASSERT_EQ(xdr_ez_wrapstring16(&x, &a), 1);
    ASSERT_EQ(xdr_ez_wrapstring16(&x, &e), 1);
    ASSERT_EQ(xdr_ez_wrapstring16(&x, &n16), 1);
    ASSERT_EQ(xdr_ez_wrapstring32(&x, &b), 1);
    ASSERT_EQ(xdr_ez_wrapstring32(&x, &n32), 1);
    // In order of encoding: w16 with its length, 4 + 4 * 4 = 20, the empty string 4, the null
    // string 4, w32 again 20 and the last null 4, which makes 52 bytes. Even 16-bit units take 4
    // bytes each, so they need no padding.
    EXPECT_EQ(xdrstg_getpos(&x), 4u + 16 + 4 + 4 + 4 + 16 + 4) << "4 bytes per unit";
    EXPECT_EQ(xdr_ez_string16(&x, &a, 3), 0);

    XDR d;
    xdrstg_create_decode_buf(&d, x.x_base, xdrstg_getpos(&x));
    // rn16 and rn32 start out non-null to show that a null string on the wire overwrites the
    // pointer. Their calls pass a maximum of 1 because a non-null pointer stands for a caller's
    // buffer.
    ez_char16_t *ra = nullptr, *re = nullptr, *rn16 = reinterpret_cast<ez_char16_t *>(&d);
    ez_char32_t *rb = nullptr, *rn32 = reinterpret_cast<ez_char32_t *>(&d);
    ASSERT_EQ(xdr_ez_wrapstring16(&d, &ra), 1);
    ASSERT_EQ(xdr_ez_wrapstring16(&d, &re), 1);
    ASSERT_EQ(xdr_ez_string16(&d, &rn16, 1), 1);
    ASSERT_EQ(xdr_ez_wrapstring32(&d, &rb), 1);
    ASSERT_EQ(xdr_ez_string32(&d, &rn32, 1), 1);
    EXPECT_EQ(memcmp(ra, w16, sizeof w16), 0);
    // The empty string comes back as an allocated string of length 0, not as null, so it has to be
    // freed like the others.
    EXPECT_EQ(ez_strlen16(re), 0u);
    EXPECT_EQ(rn16, nullptr);
    EXPECT_EQ(memcmp(rb, w32, sizeof w32), 0);
    EXPECT_EQ(rn32, nullptr);
    xdr_ez_free_string16(&ra, EZ_XDR_NO_MAX);
    xdr_ez_free_string16(&re, EZ_XDR_NO_MAX);
    xdr_ez_free_string32(&rb, EZ_XDR_NO_MAX);
    EXPECT_EQ(ra, nullptr);
    EXPECT_EQ(rb, nullptr);
    // The decoding stream was set up over this buffer, so it is destroyed only after the last
    // read.
    xdrstg_destroy(&x);
}

TEST(EzUnits, CopiesAndLengths)
{
    const ez_char16_t src[] = {'a', 'b', 'c', 'd', 'e', 0};
    ez_char16_t dst[8];
    for (auto &u : dst)
        u = 9;
    // Three units are copied and dst[3] keeps its 9: a count shorter than the source leaves the
    // result without a terminator.
    ez_strncpy16(dst, src, 3);
    EXPECT_EQ(dst[2], 'c');
    EXPECT_EQ(dst[3], 9) << "neither terminated nor padded";
    ez_strncpy16(dst, src, 0);
    for (auto &u : dst)
        u = 9;
    // The count 8 exceeds the 5 units and their zero. Copying ends with the zero at index 5, and
    // unlike the C library's strncpy the rest is not filled.
    ez_strncpy16(dst, src, 8);
    EXPECT_EQ(dst[5], 0);
    EXPECT_EQ(dst[6], 9) << "stops after the zero unit";
    EXPECT_EQ(ez_strlen16(ez_strcpy16(dst, src)), 5u);

    const ez_char32_t s32[] = {7, 8, 0};
    ez_char32_t d32[4] = {5, 5, 5, 5};
    // The count is signed, and a negative one copies nothing. Taken as unsigned it would run on to
    // the source's zero and change d32[0].
    ez_strncpy32(d32, s32, -1);
    EXPECT_EQ(d32[0], 5);
    ez_strncpy32(d32, s32, 1);
    EXPECT_EQ(d32[0], 7);
    EXPECT_EQ(d32[1], 5);
    EXPECT_EQ(ez_strlen32(ez_strcpy32(d32, s32)), 2u);
    EXPECT_EQ(d32[2], 0);
}

// ---- One record that uses every helper ----

struct Item {
    // An item takes at least 8 bytes on the wire: n and the length word of name, which is -1 for
    // null.
    int32_t n;
    char *name;
};

// One function encodes, decodes and frees, depending on the operation set in the stream. The order
// of the calls is the wire order, and user carries the maximum length of the name.
int item_codec(XDR *x, void *obj, long user)
{
    Item *it = static_cast<Item *>(obj);
    return xdr_int(x, &it->n) && xdr_ez_string8(x, &it->name, user) ? 1 : 0;
}

// Holders add one level of indirection: decoding has to allocate both the holder and what it
// points to, and freeing has to release both.
struct Rec {
    char *s8;
    Item fixed[2];
    Item *pv[3];
    Item *arr;
    u_int arr_n;
    Item **parr;
    u_int parr_n;
    Item **p2arr;  // holder of an array pointer
    u_int p2arr_n;
    Item *ref;
    Item *opt;
    Item **pref;   // holder of an element pointer
    Item **ppt;    // optional holder
    char *bytes;
    uint64_t nbytes;
    char **p2b;    // holder of a byte pointer
    uint64_t p2b_n;
    char opq[5];
};

// Upper bound for the three counted arrays. build uses counts of at most 3.
const u_int kMax = 8;

// The chain stops at the first failure and leaves the later fields as they were. A record must
// therefore be zeroed before decoding, or freeing it after a failure would follow garbage
// pointers.
int rec_codec(XDR *x, void *obj, long user)
{
    Rec *r = static_cast<Rec *>(obj);
    return xdr_ez_string8(x, &r->s8, user) &&
           xdr_ez_vector(x, r->fixed, 2, sizeof(Item), item_codec, user) &&
           xdr_ez_pvector(x, reinterpret_cast<void **>(r->pv), 3, sizeof(Item), item_codec, user) &&
           xdr_ez_array(x, reinterpret_cast<void **>(&r->arr), &r->arr_n, kMax, sizeof(Item),
                        item_codec, user) &&
           xdr_ez_parray(x, reinterpret_cast<void ***>(&r->parr), &r->parr_n, kMax, sizeof(Item),
                         item_codec, user) &&
           xdr_ez_p2array(x, reinterpret_cast<void ***>(&r->p2arr), &r->p2arr_n, kMax,
                          sizeof(Item), item_codec, user) &&
           xdr_ez_reference(x, reinterpret_cast<void **>(&r->ref), sizeof(Item), item_codec, user) &&
           xdr_ez_pointer(x, reinterpret_cast<void **>(&r->opt), sizeof(Item), item_codec, user) &&
           xdr_ez_preference(x, reinterpret_cast<void ***>(&r->pref), sizeof(Item), item_codec,
                             user) &&
           xdr_ez_ppointer(x, reinterpret_cast<void ***>(&r->ppt), sizeof(Item), item_codec, user) &&
           xdr_ez_bytes(x, &r->bytes, &r->nbytes, 64) &&
           xdr_ez_p2bytes(x, &r->p2b, &r->p2b_n, 64) && xdr_ez_opaque(x, r->opq, 5)
               ? 1
               : 0;
}

// Owns the storage of an encoder-side record.
struct Source {
    // The items point into these strings and rec points into the other members, so a Source must
    // stay where it was built and outlive its encoding. Its record is never passed to the free
    // operation, since it does not own heap blocks one by one.
    std::vector<std::string> names;
    std::vector<Item> items;
    Item *arr_items;
    Item *parr_ptrs[3];
    Item *p2_items;
    Item *p2_holder;
    Item *pref_target;
    Item *ppt_target;
    char *p2b_target;
    Rec rec;
};

// With full false, the optional parts stay null and the counts 0, while the in-place elements and
// the required reference are still filled.
void build(Source &s, bool full)
{
    s.items.assign(16, Item{0, nullptr});
    s.names = {"alpha", "", "gamma-delta", "e"};
    for (size_t i = 0; i < s.items.size(); i++) {
        // The numbers run -7, 993, 1993 and so on. For i = 0 the unsigned subtraction wraps, and
        // the conversion to 32 bits brings back -7.
        s.items[i].n = static_cast<int32_t>(i * 1000 - 7);
        // Items 4, 9 and 14 have no name, and items 1, 5 and 13 have the empty one, so both forms
        // turn up in several fields.
        s.items[i].name = (i % 5 == 4) ? nullptr : const_cast<char *>(s.names[i % 4].c_str());
    }
    Rec &r = s.rec;
    // The early return below relies on this: whatever it skips has to read as null or 0.
    memset(&r, 0, sizeof r);
    r.s8 = full ? const_cast<char *>("top") : nullptr;
    r.fixed[0] = s.items[0];
    r.fixed[1] = s.items[1];
    r.pv[0] = &s.items[2];
    r.pv[1] = nullptr;
    r.pv[2] = full ? &s.items[3] : nullptr;
    // Set in both variants, because encoding a null reference fails.
    r.ref = &s.items[4];
    memcpy(r.opq, "OPQ!?", 5);
    if (!full)
        return;
    s.arr_items = &s.items[5];
    r.arr = s.arr_items;
    r.arr_n = 3;
    s.parr_ptrs[0] = &s.items[8];
    // A null entry inside a counted pointer array has to keep its place, so the count stays 3.
    s.parr_ptrs[1] = nullptr;
    s.parr_ptrs[2] = &s.items[9];
    r.parr = s.parr_ptrs;
    r.parr_n = 3;
    s.p2_holder = &s.items[10];
    // The holder points at items 10 and 11, which travel as one array of two.
    r.p2arr = &s.p2_holder;
    r.p2arr_n = 2;
    r.opt = &s.items[12];
    s.pref_target = &s.items[13];
    r.pref = &s.pref_target;
    s.ppt_target = &s.items[14];
    r.ppt = &s.ppt_target;
    r.bytes = const_cast<char *>("\x01\x02\x03\x04\x05\x06");
    r.nbytes = 6;
    s.p2b_target = const_cast<char *>("xyz");
    r.p2b = &s.p2b_target;
    r.p2b_n = 3;
}

// Two null items are equal, and a null name differs from an empty one, so a decoder that mixed
// them up would be caught.
bool same_item(const Item *a, const Item *b)
{
    if ((a == nullptr) != (b == nullptr))
        return false;
    if (a == nullptr)
        return true;
    if (a->n != b->n || (a->name == nullptr) != (b->name == nullptr))
        return false;
    return a->name == nullptr || strcmp(a->name, b->name) == 0;
}

void expect_same(const Rec &a, const Rec &b)
{
    EXPECT_TRUE((a.s8 == nullptr && b.s8 == nullptr) || (a.s8 && b.s8 && !strcmp(a.s8, b.s8)));
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(same_item(&a.fixed[i], &b.fixed[i]));
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(same_item(a.pv[i], b.pv[i])) << i;
    // The counts are asserted, not just expected: a mismatch leaves this function before the loop
    // can read past the shorter array.
    ASSERT_EQ(a.arr_n, b.arr_n);
    for (u_int i = 0; i < a.arr_n; i++)
        EXPECT_TRUE(same_item(&a.arr[i], &b.arr[i]));
    ASSERT_EQ(a.parr_n, b.parr_n);
    for (u_int i = 0; i < a.parr_n; i++)
        EXPECT_TRUE(same_item(a.parr[i], b.parr[i]));
    // Both holders have to be present or absent together before either is dereferenced.
    ASSERT_EQ(a.p2arr == nullptr, b.p2arr == nullptr);
    if (a.p2arr) {
        ASSERT_EQ(a.p2arr_n, b.p2arr_n);
        for (u_int i = 0; i < a.p2arr_n; i++)
            EXPECT_TRUE(same_item(&(*a.p2arr)[i], &(*b.p2arr)[i]));
    }
    EXPECT_TRUE(same_item(a.ref, b.ref));
    EXPECT_TRUE(same_item(a.opt, b.opt));
    // A preference has no flag for its holder: a missing holder travels as an absent element
    // and comes back as a holder of nothing.
    EXPECT_TRUE(same_item(a.pref ? *a.pref : nullptr, b.pref ? *b.pref : nullptr));
    ASSERT_EQ(a.ppt == nullptr, b.ppt == nullptr);
    if (a.ppt) {
        EXPECT_TRUE(same_item(*a.ppt, *b.ppt));
    }
    ASSERT_EQ(a.nbytes, b.nbytes);
    // With a length of 0 the pointers may be null, which memcmp does not allow.
    if (a.nbytes) {
        EXPECT_EQ(memcmp(a.bytes, b.bytes, a.nbytes), 0);
    }
    ASSERT_EQ(a.p2b == nullptr, b.p2b == nullptr);
    if (a.p2b) {
        ASSERT_EQ(a.p2b_n, b.p2b_n);
        EXPECT_EQ(memcmp(*a.p2b, *b.p2b, a.p2b_n), 0);
    }
    EXPECT_EQ(memcmp(a.opq, b.opq, 5), 0);
}

Bytes encode_rec(Rec *r)
{
    bool ok;
    // T is given explicitly, since the codec takes void * while r is a Rec *, and deduction would
    // find two different types.
    Bytes wire = encode<void>(rec_codec, r, EZ_XDR_NO_MAX, &ok);
    EXPECT_TRUE(ok);
    return wire;
}

TEST(EzHelpers, EveryHelperRoundTripsAndFrees)
{
    for (bool full : {true, false}) {
        Source s;
        build(s, full);
        Bytes wire = encode_rec(&s.rec);
        Rec back;
        // Null pointers make the decoders allocate, so back owns all it points to and can be freed
        // as a whole.
        memset(&back, 0, sizeof back);
        XDR d;
        xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
        ASSERT_EQ(rec_codec(&d, &back, EZ_XDR_NO_MAX), 1) << "full " << full;
        EXPECT_EQ(d.x_handy, 0u);
        expect_same(s.rec, back);
        // Re-encoding the decoded record gives the same bytes.
        EXPECT_EQ(encode_rec(&back), wire);
        // The free operation gets the same codec, so it visits the fields that decoding filled,
        // nested names included.
        ASSERT_EQ(xdr_ez_free(&back, rec_codec, EZ_XDR_NO_MAX), 1);
        EXPECT_EQ(back.arr, nullptr);
        EXPECT_EQ(back.parr, nullptr);
        EXPECT_EQ(back.p2arr, nullptr);
        EXPECT_EQ(back.ref, nullptr);
        EXPECT_EQ(back.pref, nullptr);
        EXPECT_EQ(back.ppt, nullptr);
        EXPECT_EQ(back.bytes, nullptr);
        EXPECT_EQ(back.p2b, nullptr);
        EXPECT_EQ(back.fixed[0].name, nullptr) << "in-place elements release their strings";
        // Freeing again is harmless: everything is null now.
        EXPECT_EQ(xdr_ez_free(&back, rec_codec, EZ_XDR_NO_MAX), 1);
    }
    // A null object counts as success. rec_codec does not check for null, so it must not be
    // reached here.
    EXPECT_EQ(xdr_ez_free(nullptr, rec_codec, 0), 1);
}

TEST(EzHelpers, AbsentOptionalsDecodeToNullWithoutAllocating)
{
    // A false presence flag for p2bytes, ppointer, p2array and pointer.
    Bytes wire = bytes_of({0, 0, 0, 0});
    // The lambdas capture nothing and so convert to plain function pointers, which gives helpers
    // with different signatures one common form.
    struct Case {
        const char *what;
        int (*run)(XDR *, void **);
    } cases[] = {
        {"p2bytes",
         [](XDR *x, void **p) {
             uint64_t n = 0;
             return xdr_ez_p2bytes(x, reinterpret_cast<char ***>(p), &n, 10);
         }},
        {"ppointer",
         [](XDR *x, void **p) {
             return xdr_ez_ppointer(x, reinterpret_cast<void ***>(p), sizeof(Item), item_codec, -1);
         }},
        {"p2array",
         [](XDR *x, void **p) {
             u_int n = 0;
             return xdr_ez_p2array(x, reinterpret_cast<void ***>(p), &n, 4, sizeof(Item),
                                   item_codec, -1);
         }},
        {"pointer",
         [](XDR *x, void **p) { return xdr_ez_pointer(x, p, sizeof(Item), item_codec, -1); }},
    };
    for (const Case &c : cases) {
        XDR d;
        // The stream holds only the flag, so a helper that tried to read a count or an element
        // after it would fail.
        xdrstg_create_decode_buf(&d, wire.data(), 4);
        void *p = &d;  // stale value the decoder must clear
        EXPECT_EQ(c.run(&d, &p), 1) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
}

TEST(EzHelpers, CountsAboveTheMaximumFailExceptWhenFreeing)
{
    Item items[3] = {{1, nullptr}, {2, nullptr}, {3, nullptr}};
    Item *arr = items;
    u_int n = 3;
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 64, XDR_ENCODE), 0);
    EXPECT_EQ(xdr_ez_array(&x, reinterpret_cast<void **>(&arr), &n, 2, sizeof(Item), item_codec, -1), 0);
    xdrstg_destroy(&x);

    // The count 3, then three items of 8 bytes, each a number and the length -1 for its null name:
    // 28 bytes in all.
    Bytes wire = bytes_of({0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0xFF, 0xFF,
                           0xFF, 0xFF, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF});
    XDR d;
    xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
    Item *got = nullptr;
    u_int gn = 0;
    EXPECT_EQ(xdr_ez_array(&d, reinterpret_cast<void **>(&got), &gn, 2, sizeof(Item), item_codec, -1), 0);
    // The count is refused before any array is allocated.
    EXPECT_EQ(got, nullptr);
    xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(wire.size()));
    ASSERT_EQ(xdr_ez_array(&d, reinterpret_cast<void **>(&got), &gn, 3, sizeof(Item), item_codec, -1), 1);
    EXPECT_EQ(got[2].n, 3);
    // Freeing with a maximum below the count still releases.
    XDR f;
    xdrstg_create(&f, 0, XDR_FREE);
    // The maximum limits what may be encoded or decoded. If it also stopped freeing, the three
    // elements would leak.
    EXPECT_EQ(xdr_ez_array(&f, reinterpret_cast<void **>(&got), &gn, 2, sizeof(Item), item_codec, -1), 1);
    EXPECT_EQ(got, nullptr);
}

TEST(EzHelpers, LengthsThatDoNotFitFail)
{
    char data[4] = {1, 2, 3, 4};
    char *p = data;
    // The low 32 bits of this length are 4, exactly the size of data. Cut to 32 bits it would
    // encode without complaint, so the full value has to be checked. The maximum UINT64_MAX leaves
    // that check as the only reason to fail.
    uint64_t len = (1ull << 32) + 4;
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 64, XDR_ENCODE), 0);
    EXPECT_EQ(xdr_ez_bytes(&x, &p, &len, UINT64_MAX), 0) << "64-bit length beyond the wire form";
    // The refusal comes before the length word, so the stream is not left with half an item.
    EXPECT_EQ(xdrstg_getpos(&x), 0u) << "nothing written";
    len = 4;
    EXPECT_EQ(xdr_ez_bytes(&x, &p, &len, 3), 0);
    Item *none = nullptr;
    EXPECT_EQ(xdr_ez_reference(&x, reinterpret_cast<void **>(&none), sizeof(Item), item_codec, -1), 0)
        << "a required element is missing";
    xdrstg_destroy(&x);
}

// Hostile headers: every claimed length or count is far beyond the bytes that follow, so the
// decoders must fail before they allocate (an allocation of the claimed size would abort
// under the sanitizers).
TEST(EzHelpers, ClaimedSizesBeyondTheBytesFailBeforeAllocating)
{
    // Each runner also frees after the failed decode, so the pointer must be null or a valid block
    // by then. The string32 count, 0x40000000 units of 4 bytes, makes 2^32, which is 0 in 32-bit
    // arithmetic: a size check done in 32 bits would let it through. The array claims 2^32 - 1
    // elements of 2^20 bytes each, so that product needs 64 bits.
    struct Case {
        const char *what;
        Bytes wire;
        int (*run)(XDR *);
    } cases[] = {
        {"string8", bytes_of({0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}),
         [](XDR *x) {
             char *s = nullptr;
             int r = xdr_ez_string8(x, &s, EZ_XDR_NO_MAX);
             xdr_ez_free_string8(&s, EZ_XDR_NO_MAX);
             return r;
         }},
        {"string16", bytes_of({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}),
         [](XDR *x) {
             ez_char16_t *s = nullptr;
             int r = xdr_ez_string16(x, &s, EZ_XDR_NO_MAX);
             xdr_ez_free_string16(&s, EZ_XDR_NO_MAX);
             return r;
         }},
        {"string32", bytes_of({0x40, 0, 0, 0, 0, 0, 0, 1}),
         [](XDR *x) {
             ez_char32_t *s = nullptr;
             int r = xdr_ez_string32(x, &s, EZ_XDR_NO_MAX);
             xdr_ez_free_string32(&s, EZ_XDR_NO_MAX);
             return r;
         }},
        {"array", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}),
         [](XDR *x) {
             void *a = nullptr;
             u_int n = 0;
             int r = xdr_ez_array(x, &a, &n, UINT32_MAX, 1u << 20, item_codec, -1);
             xdr_ez_free_array(&a, n, 1u << 20, item_codec, -1);
             return r;
         }},
        {"parray", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}),
         [](XDR *x) {
             void **a = nullptr;
             u_int n = 0;
             int r = xdr_ez_parray(x, &a, &n, UINT32_MAX, sizeof(Item), item_codec, -1);
             xdr_ez_free_parray(&a, 0, sizeof(Item), item_codec, -1);
             return r;
         }},
        {"bytes", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}),
         [](XDR *x) {
             char *b = nullptr;
             uint64_t n = 0;
             int r = xdr_ez_bytes(x, &b, &n, UINT64_MAX);
             xdr_ez_free_bytes(&b, n);
             return r;
         }},
    };
    for (const Case &c : cases) {
        XDR d;
        xdrstg_create_decode_buf(&d, c.wire.data(), static_cast<uint32_t>(c.wire.size()));
        EXPECT_EQ(c.run(&d), 0) << c.what;
    }
}

// Every truncation of a valid encoding fails to decode; what was decoded until then is
// released by the free operation (the leak sanitizer checks that nothing stays behind).
TEST(EzHelpers, TruncatedEncodingsFailAndFreeCleanly)
{
    Source s;
    build(s, true);
    Bytes wire = encode_rec(&s.rec);
    // The full length is left out because it decodes. Even a cut inside the final padding has to
    // fail: the 5 opaque bytes occupy 8 on the wire.
    for (size_t cut = 0; cut < wire.size(); cut++) {
        Rec back;
        // Fields after the cut are never reached and must be null when the record is freed.
        memset(&back, 0, sizeof back);
        XDR d;
        xdrstg_create_decode_buf(&d, wire.data(), static_cast<uint32_t>(cut));
        EXPECT_EQ(rec_codec(&d, &back, EZ_XDR_NO_MAX), 0) << "cut at " << cut;
        EXPECT_EQ(xdr_ez_free(&back, rec_codec, EZ_XDR_NO_MAX), 1);
    }
}

// Random corruptions of a valid encoding never crash a decoder and never leak.
TEST(EzHelpers, CorruptedEncodingsNeverCrash)
{
    Source s;
    build(s, true);
    Bytes wire = encode_rec(&s.rec);
    // The seed is fixed and the generator's output is laid down by the standard, so a failing
    // round can be repeated.
    std::mt19937 rng(1905);
    int decoded = 0;
    for (int round = 0; round < 3000; round++) {
        Bytes bad = wire;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; k++) {
            size_t at = rng() % bad.size();
            // 0xFF is chosen about a third of the time, which makes negative lengths and huge
            // counts far more common than random bytes alone would.
            bad[at] = static_cast<unsigned char>(rng() % 3 == 0 ? 0xFF : rng());
        }
        // About one input in four is also shortened, possibly to nothing.
        if (rng() % 4 == 0)
            bad.resize(rng() % bad.size());
        Rec back;
        memset(&back, 0, sizeof back);
        XDR d;
        xdrstg_create_decode_buf(&d, bad.data(), static_cast<uint32_t>(bad.size()));
        decoded += rec_codec(&d, &back, EZ_XDR_NO_MAX);
        // Runs whether or not decoding succeeded, and has to succeed on a half-filled record as
        // well.
        EXPECT_EQ(xdr_ez_free(&back, rec_codec, EZ_XDR_NO_MAX), 1);
    }
    // If no input decoded, the rounds would be testing little more than early failures.
    EXPECT_GT(decoded, 0) << "some corruptions still decode (names, numbers)";
}

}  // namespace
