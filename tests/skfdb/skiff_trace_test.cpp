// Tests of the agent trace objects: entry and exit lines at their levels, level and subsystem
// tests, the short form at the demonstration level, dropped lines without a trace file, cut
// messages, and the trace file's name.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ks/strutl.h"
#include "skfdb/skiff_trace.h"
#include "skfdb/skiff_util.h"
#include "test_env.h"
#include "view_fixture.h"

namespace {

using tarn_test::lines_of;

std::vector<std::string> split(const std::string &line, const std::string &sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = line.find(sep, start);
        if (at == std::string::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, at - start));
        start = at + sep.size();
    }
}

// Points the trace file at a temp file and restores the process-wide state afterwards.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.file("trace.log");
        strutl_cpy_buf(Skiff_Trace::trace_file, path_.c_str(), sizeof Skiff_Trace::trace_file);
    }
    void TearDown() override
    {
        Skiff_Trace::close_trace_file();
        Skiff_Trace::trace_file[0] = '\0';
        Skiff_Trace::set_trace(nullptr, 0);
    }
    std::vector<std::string> lines()
    {
        Skiff_Trace::close_trace_file();
        return lines_of(skfdb_test::read_file(path_));
    }

    tarn_test::TempDir dir_{"trace"};
    std::string path_;
};

// A scoped call at level 3 writes its entry and exit lines with every field in place, and its
// own level-4 line only when the level reaches 4.
TEST_F(TraceFile, ScopedCallWritesEntryAndExitAtLevelThree)
{
    struct Case {
        int level;
        size_t lines;
    } cases[] = {{2, 0}, {3, 3}, {4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        unlink(path_.c_str());
        Skiff_Trace::set_trace("SKIFF:SKIFF_DB", c.level);
        EXPECT_EQ(Skiff_Trace::tracing_enabled(), c.level > 0);
        {
            Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", "skf_db_fetch");
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_3, "key %d", 42);
            trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "deep %s", "detail");
        }
        std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), c.lines);
        if (c.lines == 0)
            continue;
        std::vector<std::string> first = split(got[0], "::");
        ASSERT_EQ(first.size(), 8u);
        // Time: 2026-12-18T20:41:17.123456
        EXPECT_EQ(first[0].size(), 26u) << first[0];
        EXPECT_EQ(first[0][10], 'T');
        EXPECT_EQ(first[0][19], '.');
        EXPECT_EQ(first[1], "TRACE");
        EXPECT_EQ(first[2], "SKIFF_DB");
        EXPECT_EQ(first[3], "ostra");
        EXPECT_EQ(first[4], "skf_db_fetch");
        EXPECT_EQ(first[5], std::to_string(getpid()));
        EXPECT_EQ(first[7], "Entering");
        EXPECT_EQ(split(got[1], "::")[7], "key 42");
        if (c.lines == 4) {
            EXPECT_EQ(split(got[2], "::")[7], "deep detail");
        }
        EXPECT_EQ(split(got.back(), "::")[7], "Exiting");
    }
}

// The subsystem must be a whole element of the list (or the list "*").
TEST_F(TraceFile, SubsystemListSelectsWholeNames)
{
    struct Case {
        const char *list;
        bool traced;
    } cases[] = {{"*", true},         {"SKIFF_DB", true},   {"A:SKIFF_DB:B", true},
                 {"SKIFF", false},    {"SKIFF_D", false},   {"SKIFF_DBX", false},
                 {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        Skiff_Trace::set_trace(c.list, 3);
        Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra");
        EXPECT_EQ(trace.shouldTrace(3), c.traced);
        EXPECT_FALSE(trace.shouldTrace(4));
    }
}

// An object without a function name writes no entry line but writes its exit line.
TEST_F(TraceFile, TwoArgumentObjectWritesOnlyExit)
{
    Skiff_Trace::set_trace("SKIFF", 3);
    { Skiff_Trace trace(Skiff_Trace::SKIFF, "Skiff_Util"); }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> fields = split(got[0], "::");
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[4], "UNKNOWN");
    EXPECT_EQ(fields[7], "Exiting");
}

// At the demonstration level only level-10 messages are written, in the short form.
TEST_F(TraceFile, DemoLevelWritesOnlyDemoMessagesShort)
{
    Skiff_Trace::set_trace("*", Skiff_Trace::TRACE_LEVEL_DEMO);
    {
        Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", "op");
        for (int level = 0; level <= 5; level++)
            trace.writeTrace(level, "level %d", level);
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_DEMO, "shown %s", "to all");
    }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> fields = split(got[0], "::");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1], "shown to all");
}

// A message longer than its buffer is cut to 2047 bytes; the untested forms always write.
TEST_F(TraceFile, LongMessageIsCutAndUntestedFormsAlwaysWrite)
{
    Skiff_Trace::set_trace(nullptr, 0);
    std::string big(5000, 'x');
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", "op");
    trace.writeTrace("%s", big.c_str());
    trace.writeTrace_m("other_fn", "short %u", 7u);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(split(got[0], "::")[7], std::string(2047, 'x'));
    EXPECT_EQ(split(got[1], "::")[4], "other_fn");
    EXPECT_EQ(split(got[1], "::")[7], "short 7");
}

// Lines of many threads never interleave; the file is private to its owner.
TEST_F(TraceFile, ThreadsWriteWholeLinesToAPrivateFile)
{
    Skiff_Trace::set_trace("*", 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", "worker");
            for (int i = 0; i < 200; i++)
                trace.writeTrace(3, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (std::thread &th : threads)
        th.join();
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 4u * 202u);
    for (const std::string &line : got)
        ASSERT_EQ(split(line, "::").size(), 8u) << line;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without a trace file every line is dropped quietly.
TEST(SkiffTrace, NoTraceFileDropsLines)
{
    Skiff_Trace::trace_file[0] = '\0';
    Skiff_Trace::set_trace("*", 4);
    {
        Skiff_Trace trace(Skiff_Trace::SKIFF_DB, "ostra", "op");
        trace.writeTrace(4, "dropped");
    }
    EXPECT_EQ(Skiff_Trace::trace_fd, -1);
    Skiff_Trace::set_trace(nullptr, 0);
}

// The file name carries the user only when the name is safe in a path; without a home
// directory there is no trace file.
TEST(SkiffTrace, TraceFileName)
{
    std::string home = Skiff_Util::get_user_home();
    std::string dir = home + "/skiff_trace";
    struct stat st;
    bool had_dir = !home.empty() && stat(dir.c_str(), &st) == 0;
    struct Case {
        const char *user;
        const char *prefix;  // of the file name
    } cases[] = {{"alice", "skiff_alice_d"}, {nullptr, "skiff_d"},   {"", "skiff_d"},
                 {"../evil", "skiff_d"},     {".hidden", "skiff_d"}, {"a/b", "skiff_d"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user != nullptr ? c.user : "(none)");
        Skiff_Trace::setup_trace_file(c.user, 4242);
        std::string file = Skiff_Trace::trace_file;
        if (home.empty() || home == "/") {
            EXPECT_EQ(file, "");
            continue;
        }
        ASSERT_EQ(file.compare(0, dir.size() + 1, dir + "/"), 0) << file;
        std::string name = file.substr(dir.size() + 1);
        EXPECT_EQ(name.compare(0, strlen(c.prefix), c.prefix), 0) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        const std::string tail = "_p4242.log";
        ASSERT_GT(name.size(), tail.size());
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
        // d<8 digits>_t<6 digits> before the process part
        std::string stamp = name.substr(name.size() - tail.size() - 17, 17);
        EXPECT_EQ(stamp[0], 'd');
        EXPECT_EQ(stamp.substr(9, 2), "_t");
    }
    Skiff_Trace::trace_file[0] = '\0';
    if (!home.empty() && !had_dir)
        rmdir(dir.c_str());
}

}  // namespace
