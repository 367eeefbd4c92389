// tarn_view_gen <view directory> <inodes> [<server directory>]: makes a synthetic view database
// of that many inodes through the layer's create operations, one write transaction per batch,
// for the dump benchmarks. The server directory (the etc directory of a product tree) holds
// the dictionary and the schema-version file that start-up installs (default: the build's
// product tree).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "ks/ks_product.h"
#include "view_gen.h"

#ifndef TARN_BENCH_SERVER_DIR
#define TARN_BENCH_SERVER_DIR ""
#endif

namespace {

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs make(i) for i in [from, to) in write transactions of kBatch objects each.
std::string batches(uint32_t from, uint32_t to, const std::function<std::string(uint32_t)> &make,
                    uint64_t *transactions)
{
    for (uint32_t start = from; start < to; start += viewgen::kBatch) {
        const uint32_t end = to - start > viewgen::kBatch ? start + viewgen::kBatch : to;
        std::string why = viewgen::in_write_transaction([&]() -> std::string {
            for (uint32_t i = start; i < end; i++) {
                std::string w = make(i);
                if (!w.empty())
                    return w;
            }
            return "";
        });
        if (!why.empty())
            return why;
        ++*transactions;
    }
    return "";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s <view directory> <inodes> [<server directory>]\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const unsigned long n = strtoul(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || n < 3 || n > 100000000ul) {
        fprintf(stderr, "%s: the inode count must be a number from 3 to 100000000\n", argv[0]);
        return 2;
    }
    const std::string server = argc == 4 ? argv[3] : TARN_BENCH_SERVER_DIR;
    ks_system_init();

    const double t0 = now();
    viewgen::view_state v;
    v.p = viewgen::make_plan(static_cast<uint32_t>(n));
    uint64_t transactions = 0;
    std::string why = viewgen::setup_view(argv[1], server);
    if (why.empty()) {
        why = viewgen::in_write_transaction([&]() -> std::string {
            std::string w = viewgen::make_vob(&v);
            if (w.empty())
                w = viewgen::base_root(&v);
            if (w.empty())
                w = viewgen::vns_view(&v);
            return w;
        });
        transactions++;
    }
    if (why.empty())
        why = batches(0, v.p.dirs, [&](uint32_t d) {
            std::string w = viewgen::base_dir(&v, d);
            return w.empty() ? viewgen::vns_dir(&v, d) : w;
        }, &transactions);
    if (why.empty())
        why = batches(0, v.p.files, [&](uint32_t f) {
            std::string w = viewgen::base_file(&v, f);
            return w.empty() ? viewgen::vns_file(&v, f) : w;
        }, &transactions);
    if (why.empty())
        why = viewgen::close_view();
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    printf("%u inodes (root, %u directories, %u files), %llu configuration records, "
           "%llu write transactions, %.3f s\n",
           v.p.inodes, v.p.dirs, v.p.files, static_cast<unsigned long long>(v.crs),
           static_cast<unsigned long long>(transactions), now() - t0);
    return 0;
}
