// Messages printed with their prefixes to the right streams, in fresh processes.
#include <gtest/gtest.h>

#include "child_run.h"

namespace {

// Whether s matches the pattern: '#' is one digit, '*' any run of characters.
bool like(const char *s, const char *pat)
{
    // The pattern must cover the whole text, so its end matches only the end of the text.
    if (*pat == '\0')
        return *s == '\0';
    // A '*' first stands for nothing, then takes one more character and tries again. For "a12"
    // against "*#" it takes "a1" and leaves the 2 for the '#'.
    if (*pat == '*')
        return like(s, pat + 1) || (*s != '\0' && like(s + 1, pat));
    // This comes after the '*' case because a '*' may still match an empty rest.
    if (*s == '\0')
        return false;
    if (*pat == '#')
        return *s >= '0' && *s <= '9' && like(s + 1, pat + 1);
    return *s == *pat && like(s + 1, pat + 1);
}

struct print_case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    const char *out;
    const char *err;
};

TEST(ImsgPrint, PrefixTypeAndStream)
{
    // After p come the message type, the index and one argument. The type picks stream and prefix:
    // 6 and 4 go to standard error as Error and Warning, 5 and 7 continue there without a prefix,
    // and 0, 1 and 2 go to standard output. PRINT_SUBSYS_OK gives 0 the word Ok, but 2 only the
    // name and component.
    const std::vector<print_case> cases = {
        {"error with name", {}, {"name", "/usr/bin/tool", "p", "6", "0", "X"}, "",
         "tool: Error: hello X\n"},
        {"error with component", {{"PRINT_SUBSYS", "1"}},
         {"name", "/usr/bin/tool", "p", "6", "0", "X"}, "", "tool/ks/stg: Error: hello X\n"},
        {"format message has no component", {{"PRINT_SUBSYS", "1"}},
         {"name", "tool", "raw", "6", "boom\n"}, "", "tool: Error: boom\n"},
        {"warning and its continuation", {}, {"name", "tool", "p", "4", "0", "A", "p", "5", "0", "B"},
         "", "tool: Warning: hello A\nhello B\n"},
        {"information has no prefix", {}, {"name", "tool", "p", "0", "0", "X", "p", "2", "0", "Y"},
         "hello X\nhello Y\n", ""},
        {"information prefixes when asked", {{"PRINT_SUBSYS_OK", "1"}},
         {"name", "tool", "p", "0", "0", "X", "p", "2", "0", "Y", "raw", "0", "Z\n"},
         "tool/ks/stg: Ok: hello X\ntool/ks/stg: hello Y\ntool: Ok: Z\n", ""},
        {"continuations have no prefix", {{"PRINT_SUBSYS_OK", "1"}},
         {"name", "tool", "p", "1", "0", "A", "p", "7", "0", "B"}, "hello A\n", "hello B\n"},
        {"default name", {}, {"p", "6", "1", "things"}, "", "noname: Error: count 7 of things\n"},
        {"name after the last slash", {}, {"name", "a/b", "raw", "6", "1\n"}, "",
         "b: Error: 1\n"},
        {"log-only without a log prints nothing", {}, {"name", "tool", "p", "10", "0", "X"}, "", ""},
        {"null table", {}, {"name", "tool", "nulltable", "3"}, "",
         "tool: Error: IMSG Internal error (print_sharedv) - tbl 0, num 3.\n"},
        {"outside text is never a format", {}, {"name", "tool", "raw", "6", "%s%n%d\n"}, "",
         "tool: Error: %s%n%d\n"},
        {"style marks dropped off a terminal", {},
         {"raw", "0", "\001\0011Bbold\001\0010B \001\0011Uu\001\0010U\n"}, "bold u\n", ""},
        {"dump utility name", {}, {"name", "tarn_dumper(4242)", "p", "6", "0", "x"}, "",
         "tarn_dumper(4242): Error: hello x\n"},
    };
    for (const auto &c : cases) {
        auto r = tarn_test::run_program(IMSG_PROBE_PATH, c.args, {.env = c.env});
        EXPECT_EQ(r.exit_code(), 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(ImsgPrint, UnknownTypePrintsAsSystemMessage)
{
    // Type 12 is not known, so a report comes first and the text follows as a system message. The
    // '*' leaves file and line open, since they change with the sources.
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "p", "12", "0", "X"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(like(r.err.c_str(), "tool: Error: Unknown message type 12 in file * at line *\n"
                                     "System message: hello X\n"))
        << r.err;
}

TEST(ImsgPrint, BadIndexReportsAndPrintsPrefixAlone)
{
    // Index 6 is outside the table. After the report comes the prefix of the message itself, with
    // no text behind it; the table is printed as a changing number, which '*#' accepts.
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "p", "6", "6", ""});
    EXPECT_TRUE(like(r.err.c_str(), "tool: Error: IMSG Internal error (vsprintf) - tbl *#, num 6.\n"
                                     "tool: Error: "))
        << r.err;
}

TEST(ImsgPrint, TraceLineHasTimeNameAndComponent)
{
    auto r = tarn_test::run_program(IMSG_PROBE_PATH,
                                    {"name", "tool", "p", "8", "0", "T", "p", "9", "0", "U"},
                                    {.env = {{"PRINT_SUBSYS", "1"}}});
    EXPECT_EQ(r.out, "");
    // The '#' places accept whatever time the run happens at. Type 9 continues the trace line of
    // type 8, so it has no time or name.
    EXPECT_TRUE(like(r.err.c_str(), ">>> ##:##:##.### (tool/ks/stg): hello T\nhello U\n")) << r.err;
    r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "p", "8", "0", "T"});
    EXPECT_TRUE(like(r.err.c_str(), ">>> ##:##:##.### (tool): hello T\n")) << r.err;
}

TEST(ImsgPrint, MessageLongerThanTheBufferIsWhole)
{
    // The lengths lie around 16384 and far above it, so a growth step that is one byte short would
    // show as a lost character.
    for (const char *n : {"16383", "16384", "40000"}) {
        auto r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "long", n},
                                        {.env = {{"PRINT_SUBSYS_OK", "1"}}});
        std::string want = "tool: Ok: " + std::string(strtoul(n, nullptr, 10), 'x') + "\n";
        EXPECT_EQ(r.out, want) << n;
    }
}

TEST(ImsgPrint, RedirectedOutputReachesTheProcedures)
{
    auto r = tarn_test::run_program(IMSG_PROBE_PATH,
                                    {"name", "tool", "redirect", "p", "6", "0", "after"});
    // The two redirected messages are found in the collected text alone, while "after" reaches the
    // real stream, so the replacement has ended by then.
    EXPECT_EQ(r.out, "collected {hello out\n}{tool: Error: hello err\n}\n");
    EXPECT_EQ(r.err, "tool: Error: hello after\n");
    r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "redirect"},
                               {.env = {{"IMSG_DUP_OUTPUT", "1"}}});
    EXPECT_EQ(r.out, "hello out\ncollected {hello out\n}{tool: Error: hello err\n}\n");
    EXPECT_EQ(r.err, "tool: Error: hello err\n");
}

TEST(ImsgPrint, ThreadsPrintWholeMessages)
{
    auto r = tarn_test::run_program(IMSG_PROBE_PATH, {"name", "tool", "threads", "200"});
    std::istringstream lines(r.err);
    std::string line;
    int next[4] = {0, 0, 0, 0};
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, k = -1;
        char tail = 0;
        // The result must be exactly 2: a third conversion would mean characters after the number,
        // as when two messages run into one line.
        ASSERT_EQ(sscanf(line.c_str(), "tool: Error: hello t%d-%d%c", &t, &k, &tail), 2) << line;
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(k, next[t]) << line;  // each thread's messages in its own order
        // Counting on from the number seen makes one gap fail once instead of for every later
        // line.
        next[t] = k + 1;
        count++;
    }
    // Four threads print 200 messages each; a lost line shows here.
    EXPECT_EQ(count, 800);
}

struct trace_case {
    const char *subsys_list;  // null: TRACE_SUBSYS unset
    const char *verbosity;    // null: TRACE_VERBOSITY unset
    const char *subsystem;
    const char *level;
    bool traced;
};

TEST(ImsgTrace, FilterBySubsystemAndLevel)
{
    // A component is traced when it is a whole entry of the colon-separated list, or the list is
    // *, and the level is not above the verbosity: at 2, level 2 passes and level 3 does not.
    // Parts of names do not match, and a verbosity that is unset or not a number traces nothing.
    const std::vector<trace_case> cases = {
        {"ks/imsg:ks/stg", "2", "ks/stg", "2", true},
        {"ks/imsg:ks/stg", "2", "ks/stg", "3", false},
        {"ks/imsg:ks/stg", "2", "ks/imsg", "1", true},
        {"ks/imsg:ks/stg", "2", "ks", "1", false},
        {"ks/stgx", "5", "ks/stg", "1", false},
        {"xks/stg", "5", "ks/stg", "1", false},
        {"ks/stg:", "5", "ks/stg", "1", true},
        {"*", "1", "anything", "1", true},
        {"*", nullptr, "anything", "1", false},
        {"*", "abc", "anything", "1", false},
        {nullptr, "9", "ks/stg", "1", false},
        {"", "9", "ks/stg", "1", false},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<std::string, std::string>> env;
        // Null adds no variable, which keeps unset apart from set to an empty value.
        if (c.subsys_list != nullptr)
            env.push_back({"TRACE_SUBSYS", c.subsys_list});
        if (c.verbosity != nullptr)
            env.push_back({"TRACE_VERBOSITY", c.verbosity});
        auto r =
            tarn_test::run_program(IMSG_PROBE_PATH, {"trace", c.subsystem, c.level}, {.env = env});
        std::string want = std::string("trace ") + c.subsystem + " " + c.level + " " +
                           (c.traced ? "1" : "0") + "\n";
        EXPECT_EQ(r.out, want) << (c.subsys_list ? c.subsys_list : "(unset)") << " "
                               << (c.verbosity ? c.verbosity : "(unset)");
    }
}

TEST(ImsgTrace, SettersOverrideTheEnvironment)
{
    auto r = tarn_test::run_program(IMSG_PROBE_PATH,
                                    {"setv", "3", "sets", "b:c", "trace", "c", "3", "trace", "a",
                                     "1", "setv", "0", "trace", "c", "1"},
                                    {.env = {{"TRACE_SUBSYS", "a"}, {"TRACE_VERBOSITY", "1"}}});
    // The list b:c replaces the a from the environment, so c is traced at level 3 and a no longer
    // is; verbosity 0 then turns c off even at level 1.
    EXPECT_EQ(r.out, "trace c 3 1\ntrace a 1 0\ntrace c 1 0\n");
}

}  // namespace
