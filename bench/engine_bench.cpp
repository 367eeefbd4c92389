// Engine micro-benchmarks: the record database engine against SQLite on the same work: items
// created with a unique key in one transaction (committed to disk or not), finds by key in a
// random order, and a walk of a set. Sizes 10,000 and 100,000 items; --big adds 1,000,000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "engine_store.h"
#include "sqlite_store.h"
#include "workload.h"

namespace {

using bench::EngineStore;
using bench::ScratchDir;
using bench::SqliteStore;

// One filled store per kind, kept for the read benchmarks of one size.
template <class Store>
struct Prebuilt {
    std::unique_ptr<ScratchDir> dir;
    std::unique_ptr<Store> store;
    uint32_t n = 0;

    void release()
    {
        store.reset();
        dir.reset();
        n = 0;
    }
    std::string get(uint32_t want)
    {
        if (store && n == want)
            return "";
        release();
        dir = std::make_unique<ScratchDir>("read");
        store = std::make_unique<Store>();
        std::string why = store->create(dir->path(), false);
        if (why.empty())
            why = store->fill(want);
        if (!why.empty()) {
            release();
            return why;
        }
        n = want;
        return "";
    }
};

Prebuilt<EngineStore> engine_prebuilt;
Prebuilt<SqliteStore> sqlite_prebuilt;

void release_prebuilt()
{
    engine_prebuilt.release();
    sqlite_prebuilt.release();
}

template <class Store>
Prebuilt<Store> &prebuilt();
template <>
Prebuilt<EngineStore> &prebuilt<EngineStore>() { return engine_prebuilt; }
template <>
Prebuilt<SqliteStore> &prebuilt<SqliteStore>() { return sqlite_prebuilt; }

// n items created in one transaction in a new store; the store's creation is not timed.
template <class Store>
void create_items(benchmark::State &state, uint32_t n, bool sync)
{
    release_prebuilt();
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<ScratchDir>("create");
        Store store;
        std::string why = store.create(dir->path(), sync);
        state.ResumeTiming();
        if (why.empty())
            why = store.fill(n);
        state.PauseTiming();
        store.close();
        bytes = bench::dir_bytes(dir->path());
        dir.reset();
        state.ResumeTiming();
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.counters["disk_bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_item"] = static_cast<double>(bytes) / n;
}

// Every item found by its key once, in a random order.
template <class Store>
void find_items(benchmark::State &state, uint32_t n)
{
    std::string why = prebuilt<Store>().get(n);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<uint32_t> ids = bench::shuffled_ids(n, 28);
    for (auto _ : state) {
        uint64_t sum = 0;
        why = prebuilt<Store>().store->find(ids, &sum);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The group's items walked in set order, each read whole.
template <class Store>
void walk_items(benchmark::State &state, uint32_t n)
{
    std::string why = prebuilt<Store>().get(n);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        uint64_t count = 0;
        why = prebuilt<Store>().store->walk(&count);
        if (why.empty() && count != n)
            why = "walk saw " + std::to_string(count) + " items";
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void register_size(uint32_t n)
{
    const std::string size = "/n:" + std::to_string(n);
    for (bool sync : {false, true}) {
        const std::string s = sync ? "/committed" : "/unsynced";
        benchmark::RegisterBenchmark(("create/engine" + size + s).c_str(), create_items<EngineStore>,
                                     n, sync)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("create/sqlite" + size + s).c_str(), create_items<SqliteStore>,
                                     n, sync)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("find/engine" + size).c_str(), find_items<EngineStore>, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("find/sqlite" + size).c_str(), find_items<SqliteStore>, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("walk/engine" + size).c_str(), walk_items<EngineStore>, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("walk/sqlite" + size).c_str(), walk_items<SqliteStore>, n)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    // Our own flag goes before the library sees the rest.
    bool big = false;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--big") == 0)
            big = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    bench::engine_cache(512);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (uint32_t n : {10000u, 100000u})
        register_size(n);
    if (big)
        register_size(1000000u);
    benchmark::RunSpecifiedBenchmarks();
    release_prebuilt();
    benchmark::Shutdown();
    return 0;
}
