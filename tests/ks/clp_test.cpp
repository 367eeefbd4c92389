// Command-line parsing: tables of command lines against one descriptor table (flags,
// abbreviations, aliases, groups, obsolete flags, errors with their messages), arguments and
// sub-arguments, saved positions, splitting and joining command strings, the command stack,
// and the program errors that end the process.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ks/clp.h"
#include "ks/stg.h"

namespace {

// Brackets mark the part of a name that may be left off, and the number is what the parser
// returns. An alias carries its master's number: "-R" yields 1 like "-rec[urse]", and "-nothing"
// yields 6 like "-n[one]". The flags between the two marks exclude each other, and the null name
// ends the table.
const clp_flag_desc_t kFlags[] = {
    {"-rec[urse]", 1, 0},
    {"-help", 2, 0},
    {"-v[erbose]", 3, CLP_REPEAT_FLAG},
    {"-R", 1, CLP_ALIAS_FLAG},
    {"-old", 4, CLP_OBSOLETE_FLAG},
    CLP_START_MUTUAL_EXCLUSION,
    {"-a[ll]", 5, 0},
    {"-n[one]", 6, CLP_REPEAT_FLAG},
    {"-nothing", 6, CLP_ALIAS_FLAG},
    CLP_END_MUTUAL_EXCLUSION,
    {"-o[ut]", 7, 0},
    {nullptr, 0, 0},
};

// Owns argument strings that the parser may change in place.
struct args_of {
    // Each string is copied to the heap with strdup, so the parser may write into it without
    // touching the test's own literals. The object owns these copies and must not itself be
    // copied, or both objects would free the same strings.
    explicit args_of(const std::vector<std::string> &args)
    {
        for (const std::string &a : args)
            storage.push_back(strdup(a.c_str()));
    }
    ~args_of()
    {
        for (char *s : storage)
            free(s);
    }
    int argc() const { return (int)storage.size(); }
    // No null pointer follows the last argument, so users of this array must go by argc().
    char **argv() { return storage.data(); }
    std::vector<char *> storage;
};

// What parsing the flags gives: each value, then "=result" and the argument the handle stops
// at ("-" at the end), with the messages printed meanwhile.
struct parsed {
    std::string steps;
    std::string messages;
};

// Runs one handle over the arguments until the parser returns something other than CLP_OK, and
// writes the course down as text. For "-rec -help file" the values 1 and 2 come first, then result
// 2 for the end of the flags, then the waiting argument: "1 2 =2 file".
parsed parse_flags(const std::vector<std::string> &args, int quiet = 0)
{
    args_of a(args);
    clp_hdl_t *h = clp_create_hdl_using_argv(a.argc(), a.argv(), kFlags, nullptr);
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return {};
    // The capture starts once the handle exists, so only messages from parsing are collected.
    testing::internal::CaptureStderr();
    parsed p;
    int value = 0, result;
    while ((result = clp_get_next_flag_value(h, quiet, &value)) == CLP_OK)
        p.steps += std::to_string(value) + " ";
    // Whichever way the loop ends, by an error or by the end of the flags, the value is set to -1.
    EXPECT_EQ(value, -1);
    char *next = nullptr;
    // A refused flag is not consumed, so asking for the next argument yields the flag itself; "-x"
    // gives "=1 -x". At the end of the line the pointer stays null and is shown as "-".
    clp_get_next_arg(h, &next);
    p.steps += "=" + std::to_string(result) + " " + (next != nullptr ? next : "-");
    p.messages = testing::internal::GetCapturedStderr();
    clp_destroy_hdl(&h);
    EXPECT_EQ(h, nullptr);
    return p;
}

// Obsolete mode for one test.
struct obso_env {
    // Remembers the variable before changing it; a null value removes it for the test. The old
    // text is copied because changing the environment may make the pointer from getenv invalid,
    // and was_set tells an empty variable from an absent one.
    explicit obso_env(const char *value)
    {
        const char *had = getenv("KELMANE_OBSO_SYN");
        saved = had != nullptr ? had : "";
        was_set = had != nullptr;
        if (value != nullptr)
            setenv("KELMANE_OBSO_SYN", value, 1);
        else
            unsetenv("KELMANE_OBSO_SYN");
    }
    // Puts the old state back when the scope ends, also when a failed assertion leaves the test
    // early.
    ~obso_env()
    {
        if (was_set)
            setenv("KELMANE_OBSO_SYN", saved.c_str(), 1);
        else
            unsetenv("KELMANE_OBSO_SYN");
    }
    std::string saved;
    bool was_set;
};

TEST(ClpMatch, Abbreviations)
{
    struct row {
        const char *argument;
        const char *name;
        bool match;
    };
    // An argument matches when it has all of the name before the bracket and, beyond that, a
    // leading part of the bracketed text. So "-rec" and "-recu" match, "-re" is too short and
    // "-recx" departs from the name. Case matters.
    const row rows[] = {
        {"-rec", "-rec[urse]", true},     {"-recu", "-rec[urse]", true},
        {"-recurse", "-rec[urse]", true}, {"-re", "-rec[urse]", false},
        {"-recx", "-rec[urse]", false},   {"-recursex", "-rec[urse]", false},
        {"-help", "-help", true},         {"-hel", "-help", false},
        {"-helpx", "-help", false},       {"-REC", "-rec[urse]", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(clp_match(r.argument, r.name) != 0, r.match) << r.argument << " " << r.name;
}

TEST(ClpFlags, CommandLines)
{
    // Fixes the mode, so the result does not depend on the environment the tests are started in.
    obso_env env("warn");
    struct row {
        std::vector<std::string> args;
        const char *steps;
        const char *message;  // a part of what was printed, "" for nothing
    };
    // Result 1 is an error and 2 the end of the flags, reached at a plain word, after "--" or when
    // nothing is left. Only the first "--" is consumed; a second one is an ordinary argument.
    // Duplicates and exclusion go by value, not by spelling: "-rec" then "-R" is a duplicate,
    // while "-n -none -nothing" is one repeatable flag with value 6 used three times.
    const row rows[] = {
        {{"-rec", "-help", "file"}, "1 2 =2 file", ""},
        {{"-recurse", "-recurse"}, "1 =1 -recurse", "Illegal duplicate use of flag \"-rec[urse]\""},
        {{"-rec", "-R"}, "1 =1 -R", "Illegal duplicate use of flag \"-R\""},  // alias counts as master
        {{"-R", "x"}, "1 =2 x", ""},
        {{"-v", "-verb", "-verbose"}, "3 3 3 =2 -", ""},
        {{"-a", "-n"}, "5 =1 -n", "Illegal use of mutually exclusive flags \"-n[one]\" and \"-a[ll]\""},
        {{"-n", "-none", "-nothing"}, "6 6 6 =2 -", ""},  // one repeatable flag of a group
        {{"-nothing", "-all"}, "6 =1 -all", "exclusive flags \"-a[ll]\" and \"-n[one]\""},
        {{"-old", "-o", "out"}, "4 7 =2 out", "Warning: Obsolete command or flag: \"-old\""},
        {{"--", "-rec"}, "=2 -rec", ""},
        {{"-rec", "--", "--"}, "1 =2 --", ""},
        {{"plain", "-rec"}, "=2 plain", ""},
        {{"-x"}, "=1 -x", "Unrecognized option \"-x\""},
        {{"-"}, "=1 -", "Unrecognized option \"-\""},
        {{}, "=2 -", ""},
    };
    for (const row &r : rows) {
        parsed p = parse_flags(r.args);
        std::string line;
        for (const std::string &a : r.args)
            line += a + " ";
        EXPECT_EQ(p.steps, r.steps) << line;
        // An empty expected message means that nothing at all may be printed, since searching for
        // an empty text would succeed on any output.
        if (r.message[0] == '\0')
            EXPECT_EQ(p.messages, "") << line;
        else
            EXPECT_NE(p.messages.find(r.message), std::string::npos) << line << p.messages;
    }
    EXPECT_EQ(parse_flags({"-x"}, 1).messages, "");  // quiet about unknown options
}

TEST(ClpFlags, ObsoleteModes)
{
    struct row {
        const char *value;  // null: unset
        const char *steps;
        const char *message;
        int check;
    };
    // An unset variable acts like "warn", and case is ignored. "fail" turns the obsolete flag into
    // an error that leaves it unconsumed, while "quiet" accepts it with no message.
    const row rows[] = {
        {nullptr, "4 =2 -", "Warning: Obsolete command or flag: \"-old\"", 0},
        {"WaRn", "4 =2 -", "Warning: Obsolete command or flag: \"-old\"", 0},
        {"fail", "=1 -old", "Error: Obsolete command or flag: \"-old\"", 1},
        {"FAIL", "=1 -old", "Error: Obsolete command or flag: \"-old\"", 1},
        {"quiet", "4 =2 -", "", 0},
    };
    for (const row &r : rows) {
        obso_env env(r.value);
        parsed p = parse_flags({"-old"});
        const char *shown = r.value != nullptr ? r.value : "(unset)";
        EXPECT_EQ(p.steps, r.steps) << shown;
        if (r.message[0] == '\0')
            EXPECT_EQ(p.messages, "") << shown;
        else
            EXPECT_NE(p.messages.find(r.message), std::string::npos) << shown << p.messages;
        // This has to follow the parsing, because it reports on obsolete flags already met. It
        // returns 1 in "fail" mode only, and its closing message appears in the same modes that
        // printed something during parsing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(clp_check_obsolete(), r.check) << shown;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("Obsolete syntax was used.") != std::string::npos, r.message[0] != 0)
            << shown;
    }
}

TEST(ClpArgs, ArgumentsSubargumentsAndNames)
{
    obso_env env("warn");
    args_of a({"-o", "a,b,c", "rest", "more"});
    clp_hdl_t *h = clp_create_hdl_using_argv(a.argc(), a.argv(), kFlags, nullptr);
    ASSERT_NE(h, nullptr);
    char name[32];
    // Before any flag has been parsed there is no last flag, and the result is 2.
    EXPECT_EQ(clp_get_last_flag_name(h, 1, sizeof name, name), 2);
    int value = 0;
    ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof name, name), 0);
    EXPECT_STREQ(name, "-o[ut]");
    // With 1 the name is spelled out without brackets; with 0, as above, it comes as written in
    // the table.
    EXPECT_EQ(clp_get_last_flag_name(h, 1, sizeof name, name), 0);
    EXPECT_STREQ(name, "-out");
    // A size of 3 leaves room for two characters and the terminating null, so "-out" is cut to
    // "-o" and the call still succeeds.
    EXPECT_EQ(clp_get_last_flag_name(h, 1, 3, name), 0);
    EXPECT_STREQ(name, "-o");
    std::vector<std::string> parts;
    char *part = nullptr;
    // The single argument "a,b,c" is handed out piece by piece at its commas. At its end the
    // pointer is set to null, and the next full argument is "rest".
    while (clp_get_next_subarg(h, &part) == 0)
        parts.push_back(part);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    char *arg = nullptr;
    EXPECT_EQ(clp_get_next_arg(h, &arg), 0);
    EXPECT_STREQ(arg, "rest");
    // Steps back by one argument, so the next call returns "rest" a second time.
    EXPECT_EQ(clp_unget_arg(h), 0);
    EXPECT_EQ(clp_get_next_arg(h, &arg), 0);
    EXPECT_STREQ(arg, "rest");
    EXPECT_EQ(clp_get_next_arg(h, &arg), 0);
    // With no argument left the result is 2 and the pointer becomes null, so a stale "more" cannot
    // be taken for a new argument.
    EXPECT_EQ(clp_get_next_arg(h, &arg), 2);
    EXPECT_EQ(arg, nullptr);
    EXPECT_EQ(clp_get_argc(h), 4);
    char *first = nullptr;
    // The command name is simply the first argument, and asking for it does not move the position,
    // as the count of steps back below shows.
    EXPECT_STREQ(clp_get_command_name(h, &first), "-o");
    // All four arguments have been consumed, so four steps back succeed and a fifth, before the
    // first argument, gives 2.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(clp_unget_arg(h), 0);
    EXPECT_EQ(clp_unget_arg(h), 2);
    clp_destroy_hdl(&h);
    clp_destroy_hdl(&h);  // a null handle is left alone
}

TEST(ClpArgs, SavedPositionsAndSwitchedTables)
{
    obso_env env("warn");
    args_of a({"-rec", "-help", "-v", "x"});
    clp_hdl_t *h = clp_create_hdl_using_argv(a.argc(), a.argv(), kFlags, nullptr);
    ASSERT_NE(h, nullptr);
    int value = 0;
    ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
    // The copy is taken after "-rec", so restoring it returns the handle to "-help" and to the
    // flags used up to then.
    clp_hdl_t *saved = clp_save_hdl(h);
    ASSERT_NE(saved, nullptr);
    // The second round shows that restoring does not use up the saved copy. Without the return of
    // the used flags, "-help" would count as a duplicate here.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0) << round;
        EXPECT_EQ(value, 2) << round;  // "-help" again, not a duplicate
        ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0) << round;
        EXPECT_EQ(value, 3) << round;
        EXPECT_EQ(clp_get_next_flag_value(h, 0, &value), 2) << round;
        EXPECT_EQ(clp_restore_hdl(h, saved), 0);
    }
    // A new table forgets what was used and keeps the place.
    const clp_flag_desc_t other[] = {{"-help", 9, 0}, {"-v", 8, 0}, {nullptr, 0, 0}};
    // The last restore left the handle at "-help", so the new table's number for that flag, 9,
    // comes next.
    EXPECT_EQ(clp_switch_flags(h, other, nullptr), 0);
    ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
    EXPECT_EQ(value, 9);
    char name[16];
    EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof name, name), 0);
    EXPECT_STREQ(name, "-help");
    // Two names share the value 1 and neither is marked as an alias, so the table is refused with
    // a message and result 1; the process goes on.
    const clp_flag_desc_t clash[] = {{"-p", 1, 0}, {"-q", 1, 0}, {nullptr, 0, 0}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(clp_switch_flags(h, clash, nullptr), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Bad flag descriptors: \"-p\" and \"-q\" have the same value."),
              std::string::npos);
    clp_destroy_hdl(&h);

    // Over the caller's area: no saved copies, no table switch without an area.
    stg_area_t *area = stg_create_area(1000);
    h = clp_create_hdl_using_argv(a.argc(), a.argv(), kFlags, area);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(clp_save_hdl(h), nullptr);
    // The area pointer is cleared by hand to reach the error for a handle with no storage to build
    // a new table in.
    h->own_area = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(clp_switch_flags(h, other, nullptr), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NULL STORAGE AREA"), std::string::npos);
    clp_destroy_hdl(&h);
    // The area belongs to the caller: it is deleted here, after the handle over it has been
    // destroyed.
    stg_delete_area(&area);
}

TEST(ClpArgs, HandlesOverCommandStrings)
{
    obso_env env("warn");
    // The quotes are removed and keep the blank inside one argument: the string gives three
    // arguments, "-rec", "two words" and "last".
    clp_hdl_t *h = clp_create_hdl_using_string("-rec 'two words' last", kFlags, nullptr);
    ASSERT_NE(h, nullptr);
    int value = 0;
    EXPECT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
    char *arg = nullptr;
    EXPECT_EQ(clp_get_next_arg(h, &arg), 0);
    EXPECT_STREQ(arg, "two words");
    clp_destroy_hdl(&h);
    // An empty string is no error: the handle is valid and its first flag request reports the end.
    h = clp_create_hdl_using_string("", kFlags, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(clp_get_next_flag_value(h, 0, &value), 2);  // nothing to parse
    clp_destroy_hdl(&h);
    testing::internal::CaptureStderr();
    // A string that cannot be split gives no handle at all, so there is nothing to destroy.
    EXPECT_EQ(clp_create_hdl_using_string("-rec \"open", kFlags, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unterminated quoted string"),
              std::string::npos);
    const clp_flag_desc_t clash[] = {{"-p", 1, 0}, {"-q", 1, 0}, {nullptr, 0, 0}};
    // The capture only keeps the expected complaint about the table out of the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(clp_create_hdl_using_string("-p", clash, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
}

// Splits the text and copies the words out before the area that holds them is deleted. After a
// failure the list is empty, whatever argc and argv hold.
std::vector<std::string> words_of(const char *text, int *result)
{
    stg_area_t *area = stg_create_area(256);
    int argc = -1;
    char **argv = nullptr;
    *result = clp_parse_string(text, area, &argc, &argv);
    std::vector<std::string> words;
    for (int i = 0; *result == 0 && i < argc; i++)
        words.push_back(argv[i]);
    // The word array ends with a null pointer. This is checked only when there are words, because
    // argv may still be null without any.
    if (*result == 0 && argc > 0) {
        EXPECT_EQ(argv[argc], nullptr);
    }
    stg_delete_area(&area);
    return words;
}

TEST(ClpWords, SplittingCommandStrings)
{
    using W = std::vector<std::string>;
    struct row {
        const char *text;
        int result;
        W words;
    };
    // Outside quotes a backslash before a quote or another backslash is dropped and the character
    // kept; before a blank the backslash stays and the blank still splits. Inside quotes an
    // escaped quote keeps its backslash. An opening quote continues the current word but a closing
    // one ends it, so a"b"c"d"e gives "ab", "cd" and "e".
    const row rows[] = {
        {"a \"b c\" d", 0, W{"a", "b c", "d"}},
        {"  a\t b\n", 0, W{"a", "b"}},
        {"a\\ b", 0, W{"a\\", "b"}},           // a backslash before a blank stays
        {"\\\"x \\' \\\\", 0, W{"\"x", "'", "\\"}},
        {"\"a\\\"b\"", 0, W{"a\\\"b"}},        // inside quotes the pair is kept
        {"'it''s'", 0, W{"it", "s"}},          // a closing quote ends the word
        {"a\"b\"c\"d\"e", 0, W{"ab", "cd", "e"}},
        {"\"\"", 0, W{""}},
        {"x \"", 0, W{"x"}},                   // a quote opening at the very end adds nothing
        {"a \"b c", 1, W{}},
        {"abc'", 1, W{}},
        {"", 0, W{}},
        {"   ", 0, W{}},
    };
    for (const row &r : rows) {
        int result = -1;
        testing::internal::CaptureStderr();
        W got = words_of(r.text, &result);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, r.result) << r.text;
        EXPECT_EQ(got, r.words) << r.text;
        // The message must appear exactly when splitting fails, so a warning on good text fails
        // the test as well.
        EXPECT_EQ(said.find("unterminated quoted string") != std::string::npos, r.result == 1)
            << r.text;
    }
    int result = -1;
    testing::internal::CaptureStderr();
    // The limit of 8192 includes the terminating null: 8191 letters still fit and one more is
    // refused. The area is made with a size of 256, which therefore does not limit the length of a
    // word.
    EXPECT_EQ(words_of(std::string(8191, 'w').c_str(), &result).at(0).size(), 8191u);
    // The good first word does not save the call: one word that is too long makes the whole split
    // fail.
    words_of(("a " + std::string(8192, 'w')).c_str(), &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Token buffer overflow, max size is 8192."),
              std::string::npos);
}

TEST(ClpWords, JoiningArguments)
{
    struct row {
        std::vector<std::string> args;
        int escape;
        int result;
        const char *text;
    };
    // Words with a blank, a tab or one of the characters *, ~ and [ get double quotes around them.
    // A nonzero escape character is put before each double quote of a word, so "x" becomes \"x\";
    // with 0 the quotes pass through unchanged. A word whose opening quote is never closed is
    // refused in both modes.
    const row rows[] = {
        {{"a", "b c", "\"x\""}, '\\', 0, "a \"b c\" \\\"x\\\""},
        {{"a", "b c", "\"x\""}, 0, 0, "a \"b c\" \"x\""},
        {{"'q'", "*.c", "~u", "t\tab", "[x]"}, 0, 0, "'q' \"*.c\" \"~u\" \"t\tab\" \"[x]\""},
        {{}, 0, 0, ""},
        {{"\"open"}, '\\', 1, nullptr},
        {{"\""}, 0, 1, nullptr},
    };
    for (const row &r : rows) {
        args_of a(r.args);
        // The pointer starts out non-null to show that a failure sets it to null instead of
        // leaving the old value.
        char *text = (char *)"untouched";
        testing::internal::CaptureStderr();
        int result = clp_argv_to_string(a.argc(), a.argv(), STG_AREA_HEAP, r.escape, &text);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, r.result);
        if (r.text == nullptr) {
            EXPECT_EQ(text, nullptr);
            EXPECT_NE(said.find("unterminated quoted string"), std::string::npos);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.text);
        // What was joined splits back into the same words.
        int split = -1;
        // Only the backslash form can be split back, because without it the word's own quotes
        // would be taken for quoting. The number of words is what gets compared.
        if (r.escape == '\\') {
            EXPECT_EQ(words_of(text, &split).size(), r.args.size());
        }
        // The text was requested from the heap, so the caller has to free it.
        stg_free(text);
    }
}

// The stack and the command text are the thread's own: a new thread starts empty.
TEST(ClpStack, CommandNamesPerThread)
{
    std::thread([] {
        EXPECT_STREQ(clp_get_command(), "No command");
        // The caller keeps this counter between calls. The text is returned only if the stack has
        // changed since the counter was last updated; otherwise the answer is null.
        int seen = 0;
        EXPECT_EQ(clp_get_cmd_stack(&seen), nullptr);  // nothing changed yet
        clp_push_cmd("a");
        clp_push_cmd("b");
        clp_push_cmd("c");
        const char *text = clp_get_cmd_stack(&seen);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "a:b:c:");
        EXPECT_EQ(clp_get_cmd_stack(&seen), nullptr);
        // Eight more names after "a", "b" and "c" make eleven pushes, one more than the stack
        // stores.
        const char *names[] = {"d", "e", "f", "g", "h", "i", "j", "k"};
        for (const char *n : names)
            clp_push_cmd(n);  // the eleventh is counted, not stored
        EXPECT_STREQ(clp_get_cmd_stack(&seen), "a:b:c:d:e:f:g:h:i:j:");
        // The first pop only takes back the uncounted-for name's place: the depth falls from 11 to
        // 10 and the text stays the same. The next pop really removes "j".
        EXPECT_EQ(clp_pop_cmd(), 10);
        EXPECT_EQ(clp_get_cmd_stack(&seen), nullptr);  // that pop removed nothing
        EXPECT_EQ(clp_pop_cmd(), 9);
        EXPECT_STREQ(clp_get_cmd_stack(&seen), "a:b:c:d:e:f:g:h:i:");
        while (clp_pop_cmd() > 0) {
        }
        // An emptied stack is a change, so the answer is an empty text and not null. A further pop
        // stays at 0 and does not go below it.
        EXPECT_STREQ(clp_get_cmd_stack(&seen), "");
        EXPECT_EQ(clp_pop_cmd(), 0);

        // Long names are cut to the text's size, never past it.
        std::string long_name(100, 'n');
        // Each name takes 101 characters with its colon, so four would need 404. The text stops
        // one short of its size to leave room for the terminating null, and the first two names,
        // 202 characters, are still whole.
        for (int i = 0; i < 4; i++)
            clp_push_cmd(long_name.c_str());
        text = clp_get_cmd_stack(&seen);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(strlen(text), (size_t)CLP_MAX_STACK_STRING - 1);
        EXPECT_EQ(std::string(text, 202), long_name + ":" + long_name + ":");
        while (clp_pop_cmd() > 0) {
        }
        struct timeval start;
        // A start time is available even though this thread has never set one.
        clp_get_starttime(&start);
        EXPECT_GT(start.tv_sec, 0);

    }).join();
}

TEST(ClpDeath, ErrorsOfTheCallingProgramEndTheProcess)
{
    const clp_flag_desc_t nested[] = {CLP_START_MUTUAL_EXCLUSION, CLP_START_MUTUAL_EXCLUSION,
                                      {nullptr, 0, 0}};
    const clp_flag_desc_t unopened[] = {{"-a", 1, 0}, CLP_END_MUTUAL_EXCLUSION, {nullptr, 0, 0}};
    // The alias has the value 2, which no ordinary flag in the table carries, so it has no master.
    const clp_flag_desc_t orphan[] = {{"-a", 1, 0}, {"-b", 2, CLP_ALIAS_FLAG}, {nullptr, 0, 0}};
    // An alias finds its master only inside its own group.
    const clp_flag_desc_t fenced[] = {{"-a", 1, 0}, CLP_START_MUTUAL_EXCLUSION,
                                      {"-b", 1, CLP_ALIAS_FLAG}, CLP_END_MUTUAL_EXCLUSION,
                                      {nullptr, 0, 0}};
    int count = 0;
    // Each of these statements runs in a child process, so the count and the handles here are not
    // changed by them.
    EXPECT_DEATH(clp_verify_flags(nested, &count), "cannot have nested");
    EXPECT_DEATH(clp_verify_flags(unopened, &count), "without matching");
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, orphan, nullptr),
                 "alias flag \"-b\" defined without a non-alias flag");
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, fenced, nullptr), "alias flag \"-b\"");
    int value = 0;
    EXPECT_DEATH(clp_get_next_flag_value(nullptr, 0, &value), "NULL HANDLE");
    // A handle filled with zeros lacks the mark of a real one and is refused before any of its
    // fields is used for parsing.
    clp_hdl_t fake;
    memset(&fake, 0, sizeof fake);
    EXPECT_DEATH(clp_get_next_flag_value(&fake, 0, &value), "BAD MAGIC");
    char *arg = nullptr;
    EXPECT_DEATH(clp_get_next_arg(&fake, &arg), "BAD MAGIC");
    args_of a({"x"});
    clp_hdl_t *h = clp_create_hdl_using_argv(1, a.argv(), kFlags, nullptr);
    ASSERT_NE(h, nullptr);
    // The slot is emptied only for the death check and then refilled, so that args_of can still
    // free the string at the end.
    char *kept = a.storage[0];
    a.storage[0] = nullptr;
    EXPECT_DEATH(clp_get_next_flag_value(h, 0, &value), "BAD ARGV ARRAY");
    a.storage[0] = kept;
    clp_destroy_hdl(&h);
    EXPECT_EQ(clp_verify_flags(kFlags, &count), 0);
    // The count takes in the two group marks and the aliases, but not the null row that ends the
    // table.
    EXPECT_EQ(count, 11);
}

}  // namespace
