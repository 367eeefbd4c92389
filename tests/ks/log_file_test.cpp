// Log files and daemon logging in real processes: the header and appending, a second start,
// symbolic links refused, a log locked by another process, the daemon log with pipe output far
// beyond a pipe's capacity, the hourly reopen by name, suspension, and the mode of the files.
#include <ctype.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "child_run.h"

namespace {

const std::string kStars = std::string(67, '*');

// Whether text matches pattern, where '#' stands for one digit and '~' for one or more
// characters up to the pattern's next character (which must then follow).
bool shaped(const std::string &text, const std::string &pattern)
{
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); p++) {
        if (pattern[p] == '#') {
            if (t >= text.size() || !isdigit((unsigned char)text[t]))
                return false;
            t++;
        } else if (pattern[p] == '~') {
            if (p + 1 == pattern.size())
                return t < text.size();
            size_t stop = text.find(pattern[p + 1], t + 1);
            if (t >= text.size() || stop == std::string::npos)
                return false;
            t = stop;
        } else {
            if (t >= text.size() || text[t] != pattern[p])
                return false;
            t++;
        }
    }
    return t == text.size();
}

// The header line: date and time, host, process id and user.
const char kHeaderLine[] = "~. host \"~\", pid ~, user \"~\"";
// The date in front of every daemon line.
const char kDate[] = "####-##-##T##:##:##.######Z ";

using tarn_test::lines_of;

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LogFile, HeaderAfterExistingContentAndModeWhateverTheUmask)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("log"), fresh = dir.file("fresh");
    ASSERT_TRUE(tarn_test::write_file(log, "old"));
    mode_t saved = umask(077);
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"header", log});
    tarn_test::ChildRun f = tarn_test::run_program(LOG_PROBE_PATH, {"plain", fresh});
    umask(saved);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out, "stream is stderr 0\nafter the end\n");
    std::string text = tarn_test::read_file(log);
    EXPECT_TRUE(shaped(text, "old\n" + kStars + "\n" + kHeaderLine +
                                 "\ninto the log\nprobe: Warning: warned\n"))
        << text;
    EXPECT_EQ(text.substr(0, 72), "old\n" + kStars + "\n");
    // Without a header the file holds the messages alone; a new file gets mode 0644.
    ASSERT_TRUE(f.exited(0)) << f.err;
    EXPECT_EQ(tarn_test::read_file(fresh), "into the log\nprobe: Warning: warned\n");
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(mode_of(log), 0644u);
}

TEST(LogFile, SecondStartAddsAHeaderAndOneEndCloses)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("log");
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"twice", log});
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out, "after one end\n");
    std::string whole = "\n" + kStars + "\n" + kHeaderLine + "\n\n" + kStars + "\n" +
                        kHeaderLine + "\nbetween\n";
    std::string text = tarn_test::read_file(log);
    EXPECT_TRUE(shaped(text, whole)) << text;
}

TEST(LogFile, SymbolicLinkIsRefusedAndNeverFollowed)
{
    tarn_test::TempDir dir("log");
    std::string link = dir.file("link"), target = dir.file("target");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string refusal =
        "Unable to open log file \"" + link + "\": pathname must not be a symbolic link.\n";
    struct Case {
        const char *scenario;
        const char *out;
        const char *err_after;
    } cases[] = {
        {"header", "stream is stderr 1\nafter the end\n", "into the log\nprobe: Warning: warned\n"},
        {"daemon-link", "rc -1 daemon 0\nprobe: Ok: still on stdout\n", ""},
    };
    for (const Case &c : cases) {
        tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {c.scenario, link});
        ASSERT_TRUE(r.exited(0)) << c.scenario << r.err;
        EXPECT_EQ(r.out, c.out) << c.scenario;
        EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << c.scenario << r.err;
        EXPECT_NE(r.err.find(c.err_after), std::string::npos) << c.scenario << r.err;
        EXPECT_NE(access(target.c_str(), F_OK), 0) << c.scenario;
    }
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(LogFile, LogLockedByAnotherProcessFallsBackToStandardError)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("log");
    ASSERT_TRUE(tarn_test::write_file(log, "kept\n"));
    int fd = open(log.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"header", log});
    close(fd);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out, "stream is stderr 1\nafter the end\n");
    size_t at = r.err.find("\n" + kStars + "\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(shaped(r.err.substr(at), "\n" + kStars + "\n" + kHeaderLine +
                                             "\ninto the log\nprobe: Warning: warned\n"))
        << r.err;
    EXPECT_EQ(tarn_test::read_file(log), "kept\n");
}

TEST(LogDaemon, PipeOutputAndMessagesReachTheLogInOrderWithDates)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("daemon.log");
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"daemon", log});
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected = {"Ok: daemon set up", "Ok: x"};
    for (int i = 0; i < 3000; i++)
        expected.push_back("Ok: line " + std::to_string(i) + " " + std::string(90, 'z'));
    // Each pipe is drained in turn: what went to descriptor 2 follows what went to 1. Newlines
    // inside a message become '|', so one message is one line.
    for (const char *line : {"Error: y", "Ok: two|lines", "Ok: through stdout", "Error: an error"})
        expected.push_back(line);
    std::vector<std::string> got = lines_of(tarn_test::read_file(log + ".old"));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_TRUE(shaped(got[i], kDate + ("probe: " + expected[i]))) << i << ": " << got[i];
    // After the hour the log was reopened by name (the moved file stays as it was); output
    // written just before the exit is drained into it.
    std::vector<std::string> reopened = lines_of(tarn_test::read_file(log));
    ASSERT_EQ(reopened.size(), 2u);
    EXPECT_TRUE(shaped(reopened[0], std::string(kDate) + "probe: Ok: after the move"));
    EXPECT_TRUE(shaped(reopened[1], std::string(kDate) + "probe: Ok: tail without a message"));
    EXPECT_EQ(mode_of(log), 0644u);
    EXPECT_EQ(mode_of(log + ".old"), 0644u);
}

TEST(LogDaemon, WithoutPipesBothOutputsShareOneCloseOnExecStream)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("abe.log");
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"abe", log});
    ASSERT_TRUE(r.exited(0)) << r.err;
    // Descriptor 1 is untouched (no pipes); the log descriptor stays close-on-exec after the
    // reopen.
    EXPECT_EQ(r.out, "rc 0 shared 1 cloexec 1\nafter reopen shared 1 cloexec 1\n");
    std::vector<std::string> got = lines_of(tarn_test::read_file(log));
    std::vector<std::string> expected = {"probe: Ok: into the log", "probe: Error: an error",
                                         "probe: Ok: reopened"};
    ASSERT_EQ(got.size(), expected.size()) << tarn_test::read_file(log);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(shaped(got[i], kDate + expected[i])) << got[i];
}

TEST(LogDaemon, SuspensionHoldsThePipesAndWithoutADaemonOnlyComplains)
{
    tarn_test::TempDir dir("log");
    std::string log = dir.file("daemon.log");
    tarn_test::ChildRun r = tarn_test::run_program(LOG_PROBE_PATH, {"suspended-daemon", log});
    ASSERT_TRUE(r.exited(0)) << r.err;
    std::vector<std::string> got = lines_of(tarn_test::read_file(log));
    // While suspended the process's own streams (the pipes) take the output; the resume brings
    // it into the log before the next message.
    std::vector<std::string> expected = {"probe: Ok: before", "probe: Ok: held in the pipe",
                                         "probe: Error: probe: Error: while suspended",
                                         "probe: Ok: after"};
    ASSERT_EQ(got.size(), expected.size()) << tarn_test::read_file(log);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(shaped(got[i], kDate + expected[i])) << got[i];

    tarn_test::ChildRun n = tarn_test::run_program(LOG_PROBE_PATH, {"suspend", "unused"});
    ASSERT_TRUE(n.exited(0)) << n.err;
    EXPECT_EQ(n.out, "daemon 0\nplain output\n");
    EXPECT_EQ(n.err.rfind("Can't suspend daemon logging, process not a daemon", 0), 0u) << n.err;
    EXPECT_NE(n.err.find("\nCan't resume daemon logging, process not a daemon"), std::string::npos)
        << n.err;
}

}  // namespace
