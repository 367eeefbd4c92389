// End to end: the sample view made by the generator, dumped by the real tarn_dumper_1 binary,
// compared line by line with the golden dump kept beside the tests (the header's stamp aside).
#include <gtest/gtest.h>

#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "dump_fixture.h"
#include "dump_reader.h"

using namespace skfdb_test;

namespace {

using tarn_test::lines_of;

TEST(DumpSample, TheSampleViewDumpsAsItsGoldenFile)
{
    std::string golden = read_file(golden_sample_dump_path());
    ASSERT_FALSE(golden.empty()) << golden_sample_dump_path();
    tarn_test::TempDir tmp("sample");
    std::string view = tmp.file("view");
    ProgramRun made = run_program(sample_program(), {view});
    ASSERT_EQ(made.status, 0) << made.err;

    uint32_t before = (uint32_t)time(nullptr);
    ProgramRun run = run_program(dumper_program(), {view});
    uint32_t after = (uint32_t)time(nullptr);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> files = dump_files(view);
    ASSERT_EQ(files.size(), 1u);
    unsigned stamp = 0;
    ASSERT_EQ(sscanf(files[0].c_str(), "Ver 1 0 %x\n", &stamp), 1);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    std::vector<std::string> want = lines_of(without_stamp(golden));
    std::vector<std::string> got = lines_of(without_stamp(files[0]));
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(without_stamp(files[0]), without_stamp(golden));   // byte for byte
    // And it reads back as a whole dump.
    std::vector<DumpLine> read;
    std::string error;
    EXPECT_TRUE(read_dump(files, &read, &error)) << error;
    EXPECT_EQ(read.size(), line_starts(golden).size() - 1);   // the header is not a record
}

}  // namespace
