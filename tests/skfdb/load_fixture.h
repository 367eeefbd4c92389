// The loader tests' helpers: the loader and generator programs of the build, view directories
// that hold a dump and nothing else, a view dumped by the real dumper, and the comparison of two
// dumps field by field, apart from the fields that a load rebuilds (dump_rebuilt.h).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "dump_fixture.h"
#include "dump_reader.h"
#include "dump_rebuilt.h"
#include "test_env.h"

namespace skfdb_test {

inline std::string load_program()
{
    return tarn_test::binary_dir() + "/bin/tarn_load_view";
}

// The exit statuses of load_program: loaded, loaded with warnings (the dump files stay), not
// loaded.
constexpr int kLoaded = 0;
constexpr int kLoadedWithWarnings = 1;
constexpr int kNotLoaded = 2;

// The benchmarks' generator of synthetic views, built for the tests.
inline std::string view_gen_program()
{
    return tarn_test::binary_dir() + "/tests/skfdb_view_gen";
}

// A view directory as the agent leaves it before a load: its storage directory and the dump
// files, no database. Its path.
inline std::string view_with_dump(const tarn_test::TempDir &tmp, const std::string &name,
                                  const std::vector<std::string> &files)
{
    std::string view = tmp.file(name);
    mkdir(view.c_str(), 0777);
    mkdir((view + "/.s").c_str(), 0777);
    for (size_t n = 0; n < files.size(); n++)
        write_file(dump_file(view, (unsigned)n), files[n]);
    return view;
}

// The view dumped by the dumper program: its dump files (the dumper's status in *status).
inline std::vector<std::string> dump_view(const std::string &view, int *status = nullptr)
{
    ProgramRun run = run_program(dumper_program(), {view});
    if (status != nullptr)
        *status = run.status;
    return dump_files(view);
}

// The lines of two sequences of dump lines that differ, but for the rebuilt fields: empty when
// they agree line by line.
inline std::vector<std::string> line_differences(const std::vector<DumpLine> &want,
                                                 const std::vector<DumpLine> &got)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < want.size() || i < got.size(); i++) {
        if (i >= want.size() || i >= got.size()) {
            out.push_back(
                "line " + std::to_string(i + 1) + " only in the " +
                (i >= got.size() ? "first: " + describe(want[i]) : "second: " + describe(got[i])));
            continue;
        }
        const DumpLine &a = want[i], &b = got[i];
        if (!lines_agree(a, b))
            out.push_back("line " + std::to_string(i + 1) + ":\n  " + describe(a) + "\n  " +
                          describe(b));
    }
    return out;
}

// The same for two whole dumps (each read as a whole dump first; a failed read is a difference).
inline std::vector<std::string> dump_differences(const std::vector<std::string> &first,
                                                 const std::vector<std::string> &second)
{
    std::vector<DumpLine> a, b;
    std::string error;
    if (!read_dump(first, &a, &error))
        return {"the first dump: " + error};
    if (!read_dump(second, &b, &error))
        return {"the second dump: " + error};
    return line_differences(a, b);
}

}  // namespace skfdb_test
