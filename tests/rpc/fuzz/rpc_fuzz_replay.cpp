// Drives the RPC fuzz target without libFuzzer (tests/support/fuzz_replay.h) over well-formed
// seeds: framed and bare calls, replies of every kind, a credential, rpcbind's replies.
#include <stdint.h>

#include <vector>

#include "fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((uint8_t)(v >> shift));
}

Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        put32(b, w);
    return b;
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Splits data into fragments of at most n bytes.
Bytes framed(const Bytes &data, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < data.size() || i == 0; i += n) {
        size_t len = data.size() - i < n ? data.size() - i : n;
        put32(out, (uint32_t)len | (i + len >= data.size() ? 0x80000000u : 0));
        out.insert(out.end(), data.begin() + (long)i, data.begin() + (long)(i + len));
    }
    return out;
}

std::vector<Bytes> seeds()
{
    Bytes cred = words({0x5F5E1000, 4, 0x686F7374, 1000, 100, 2, 100, 200});
    Bytes call = cat(cat(words({1, 0, 2, 100003, 3, 1, 1, 32}), cred), words({0, 0}));
    std::vector<Bytes> replies = {
        words({1, 1, 0, 0, 0, 0, 2049}), words({1, 1, 0, 1, 4, 7, 2, 2, 4}),
        words({1, 1, 0, 0, 0, 7}),       words({1, 1, 1, 0, 2, 2}),
        words({1, 1, 1, 1, 5}),
    };
    std::vector<Bytes> out;
    for (uint8_t arg : {0x00, 0x83, 0x2F, 0xF0}) {
        out.push_back(cat({0, arg}, cat(framed(call, 13), framed(call, 1000))));
        out.push_back(cat({1, arg}, cat(framed(call, 30), framed(Bytes(), 4))));
    }
    out.push_back(cat({2, 0}, call));
    out.push_back(cat({3, 0}, call));
    for (const Bytes &r : replies) {
        out.push_back(cat({4, 0}, r));
        out.push_back(cat({4, 1}, r));
    }
    out.push_back(cat({5, 0}, cred));
    // The server's AUTH_UNIX decoder: the credential, one with 16 groups, one cut short.
    out.push_back(cat({7, 0}, cred));
    Bytes sixteen = words({1, 0, 7, 8, 16});
    for (uint32_t g = 0; g < 16; g++)
        put32(sixteen, g);
    out.push_back(cat({7, 0}, sixteen));
    out.push_back(cat({7, 0}, Bytes(cred.begin(), cred.end() - 4)));
    // rpcbind: an address list of two items, a registration list, an address buffer, a remote
    // call's results.
    Bytes tcp = cat(words({3}), Bytes{'t', 'c', 'p', 0});
    Bytes inet = cat(words({4}), Bytes{'i', 'n', 'e', 't'});
    Bytes ua = cat(words({13}), Bytes{'1', '2', '7', '.', '0', '.', '0', '.', '1', '.', '8', '.', '1', 0, 0, 0});
    Bytes item = cat(cat(cat(cat(cat(words({1}), ua), tcp), words({3})), inet), tcp);
    out.push_back(cat({6, 0x00}, cat(cat(item, item), words({0}))));
    out.push_back(cat({6, 0x81}, cat(cat(cat(cat(words({1, 100003, 3}), tcp), ua), words({0})), words({0}))));
    out.push_back(cat({6, 0x02}, cat(words({16, 16}), Bytes(16, 1))));
    out.push_back(cat({6, 0x83}, cat(ua, words({4, 2049}))));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    // The first two bytes choose what is run and how.
    return tarn_test::fuzz_replay_main(argc, argv, LLVMFuzzerTestOneInput, seeds(), 10000,
                                       tarn_test::FuzzMutation{2, {}});
}
