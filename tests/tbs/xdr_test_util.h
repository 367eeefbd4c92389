// Helpers the XDR tests of the base object services share: a codec run over an encoding,
// decoding or free stream, and wire forms written as big-endian words.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "ez/xdrstg.h"

namespace xdr_test {

using Bytes = std::vector<unsigned char>;

// What code encodes; with ok null the encoding must succeed, else *ok tells whether it did.
inline Bytes encode(const std::function<int(XDR *)> &code, bool *ok = nullptr)
{
    XDR x;
    EXPECT_EQ(xdrstg_create(&x, 0, XDR_ENCODE), 0);
    int result = code(&x);
    if (ok != nullptr)
        *ok = result != 0;
    else
        EXPECT_EQ(result, 1);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(x.x_base);
    Bytes out(b, b + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    return out;
}

inline bool decode(const Bytes &in, const std::function<int(XDR *)> &code)
{
    XDR x;
    EXPECT_EQ(xdrstg_create_decode_buf(&x, in.data(), static_cast<uint32_t>(in.size())), 0);
    int ok = code(&x);
    xdrstg_destroy(&x);
    return ok != 0;
}

// Runs code with a free stream (which must succeed).
inline void release(const std::function<int(XDR *)> &code)
{
    XDR x;
    ASSERT_EQ(xdrstg_create(&x, 0, XDR_FREE), 0);
    EXPECT_EQ(code(&x), 1);
    xdrstg_destroy(&x);
}

inline Bytes words(std::initializer_list<uint32_t> list)
{
    Bytes b;
    for (uint32_t w : list)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(w >> s));
    return b;
}

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace xdr_test
