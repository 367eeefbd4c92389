// Configuration records: the wire layout of formats 5 and 6, round trips through the codec,
// through compression and through copies, and refusal of damaged or hostile input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "ez/xdrstg.h"
#include "ks/compress.h"
#include "ks/stg.h"
#include "tbs/cr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Null passes through as null, so sample() can ask for a null string and, with s(""), for an empty
// one; the tests keep the two apart. The copy comes from stg_strdup, which lets the record's
// release function or stg_free give it back.
char *s(const char *text) { return text ? stg_strdup(text) : nullptr; }

// The memory is zeroed, so a member that the caller does not set reads as zero or null instead of
// leftover heap bytes.
template <typename T>
T *rec()
{
    T *r = static_cast<T *>(stg_malloc(sizeof(T)));
    memset(r, 0, sizeof(T));
    return r;
}

// The slots start as null pointers. A slot left alone stands for a missing entry, as fs_predefs[1]
// does in sample().
template <typename T>
T **arr(u_int n)
{
    T **a = static_cast<T **>(stg_malloc(n * sizeof(T *)));
    memset(a, 0, n * sizeof(T *));
    return a;
}

// The same seed gives the same identifier, and different seeds differ at least in time_low, so two
// swapped identifiers show up. For seed 11, time_low is 11, time_mid is 11 >> 3 = 1 and the node
// bytes run from 11 to 16.
tbs_oid_t oid(uint32_t seed)
{
    tbs_oid_t o;
    o.time_low = seed;
    o.time_mid = static_cast<uint16_t>(seed >> 3);
    o.time_hi_and_version = 0x1234;
    o.clock_seq_hi_and_variant = 0x81;
    o.clock_seq_low = 7;
    for (int i = 0; i < 6; i++)
        o.node[i] = static_cast<uint8_t>(seed + i);
    return o;
}

// A record with every kind of field filled, null and empty strings, and a null entry in an
// array of records. size and flags go to the first non-versioned input.
tbs_cr_t sample(int64_t size, uint32_t fs_flags, uint32_t obj_flags)
{
    tbs_cr_t r;
    // Zeroing comes first because some members are never assigned below: strs2, for one, stays a
    // null pointer beside its count of 0.
    memset(&r, 0, sizeof(r));
    r.format_version = 99;  // the encoder sets it
    r.time = 1700000000;
    r.word1 = 0xdeadbeef;
    r.word2 = 3;
    r.str1 = s("host");
    r.str2 = nullptr;
    r.str3 = s("");
    r.str4 = s("/view/tag");
    r.str5 = s("make all");
    r.oid = oid(11);
    tbs_oid_t u = oid(12);
    memcpy(&r.uuid, &u, sizeof(u));
    r.str6 = s("target");
    // Negative seconds with the largest valid microsecond count show that the time value keeps its
    // sign on the way through the codec.
    r.tv.tv_sec = -5;
    r.tv.tv_usec = 999999;
    r.str7 = nullptr;
    r.flags = 0x80000001u;
    r.strs1_count = 2;
    r.strs1 = arr<char>(2);
    r.strs1[0] = s("CC=gcc");
    r.strs1[1] = nullptr;
    r.mfs_predefs_count = 1;
    r.mfs_predefs = arr<tbs_cr_mfs_predef_t>(1);
    r.mfs_predefs[0] = rec<tbs_cr_mfs_predef_t>();
    r.mfs_predefs[0]->name = s("n");
    r.mfs_predefs[0]->value = s("v");
    r.mfs_predefs[0]->word = 42;
    r.fs_predefs_count = 3;
    r.fs_predefs = arr<tbs_cr_fs_predef_t>(3);
    // The step of 2 visits entries 0 and 2 only, and i then serves as a flag: 0 picks the caller's
    // values, 2 the fixed ones.
    for (int i = 0; i < 3; i += 2) {  // entry 1 stays null
        tbs_cr_fs_predef_t *p = rec<tbs_cr_fs_predef_t>();
        p->pname = s(i ? "/usr/include/stdio.h" : "/lib/libc.so");
        p->ident = i ? nullptr : s("");
        // Entry 2 keeps to values that format 5 can hold, flags 0xffff here and size 7 below.
        // Entry 0 and the versioned object's flags therefore decide the format alone.
        p->result_obj_flags = i ? 0xffffu : fs_flags;
        p->ftype = 1;
        p->value8 = 0xfe;
        p->size = i ? 7 : size;
        p->word = 5;
        p->time1 = -1;
        p->time2 = 2147483647;
        r.fs_predefs[i] = p;
    }
    r.strs2_count = 0;
    r.vobs_count = 1;
    r.vobs = arr<tbs_cr_vob_desc_t>(1);
    r.vobs[0] = rec<tbs_cr_vob_desc_t>();
    r.vobs[0]->name = s("/vobs/src");
    r.vobs[0]->oid1 = oid(1);
    r.vobs[0]->oid2 = oid(2);
    r.mfs_objs_count = 1;
    r.mfs_objs = arr<tbs_cr_mfs_obj_desc_t>(1);
    tbs_cr_mfs_obj_desc_t *m = rec<tbs_cr_mfs_obj_desc_t>();
    m->oid1 = oid(3);
    m->time = 86400;
    m->oid2 = oid(4);
    m->value16a = 0xabcd;
    m->result_obj_flags = obj_flags;
    m->ftype = 2;
    m->mtype = 6;
    m->value16b = 0x8001;
    m->oid3 = oid(5);
    m->name = s("main.c");
    r.mfs_objs[0] = m;
    r.slinks_count = 1;
    r.slinks = arr<tbs_cr_slinktext_rec_t>(1);
    r.slinks[0] = rec<tbs_cr_slinktext_rec_t>();
    r.slinks[0]->text = s("../target");
    r.slinks[0]->word = 9;
    return r;
}

// Takes the record by non-const pointer because encoding writes the chosen format into
// r->format_version. If encoding fails, *out keeps its former contents.
bool encode(tbs_cr_t *r, Bytes *out)
{
    XDR x;
    EXPECT_EQ(xdrstg_create(&x, 0, XDR_ENCODE), 0);
    int ok = xdr_tbs_cr_t(&x, r, 0);
    // The bytes are copied out before xdrstg_destroy, since x_base points into the stream's own
    // buffer. The position after encoding is the number of bytes to take.
    if (ok) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(x.x_base);
        out->assign(b, b + xdrstg_getpos(&x));
    }
    xdrstg_destroy(&x);
    return ok != 0;
}

// Decodes into *r (zeroed first); the caller frees with tbs_cr_free_cr_xdr whatever the result.
bool decode(const Bytes &in, tbs_cr_t *r)
{
    // Zeroing first gives the later release defined pointers and counts, even when decoding stops
    // at the first word.
    memset(r, 0, sizeof(*r));
    XDR x;
    EXPECT_EQ(xdrstg_create_decode_buf(&x, in.data(), static_cast<uint32_t>(in.size())), 0);
    int ok = xdr_tbs_cr_t(&x, r, 0);
    xdrstg_destroy(&x);
    return ok != 0;
}

// Reads one big-endian word, so bytes 00 00 00 05 give 5. memcpy avoids an unaligned access. The
// offset is not checked: off + 4 must not exceed the size of b.
uint32_t word_at(const Bytes &b, size_t off)
{
    uint32_t w;
    memcpy(&w, b.data() + off, 4);
    return ntohl(w);
}

// Overwrites one word in place and leaves the length alone, so damage made with it changes values
// but never the size of the input. The bounds rule of word_at applies here too.
void put_word(Bytes *b, size_t off, uint32_t v)
{
    v = htonl(v);
    memcpy(b->data() + off, &v, 4);
}

// Offset of the fixed head (up to and including flags) of a record whose seven head strings
// are null: 4 words, 5 null strings, two identifiers, a null string, a time value, a null
// string, flags.
constexpr size_t kHeadLen = 16 + 20 + 32 + 4 + 8 + 4 + 4;

TEST(CrRecord, FormatChoiceAndRoundTrip)
{
    // size and fs_flags go to fs_predefs[0], obj_flags to mfs_objs[0]. Format 5 is expected only
    // while the size is in 0..2147483647 and both flag words fit in 16 bits; each other row breaks
    // exactly one of these limits.
    struct Case {
        const char *what;
        int64_t size;
        uint32_t fs_flags, obj_flags;
        int32_t format;
    } cases[] = {
        {"small sizes, 16-bit flags", 2147483647LL, 0xffffu, 0x1234u, 5},
        {"negative size counts as 2^63 and up", -1, 0, 0, 6},
        {"size 2^31", 2147483648LL, 0, 0, 6},
        {"size 2^40", 1LL << 40, 7, 0, 6},
        {"non-versioned flags above 16 bits", 10, 0x10000u, 0, 6},
        {"versioned flags above 16 bits", 10, 0, 0xffff0000u, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tbs_cr_t r = sample(c.size, c.fs_flags, c.obj_flags);
        // Asked while format_version still holds 99 from sample(), so the answer has to come from
        // the contents of the record and not from that member.
        EXPECT_EQ(tbs_cr_get_fmt_vers(&r), c.format);
        Bytes wire;
        ASSERT_TRUE(encode(&r, &wire));
        EXPECT_EQ(r.format_version, c.format);
        EXPECT_EQ(word_at(wire, 0), static_cast<uint32_t>(c.format));

        tbs_cr_t d;
        ASSERT_TRUE(decode(wire, &d));
        EXPECT_EQ(d.format_version, c.format);
        EXPECT_EQ(d.fs_predefs[0]->size, c.size);
        EXPECT_EQ(d.fs_predefs[0]->result_obj_flags, c.fs_flags);
        EXPECT_EQ(d.mfs_objs[0]->result_obj_flags, c.obj_flags);
        EXPECT_EQ(d.fs_predefs[2]->size, 7);
        EXPECT_EQ(d.fs_predefs[1], nullptr);
        EXPECT_EQ(d.str2, nullptr);
        // An ASSERT, because an empty string must come back as a real pointer; null is a different
        // value on the wire.
        ASSERT_NE(d.str3, nullptr);
        EXPECT_STREQ(d.str3, "");
        EXPECT_STREQ(d.str4, "/view/tag");
        EXPECT_EQ(d.strs1[1], nullptr);
        // An array with count 0 decodes to a null pointer, not to an empty allocation.
        EXPECT_EQ(d.strs2, nullptr);
        EXPECT_EQ(d.strs2_count, 0u);
        EXPECT_EQ(d.tv.tv_sec, -5);
        EXPECT_EQ(d.fs_predefs[0]->time1, -1);
        // 0x8001 has the top bit of 16 set. Were it sign-extended on the way, it would compare as
        // -32767.
        EXPECT_EQ(d.mfs_objs[0]->value16b, 0x8001);
        EXPECT_EQ(memcmp(&d.vobs[0]->oid2, &r.vobs[0]->oid2, sizeof(tbs_oid_t)), 0);

        Bytes again;  // the decoded record encodes to the same bytes
        // Comparing the bytes of a second encoding also covers the fields that have no check of
        // their own above.
        ASSERT_TRUE(encode(&d, &again));
        EXPECT_EQ(again, wire);
        EXPECT_EQ(tbs_cr_free_cr_xdr(&d), 1);
        EXPECT_EQ(d.str1, nullptr);
        EXPECT_EQ(d.fs_predefs, nullptr);
        // The two release functions go with the origin of the record: this one for records built
        // with the stg calls, tbs_cr_free_cr_xdr for decoded ones.
        tbs_cr_free_cr_stg(&r);
    }
}

TEST(CrRecord, WireLayoutOfArrays)
{
    tbs_cr_t r;
    memset(&r, 0, sizeof(r));
    Bytes wire;
    ASSERT_TRUE(encode(&r, &wire));
    // kHeadLen is 88 and the record has seven arrays, so the smallest encoding takes 88 + 56 = 144
    // bytes.
    ASSERT_EQ(wire.size(), kHeadLen + 7 * 8);  // every empty array is two zero words
    EXPECT_EQ(word_at(wire, 0), 5u);
    // Offset 16 follows the four leading words and is the first of the five null strings. Null is
    // a length of all ones, which keeps it apart from an empty string's length of 0.
    EXPECT_EQ(word_at(wire, 16), 0xffffffffu);  // a null string
    for (size_t off = kHeadLen; off < wire.size(); off += 4)
        EXPECT_EQ(word_at(wire, off), 0u) << off;

    // Only the strings are on the heap here; the arrays and the link record are on the stack. The
    // record must therefore not go to a release function, and the strings are freed one by one at
    // the end.
    char *two[2] = {s("ab"), s("")};
    r.strs1_count = 2;
    r.strs1 = two;
    tbs_cr_slinktext_rec_t link = {s("x"), 3};
    tbs_cr_slinktext_rec_t *links[1] = {&link};
    r.slinks_count = 1;
    r.slinks = links;
    ASSERT_TRUE(encode(&r, &wire));
    // The count twice, then length 2 and "ab" filled up to four bytes with zeros, then length 0
    // for the empty string with no data after it. strs1 is the first array, so it starts right at
    // kHeadLen.
    const uint32_t strs1[] = {2, 2, 2, 0x61620000u, 0};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(word_at(wire, kHeadLen + 4 * i), strs1[i]) << i;
    const uint32_t slinks[] = {1, 1, 1 /* present */, 1, 0x78000000u, 3};
    // slinks is the last array, so its 24 bytes are found from the end, without adding up the
    // arrays before it.
    size_t at = wire.size() - sizeof(slinks);
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(word_at(wire, at + 4 * i), slinks[i]) << i;
    stg_free(two[0]);
    stg_free(two[1]);
    stg_free(link.text);
}

TEST(CrRecord, HostileCountsAndFormats)
{
    tbs_cr_t r;
    memset(&r, 0, sizeof(r));
    char *two[2] = {s("ab"), s("cd")};
    r.strs1_count = 2;
    r.strs1 = two;
    Bytes wire;
    ASSERT_TRUE(encode(&r, &wire));

    // strs1_count is what the record must hold after decoding, also after a failure, because the
    // release goes by it. For formats 4 and 7 it is 2: the strings have been decoded by the time
    // the call reports failure.
    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
        bool decodes;
        u_int strs1_count;
    } cases[] = {
        {"second count above the first", kHeadLen + 4, 3, false, 0},
        {"second count below the first keeps the record consistent", kHeadLen + 4, 1, false, 1},
        {"huge first count", kHeadLen, 0xffffffffu, false, 0},
        {"format 4", 0, 4, false, 2},
        {"format 7", 0, 7, false, 2},
        {"format 6 is read", 0, 6, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no case inherits the damage of the one before.
        Bytes bad = wire;
        put_word(&bad, c.offset, c.value);
        tbs_cr_t d;
        EXPECT_EQ(decode(bad, &d), c.decodes);
        EXPECT_EQ(d.strs1_count, c.strs1_count);
        EXPECT_EQ(tbs_cr_free_cr_xdr(&d), 1);
    }
    int32_t v;
    for (int32_t f : {3, 4, 5, 6, 7}) {
        v = f;
        // This check accepts format 4, while the decoder above refuses a record marked 4. A true
        // result here does not promise that a record can be decoded.
        EXPECT_EQ(tbs_cr_is_supported_fmt(&v), f >= 4 && f <= 6) << f;
    }
    stg_free(two[0]);
    stg_free(two[1]);
}

// Every truncation and many random damages of a full record's encoding: decoding may fail but
// never reads or writes outside its buffers, and whatever it decoded is released.
TEST(CrRecord, DamagedEncodingsNeverCrash)
{
    tbs_cr_t r = sample(1LL << 33, 1, 2);
    Bytes wire;
    ASSERT_TRUE(encode(&r, &wire));
    tbs_cr_free_cr_stg(&r);
    // n stops one short of the full size, so every input here lacks at least one byte and has to
    // be refused.
    for (size_t n = 0; n < wire.size(); n++) {
        Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
        tbs_cr_t d;
        EXPECT_FALSE(decode(cut, &d)) << n;
        tbs_cr_free_cr_xdr(&d);
    }
    // The fixed seed repeats the same 3000 damages on each run, so a failure can be reproduced.
    std::mt19937 rng(20);
    for (int i = 0; i < 3000; i++) {
        Bytes bad = wire;
        int hits = 1 + static_cast<int>(rng() % 4);
        for (int h = 0; h < hits; h++) {
            // Picks a word-aligned offset. The division comes first, so the largest offset is four
            // below the size and put_word stays inside the buffer.
            size_t at = rng() % (bad.size() / 4) * 4;
            uint32_t choices[] = {0, 1, 0xffffffffu, 0x7fffffffu, static_cast<uint32_t>(rng())};
            put_word(&bad, at, choices[rng() % 5]);
        }
        tbs_cr_t d;
        // The result is ignored on purpose: a damaged plain value, such as a time, may still
        // decode. What counts is that the release below works either way.
        decode(bad, &d);
        EXPECT_EQ(tbs_cr_free_cr_xdr(&d), 1);
    }
}

TEST(CrCompressed, RoundTripCopyAndRelease)
{
    // The flags fit in 16 bits, so the size alone sets the format: 100 travels as format 5 and
    // 2^31 as format 6.
    for (int64_t size : {int64_t{100}, int64_t{1} << 31}) {
        SCOPED_TRACE(size);
        tbs_cr_t r = sample(size, 0x10, 0x20);
        Bytes wire;
        ASSERT_TRUE(encode(&r, &wire));
        tbs_cr_compressed_t *c = nullptr;
        ASSERT_EQ(tbs_cr_to_compressed(&r, &c), 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->format_version, TBS_CR_COMPRESSED_CURR_FORMAT);
        EXPECT_EQ(c->data[0], 1);  // the compressor's format byte

        tbs_cr_compressed_t *copy = nullptr;
        ASSERT_EQ(tbs_cr_vx_to_cr_compressed(c, &copy), 0);
        ASSERT_EQ(copy->length, c->length);
        EXPECT_NE(copy->data, c->data);
        EXPECT_EQ(memcmp(copy->data, c->data, c->length), 0);
        // The source goes before the copy is used, so the decoding below works only if the copy
        // owns its data.
        tbs_cr_free_compressed_stg(c);

        tbs_cr_t d;
        ASSERT_EQ(tbs_cr_compressed_to_cr(copy, &d), 0);
        Bytes again;
        ASSERT_TRUE(encode(&d, &again));
        EXPECT_EQ(again, wire);
        EXPECT_EQ(d.fs_predefs[0]->size, size);
        tbs_cr_free_cr_xdr(&d);
        tbs_cr_free_compressed_stg(copy);

        // A deep copy into an area holds nothing of the source's memory.
        stg_area_t *area = stg_create_area(4096);
        ASSERT_NE(area, nullptr);
        tbs_cr_t k;
        ASSERT_EQ(tbs_cr_copy_cr(&r, area, &k), 0);
        // These four checks go down one level at a time: a string of the record, an array, an
        // entry of the array and a string inside that entry.
        EXPECT_NE(k.str1, r.str1);
        EXPECT_NE(k.fs_predefs, r.fs_predefs);
        EXPECT_NE(k.fs_predefs[0], r.fs_predefs[0]);
        EXPECT_NE(k.fs_predefs[0]->pname, r.fs_predefs[0]->pname);
        EXPECT_EQ(k.fs_predefs[1], nullptr);
        EXPECT_EQ(k.str2, nullptr);
        tbs_cr_free_cr_stg(&r);  // the copy must survive the source
        ASSERT_TRUE(encode(&k, &again));
        EXPECT_EQ(again, wire);
        // Deleting the area releases the whole copy at once, so k is not passed to a release
        // function.
        stg_delete_area(&area);
    }
}

TEST(CrCompressed, RefusesBadWrappers)
{
    tbs_cr_t r = sample(1, 0, 0);
    tbs_cr_compressed_t *c = nullptr;
    ASSERT_EQ(tbs_cr_to_compressed(&r, &c), 0);
    tbs_cr_free_cr_stg(&r);

    // A shallow copy that borrows c's data; only c is released, at the end of the test.
    tbs_cr_compressed_t bad = *c;
    bad.format_version = 2;
    // Starts as a non-null pointer, so the null check below proves that the failing call cleared
    // it.
    tbs_cr_compressed_t *copy = reinterpret_cast<tbs_cr_compressed_t *>(&bad);
    EXPECT_EQ(tbs_cr_vx_to_cr_compressed(&bad, &copy), TBS_ST_ERR);
    EXPECT_EQ(copy, nullptr);
    tbs_cr_t d;
    EXPECT_EQ(tbs_cr_compressed_to_cr(&bad, &d), TBS_ST_ERR);

    // The first byte is 7, where the compressor's own output starts with 1.
    unsigned char junk[] = {7, 0, 0, 0, 9, 1, 2, 3, 4};
    tbs_cr_compressed_t garbage = {1, sizeof(junk), junk};
    EXPECT_EQ(tbs_cr_compressed_to_cr(&garbage, &d), TBS_ST_ERR);

    // The compressor's format over bytes that are not a record.
    uint64_t n = 0;
    const char text[] = "not a configuration record at all";
    unsigned char *packed = compress_compress(sizeof(text), text, &n);
    ASSERT_NE(packed, nullptr);
    tbs_cr_compressed_t notrec = {1, static_cast<size_t>(n), packed};
    EXPECT_EQ(tbs_cr_compressed_to_cr(&notrec, &d), TBS_ST_ERR);
    tbs_cr_free_cr_xdr(&d);
    stg_free(packed);

    // A cut compressed stream.
    tbs_cr_compressed_t cut = *c;
    // The data stays whole and only the stated length is halved, so the reader has to go by the
    // length.
    cut.length = c->length / 2;
    EXPECT_EQ(tbs_cr_compressed_to_cr(&cut, &d), TBS_ST_ERR);
    tbs_cr_free_cr_xdr(&d);
    tbs_cr_free_compressed_stg(c);
}

TEST(CrCompressed, WireForm)
{
    unsigned char five[5] = {0xa, 0xb, 0xc, 0xd, 0xe};
    tbs_cr_compressed_t c = {1, 5, five};
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 0, XDR_ENCODE), 0);
    ASSERT_EQ(xdr_tbs_cr_compressed_t(&x, &c, 0), 1);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(x.x_base);
    Bytes wire(b, b + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    // The format, the length and then the byte count, which repeats the length. The five bytes are
    // followed by three zeros up to a multiple of four: 12 + 5 + 3 = 20 bytes.
    const Bytes expect = {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 5, 0xa, 0xb, 0xc, 0xd, 0xe, 0, 0, 0};
    EXPECT_EQ(wire, expect);

    struct Case {
        const char *what;
        Bytes bytes;
        bool decodes;
    } cases[] = {
        {"as encoded", expect, true},
        {"byte count below the length", {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 4, 1, 2, 3, 4}, false},
        {"byte count above the length", {0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}, false},
        {"length beyond the input", {0, 0, 0, 1, 0x7f, 0, 0, 0, 0x7f, 0, 0, 0}, false},
        {"truncated data", {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 5, 1, 2}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A null data pointer makes the decoder supply the memory, and gives the XDR_FREE pass
        // below a defined value when decoding fails early.
        tbs_cr_compressed_t d = {0, 0, nullptr};
        ASSERT_EQ(xdrstg_create_decode_buf(&x, k.bytes.data(), static_cast<uint32_t>(k.bytes.size())), 0);
        EXPECT_EQ(xdr_tbs_cr_compressed_t(&x, &d, 0), k.decodes ? 1 : 0);
        xdrstg_destroy(&x);
        if (k.decodes) {
            ASSERT_EQ(d.length, 5u);
            EXPECT_EQ(memcmp(d.data, five, 5), 0);
        }
        // Releasing goes through the same routine as coding, with an XDR_FREE stream. It runs
        // after the failed decodes too, and must succeed and leave data null.
        ASSERT_EQ(xdrstg_create(&x, 0, XDR_FREE), 0);
        EXPECT_EQ(xdr_tbs_cr_compressed_t(&x, &d, 0), 1);
        xdrstg_destroy(&x);
        EXPECT_EQ(d.data, nullptr);
    }
}

}  // namespace
