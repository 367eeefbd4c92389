// Drives the loader's fuzz target without libFuzzer: each file named on the command line, or else
// the seeds (the sample view's golden dump, lines of every kind the writer does not make itself)
// and a fixed number of seeded mutations of each that a dump's damage looks like: a byte set to
// one of the format's own characters, a stretch cut out or repeated, a line doubled, the end cut.
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> seeds()
{
    const std::string id = "5a010001.202611e3.8001.11:21:31:41:51:61";
    return {
        read_file(TARN_LOAD_FUZZ_SEED),
        "Ver 1 0 0\nSetwork 2 " + id + " " + id + "\nEof\n",
        "Ver -1 7 ffffffff\nVns-View " + id + " ffffffff 0\nLr-Scope " + id + " 1 0 ffff 2 3:a b\n",
        std::string("Cr 1 5:\n\0 \xff: 1 ", 15) + id + " " + id + " 1 " + id + " 0\n",
    };
}

// Characters that change how a dump reads.
const char kFormatChars[] = {' ', '\n', ':', '0', '9', 'f', 'g', '-', '.', '\0', '\xff'};

std::string mutate(std::string s, std::mt19937 &rng)
{
    auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    int edits = 1 + (int)below(3);
    for (int i = 0; i < edits && !s.empty(); i++) {
        size_t at = below(s.size());
        size_t len = 1 + below(s.size() - at < 64 ? s.size() - at : 64);
        switch (below(5)) {
        case 0:
            s[at] = kFormatChars[below(sizeof kFormatChars)];
            break;
        case 1:
            s.erase(at, len);
            break;
        case 2:
            s.insert(at, s.substr(at, len));
            break;
        case 3: {
            size_t begin = s.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            size_t end = s.find('\n', at);
            end = end == std::string::npos ? s.size() : end + 1;
            s.insert(end, s.substr(begin, end - begin));
            break;
        }
        default:
            s.resize(at);
            break;
        }
    }
    return s;
}

void run(const std::string &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; i++)
            run(read_file(argv[i]));
        return 0;
    }
    std::vector<std::string> base = seeds();
    std::mt19937 rng(41);
    const int mutations = 2000;
    for (const std::string &seed : base) {
        run(seed);
        for (int i = 0; i < mutations; i++)
            run(mutate(seed, rng));
    }
    printf("%zu seeds, %d mutations each\n", base.size(), mutations);
    return 0;
}
