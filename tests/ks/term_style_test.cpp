// Styled messages: bold, standout and underline through the terminal's capabilities when the
// standard output is a terminal, style marks stripped on a pipe or with styles turned off, and
// the terminal's modes restored when the process ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "system_probe_run.h"

namespace {

using system_test::ProbeEnv;
using system_test::ProbeRun;
using system_test::run_probe;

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

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

TEST(TermStyleTest, MarksVanishOnAPipe)
{
    ProbeRun run = run_probe({"style"}, ProbeEnv{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(has(run.out, "bold so ul\n")) << run.out;
    EXPECT_FALSE(has(run.out, "\x1b"));
    EXPECT_FALSE(has(run.out, "\001"));
}

TEST(TermStyleTest, StylesOnATerminal)
{
    if (!have_xterm_terminfo())
        GTEST_SKIP() << "no terminfo entry for xterm";
    ProbeRun run = run_probe({"style"}, ProbeEnv{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}}, true);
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
    const ProbeEnv envs[] = {
        ProbeEnv{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "1"}}, {}},
        ProbeEnv{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", ""}}, {}},
        ProbeEnv{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "yes"}}, {}},
        ProbeEnv{{}, {"TERM", "QUARROW_NO_BOLD"}},
        ProbeEnv{{{"TERM", "no-such-terminal-type"}}, {"QUARROW_NO_BOLD"}},
    };
    for (const ProbeEnv &env : envs) {
        ProbeRun run = run_probe({"style"}, env, true);
        ASSERT_TRUE(run.exited(0)) << run.err;
        EXPECT_TRUE(has(run.out, "bold so ul")) << run.out;
        EXPECT_FALSE(has(run.out, "\x1b")) << run.out;
        EXPECT_FALSE(has(run.out, "\001"));
    }
    // A value equal to 0 leaves styles on.
    ProbeRun run = run_probe({"style"}, ProbeEnv{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "0"}}, {}},
                             true);
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(has(run.out, std::string(kBold) + "bold")) << run.out;
}

TEST(TermStyleTest, TerminalModesRestoredAtExit)
{
    if (!have_xterm_terminfo())
        GTEST_SKIP() << "no terminfo entry for xterm";
    ProbeRun run = run_probe({"style", "echo-off"}, ProbeEnv{{{"TERM", "xterm"}}, {"QUARROW_NO_BOLD"}},
                             true);
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_TRUE(run.echo_after);
    // Without styles the modes were never saved, so what the program left stays.
    run = run_probe({"style", "echo-off"}, ProbeEnv{{{"TERM", "xterm"}, {"QUARROW_NO_BOLD", "1"}}, {}},
                    true);
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_FALSE(run.echo_after);
}

}  // namespace
