// The XDR memory stream: growth of encoding buffers, bounds of decoding, borrowed buffers,
// and byte-for-byte agreement with the system's memory stream through the standard macros.
#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <vector>

#include "ez/xdrstg.h"

namespace {

// The bytes written and the room left behind them add up to the whole buffer: after 12 bytes into
// a 16-byte buffer this gives 12 + 4 = 16.
uint32_t buffer_size(XDR *x) { return xdrstg_getpos(x) + x->x_handy; }

// The expected sizes follow one rule: when a put lacks room, the buffer grows by the missing bytes
// or by its own size capped at 4096, whichever is larger. In the third case the put of 200 at
// position 104 finds 96 bytes free in 200, so 104 are missing and the step of 200 wins, giving
// 400; the last put doubles that to 800.
TEST(Xdrstg, EncodeBufferGrowsByMissingOrCappedSize)
{
    struct Case {
        uint32_t initial;
        std::vector<uint32_t> puts;  // byte counts put one after the other
        uint32_t want_size;
        uint32_t want_pos;
    } cases[] = {
        {8, {4, 4, 4}, 16, 12},              // doubles while small
        {100, {101}, 200, 101},              // missing 1, step 100
        {100, {100, 4, 200, 200}, 800, 504}, // 100 -> 200 -> 400 -> 800
        {8192, {8193}, 12288, 8193},         // step capped at 4096
        {8192, {8192, 5000}, 13192, 13192},  // more missing than the cap: exactly what is missing
        {0, {4}, 4, 4},                      // empty stream grows on the first put
    };
    for (const Case &c : cases) {
        XDR x;
        ASSERT_EQ(xdrstg_create(&x, c.initial, XDR_ENCODE), 0);
        std::vector<char> data;
        for (uint32_t n : c.puts) {
            std::vector<char> piece(n);
            // The pattern runs on across pieces, so a piece stored at a wrong offset or lost in a
            // growth step shows up in the comparison with data below.
            for (uint32_t i = 0; i < n; i++)
                piece[i] = static_cast<char>(data.size() + i);
            ASSERT_TRUE(XDR_PUTBYTES(&x, piece.data(), n));
            data.insert(data.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(buffer_size(&x), c.want_size) << "initial " << c.initial;
        EXPECT_EQ(xdrstg_getpos(&x), c.want_pos);
        EXPECT_EQ(memcmp(x.x_base, data.data(), data.size()), 0) << "content kept across growth";
        xdrstg_destroy(&x);
        // Destroying an owned buffer also clears the pointer and the count, unlike the borrowed
        // buffer in the next test.
        EXPECT_EQ(x.x_base, nullptr);
        EXPECT_EQ(x.x_handy, 0u);
    }
}

TEST(Xdrstg, DecodeNeverReadsPastTheEnd)
{
    // The first four bytes are -2 in big-endian order; the three after them are too few for
    // another 4-byte unit.
    const unsigned char bytes[] = {0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3};
    XDR x;
    ASSERT_EQ(xdrstg_create_decode_buf(&x, bytes, sizeof bytes), 0);
    long l = 0;
    ASSERT_TRUE(XDR_GETLONG(&x, &l));
    EXPECT_EQ(l, -2) << "sign-extended";
    // The 7 is a marker: a refused read must leave the caller's variable as it was.
    int32_t i = 7;
    EXPECT_FALSE(xdrstg_getint32(&x, &i)) << "3 bytes left";
    EXPECT_EQ(i, 7);
    EXPECT_EQ(xdrstg_getpos(&x), 4u) << "position unchanged";
    char out[4];
    EXPECT_FALSE(XDR_GETBYTES(&x, out, 4));
    EXPECT_EQ(XDR_INLINE(&x, 4), nullptr);
    // Position 8 lies one past the 7 bytes and is refused, while 7, the very end, is a valid
    // position with nothing left to read.
    EXPECT_FALSE(XDR_SETPOS(&x, 8));
    ASSERT_TRUE(XDR_SETPOS(&x, 7));
    EXPECT_EQ(x.x_handy, 0u);
    ASSERT_TRUE(XDR_SETPOS(&x, 4));
    // The raw byte call takes exactly 3 bytes and asks for no padding to a multiple of four.
    ASSERT_TRUE(XDR_GETBYTES(&x, out, 3));
    EXPECT_EQ(memcmp(out, bytes + 4, 3), 0);
    // A put on a borrowed buffer is refused instead of writing into or growing it.
    long v = 0;
    ASSERT_TRUE(XDR_SETPOS(&x, 0));
    EXPECT_FALSE(XDR_PUTLONG(&x, &v));
    EXPECT_EQ(bytes[0], 0xFF) << "nothing written";
    xdrstg_destroy(&x);
    EXPECT_EQ(x.x_base, reinterpret_cast<const char *>(bytes)) << "borrowed buffer left alone";
}

TEST(Xdrstg, InlineNeverGrowsAndFreeStreamHasNoBuffer)
{
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 12, XDR_ENCODE), 0);
    char *base = x.x_base;
    // An inline request has to fit in the room already there: 16 bytes do not fit in 12, so the
    // answer is null, with the buffer and the free count unchanged.
    EXPECT_EQ(XDR_INLINE(&x, 16), nullptr);
    EXPECT_EQ(x.x_base, base);
    EXPECT_EQ(x.x_handy, 12u);
    // A request that fits hands out the current place in the buffer and moves the position past
    // it, here from 0 to 8.
    int32_t *p = XDR_INLINE(&x, 8);
    EXPECT_EQ(reinterpret_cast<char *>(p), base);
    EXPECT_EQ(xdrstg_getpos(&x), 8u);
    xdrstg_destroy(&x);

    XDR f;
    // A stream for freeing carries no data, so the size of 100 is ignored and no buffer is made.
    ASSERT_EQ(xdrstg_create(&f, 100, XDR_FREE), 0);
    EXPECT_EQ(f.x_base, nullptr);
    EXPECT_EQ(f.x_handy, 0u);
    xdrstg_destroy(&f);
}

// Random sequences of the standard primitives encode to the same bytes as the system's
// memory stream and decode back to the same values.
TEST(Xdrstg, PrimitivesMatchTheSystemMemoryStream)
{
    // The fixed seed gives the same sequences in each run, so a failing round can be repeated.
    std::mt19937 rng(19);
    for (int round = 0; round < 50; round++) {
        XDR a;
        // Starting with 4 bytes makes the stream grow as soon as a round encodes more than one
        // int.
        ASSERT_EQ(xdrstg_create(&a, 4, XDR_ENCODE), 0);
        // The system's stream cannot grow. A round has at most 40 items of at most 8 encoded
        // bytes, 320 in all, so 8192 is ample.
        std::vector<char> mem(8192);
        XDR b;
        xdrmem_create(&b, mem.data(), static_cast<u_int>(mem.size()), XDR_ENCODE);
        std::vector<std::pair<int, uint32_t>> ops;
        int n = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < n; k++) {
            int kind = static_cast<int>(rng() % 4);
            uint32_t v = rng();
            ops.push_back({kind, v});
            int iv = static_cast<int>(v);
            u_int uv = v;
            short sv = static_cast<short>(v);
            // Seven bytes are not a multiple of four, so xdr_opaque adds one zero byte and the
            // padding is compared as well.
            char opq[7];
            memcpy(opq, &v, 4);
            memcpy(opq + 4, &v, 3);
            switch (kind) {
            case 0: ASSERT_TRUE(xdr_int(&a, &iv)); ASSERT_TRUE(xdr_int(&b, &iv)); break;
            case 1: ASSERT_TRUE(xdr_u_int(&a, &uv)); ASSERT_TRUE(xdr_u_int(&b, &uv)); break;
            case 2: ASSERT_TRUE(xdr_short(&a, &sv)); ASSERT_TRUE(xdr_short(&b, &sv)); break;
            case 3: ASSERT_TRUE(xdr_opaque(&a, opq, 7)); ASSERT_TRUE(xdr_opaque(&b, opq, 7)); break;
            }
        }
        u_int len = xdrstg_getpos(&a);
        ASSERT_EQ(len, XDR_GETPOS(&b));
        ASSERT_EQ(memcmp(a.x_base, mem.data(), len), 0);

        XDR d;
        // The decoding stream borrows the encoder's buffer, so the encoder must stay alive until
        // decoding has ended.
        xdrstg_create_decode_buf(&d, a.x_base, len);
        for (auto &op : ops) {
            uint32_t v = op.second;
            int iv = 0;
            u_int uv = 0;
            short sv = 0;
            char opq[7];
            switch (op.first) {
            case 0: ASSERT_TRUE(xdr_int(&d, &iv)); EXPECT_EQ(iv, static_cast<int>(v)); break;
            case 1: ASSERT_TRUE(xdr_u_int(&d, &uv)); EXPECT_EQ(uv, v); break;
            case 2: ASSERT_TRUE(xdr_short(&d, &sv)); EXPECT_EQ(sv, static_cast<short>(v)); break;
            case 3: ASSERT_TRUE(xdr_opaque(&d, opq, 7)); EXPECT_EQ(memcmp(opq, &v, 4), 0); break;
            }
        }
        // Nothing may be left over: decoding has to consume the padding too.
        EXPECT_EQ(d.x_handy, 0u);
        xdrstg_destroy(&d);
        xdrstg_destroy(&a);
        xdr_destroy(&b);
    }
}

}  // namespace
