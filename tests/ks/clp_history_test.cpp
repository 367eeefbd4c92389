// The command history log in the test's host-data directory: its lines and mode, the marker
// that switches it on, a symbolic link in its place, the applications that keep a history,
// the data-collection lines, and a process without a host-data directory.
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ks/clp.h"
#include "ks/imsg.h"
#include "test_env.h"

namespace {

// The log and its marker in this process's host-data directory; both removed afterwards.
class ClpHistory : public ::testing::Test {
protected:
    // The results of mkdir are ignored because the directories may exist already. An old log is
    // removed so that a test counts only its own lines, and the marker is left to the tests, which
    // call mark() when they want logging.
    void SetUp() override
    {
        const std::string &hd = tarn_test::hostdata_dir();
        mkdir((hd + "/config").c_str(), 0755);
        mkdir((hd + "/log").c_str(), 0755);
        marker_ = hd + "/config/collect_history";
        log_ = hd + "/log/kelmane_history";
        unlink(log_.c_str());
    }
    // The application name is reset too, so that a name set by one test does not carry over to the
    // next.
    void TearDown() override
    {
        unlink(marker_.c_str());
        unlink(log_.c_str());
        imsg_set_app_name(nullptr);
    }
    // An empty file is enough, as the tests rely only on the marker being there.
    void mark() { std::ofstream(marker_).close(); }
    std::vector<std::string> lines()
    {
        // If the log does not exist, the stream fails to open, nothing is copied and the text to
        // split is empty.
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return tarn_test::lines_of(s.str());
    }
    // The search is not anchored, so callers put ^ and $ into the pattern themselves. A pattern
    // that does not compile counts as no match and fails the expectation instead of passing
    // unnoticed.
    static bool matches(const std::string &text, const std::string &pattern)
    {
        regex_t re;
        if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            return false;
        bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
        regfree(&re);
        return ok;
    }
    // The regular expression of a line's time and its user and process.
    static std::string head()
    {
        // The time is four digits, five pairs each led by a colon, and three digits after a point,
        // as in 2001:02:03:04:05:06.789. The user and process numbers must be those of this very
        // process.
        return "^[0-9]{4}(:[0-9]{2}){5}\\.[0-9]{3} \\(uid=" + std::to_string(getuid()) +
               "\\) \\(pid=" + std::to_string(getpid()) + "\\) ";
    }
    // An empty string stands for a directory that cannot be read.
    static std::string cwd()
    {
        char buf[4096];
        return getcwd(buf, sizeof buf) != nullptr ? buf : "";
    }
    // Puts a backslash before each character special to extended regular expressions, so a path
    // such as /tmp/a.b matches only itself and the point does not stand for any character.
    static std::string quoted(const std::string &s)
    {
        std::string out;
        for (char c : s)
            out += strchr(".[]()*+?^$|\\{}", c) != nullptr ? std::string("\\") + c : std::string(1, c);
        return out;
    }

    std::string marker_, log_;
};

TEST_F(ClpHistory, CommandLinesWhileTheMarkerExists)
{
    char ls[] = "ls", l[] = "-l";
    char *args[] = {ls, l};
    // The call succeeds without the marker, and the command text is still kept for clp_get_command
    // even though no log appears.
    EXPECT_EQ(clp_log_cl_args("kvtool", 2, args, " 1.500000 s"), 0);
    EXPECT_EQ(access(log_.c_str(), F_OK), -1);  // no marker: nothing written
    EXPECT_STREQ(clp_get_command(), "kvtool 'ls' '-l'");

    mark();
    EXPECT_EQ(clp_log_cl_args("kvtool", 2, args, " 1.500000 s"), 0);
    EXPECT_EQ(clp_log_cl_args("kvtool", 0, nullptr, nullptr), 0);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u);
    // The elapsed text brings its own leading blank, hence two blanks after "took". With a null
    // text, as in the second line, the whole "took" part is missing but the blank after the
    // directory stays.
    EXPECT_TRUE(matches(got[0], head() + "kvtool 'ls' '-l' in " + quoted(cwd()) +
                                    " took  1\\.500000 s $"))
        << got[0];
    EXPECT_TRUE(matches(got[1], head() + "kvtool in " + quoted(cwd()) + " $")) << got[1];

    struct stat st;
    ASSERT_EQ(stat(log_.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. The log's
    // mode is then 0640 less the masked bits: 0640 under a mask of 022, 0600 under 077.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST_F(ClpHistory, CommandTextKeepsWholeArgumentsWithinItsSize)
{
    // With its leading blank and two quotes, each long argument takes 123 bytes and the short one
    // 13. An argument that does not fit is dropped whole, not cut.
    std::string a(120, 'a'), b(120, 'b'), c(10, 'c');
    std::vector<char *> args = {a.data(), b.data(), c.data()};
    clp_log_cl_args("tool", 3, args.data(), nullptr);
    // "tool" and two quoted arguments take 252 bytes; the third would pass 256.
    EXPECT_EQ(std::string(clp_get_command()), "tool '" + a + "' '" + b + "'");
    // A name longer than the limit is itself cut, to 256 characters, and no argument follows it.
    std::string name(300, 'n');
    clp_log_cl_args(name.c_str(), 3, args.data(), nullptr);
    EXPECT_EQ(std::string(clp_get_command()), name.substr(0, 256));
}

TEST_F(ClpHistory, ASymbolicLinkInPlaceOfTheLogIsNotFollowed)
{
    mark();
    tarn_test::TempDir dir("history");
    std::string target = dir.file("elsewhere");
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), log_.c_str()), 0);
    // The call reports success although the log's path is a link; what counts is that the link's
    // target keeps its old content.
    EXPECT_EQ(clp_log_cl_args("kvtool", 0, nullptr, nullptr), 0);
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "keep\n");
}

TEST_F(ClpHistory, OnlySomeApplicationsKeepAHistory)
{
    mark();
    struct timeval start;
    clp_get_starttime(&start);
    // Moving the start back by two seconds makes the elapsed time a little over 2, and the pattern
    // below also allows 3 for a slow machine.
    start.tv_sec -= 2;
    char arg[] = "build";
    char *args[] = {arg};
    // The first and last names differ from "kvtool" by one letter and leave no line, so three
    // lines remain, in the order of the calls.
    for (const char *app : {"kvtoolx", "kvmake", "kvmakeserver", "tandemtool", "kvtoo"}) {
        imsg_set_app_name(app);
        clp_exit_log_args(1, args, &start);
    }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    const char *kept[] = {"kvmake", "kvmakeserver", "tandemtool"};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(matches(got[i], head() + kept[i] + " 'build' in .* took  [23]\\.[0-9]{6} s $"))
            << got[i];
}

TEST_F(ClpHistory, DataCollectionIsDecidedOncePerProcess)
{
    mark();
    // This first call looks for the marker and fixes the decision that the later calls keep to.
    clp_collectdatas("first", "second");
    clp_collectdatai("count", 42);
    clp_collectdatai("zero", 0);
    unlink(marker_.c_str());  // decided already: still written
    clp_collectdatas("after", "x");
    clp_collectdata_cleanup();
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 4u);
    const std::string time = "^[0-9]{4}(:[0-9]{2}){5}\\.[0-9]{3} ";
    EXPECT_TRUE(matches(got[0], time + "first 'second': $")) << got[0];
    // The number is set to the right: after the name come 19 blanks and the two digits of 42. A
    // value of 0 is left out altogether, so the next line shows the name alone.
    EXPECT_TRUE(matches(got[1], time + "count 'count {19}42': $")) << got[1];
    EXPECT_TRUE(matches(got[2], time + "zero 'zero': $")) << got[2];
    EXPECT_TRUE(matches(got[3], time + "after 'x': $")) << got[3];
}

// Without any host-data directory the optional log is left out and the process goes on.
TEST(ClpHistoryDeath, NoHostDataDirectoryIsNoEnd)
{
    // The style is a setting of the whole test program, so the old one is kept and put back at the
    // end.
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing cached
    // The block runs in a child process, so its environment change and its exit do not touch this
    // one. Both the exit code 0 and the text on stderr are needed to show that neither logging
    // call ended the process.
    EXPECT_EXIT(
        {
            setenv("KVNE_HOSTDATA_DIR", "/nonexistent/hostdata", 1);
            clp_log_cl_args("kvtool", 0, nullptr, nullptr);
            clp_collectdatas("a", "b");
            fprintf(stderr, "went on\n");
            exit(0);
        },
        ::testing::ExitedWithCode(0), "went on");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
