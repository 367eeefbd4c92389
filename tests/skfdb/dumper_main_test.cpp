// The tarn_dumper_1 program run as a child process: the version line, usage errors, the view
// directory, the state file, the schema check and the first dump file, with exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dump_fixture.h"
#include "test_env.h"
#include "view_fixture.h"

namespace {

using skfdb_test::read_file;
using skfdb_test::ViewDir;

std::string dumper_path()
{
    return skfdb_test::dumper_program();
}

using DumperRun = skfdb_test::ProgramRun;

// Runs the dumper with the arguments (after the program name) from the directory cwd.
DumperRun run_dumper(const std::vector<std::string> &args, const std::string &cwd = "/")
{
    return skfdb_test::run_program(dumper_path(), args, cwd);
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(Dumper, VersionLineInAnyCaseExitsZero)
{
    ASSERT_TRUE(exists(dumper_path())) << dumper_path();
    const std::vector<std::vector<std::string>> cases = {
        {"-Ver"}, {"-version"}, {"-VERALL"}, {"-VerAll", "whatever", "-x"}, {"-vER", "/no/such"},
    };
    for (const auto &args : cases) {
        DumperRun run = run_dumper(args);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run.status, 0) << run.err;
        // Program name left-justified in 33 columns, version, build date in parentheses.
        ASSERT_GE(run.out.size(), 35u) << run.out;
        EXPECT_EQ(run.out.compare(0, 34, std::string("tarn_dumper_1") + std::string(20, ' ') + " "),
                  0)
            << run.out;
        EXPECT_NE(run.out.find(" ("), std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - 2), ")\n") << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST(Dumper, UsageErrorsExitTwoAndWriteNothing)
{
    ViewDir view(skfdb_test::by_start_up);
    const std::vector<std::vector<std::string>> cases = {
        {},                              // no operand
        {"-x"},                          // an option, no operand
        {"-x", view.path()},             // an option before the operand
        {"--"},                          // the end of options, no operand
        {"-Verbose", view.path()},       // not the version request: an option
        {view.path(), view.path()},      // a second operand
    };
    for (const auto &args : cases) {
        DumperRun run = run_dumper(args);
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0] + " ... " + args.back());
        EXPECT_EQ(run.status, skfdb_test::kDumperFailed) << run.err;
        EXPECT_NE(run.err.find("usage:" + dumper_path() + " <view directory>\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(exists(view.file("tarn_db.dump_file")));
        EXPECT_EQ(view.state(), "i\n");
    }
}

TEST(Dumper, MissingViewDirectoryIsReported)
{
    tarn_test::TempDir dir("dumper");
    std::string missing = dir.file("no-such-view");
    DumperRun run = run_dumper({missing});
    EXPECT_EQ(run.status, skfdb_test::kDumperFailed);
    EXPECT_NE(run.err.find("Unable to open file \"" + missing + "\": No such file or directory.\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(missing));
}

TEST(Dumper, MissingStateFileIsCreatedWithNAndRefusesTheDump)
{
    ViewDir view(skfdb_test::by_start_up, nullptr);   // no state file
    ASSERT_FALSE(exists(view.file("tarn_db.state")));
    DumperRun run = run_dumper({view.path()});
    EXPECT_EQ(run.status, skfdb_test::kDumperFailed);
    EXPECT_EQ(view.state(), "n\n");
    // The message names the view and the letter.
    EXPECT_NE(run.err.find("\"" + view.path() + "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("state \"n\" refuses read transactions"), std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(view.file("tarn_db.dump_file")));
}

TEST(Dumper, LettersThatRefuseReadingAreNamed)
{
    for (const char *state : {"n\n", "x\n"}) {
        ViewDir view(skfdb_test::by_start_up, state);
        DumperRun run = run_dumper({view.path()}, view.path() + "/..");
        SCOPED_TRACE(state);
        EXPECT_EQ(run.status, skfdb_test::kDumperFailed);
        EXPECT_NE(run.err.find(std::string("state \"") + state[0] + "\""), std::string::npos)
            << run.err;
        EXPECT_EQ(view.state(), state);
        EXPECT_FALSE(exists(view.file("tarn_db.dump_file")));
    }
}

TEST(Dumper, WrongSchemaVersionIsReported)
{
    ViewDir view("i\n", "2\n");
    DumperRun run = run_dumper({view.path()});
    EXPECT_EQ(run.status, skfdb_test::kDumperFailed);
    EXPECT_NE(run.err.find("Wrong DB schema version 2, should be 1\n"), std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(view.file("tarn_db.dump_file")));
    EXPECT_EQ(view.state(), "i\n");
}

// The dump passes are not part of this build: the first dump file is made with its header, and
// the run is a failure, never a complete dump.
TEST(Dumper, AnEmptyDatabaseDumpsItsHeaderAndEofButFailsWithoutAViewRecord)
{
    for (const char *state : {"i\n", "r\n", ""}) {
        ViewDir view(skfdb_test::by_start_up, state);
        SCOPED_TRACE(state);
        uint32_t before = (uint32_t)time(nullptr);
        DumperRun run = run_dumper({view.path()});
        uint32_t after = (uint32_t)time(nullptr);
        EXPECT_EQ(run.status, skfdb_test::kDumperFailed) << run.err;
        EXPECT_NE(run.err.find("no view record"), std::string::npos) << run.err;
        std::string dump = read_file(view.file("tarn_db.dump_file"));
        unsigned format = 0, number = 9, stamp = 0;
        char end = 0;
        ASSERT_EQ(sscanf(dump.c_str(), "Ver %u %u %x%c", &format, &number, &stamp, &end), 4)
            << dump;
        EXPECT_EQ(format, 1u);
        EXPECT_EQ(number, 0u);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        EXPECT_EQ(end, '\n');
        // Nothing but the header and the end: no VOB, no scope, no element, no tree.
        EXPECT_EQ(dump.substr(dump.find('\n') + 1), "Eof\n");
        EXPECT_FALSE(exists(view.file("tarn_db.dump_file.1")));
        EXPECT_EQ(view.state(), state);   // the dumper never changes the letter in reading
    }
}

}  // namespace
