// The shared test support itself: children run as bodies and as programs, their output and
// endings, the checks for children and what they print, status names and case names.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "case_name.h"
#include "child_check.h"
#include "child_run.h"
#include "fd_capture.h"
#include "status_names.h"
#include "test_env.h"

namespace {

using tarn_test::ChildRun;
using tarn_test::ChildSetup;

TEST(ChildBody, ResultIsTheExitStatusAndOutputIsCapturedApartOrMerged)
{
    ChildRun apart = tarn_test::run_in_child([] {
        printf("to out\n");
        fprintf(stderr, "to err\n");
        return 7;
    });
    EXPECT_TRUE(apart.exited(7)) << apart.ending();
    EXPECT_EQ(apart.out, "to out\n");
    EXPECT_EQ(apart.err, "to err\n");
    ChildRun both = tarn_test::run_in_child({.merge_output = true}, [] {
        printf("one\n");
        // Standard output may be fully buffered while standard error is not; without this flush
        // "two" could reach the shared destination before "one".
        fflush(stdout);
        fprintf(stderr, "two\n");
        return 0;
    });
    EXPECT_TRUE(tarn_test::exited_with(both, 0));
    EXPECT_EQ(both.out, "one\ntwo\n");
    EXPECT_EQ(both.err, "");
}

TEST(ChildBody, WorksInItsDirectoryWithItsEnvironment)
{
    tarn_test::TempDir dir("body");
    // Set in the test process, so the forked child inherits it and prints "gone" only if the
    // setup's unset list removed it.
    setenv("TARN_SUPPORT_GONE", "x", 1);
    ChildSetup setup;
    setup.cwd = dir.path();
    setup.env = {{"TARN_SUPPORT_SET", "yes"}};
    setup.unset = {"TARN_SUPPORT_GONE"};
    ChildRun run = tarn_test::run_in_child(setup, [] {
        char here[4096];
        CHILD_CHECK(getcwd(here, sizeof here) != nullptr);
        printf("%s %s %s\n", here, getenv("TARN_SUPPORT_SET"),
               getenv("TARN_SUPPORT_GONE") ? "kept" : "gone");
        return 0;
    });
    unsetenv("TARN_SUPPORT_GONE");
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
    // getcwd gives the resolved path, so this comparison needs dir.path() to be absolute and free
    // of symbolic links.
    EXPECT_EQ(run.out, dir.path() + " yes gone\n");
}

// A result that does not fit an exit status, a GoogleTest failure and an exception all fail the
// child, and the exception stays inside it.
TEST(ChildBody, EveryKindOfFailureFailsTheChild)
{
    // An exit status keeps only the low 8 bits: 256 passed on as it is would become 0 and look
    // like success, and -1 would become 255. Both have to arrive as 1.
    EXPECT_TRUE(tarn_test::run_in_child([] { return 256; }).exited(1));
    EXPECT_TRUE(tarn_test::run_in_child([] { return -1; }).exited(1));
    ChildRun expect = tarn_test::run_in_child([] {
        // The failure is recorded in the child's copy of GoogleTest's state, so it does not fail
        // this test. The body still returns 0, and only that record can turn the status into 1.
        EXPECT_EQ(1, 2);
        return 0;
    });
    EXPECT_TRUE(expect.exited(1)) << expect.ending();
    ChildRun thrown = tarn_test::run_in_child([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_TRUE(thrown.exited(1)) << thrown.ending();
    EXPECT_NE(thrown.err.find("boom"), std::string::npos) << thrown.err;
    ChildRun killed = tarn_test::run_in_child([] {
        // SIGKILL cannot be caught or ignored, so the return below is never reached and the child
        // has no exit status.
        raise(SIGKILL);
        return 0;
    });
    EXPECT_TRUE(killed.signalled(SIGKILL));
    EXPECT_EQ(killed.ending(), "signal 9 (SIGKILL)");
    EXPECT_EQ(killed.exit_code(), -1);
}

// Counted over the life of the process and never reset; the expected 1 and 2 rely on no other test
// using counting_fork.
int forks_made = 0;

pid_t counting_fork()
{
    // Counts before forking, so the increment is made in the test process; one made in the child
    // would change only the child's copy.
    forks_made++;
    return fork();
}

TEST(ChildBody, MadeByTheGivenFork)
{
    ChildRun run = tarn_test::run_in_child({.fork_with = counting_fork}, [] { return 0; });
    EXPECT_TRUE(run.exited(0));
    EXPECT_EQ(forks_made, 1);
    // RunningChild has to honour fork_with as run_in_child does, which brings the count from 1 to
    // 2.
    tarn_test::RunningChild running({.fork_with = counting_fork}, [] { return 3; });
    EXPECT_TRUE(running.finish().exited(3));
    EXPECT_EQ(forks_made, 2);
}

TEST(ChildBody, MuchOutputNeverBlocks)
{
    ChildRun run = tarn_test::run_in_child([] {
        // 1023 characters and the newline make 1024 bytes a line, and 2048 lines make 2 MiB. That
        // is far more than a pipe holds by default, so a parent that waited for the child before
        // reading a pipe would hang here.
        std::string line(1023, 'x');
        for (int i = 0; i < 2048; i++)
            printf("%s\n", line.c_str());
        return 0;
    });
    EXPECT_TRUE(run.exited(0));
    EXPECT_EQ(run.out.size(), 2048u * 1024u);
}

TEST(ChildCheck, FailurePrintsBothValuesAndEndsTheChild)
{
    ChildRun run = tarn_test::run_in_child([] {
        int three = 3;
        // An expression as operand shows that the message gives both its source text, "three + 1",
        // and its value, 4.
        CHILD_CHECK_EQ(three + 1, 5);
        return 0;
    });
    EXPECT_TRUE(run.exited(tarn_test::kChildCheckFailed)) << run.ending();
    EXPECT_NE(run.err.find("support_test.cpp:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("child check failed: three + 1 == 5\n  left:  4\n  right: 5\n"),
              std::string::npos)
        << run.err;
    ChildRun strings = tarn_test::run_in_child([] {
        // A null string must be reported as NULL without quotes, which tells it from a string
        // whose text is NULL, and must not crash the comparison.
        const char *none = nullptr;
        CHILD_CHECK_STREQ(none, "text");
        return 0;
    });
    EXPECT_NE(strings.err.find("left:  NULL\n  right: \"text\"\n"), std::string::npos)
        << strings.err;
    ChildRun status = tarn_test::run_in_child([] {
        // The left operand is a bare number, yet the message names it too: the name is looked up
        // from the value, not taken from the source text.
        CHILD_CHECK_STATUS(1087, TBS_ST_NOT_FOUND);
        return 0;
    });
    EXPECT_NE(status.err.find("left:  TBS_ST_ESTALE (1087)\n  right: TBS_ST_NOT_FOUND (1002)\n"),
              std::string::npos)
        << status.err;
}

TEST(ChildCheck, OperandsAreEvaluatedOnceAndIntegersCompareByValue)
{
    ChildRun run = tarn_test::run_in_child([] {
        int calls = 0;
        // Each call adds one to calls, so a macro that evaluated its operand a second time would
        // leave calls at 2 and fail the check after it.
        auto next = [&] { return ++calls; };
        CHILD_CHECK_EQ(next(), 1);
        CHILD_CHECK_EQ(calls, 1);
        CHILD_CHECK_NE(-1, SIZE_MAX);  // unequal, although -1 == SIZE_MAX after conversion
        // With the built-in operator, -1 would be converted to the largest unsigned value and the
        // comparison would be false.
        CHILD_CHECK_LT(-1, 1u);
        CHILD_CHECK_LE(2, 2);
        CHILD_CHECK_GT(std::string("b"), std::string("a"));
        CHILD_CHECK_GE(3u, 3);
        CHILD_CHECK_STREQ("same", std::string("same").c_str());
        return 0;
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

// In the test process a failed check fails the test; the program goes on.
TEST(ChildCheck, InTheTestProcessAFailureIsAnException)
{
    EXPECT_THROW(CHILD_CHECK_EQ(1, 2), std::runtime_error);
    EXPECT_THROW(CHILD_CHECK(false), std::runtime_error);
}

TEST(ChildProgram, ArgumentsEnvironmentAndEndings)
{
    ChildSetup setup;
    setup.env = {{"TARN_SUPPORT_VALUE", "v"}};
    // With sh -c, the first argument after the script becomes $0 and the next $1. "a b" arriving
    // whole in $0 shows that arguments are passed on without being split at spaces.
    ChildRun run = tarn_test::run_program(
        "/bin/sh", {"-c", "echo \"$0 $1 $TARN_SUPPORT_VALUE\"; echo e >&2; exit 3", "a b", "c"},
        setup);
    EXPECT_TRUE(run.exited(3)) << run.ending();
    EXPECT_EQ(run.out, "a b c v\n");
    EXPECT_EQ(run.err, "e\n");
    // $$ is the shell's own process id, so the shell ends itself by the signal and leaves no exit
    // status.
    ChildRun killed = tarn_test::run_program("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(tarn_test::killed_by(killed, SIGTERM));
    ChildRun missing = tarn_test::run_program("/nonexistent/program", {});
    // A program that cannot be run still counts as a child that exited: status 127, as shells use
    // for a command not found, with the reason on its standard error.
    EXPECT_TRUE(missing.exited(127));
    EXPECT_EQ(missing.err, "cannot run /nonexistent/program\n");
}

// A hook that runs before the program may change the program's environment.
TEST(ChildProgram, TheHookBeforeItMayChangeItsEnvironment)
{
    ChildRun run =
        tarn_test::run_program("sh", {"-c", "echo \"$A $B\""},
                               {.env = {{"A", "set"}}, .before = [] { setenv("B", "hook", 1); }});
    // A comes from the setup's env and B from the hook; both must be in place when the shell
    // starts.
    EXPECT_EQ(run.out, "set hook\n") << run.ending() << run.err;
}

// A program starts with no signal ignored and none blocked, whatever the test process does.
// A name without a '/' is looked up in PATH; the message system's variables stay out unless the
// setup sets them.
TEST(ChildProgram, FoundInPathWithoutTheMessageVariables)
{
    // Set in the test process so that a child would inherit it if it were not filtered out. In the
    // scripts, ${TRACE_VERBOSITY-unset} gives "unset" only when the variable is absent; an empty
    // one would print "[]".
    setenv("TRACE_VERBOSITY", "9", 1);
    ChildRun run = tarn_test::run_program("sh", {"-c", "echo \"[${TRACE_VERBOSITY-unset}]\""});
    ChildRun set = tarn_test::run_program("sh", {"-c", "echo \"[${TRACE_VERBOSITY-unset}]\""},
                                          {.env = {{"TRACE_VERBOSITY", "2"}}});
    // Forked bodies lose the variable as well, although they never go through an exec.
    ChildRun body = tarn_test::run_in_child([] { return getenv("TRACE_VERBOSITY") ? 1 : 0; });
    unsetenv("TRACE_VERBOSITY");
    EXPECT_EQ(run.out, "[unset]\n") << run.ending() << run.err;
    EXPECT_EQ(set.out, "[2]\n");
    EXPECT_TRUE(body.exited(0));
}

TEST(ChildProgram, StartsWithDefaultSignals)
{
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, as does the blocked mask set below, so the
    // program starts clean only if the child resets both.
    sigaction(SIGINT, &ignore, &old);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    ChildRun run = tarn_test::run_program("/bin/sh", {"-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"});
    // The mask and the SIGINT action are put back before the first expectation, so a failed one
    // cannot leave them changed for later tests.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old, nullptr);
    EXPECT_TRUE(run.exited(0)) << run.err;
    // Bit 1 of SigIgn is SIGINT, bit 14 of SigBlk SIGTERM.
    EXPECT_EQ(run.out.find("SigBlk:\t0000000000004000"), std::string::npos) << run.out;
    size_t ign = run.out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // "SigIgn:\t" is 8 characters long, so parsing starts at the first hexadecimal digit.
    unsigned long mask = strtoul(run.out.c_str() + ign + 8, nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGINT is 2, hence bit 1 and the value 2.
    EXPECT_EQ(mask & 2ul, 0ul) << run.out;
}

TEST(ChildProgram, StandardOutputOnATerminal)
{
    ChildSetup setup;
    setup.on_terminal = true;
    // stty acts on its standard input, which is /dev/null here, so the script points it at
    // descriptor 1, the terminal. As the last command it also gives the exit status.
    ChildRun run = tarn_test::run_program(
        "/bin/sh", {"-c", "test -t 1 && echo terminal; test -t 2 || echo pipe >&2; stty -echo <&1"},
        setup);
    EXPECT_TRUE(run.exited(0)) << run.ending() << run.err;
    // The terminal's output processing turns the newline into a carriage return and a newline;
    // standard error, being no terminal, keeps its plain newline.
    EXPECT_EQ(run.out, "terminal\r\n");
    EXPECT_EQ(run.err, "pipe\n");
    // The modes are taken after the program has ended, so the echo that stty switched off must
    // still be off.
    EXPECT_EQ(run.terminal_lflag & ECHO, 0u);
}

TEST(RunningChildTest, ReadsWhileItRunsThenFinishes)
{
    // A bare exit passes on the status of the failed read, which is 1 at end of input, and "late"
    // is never written.
    tarn_test::RunningChild child("/bin/sh", {"-c", "echo ready; read line || exit; echo late >&2"});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.read_until("ready\n"));
    EXPECT_FALSE(child.read_until("never"));  // standard input is /dev/null: read ends at once
    ChildRun run = child.finish();
    EXPECT_TRUE(run.exited(1)) << run.ending();  // the failed read's status
    // Text already consumed by read_until is still part of the finished run's output.
    EXPECT_EQ(run.out, "ready\n");
    EXPECT_EQ(run.err, "");
}

TEST(RunningChildTest, BodiesRunSideBySide)
{
    // Each child waits for the other's file: only children running at once both finish.
    tarn_test::TempDir dir("side");
    std::string a = dir.file("a"), b = dir.file("b");
    // Paths are taken by value and copied into the returned body, which outlives this call's
    // parameters.
    auto body = [](std::string mine, std::string theirs) {
        return [mine, theirs] {
            // Its own file comes first; a child that waited before creating it would leave both
            // waiting for each other.
            tarn_test::write_file(mine, "");
            // At most 5000 waits of 1 ms, so about 5 seconds or a little more; after that the
            // child prints "alone" instead of hanging the test.
            for (int i = 0; i < 5000 && access(theirs.c_str(), F_OK) != 0; i++)
                usleep(1000);
            printf("%s\n", access(theirs.c_str(), F_OK) == 0 ? "met" : "alone");
            return 0;
        };
    };
    // Both must be started before either is finished. If the first constructor waited for its
    // child, that child would give up and print "alone".
    tarn_test::RunningChild first(body(a, b)), second(body(b, a));
    ChildRun one = first.finish(), two = second.finish();
    EXPECT_TRUE(one.exited(0));
    EXPECT_EQ(one.out, "met\n");
    EXPECT_EQ(two.out, "met\n");
}

TEST(RunningChildTest, EndedWaitsOrNotAndSignals)
{
    tarn_test::RunningChild sleeper("/bin/sleep", {"60"});
    EXPECT_FALSE(sleeper.ended());
    // The sleeper has 60 seconds to go, so the wait runs out and returns false without disturbing
    // it.
    EXPECT_FALSE(sleeper.wait_until_ended(0.05));
    EXPECT_TRUE(sleeper.signal(SIGTERM));
    // 30 is an upper limit for slow machines, not a delay: the wait returns once the child has
    // ended.
    EXPECT_TRUE(sleeper.wait_until_ended(30));
    EXPECT_FALSE(sleeper.signal(SIGTERM));  // no longer running
    // The ending was already collected by the wait above, and finish() must still report it.
    EXPECT_TRUE(tarn_test::killed_by(sleeper.finish(), SIGTERM));
    tarn_test::RunningChild quick("/bin/sh", {"-c", "echo out; echo err >&2; exit 5"});
    EXPECT_TRUE(quick.wait_until_ended(30));
    // The child is gone by now; what it wrote to both pipes must survive until finish().
    ChildRun run = quick.finish();
    EXPECT_TRUE(run.exited(5));
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err\n");
}

TEST(RunningChildTest, AChildNotFinishedIsKilled)
{
    pid_t pid = -1;
    {
        tarn_test::RunningChild child("/bin/sleep", {"60"});
        ASSERT_TRUE(child.started());
        // Copied while the object lives, since the block's end destroys it and the check needs the
        // id afterwards.
        pid = child.pid();
    }
    // Signal 0 only asks whether the process exists. A killed child not yet reaped would still be
    // found, so this shows that the destructor also waited for it.
    EXPECT_NE(kill(pid, 0), 0);
}

TEST(FdCaptureTest, WhatTheProcessWritesWhileCaptured)
{
    EXPECT_EQ(tarn_test::captured(1, [] { printf("to the capture\n"); }), "to the capture\n");
    tarn_test::FdCapture err(2);
    fprintf(stderr, "one ");
    fputs("two", stderr);
    // No expectation stands between the capture and this call, as a failure message written to
    // standard error would land in the captured text.
    EXPECT_EQ(err.finish(), "one two");
    EXPECT_EQ(err.finish(), "one two");  // given back once
    // What the code under test left in errno stays.
    tarn_test::captured(1, [] { errno = EACCES; });
    EXPECT_EQ(errno, EACCES);
}

TEST(StatusNames, NamedAndUnnamed)
{
    EXPECT_EQ(tarn_test::status_name(0), "TBS_ST_OK (0)");
    EXPECT_EQ(tarn_test::status_name(1002), "TBS_ST_NOT_FOUND (1002)");
    // A number without a name is printed alone, with no parentheses.
    EXPECT_EQ(tarn_test::status_name(4242), "4242");
    EXPECT_STATUS(1087, TBS_ST_ESTALE);
    ::testing::AssertionResult r = tarn_test::status_is("st", "TBS_ST_OK", 1008, 0);
    EXPECT_FALSE(r);
    // The message holds the source text of both operands and the named form of both values.
    EXPECT_STREQ(r.message(), "st is TBS_ST_VIEW_UNKNOWN_ERR (1008), expected TBS_ST_OK: TBS_ST_OK (0)");
}

TEST(StatusNames, NumbersAfterStatusInPrintedText)
{
    // The cases that stay unchanged mark the limits: 0 is never replaced, the whole run of digits
    // counts (10080 is not 1008 and a 0), the number must follow the tag directly, and a tag at
    // the very end has no number.
    const struct {
        const char *text, *named;
    } cases[] = {
        {"status 1008 open -1\n", "status TBS_ST_VIEW_UNKNOWN_ERR open -1\n"},
        {"status 0 created 1", "status 0 created 1"},
        {"a status 1013, then status 1052", "a status TBS_ST_DIR_NOT_SELECTED, then status TBS_ST_ENOENT"},
        {"exited with status 4242", "exited with status 4242"},
        {"status 10080", "status 10080"},
        {"status x 1008", "status x 1008"},
        {"ends with status ", "ends with status "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarn_test::statuses_named(c.text), c.named) << c.text;
}

struct NamedCase {
    const char *name;
    int value;
};

// Prints the name alone, so value never shows in a test's name. It must stay in NamedCase's
// namespace to be found by argument-dependent lookup.
std::ostream &operator<<(std::ostream &os, const NamedCase &c) { return os << c.name; }

class CaseNames : public ::testing::TestWithParam<NamedCase> {};

TEST_P(CaseNames, TheNameIsThePrintedCase)
{
    // For a parameterized test, name() is the test's name, a slash and the case's name; the Kinds
    // prefix belongs to the suite's name.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_EQ(name, std::string("TheNameIsThePrintedCase/") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaseNames,
                         ::testing::Values(NamedCase{"first", 1}, NamedCase{"second_one", 2}),
                         tarn_test::CaseName());

TEST(CaseNamesText, BytesOutsideNamesBecomeUnderscores)
{
    EXPECT_EQ(tarn_test::test_name_of("a-b c/9"), "a_b_c_9");
    // GoogleTest does not accept an empty parameter name, so even empty text must give one
    // character.
    EXPECT_EQ(tarn_test::test_name_of(""), "_");
}

}  // namespace
