// The host's logs: an internal error is announced on the error stream and logged with its source
// position under a header; a caller may keep the log open; access failures go to their own log
// without a header.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "child_check.h"
#include "child_run.h"
#include "tbs/product.h"
#include "tbs/status.h"
#include "test_env.h"

namespace {

using tarn_test::count_of;
using tarn_test::read_file;

const char *const test_texts[] = {"Unexpected DB state '%c'\n", "Second line %d\n"};
const int16_t test_numbers[] = {1, 2};
const imsg_msg_table_t test_table = {"test_lib", "tst", 1, 2, test_texts, test_numbers};

struct LogTest : ::testing::Test {
    tarn_test::TempDir host{"hd"};
    tarn_test::TempDir out{"lg"};
    void SetUp() override { ASSERT_EQ(0, mkdir(host.file("log").c_str(), 0755)); }
};

TEST_F(LogTest, InternalErrorIsLoggedWithItsPosition)
{
    std::string h = host.path();
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&h] {
        setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
        tbs_log_int_error("skiff_ostra_db", &test_table, 0, "lib/x/unit", 42, nullptr, 'q');
        // The log is closed again: this goes to the error stream only.
        imsg_print(IMSG_ERROR, "after the report\n", -1);
        tbs_log_int_error("skiff_ostra_db", &test_table, 0, "lib/x/unit", 43, nullptr, 'r');
        return 0;
    });
    ASSERT_TRUE(tarn_test::exited_with(child, 0));
    std::string log = read_file(host.file("log/error_log"));
    std::string console = child.out;
    // Two reports, each under a header line of asterisks.
    EXPECT_EQ(2, count_of(log, std::string(67, '*'))) << log;
    EXPECT_EQ(1, count_of(log, "Internal Error detected in \"lib/x/unit\" line 42\n")) << log;
    EXPECT_EQ(1, count_of(log, "Internal Error detected in \"lib/x/unit\" line 43\n")) << log;
    EXPECT_EQ(1, count_of(log, "Unexpected DB state 'q'\n")) << log;
    EXPECT_EQ(1, count_of(log, "Unexpected DB state 'r'\n")) << log;
    EXPECT_LT(log.find("line 42"), log.find("state 'q'"));
    EXPECT_EQ(0, count_of(log, "after the report"));
    // The user is told where it was logged; the details stay in the log.
    std::string where = " detected and logged in \"" + host.file("log/error_log") + "\".\n";
    EXPECT_EQ(2, count_of(console, where)) << console;
    EXPECT_EQ(2, count_of(console, "INTERNAL ERROR"));
    EXPECT_EQ(1, count_of(console, "after the report"));
}

TEST_F(LogTest, CallerMayKeepTheLogOpen)
{
    std::string h = host.path();
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&h] {
        setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
        FILE *log = nullptr;
        tbs_log_int_error("tbs", &test_table, 0, "lib/x/unit", 7, &log, 'k');
        CHILD_CHECK_NE(log, nullptr);
        imsg_print(IMSG_ERROR, &test_table, 1, 2);  // still into the log
        imsg_end_log();
        imsg_print(IMSG_ERROR, &test_table, 1, 3);  // no longer
        return 0;
    });
    ASSERT_TRUE(tarn_test::exited_with(child, 0));
    std::string log = read_file(host.file("log/error_log"));
    EXPECT_EQ(1, count_of(log, "Unexpected DB state 'k'\n")) << log;
    EXPECT_EQ(1, count_of(log, "Second line 2\n")) << log;
    EXPECT_EQ(0, count_of(log, "Second line 3\n")) << log;
    EXPECT_EQ(1, count_of(child.out, "Second line 3\n"));
}

TEST_F(LogTest, AccessFailuresHaveTheirOwnLog)
{
    std::string h = host.path();
    tarn_test::ChildRun child = tarn_test::run_in_child({.merge_output = true}, [&h] {
        setenv("KVNE_HOSTDATA_DIR", h.c_str(), 1);
        tbs_log_access_failure("tst", &test_table, 1, 11);
        tbs_log_access_failure("tst", &test_table, 1, 12);
        return 0;
    });
    ASSERT_TRUE(tarn_test::exited_with(child, 0));
    std::string log = read_file(host.file("log/access_log"));
    EXPECT_EQ(1, count_of(log, "Second line 11\n")) << log;
    EXPECT_EQ(1, count_of(log, "Second line 12\n")) << log;
    EXPECT_EQ(0, count_of(log, "*****")) << log;
    EXPECT_EQ("", read_file(host.file("log/error_log")));
    EXPECT_EQ(0, count_of(child.out, "Second line"));
}

}  // namespace
