// Start-up, the product and host-data directories and the environment flags, each scenario
// in a fresh process with its own environment; the shared test environment's directories in
// this process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ks/ks_product.h"
#include "child_run.h"
#include "test_env.h"

namespace {

using tarn_test::ChildRun;
using tarn_test::ChildSetup;

// A path that stat cannot reach counts as absent, so a dangling link or a parent directory without
// search permission gives false as well.
bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// These are the two places the library names in its "tried:" messages. A machine that has either
// one would give results that depend on its installation, so the tests that need a host-data
// directory of their own, or none, skip themselves on a true result.
bool installed_hostdata_present()
{
    return exists("/var/adm/wendrel/kelmane") || exists("/var/adm/quarrow");
}

std::string line_of(const ChildRun &run)
{
    // One newline is dropped and no more, so a stray blank line still fails the comparison:
    // "x\n\n" becomes "x\n". The empty check comes first because back() on an empty string is
    // undefined.
    std::string out = run.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(SystemTest, ProductDirectoryFromTheEnvironment)
{
    struct Case {
        const char *kelmane;  // null: unset
        const char *quarrow;
        const char *scenario;
        const char *name;
        std::string result;
    };
    // The rows fix the order of choice: KELMANEHOME wins over QUARROWHOME, and the built-in /opt
    // directory serves when both are unset. The empty KELMANEHOME gives "/etc", an empty directory
    // with "/etc" joined on, and does not fall through to "/b". Where the name is "-", the result
    // ends without a last component.
    const Case cases[] = {
        {"/a", "/b", "product", "etc", "/a/etc"},
        {nullptr, "/b", "product", "etc", "/b/etc"},
        {"", "/b", "product", "etc", "/etc"},  // an empty value counts as set
        {nullptr, nullptr, "product", "etc", "/opt/wendrel/kelmane/etc"},
        {nullptr, nullptr, "product", "-", "/opt/wendrel/kelmane"},
        {nullptr, nullptr, "tool", "x", "/opt/wendrel/kelmane/bin/x"},
        {"/a", nullptr, "tool", "-", "/a/bin"},
    };
    for (const Case &c : cases) {
        ChildSetup env;
        // Both variables are handled in every row, either set or explicitly unset, so a value
        // exported in the shell that runs the tests cannot decide a row.
        for (auto [name, value] : {std::pair{"KELMANEHOME", c.kelmane},
                                   std::pair{"QUARROWHOME", c.quarrow}}) {
            if (value != nullptr)
                env.env.emplace_back(name, value);
            else
                env.unset.push_back(name);
        }
        ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {c.scenario, c.name}, env);
        SCOPED_TRACE(c.result + ": " + run.err);
        ASSERT_TRUE(run.exited(0));
        EXPECT_EQ(line_of(run), c.result);
    }
}

TEST(SystemTest, ProductDirectoryIsCutToItsBuffer)
{
    // The home alone is 1101 characters, so it fills the buffer before "/etc" is reached, and the
    // result is the home cut to one less than the buffer size, leaving room for the terminating
    // null. This holds while KS_PRODUCT_PATH_SIZE is at most 1102; with a larger buffer part of
    // "/etc" would fit, and the home would have to grow as well.
    std::string long_home = "/" + std::string(1100, 'p');
    ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"product", "etc"},
                                          ChildSetup{{{"KELMANEHOME", long_home}}, {}});
    ASSERT_TRUE(run.exited(0));
    EXPECT_EQ(line_of(run), long_home.substr(0, KS_PRODUCT_PATH_SIZE - 1));
}

// This test process: the shared environment points both directories at the test's trees.
TEST(SystemTest, DirectoriesOfTheTestEnvironment)
{
    // The one buffer serves all the calls below. Each result is copied into a std::string and
    // compared before the next call writes over it.
    char buf[KS_PRODUCT_PATH_SIZE];
    EXPECT_EQ(std::string(ks_product_dir(buf, "etc")), tarn_test::product_dir() + "/etc");
    EXPECT_EQ(std::string(ks_product_tool_dir_quoted(buf, "t")), tarn_test::product_dir() + "/bin/t");
    // The product checks above do not depend on host data, so they still count on a machine where
    // the rest is skipped.
    if (installed_hostdata_present())
        GTEST_SKIP() << "a host-data directory is installed on this machine";
    EXPECT_EQ(std::string(ks_host_config_dir(buf, "automount_prefix")),
              tarn_test::hostdata_dir() + "/config/automount_prefix");
    EXPECT_EQ(std::string(ks_hostdata_dir(buf, "log", "kelmane_history")),
              tarn_test::hostdata_dir() + "/log/kelmane_history");
    // A null part is left out together with its slash: a null middle part gives "/x" and not
    // "//x", and two nulls give the directory itself.
    EXPECT_EQ(std::string(ks_hostdata_dir(buf, nullptr, "x")), tarn_test::hostdata_dir() + "/x");
    EXPECT_EQ(std::string(ks_hostdata_dir(buf, nullptr, nullptr)), tarn_test::hostdata_dir());
}

TEST(SystemTest, HostdataDirectoryNamedByTheEnvironment)
{
    if (installed_hostdata_present())
        GTEST_SKIP() << "a host-data directory is installed on this machine";
    tarn_test::TempDir dir("hostdata");
    // Nothing is created below the temporary directory, so the expected path shows that only the
    // base directory has to exist; the parts joined to it are not looked up.
    ChildRun run =
        tarn_test::run_program(SYSTEM_PROBE_PATH, {"hostdata", "config", "automount_prefix"},
                               ChildSetup{{{"KVNE_HOSTDATA_DIR", dir.path()}}, {}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(line_of(run), dir.path() + "/config/automount_prefix");
    EXPECT_EQ(run.err, "");
}

// Without any host-data directory the process says so, once per candidate, and exits with 2.
TEST(SystemTest, MissingHostdataDirectoryEndsTheProcess)
{
    if (installed_hostdata_present())
        GTEST_SKIP() << "a host-data directory is installed on this machine";
    tarn_test::TempDir dir("gone");
    // An unset variable, one that names a missing directory and an empty one must all end the same
    // way. The value of the variable does not replace either of the two fixed candidates in the
    // messages.
    const ChildSetup envs[] = {
        ChildSetup{{}, {"KVNE_HOSTDATA_DIR"}},
        ChildSetup{{{"KVNE_HOSTDATA_DIR", dir.file("missing")}}, {}},
        ChildSetup{{{"KVNE_HOSTDATA_DIR", ""}}, {}},
    };
    for (const ChildSetup &env : envs) {
        ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"hostdata", "config"}, env);
        SCOPED_TRACE(run.err);
        EXPECT_TRUE(run.exited(2));
        EXPECT_EQ(run.out, "");
        const std::string &err = run.err;
        size_t installed = err.find("This product is not installed correctly.\n");
        size_t first = err.find("Can't find host data directory, tried: \"/var/adm/wendrel/kelmane\".\n");
        size_t second = err.find("Can't find host data directory, tried: \"/var/adm/quarrow\".\n");
        // The three searches are checked for success before their order is compared. npos is the
        // largest size_t, so without these checks a missing second message would pass as coming
        // after the first.
        ASSERT_NE(installed, std::string::npos);
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(second, std::string::npos);
        EXPECT_LT(installed, first);
        EXPECT_LT(first, second);
        EXPECT_EQ(err.find('\001'), std::string::npos);  // no style marks on a pipe
    }
}

// Under a graphical front end the same messages go to its window, and the user acknowledges
// the end there (a proceed question of error type) before the process ends.
TEST(SystemTest, MissingHostdataDirectoryUnderAFrontEnd)
{
    if (installed_hostdata_present())
        GTEST_SKIP() << "a host-data directory is installed on this machine";
    ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"hostdata-gui", "config"},
                                          ChildSetup{{}, {"KVNE_HOSTDATA_DIR"}});
    SCOPED_TRACE(run.out + run.err);
    EXPECT_TRUE(run.exited(2));
    size_t installed = run.out.find("window: ");
    size_t text = run.out.find("This product is not installed correctly.");
    // The search starts at the text of the first message, so it finds the window line of a later
    // message and not the first one again. If the text is missing, the search starts at npos and
    // fails too, and the checks below catch both.
    size_t tried = run.out.find("window: ", text);
    ASSERT_NE(installed, std::string::npos);
    ASSERT_NE(text, std::string::npos);
    ASSERT_NE(tried, std::string::npos);
    EXPECT_NE(run.out.find("tried: \"/var/adm/quarrow\"", tried), std::string::npos);
    // "window prompt: " does not contain "window: ", so the question cannot be taken for one of
    // the messages searched for above. It has to come after them, since the user should have read
    // the reason before acknowledging the end.
    size_t asked = run.out.find("window prompt: 6 2 2 The application will exit ... ");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_GT(asked, tried);
}

TEST(SystemTest, EnvironmentFlags)
{
    struct Case {
        const char *value;  // null: unset
        std::string flags;  // no_bold web_kvprompt vdx_dynamic web_gui force_gui
    };
    // A value that begins with "0" leaves the flags off, even "0x1", while other text such as
    // "yes", "-1" or " 1" turns them on. The empty value is the special case: it turns on no_bold
    // and leaves the other four off.
    const Case cases[] = {
        {nullptr, "0 0 0 0 0"}, {"", "1 0 0 0 0"},   {"0", "0 0 0 0 0"},
        {"00", "0 0 0 0 0"},    {"yes", "1 1 1 1 1"}, {"2", "1 1 1 1 1"},
        {"-1", "1 1 1 1 1"},    {"0x1", "0 0 0 0 0"}, {" 1", "1 1 1 1 1"},
    };
    const char *names[] = {"QUARROW_NO_BOLD", "QUARROW_WEB_KVPROMPT", "QUARROW_VDX_DYNAMIC",
                           "QUARROW_WEB_GUI", "QUARROW_FORCE_GUI"};
    for (const Case &c : cases) {
        ChildSetup env;
        for (const char *name : names) {
            if (c.value != nullptr)
                env.env.emplace_back(name, c.value);
            else
                env.unset.push_back(name);
        }
        ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"flags"}, env);
        SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
        ASSERT_TRUE(run.exited(0)) << run.err;
        EXPECT_EQ(line_of(run), c.flags);
    }
}

TEST(SystemTest, SetterChangesTheEnvironmentButNotTheAnswer)
{
    // The variable starts out unset, so the flag is 0 from the beginning. It stays 0 throughout
    // the line although the bracketed text goes from 1 to empty.
    ChildRun run =
        tarn_test::run_program(SYSTEM_PROBE_PATH, {"setter"}, ChildSetup{{}, {"QUARROW_WEB_GUI"}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(line_of(run), "0 0 [1] 0 0 []");
}

TEST(SystemTest, StartUp)
{
    ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"init"},
                                          ChildSetup{{{"LC_ALL", "C.UTF-8"}}, {}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    // First call TRUE, second FALSE; the "C" locale became the environment's; the main thread
    // is attached to the library.
    std::string utf8 = run.out.find("C.UTF-8") != std::string::npos ? "C.UTF-8" : "C.utf8";
    // Systems spell this locale name in two ways, so the spelling found in the output is the one
    // expected. If neither was printed, "C.utf8" is expected and the comparison fails.
    EXPECT_EQ(line_of(run), "1 0 1 " + utf8 + " 1");

    run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"locale"},
                                 ChildSetup{{{"LC_ALL", "C.UTF-8"}}, {}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(line_of(run), "C");  // chosen before start-up: kept
}

TEST(SystemTest, DefaultTabWidthFromTheEnvironment)
{
    struct Case {
        const char *value;
        std::string result;
    };
    // The tab fills up to the next multiple of the width. At width 8, "a", seven blanks and "b"
    // make 9 characters; at width 4, three blanks make 5. Zero, a negative number and text that is
    // no number fall back to 8, like an unset variable.
    const Case cases[] = {
        {nullptr, "[a       b] 9"}, {"4", "[a   b] 5"}, {"0", "[a       b] 9"},
        {"-3", "[a       b] 9"},    {"x", "[a       b] 9"},
    };
    for (const Case &c : cases) {
        ChildSetup env;
        if (c.value != nullptr)
            env.env.emplace_back("KELMANE_TAB_SIZE", c.value);
        else
            env.unset.push_back("KELMANE_TAB_SIZE");
        ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"tab", "a\tb"}, env);
        ASSERT_TRUE(run.exited(0)) << run.err;
        EXPECT_EQ(line_of(run), c.result) << (c.value ? c.value : "unset");
    }
}

TEST(SystemTest, NoMonitoringProduct)
{
    if (exists("/opt/OQT/PMX/agtpmx6/links"))
        GTEST_SKIP() << "a monitoring product is installed on this machine";
    char buf[KS_PRODUCT_PATH_SIZE];
    // Absence is reported by a null pointer and not by an empty path, so callers have to test the
    // result before they use it.
    EXPECT_EQ(ks_pmx_product_dir(buf, "lib"), nullptr);
}

}  // namespace
