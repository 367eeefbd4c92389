// Damaged databases: seeded single-byte changes of the sample view's database and
// configuration-record files, each dumped by the real tarn_dumper_1 under a time limit. Every
// run must end by itself with status 0 or 2 and no sanitizer report, a dump with status 0 must
// read as a whole dump, and nothing beside the view may change. SKF_SWEEP_RUNS (default 300),
// SKF_SWEEP_SEED (default 1) and SKF_SWEEP_LIMIT (seconds per run, default 20) widen it;
// scripts/skfdb_damage_sweep.sh runs many more changes over several seeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dump_fixture.h"
#include "dump_reader.h"

using namespace skfdb_test;
namespace fs = std::filesystem;

namespace {

unsigned long setting(const char *name, unsigned long fallback)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? strtoul(value, nullptr, 10) : fallback;
}

// The files a change may land in, relative to the view directory.
const std::vector<std::string> &damage_targets()
{
    static const std::vector<std::string> files = {
        "db/tarn_db.d01", "db/tarn_db.d02", "db/tarn_db.d03", "db/tarn_db.d04",
        "db/tarn_db.d05", "db/tarn_db.k01", "db/tarn_db.k02", "db/tarn_db.dbd",
        ".s/tarn_db.crs_file",
    };
    return files;
}

// Every entry under dir with its kind, size and modification time, one line each.
std::string listing(const std::string &dir)
{
    std::string out;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0)
            continue;
        out += entry.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return out;
}

// What is wrong with a run, or "" when nothing is.
std::string judge(const TimedRun &run, const std::string &view)
{
    if (!run.ended)
        return "did not end within its time limit";
    if (!run.exited)
        return "ended by a signal";
    if (run.status != 0 && run.status != 2)
        return "exit status " + std::to_string(run.status);
    for (const char *report : {"Sanitizer", "runtime error:"})
        if (run.err.find(report) != std::string::npos)
            return "a sanitizer report";
    if (run.status == 0) {
        std::vector<DumpLine> lines;
        std::string error;
        if (!read_dump(dump_files(view), &lines, &error))
            return "status 0 but the dump does not read: " + error;
    }
    return "";
}

TEST(DamageSweep, SingleByteChangesNeverCrashHangOrReachOutsideTheView)
{
    const unsigned long runs = setting("SKF_SWEEP_RUNS", 300);
    const unsigned long seed = setting("SKF_SWEEP_SEED", 1);
    const unsigned long limit = setting("SKF_SWEEP_LIMIT", 20);
    refuse_huge_allocations();
    tarn_test::TempDir tmp("sweep");
    const std::string sample = make_sample(tmp, "sample");
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> originals;
    // The offsets of small values in each file: type words, lengths, counts and the low bytes
    // of addresses mostly, where a change tells more than one in the middle of a name.
    std::vector<std::vector<size_t>> small;
    for (const std::string &name : damage_targets()) {
        originals.push_back(read_file(sample + "/" + name));
        ASSERT_FALSE(originals.back().empty()) << name;
        small.emplace_back();
        for (size_t at = 0; at < originals.back().size(); at++)
            if ((unsigned char)originals.back()[at] - 1u < 31u)
                small.back().push_back(at);
    }

    // Each run works in work/view beside work/outside, which must stay as it is.
    const std::string work = tmp.file("work"), view = work + "/view";
    fs::create_directories(work + "/outside");
    write_file(work + "/outside/keep", "keep\n");
    const std::string outside = listing(work + "/outside");

    std::mt19937 random((uint32_t)seed);
    std::vector<std::string> faults;
    for (unsigned long n = 0; n < runs; n++) {
        // Half the changes anywhere to anything, half from one small value to another (or to
        // a large one now and then), which the range checks of the engine alone let through.
        size_t target = random() % damage_targets().size();
        const std::string &original = originals[target];
        bool anywhere = random() % 2 == 0 || small[target].empty();
        size_t offset = anywhere ? random() % original.size()
                                 : small[target][random() % small[target].size()];
        unsigned char from = (unsigned char)original[offset];
        unsigned char to = (unsigned char)(from ^ (1 + random() % 255));
        if (!anywhere && random() % 8 != 0)
            to = (unsigned char)((from + 1 + random() % 31) % 32);

        fs::remove_all(view);
        fs::copy(sample, view, fs::copy_options::recursive);
        std::string damaged = original;
        damaged[offset] = (char)to;
        write_file(view + "/" + damage_targets()[target], damaged);

        TimedRun run = run_dumper_within(view, limit);
        std::string fault = judge(run, view);
        std::string beside;
        for (const fs::directory_entry &entry : fs::directory_iterator(work))
            if (entry.path().filename() != "view" && entry.path().filename() != "outside")
                beside += " " + entry.path().filename().string();
        if (fault.empty() && (!beside.empty() || listing(work + "/outside") != outside))
            fault = "something beside the view changed:" + beside;
        if (!fault.empty()) {
            char where[160];
            snprintf(where, sizeof where, "%s offset %zu: %02x to %02x: ",
                     damage_targets()[target].c_str(), offset, from, to);
            faults.push_back(where + fault + "\n" + run.err.substr(0, 2000));
        }
    }
    for (size_t k = 0; k < faults.size() && k < 20; k++)
        ADD_FAILURE() << faults[k];
    EXPECT_EQ(faults.size(), 0u) << "of " << runs << " runs (seed " << seed << ")";
}

}  // namespace
