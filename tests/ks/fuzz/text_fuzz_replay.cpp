// The replay driver of the text fuzz target, for every compiler: the seed inputs, then
// pseudo-random mutations of them from a fixed seed, so that the target runs in every test
// build. Usage: ks_text_fuzz_replay [runs]
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    long runs = argc > 1 ? atol(argv[1]) : 20000;
    // Bytes that mean something to the targets, and a few whole inputs.
    const std::string pieces[] = {"$", "${", "}", "\\", "FZ_A", "FZ_B", "FZ_SELF", "FZ_LONG",
                                  "_", "x", "\xC3", "\xA9", "\xE2\x82", "\xAC", "\xED\xA0\x80",
                                  "\xF0\x9F\x98\x80", "\xF4\x90", "\xC0\xAF", "\xFF", "\x80",
                                  std::string(1, '\0'), " "};
    std::vector<std::string> seeds = {"", "$FZ_A", "${FZ_SELF}", "\\$FZ_B", "\xF0\x9F\x98\x80",
                                      "a\xC3\xA9\xE2\x82\xAC", "${FZ_LONG}${FZ_LONG}"};
    for (const std::string &s : seeds)
        LLVMFuzzerTestOneInput((const uint8_t *)s.data(), s.size());
    std::mt19937 random(45);
    for (long i = 0; i < runs; i++) {
        std::string input = seeds[random() % seeds.size()];
        int edits = 1 + (int)(random() % 8);
        for (int e = 0; e < edits; e++) {
            size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            switch (random() % 3) {
            case 0: input.insert(at, pieces[random() % (sizeof pieces / sizeof pieces[0])]); break;
            case 1: input.insert(at, 1, (char)(random() % 256)); break;
            default:
                if (!input.empty())
                    input.erase(at < input.size() ? at : input.size() - 1, 1);
            }
        }
        LLVMFuzzerTestOneInput((const uint8_t *)input.data(), input.size());
    }
    return 0;
}
