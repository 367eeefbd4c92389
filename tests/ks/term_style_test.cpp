// Styled messages: bold, standout and underline through the terminal's capabilities when the
// standard output is a terminal, style marks stripped on a pipe or with styles turned off, and
// the terminal's modes restored when the process ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <string>

#include "child_run.h"

namespace {

using tarn_test::ChildRun;
using tarn_test::ChildSetup;

const char kBold[] = "\x1b[1m";
const char kStandout[] = "\x1b[7m";
const char kUnderline[] = "\x1b[4m";

bool have_xterm_terminfo()
{
    struct stat st;
    for (const char *dir : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
        if (stat((std::string(dir) + "/x/xterm").c_str(), &st) == 0)
            return true;
    }
    return false;
}

// The setup with the probe's standard output on a new terminal.
ChildSetup on_terminal(ChildSetup setup)
{
    setup.on_terminal = true;
    return setup;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

TEST(TermStyleTest, MarksVanishOnAPipe)
{
    ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"style"},
                                          ChildSetup{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(has(run.out, "bold so ul\n")) << run.out;
    EXPECT_FALSE(has(run.out, "\x1b"));
    EXPECT_FALSE(has(run.out, "\001"));
}

TEST(TermStyleTest, StylesOnATerminal)
{
    if (!have_xterm_terminfo())
        GTEST_SKIP() << "no terminfo entry for xterm";
    ChildRun run =
        tarn_test::run_program(SYSTEM_PROBE_PATH, {"style"},
                               on_terminal(ChildSetup{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}}));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(has(run.out, std::string(kBold) + "bold")) << run.out;
    EXPECT_TRUE(has(run.out, std::string(kStandout) + "so")) << run.out;
    EXPECT_TRUE(has(run.out, std::string(kUnderline) + "ul")) << run.out;
    EXPECT_FALSE(has(run.out, "\001"));
}

// Styles off on a terminal: the text comes without marks and without sequences.
TEST(TermStyleTest, StylesOffOnATerminal)
{
    if (!have_xterm_terminfo())
        GTEST_SKIP() << "no terminfo entry for xterm";
    const ChildSetup envs[] = {
        ChildSetup{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "1"}}, {}},
        ChildSetup{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", ""}}, {}},
        ChildSetup{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "yes"}}, {}},
        ChildSetup{{}, {"TERM", "QUARROW_NO_BOLD"}},
        ChildSetup{{{"TERM", "no-such-terminal-type"}}, {"QUARROW_NO_BOLD"}},
    };
    for (const ChildSetup &env : envs) {
        ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, {"style"}, on_terminal(env));
        ASSERT_TRUE(run.exited(0)) << run.err;
        EXPECT_TRUE(has(run.out, "bold so ul")) << run.out;
        EXPECT_FALSE(has(run.out, "\x1b")) << run.out;
        EXPECT_FALSE(has(run.out, "\001"));
    }
    // A value equal to 0 leaves styles on.
    ChildRun run = tarn_test::run_program(
        SYSTEM_PROBE_PATH, {"style"},
        on_terminal(ChildSetup{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "0"}}, {}}));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(has(run.out, std::string(kBold) + "bold")) << run.out;
}

TEST(TermStyleTest, TerminalModesRestoredAtExit)
{
    if (!have_xterm_terminfo())
        GTEST_SKIP() << "no terminfo entry for xterm";
    ChildRun run =
        tarn_test::run_program(SYSTEM_PROBE_PATH, {"style", "echo-off"},
                               on_terminal(ChildSetup{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}}));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_NE(run.terminal_lflag & ECHO, 0u);
    // Without styles the modes were never saved, so what the program left stays.
    run = tarn_test::run_program(
        SYSTEM_PROBE_PATH, {"style", "echo-off"},
        on_terminal(ChildSetup{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "1"}}, {}}));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.terminal_lflag & ECHO, 0u);
}

}  // namespace
