// Compressor and expander: the stored format byte for byte, round trips of ordinary and
// adversarial data, and refusal of damaged or hostile compressed input.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ks/compress.h"
#include "ks/stg.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes compress(const Bytes &in)
{
    uint64_t n = 12345;
    unsigned char *p = compress_compress(in.size(), in.data(), &n);
    EXPECT_NE(p, nullptr);
    if (p == nullptr)
        return {};
    Bytes out(p, p + n);
    stg_free(p);
    return out;
}

// Expands; false when the expander refused the input.
bool expand(const Bytes &in, Bytes *out)
{
    uint64_t n = 12345;
    unsigned char *p = compress_uncompress(in.size(), in.data(), &n);
    if (p == nullptr)
        return false;
    out->assign(p, p + n);
    stg_free(p);
    return true;
}

// One code of the stream, read back from the format's description.
struct Code {
    bool literal;
    unsigned value;     // the byte of a literal
    unsigned distance;  // of a back reference
    unsigned length;
    bool operator==(const Code &o) const
    {
        return literal == o.literal && value == o.value && distance == o.distance &&
               length == o.length;
    }
};

Code lit(unsigned b) { return {true, b, 0, 0}; }
Code ref(unsigned d, unsigned n) { return {false, 0, d, n}; }

// Lists the codes of a compressed form until its header length is produced.
std::vector<Code> codes_of(const Bytes &c)
{
    std::vector<Code> codes;
    uint64_t total = ((uint64_t)c[1] << 24) | (c[2] << 16) | (c[3] << 8) | c[4];
    size_t bit = 40;
    auto take = [&](int n) {
        unsigned v = 0;
        for (int i = 0; i < n; i++, bit++)
            v = (v << 1) | ((c.at(bit / 8) >> (7 - bit % 8)) & 1);
        return v;
    };
    uint64_t made = 0;
    while (made < total) {
        unsigned first = take(1);
        if (first == 0) {
            codes.push_back(lit(take(7)));
            made++;
        } else if (take(1) == 1) {
            codes.push_back(lit(0x80 | take(7)));
            made++;
        } else {
            unsigned d = take(12) + 1;
            unsigned n = take(5) + 3;
            codes.push_back(ref(d, n));
            made += n;
        }
    }
    return codes;
}

Bytes random_bytes(size_t n, uint32_t seed, unsigned modulo = 256)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = (unsigned char)(rng() % modulo);
    return b;
}

Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

TEST(Compress, ExactFormatVectors)
{
    struct Case {
        const char *name;
        Bytes input;
        Bytes expected;
    };
    const Case cases[] = {
        {"empty", {}, {0x01, 0x00, 0x00, 0x00, 0x00}},
        {"one low byte", {0x41}, {0x01, 0x00, 0x00, 0x00, 0x01, 0x41}},
        {"one high byte", {0x80}, {0x01, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x00}},
        {"low then high", {0x41, 0xFF}, {0x01, 0x00, 0x00, 0x00, 0x02, 0x41, 0xFF, 0x80}},
        {"abcabc", text("abcabc"), {0x01, 0x00, 0x00, 0x00, 0x06, 0x61, 0x62, 0x63, 0x80, 0x08, 0x00}},
        {"100 equal bytes", Bytes(100, 'a'),
         {0x01, 0x00, 0x00, 0x00, 0x64, 0x61, 0x80, 0x03, 0xF0, 0x10, 0xFE, 0x02, 0x1E, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got = compress(c.input);
        EXPECT_EQ(got, c.expected);
        Bytes back;
        ASSERT_TRUE(expand(c.expected, &back));
        EXPECT_EQ(back, c.input);
    }
}

TEST(Compress, RunOfEqualBytesUsesOnlyCodeStarts)
{
    Bytes c = compress(Bytes(100, 'a'));
    EXPECT_EQ(codes_of(c), (std::vector<Code>{lit('a'), ref(1, 34), ref(34, 34), ref(34, 31)}));
    EXPECT_EQ(c.size(), 14u);
}

TEST(Compress, HeaderLengthIsBigEndian)
{
    Bytes in = random_bytes(0x010203, 7, 4);
    Bytes c = compress(in);
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 0x00);
    EXPECT_EQ(c[2], 0x01);
    EXPECT_EQ(c[3], 0x02);
    EXPECT_EQ(c[4], 0x03);
}

TEST(Compress, WindowEdgeIs4096BytesBack)
{
    // 4,096 (or 4,097) bytes of noise below 0x80, then a copy of the first 34 bytes: the copy
    // is one back reference exactly 4,096 back, and only literals one byte further.
    for (size_t gap : {4096u, 4097u}) {
        SCOPED_TRACE(gap);
        Bytes in = random_bytes(gap, 99, 0x80);
        in.insert(in.end(), in.begin(), in.begin() + 34);
        std::vector<Code> codes = codes_of(compress(in));
        bool far_ref = false;
        for (const Code &k : codes) {
            EXPECT_LE(k.distance, 4096u);
            if (!k.literal && k.distance == 4096 && k.length == 34)
                far_ref = true;
        }
        EXPECT_EQ(far_ref, gap == 4096);
    }
}

TEST(Compress, CodesStayInsideLimits)
{
    // Repetitive and mixed inputs: no reference longer than 34, none before the start, none
    // past the end, and the expansion gives the input back.
    const Bytes inputs[] = {
        Bytes(5000, 0), random_bytes(20000, 1, 3), random_bytes(3000, 2, 2), text("abababababababab"),
        text("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
    };
    for (const Bytes &in : inputs) {
        Bytes c = compress(in);
        uint64_t pos = 0;
        for (const Code &k : codes_of(c)) {
            if (k.literal) {
                pos++;
                continue;
            }
            EXPECT_GE(k.length, 3u);
            EXPECT_LE(k.length, 34u);
            EXPECT_LE(k.distance, pos);
            pos += k.length;
            EXPECT_LE(pos, in.size());
        }
        EXPECT_EQ(pos, in.size());
    }
}

TEST(Compress, RoundTrips)
{
    std::vector<Bytes> inputs = {
        {},
        {0x00},
        {0xFF},
        {0x7F, 0x80},
        Bytes(100000, 0xAB),                 // highly repetitive
        random_bytes(100000, 3),             // incompressible
        random_bytes(65536, 4, 4),           // small alphabet
        random_bytes(3 * 1024 * 1024, 5, 16),  // large
    };
    // A text with matches at every distance and length the format allows.
    Bytes mixed;
    std::mt19937 rng(6);
    while (mixed.size() < 200000) {
        if (mixed.size() > 40 && rng() % 2) {
            size_t d = 1 + rng() % std::min<size_t>(mixed.size(), 5000);
            size_t n = 1 + rng() % 60;
            for (size_t i = 0; i < n; i++)
                mixed.push_back(mixed[mixed.size() - d]);
        } else {
            mixed.push_back((unsigned char)rng());
        }
    }
    inputs.push_back(mixed);
    for (size_t n = 0; n < 40; n++)
        inputs.push_back(random_bytes(n, 100 + (uint32_t)n, 1 + n % 5));

    for (const Bytes &in : inputs) {
        SCOPED_TRACE(in.size());
        Bytes c = compress(in);
        // Never more than 9 bits per input byte.
        EXPECT_LE(c.size(), 5 + (9 * in.size() + 7) / 8);
        Bytes back;
        ASSERT_TRUE(expand(c, &back));
        EXPECT_EQ(back, in);
    }
}

TEST(Compress, RefusesInputsTheHeaderCannotHold)
{
    // The length is refused before any input byte is read.
    const unsigned char one = 0;
    for (uint64_t n : {(uint64_t)1 << 32, ((uint64_t)1 << 32) + 5, UINT64_MAX}) {
        uint64_t out = 99;
        EXPECT_EQ(compress_compress(n, &one, &out), nullptr);
        EXPECT_EQ(out, 0u);
    }
}

TEST(Compress, EmptyExpandsToOneByteBlock)
{
    const unsigned char in[] = {1, 0, 0, 0, 0};
    uint64_t n = 99;
    unsigned char *p = compress_uncompress(sizeof in, in, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 0u);
    stg_free(p);
}

TEST(Compress, RefusesBadInput)
{
    Bytes good = compress(text("hello hello hello hello, compressed world"));
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes overlong = good;
    overlong.push_back(0);
    Bytes claims_more = good;
    claims_more[4] += 1;  // one byte more than the codes produce

    struct Case {
        const char *name;
        Bytes input;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"four bytes", {1, 0, 0, 0}},
        {"format 0", {0, 0, 0, 0, 0}},
        {"format 2", {2, 0, 0, 0, 1, 0x41}},
        {"truncated stream", truncated},
        {"overlong stream", overlong},
        {"header claims more", claims_more},
        {"reference before start", {1, 0, 0, 0, 3, 0x80, 0x00, 0x00}},
        {"reference past length", {1, 0, 0, 0, 4, 0x41, 0xC0, 0x00, 0x60}},
        {"huge length, tiny stream", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x03, 0xF0}},
        {"length beyond what the stream can give", {1, 0, 0, 0, 0x40, 0xBF, 0xFF, 0xE0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(expand(c.input, &out));
    }
}

TEST(Compress, LongestReferenceRunIsAccepted)
{
    // Literal 'a' then references of distance 1 and length 34: the most a stream can give.
    Bytes c = {1, 0, 0, 0, 1 + 34 * 3, 0x61};
    // Three 19-bit codes 10 000000000000 11111, packed after the literal.
    std::string bits;
    for (int i = 0; i < 3; i++)
        bits += "1000000000000011111";
    while (bits.size() % 8)
        bits += '0';
    for (size_t i = 0; i < bits.size(); i += 8)
        c.push_back((unsigned char)std::stoi(bits.substr(i, 8), nullptr, 2));
    Bytes out;
    ASSERT_TRUE(expand(c, &out));
    EXPECT_EQ(out, Bytes(103, 'a'));
}

TEST(Compress, DamagedStreamsNeverOverrun)
{
    // Random damage to valid streams: every result is either a refusal or exactly the
    // header's length (the sanitizers catch any access outside the blocks).
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        Bytes in = random_bytes(1 + rng() % 300, rng(), 1 + rng() % 8);
        Bytes c = compress(in);
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; e++) {
            switch (rng() % 4) {
            case 0:
                c[5 + rng() % (c.size() - 5)] ^= (unsigned char)(1u << (rng() % 8));
                break;
            case 1:
                c.resize(5 + rng() % (c.size() - 4));
                break;
            case 2:
                c[1 + rng() % 4] = (unsigned char)rng();
                break;
            default:
                c.push_back((unsigned char)rng());
                break;
            }
            if (c.size() <= 5)
                break;
        }
        Bytes out;
        if (expand(c, &out)) {
            uint64_t total = ((uint64_t)c[1] << 24) | (c[2] << 16) | (c[3] << 8) | c[4];
            EXPECT_EQ(out.size(), total);
        }
    }
}

}  // namespace
