// The replay driver of a fuzz target for builds without libFuzzer: the target over each file
// named on the command line, or else over a set of seeds and a fixed number of seeded mutations
// of each (bytes changed, bits flipped, the input cut, a piece repeated, a byte inserted). The
// mutations are the same on every run. Header only: the drivers link no test support.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace tarn_test {

using FuzzBytes = std::vector<uint8_t>;

struct FuzzRng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n == 0 ? 0 : (size_t)(next() % n); }
};

// How inputs are mutated: the first keep bytes (the target's choice of what to run) stay; a new
// byte is, half of the time when an alphabet is given, one of its bytes.
struct FuzzMutation {
    size_t keep = 0;
    FuzzBytes alphabet;
};

inline FuzzBytes fuzz_mutate(FuzzBytes b, FuzzRng &rng, const FuzzMutation &how)
{
    int edits = 1 + (int)rng.below(4);
    for (int i = 0; i < edits && b.size() > how.keep; i++) {
        size_t at = how.keep + rng.below(b.size() - how.keep);
        uint8_t value = !how.alphabet.empty() && rng.below(2) != 0
                            ? how.alphabet[rng.below(how.alphabet.size())]
                            : (uint8_t)rng.next();
        switch (rng.below(5)) {
        case 0:
            b[at] = value;
            break;
        case 1:
            b[at] ^= (uint8_t)(1u << rng.below(8));
            break;
        case 2:
            b.resize(at);
            break;
        case 3: {
            FuzzBytes piece(b.begin() + (long)at, b.begin() + (long)(at + rng.below(b.size() - at)));
            b.insert(b.begin() + (long)at, piece.begin(), piece.end());
            break;
        }
        case 4:
            b.insert(b.begin() + (long)at, value);
            break;
        }
    }
    return b;
}

// The body of a replay driver's main.
template <typename Target>
int fuzz_replay_main(int argc, char **argv, Target target, const std::vector<FuzzBytes> &seeds,
                     int mutations, const FuzzMutation &how)
{
    if (argc > 1) {
        for (int i = 1; i < argc; i++) {
            std::ifstream in(argv[i], std::ios::binary);
            FuzzBytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            target(b.data(), b.size());
        }
        return 0;
    }
    FuzzRng rng;
    for (const FuzzBytes &s : seeds) {
        target(s.data(), s.size());
        for (int i = 0; i < mutations; i++) {
            FuzzBytes m = fuzz_mutate(s, rng, how);
            target(m.data(), m.size());
        }
    }
    printf("%zu seeds, %d mutations each\n", seeds.size(), mutations);
    return 0;
}

}  // namespace tarn_test
