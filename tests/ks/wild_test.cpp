// Wildcards: the compiled form, matching in and out of path mode (tables, and random patterns
// against the system's fnmatch as an independent oracle), patterns built to blow up a
// backtracking matcher, and globbing over real temporary trees.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "fileutl_test_support.h"
#include "ks/stg.h"
#include "ks/wild.h"
#include "test_env.h"

namespace {

// Checks wildcards in two steps, as the library takes them: a pattern is first compiled to a
// marked byte string, and that string, not the pattern, is what the matcher reads. The helpers
// compiled and matches carry the tables, the random comparison and the costly patterns through
// these steps. An empty string from compiled can mean an empty pattern or a refusal, so callers
// that care look at rc, which counts the NUL on success. The globbing tests then expand words over
// a tree built anew for each test and compare the joined, quoted result.
std::string compiled(const char *pattern, int *has_wild = nullptr, int *rc = nullptr)
{
    char out[512];
    int w = -1;
    int r = wild_compile_pattern(pattern, sizeof out, out, &w);
    if (rc != nullptr)
        *rc = r;
    if (has_wild != nullptr)
        *has_wild = w;
    return r > 0 ? std::string(out, (size_t)r - 1) : std::string();
}

// The mode comes in only at matching, so one compiled form serves both modes. A refused pattern is
// recorded as a failure here and then matched as an empty one, so a false result means "no match"
// only if this check passed.
bool matches(const char *pattern, const char *text, int path_mode)
{
    int rc;
    std::string c = compiled(pattern, nullptr, &rc);
    EXPECT_GT(rc, 0) << pattern;
    return wild_match(c.c_str(), text, path_mode) != 0;
}

TEST(WildCompile, Forms)
{
    struct Case {
        const char *pattern;
        // Byte 1 introduces each special: 2 is "*", 3 is "?", 5 is "...", and 4 opens a class that
        // runs to the next byte 1. A literal byte 1 is doubled. "..." is special only as a whole
        // path component, so "a...b" stays text. The class literal is written in pieces because a
        // hex escape takes in all hex digits that follow: "\x04a" would be one character.
        std::string form;
        int has_wild;
    } cases[] = {
        {"*.c", std::string("\x01\x02.c"), 1},
        {"a\\*b", "a*b", 0},
        {".../x", std::string("\x01\x05/x"), 1},
        {"a/.../b", std::string("a/\x01\x05/b"), 1},
        {"...", std::string("\x01\x05"), 1},
        {"a...b", "a...b", 0},
        {"x/...", std::string("x/\x01\x05"), 1},
        {"?", std::string("\x01\x03"), 1},
        {"[a-c]x", std::string("\x01\x04" "a-c\x01" "x"), 1},
        {"[*?]", std::string("\x01\x04*?\x01"), 1},
        {"[\\]]", std::string("\x01\x04]\x01"), 1},
        {"a\\/b", "a/b", 0},
        {"a\\/...", std::string("a/\x01\x05"), 1},
        {"tail\\", "tail\\", 0},
        {"\x01z", std::string("\x01\x01z"), 0},
        {"plain", "plain", 0},
    };
    for (const Case &c : cases) {
        int w = -1, rc = 0;
        EXPECT_EQ(compiled(c.pattern, &w, &rc), c.form) << c.pattern;
        // The count includes the NUL: "*.c" compiles to four bytes, so rc is 5.
        EXPECT_EQ(rc, (int)c.form.size() + 1) << c.pattern;
        EXPECT_EQ(w, c.has_wild) << c.pattern;
    }
}

TEST(WildCompile, Refusals)
{
    // Brackets must pair up and cannot nest unless escaped. Byte 1 is refused inside a class even
    // after a backslash, since it marks the end of the class in the compiled form.
    const char *bad[] = {"[abc", "abc]", "[a[b]", "x]y", "[a\x01]", "[\\\x01]"};
    for (const char *p : bad) {
        int rc;
        compiled(p, nullptr, &rc);
        EXPECT_EQ(rc, WILD_BAD_PATTERN) << p;
    }
    char out[16];
    EXPECT_EQ(wild_compile_pattern("a", 3, out, nullptr), WILD_NO_ROOM);
    // The compiled form with its NUL must fit in size - 3 bytes.
    EXPECT_EQ(wild_compile_pattern("abcd", 8, out, nullptr), 5);
    EXPECT_EQ(wild_compile_pattern("abcde", 8, out, nullptr), WILD_NO_ROOM);
    // Each star takes two bytes, so two stars and the NUL fill the 5 bytes that size 8 allows,
    // while three stars would need 7.
    EXPECT_EQ(wild_compile_pattern("**", 8, out, nullptr), 5);
    EXPECT_EQ(wild_compile_pattern("***", 8, out, nullptr), WILD_NO_ROOM);
}

TEST(WildMatch, PathMode)
{
    struct Case {
        const char *pattern, *text;
        int expected;
    } cases[] = {
        {"*.c", "x.c", 1},         {"*.c", "d/x.c", 0},     {"*/*.c", "d/x.c", 1},
        {"a/.../b", "a/b", 1},     {"a/.../b", "a/x/b", 1}, {"a/.../b", "a/x/y/b", 1},
        {"a/.../b", "a/x/y/c", 0}, {"a/.../b", "ab", 0},    {".../x", "x", 1},
        {".../x", "p/q/x", 1},     {".../x", "p/qx", 0},    {"a//b", "a/b", 1},
        {"a/b", "a///b", 1},       {"a/", "a", 1},          {"a", "a/", 1},
        {"a", "a//", 1},           {"a/*", "a/", 0},        {"a/*", "a", 0},
        {"a?b", "a/b", 1},         {"[a-c]x", "bx", 1},     {"[a-c]x", "dx", 0},
        {"[-a]", "-", 1},          {"[-a]", "a", 1},        {"[-a]", "b", 0},
        {"[a-]", "-", 1},          {"[a-]", "a", 1},        {"[a-]", "]", 0},
        {"[!a]", "!", 1},          {"[!a]", "b", 0},        {"[^a]", "^", 1},
        {"*", "", 1},              {"*", "a/b", 0},         {"", "", 1},
        {"", "a", 0},              {"a*", "a/", 1},         {"x/.../", "x/", 1},
        {"x/...", "x", 1},         {"a\\*b", "a*b", 1},     {"a\\*b", "axb", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(c.pattern, c.text, 1), c.expected == 1) << c.pattern << " ~ " << c.text;
}

TEST(WildMatch, PlainMode)
{
    // Without path mode a slash is a character like any other: "*" runs across it and "//" is not
    // folded into one. The pattern must cover the whole text, so "a*z" fails on "abzq".
    struct Case {
        const char *pattern, *text;
        int expected;
    } cases[] = {
        {"*", "", 1},        {"*", "a/b/c", 1}, {"*.c", "d/x.c", 1}, {"a//b", "a/b", 0},
        {"a?c", "a/c", 1},   {"a*z", "abz", 1}, {"a*z", "abzq", 0},  {"[0-9]*", "7up", 1},
        {"[0-9]*", "up", 0}, {"?", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(c.pattern, c.text, 0), c.expected == 1) << c.pattern << " ~ " << c.text;
}

TEST(WildMatch, AnyPattern)
{
    EXPECT_TRUE(wild_is_any_pat(compiled("*").c_str()));
    // Only the compiled form of a single star counts; "**" is rejected although it matches the
    // same texts.
    EXPECT_FALSE(wild_is_any_pat(compiled("**").c_str()));
    EXPECT_FALSE(wild_is_any_pat(compiled("*a").c_str()));
    EXPECT_FALSE(wild_is_any_pat(compiled("?").c_str()));
}

TEST(WildMatch, WildcardSymbols)
{
    // This function reads the raw text, not the compiled form. "~" counts as a symbol too, and
    // dots count in the run of three but not in a run of two.
    struct Case {
        const char *text;
        int expected;
    } cases[] = {{"a[b", 1}, {"a?", 1}, {"*", 1}, {"~u", 1}, {"x/.../y", 1},
                 {"a..b", 0}, {"plain/path", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(wild_contains_wildcard_symbols(c.text), c.expected) << c.text;
    EXPECT_FALSE(wild_contains_wildcard_symbols(nullptr));
}

// Random patterns over a small alphabet against fnmatch: without path mode as fnmatch(0);
// in path mode as FNM_PATHNAME, on texts and patterns where the two agree by definition (no
// "?", no runs of "/", no "/" at the ends).
TEST(WildMatch, AgreesWithFnmatchOnRandomCases)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back with the same pattern and text on each run.
    std::mt19937 rng(12345);
    auto pick = [&](const char *const *choices, size_t n) { return choices[rng() % n]; };
    const char *plain_atoms[] = {"a", "b", "*", "?", "[ab]", "[a-b]", "[b]", "**"};
    // "?" is left out because here it matches a slash in path mode, while under FNM_PATHNAME it
    // does not. The count given to pick below must follow the size of each array.
    const char *path_atoms[] = {"a", "b", "*", "/", "[ab]", "[b-c]", "c"};
    for (int round = 0; round < 4000; round++) {
        bool path = round % 2 == 1;
        std::string pattern, text;
        size_t pn = rng() % 7, tn = rng() % 8;
        for (size_t i = 0; i < pn; i++)
            pattern += path ? pick(path_atoms, 7) : pick(plain_atoms, 8);
        for (size_t i = 0; i < tn; i++)
            text += path ? "ab/c"[rng() % 4] : "ab/"[rng() % 3];
        if (path && (pattern.find("//") != std::string::npos ||
                     text.find("//") != std::string::npos || (!text.empty() &&
                     (text.front() == '/' || text.back() == '/')) ||
                     (!pattern.empty() && (pattern.front() == '/' || pattern.back() == '/'))))
            continue;
        bool oracle = fnmatch(pattern.c_str(), text.c_str(), path ? FNM_PATHNAME : 0) == 0;
        EXPECT_EQ(matches(pattern.c_str(), text.c_str(), path ? 1 : 0), oracle)
            << (path ? "path " : "") << "'" << pattern << "' ~ '" << text << "'";
    }
}

// Patterns that take exponential time in a backtracking matcher finish at once here (the test
// has no clock: a matcher that backtracks would simply not finish within the test's time).
TEST(WildMatch, HostilePatternsFinish)
{
    // The text has 200 times "a" and no "b", so the match can fail only at the last character,
    // after 60 stars have shared the text in any of a vast number of ways. Without the final "b"
    // the same pattern matches, which shows that the refusal is not due to its length.
    std::string stars, text(200, 'a');
    for (int i = 0; i < 60; i++)
        stars += "a*";
    stars += "b";
    EXPECT_FALSE(matches(stars.c_str(), text.c_str(), 0));
    EXPECT_FALSE(matches(stars.c_str(), text.c_str(), 1));
    EXPECT_TRUE(matches((stars.substr(0, stars.size() - 1)).c_str(), text.c_str(), 0));

    // The pattern needs at least 31 components, 30 for the stars and one for "z", and the text has
    // exactly 31. Each "..." must therefore stay empty, and the mismatch appears only at the last
    // component, "a" against "z".
    std::string levels, deep;
    for (int i = 0; i < 30; i++) {
        levels += ".../*/";
        deep += "a/";
    }
    levels += "z";
    deep += "a";
    EXPECT_FALSE(matches(levels.c_str(), deep.c_str(), 1));
}

// ---- Globbing ----

class WildGlob : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names cover the cases of the expected texts: a hidden file, a blank and a quote to
        // be escaped, and "ln", through which the files of "d" show up a second time.
        fileutl_test::make_tree(dir.path(), {"b.c=", "a.c=", ".x.c=", "sp ace.c=", "q\"uote.c=",
                                             "d/", "d/e/", "d/e/f.c=", "d/g.c=", "h.txt=",
                                             "d/e/k/", "ln->d"});
    }
    std::string glob(const char *text, int *rc, const char *directory = nullptr, int multi = 1)
    {
        // The pointer starts as a value that is neither null nor valid, so the null check on
        // failure proves that the call itself cleared it.
        char *out = reinterpret_cast<char *>(1);
        *rc = multi ? wild_glob(text, directory ? directory : dir.path().c_str(), &out)
                    : wild_glob_single(text, directory ? directory : dir.path().c_str(), &out);
        if (*rc != WILD_OK) {
            EXPECT_EQ(out, nullptr) << text;
            return "<" + std::to_string(*rc) + ">";
        }
        std::string s = out;
        stg_free(out);
        return s;
    }
    tarn_test::TempDir dir{"wild"};
};

TEST_F(WildGlob, RelativeWords)
{
    // Matches carry the directory as a prefix and are sorted within it; names with a blank are
    // quoted and a quote gets a backslash. Words without wildcards, like "b.c", and quoted words,
    // like 'q*.c', pass unchanged and without prefix. "*" skips the hidden ".x.c", which needs a
    // pattern with its own dot. "d/..." yields directories only, "d" itself included.
    const std::string d = dir.path();
    struct Case {
        const char *text;
        std::string expected;
    } cases[] = {
        {"*.c", d + "/a.c " + d + "/b.c " + d + "/q\\\"uote.c \"" + d + "/sp ace.c\""},
        {".*.c", d + "/.x.c"},
        {"d/*.c", d + "/d/g.c"},
        {"*/*.c", d + "/d/g.c " + d + "/ln/g.c"},
        {"d/.../*.c", d + "/d/g.c " + d + "/d/e/f.c"},
        {"d/...", d + "/d " + d + "/d/e " + d + "/d/e/k"},
        {"*/", d + "/d/ " + d + "/ln/"},
        {"?.txt plain 'q*.c' \"x y\"", d + "/h.txt plain 'q*.c' \"x y\""},
        {"  \t\n ", ""},
        {"h.t[xy]t  b.c", d + "/h.txt b.c"},
    };
    for (const Case &c : cases) {
        int rc;
        EXPECT_EQ(glob(c.text, &rc), c.expected) << c.text;
    }
}

TEST_F(WildGlob, CurrentDirectoryAndRoot)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is set back below before other
    // tests run. The checks in between are EXPECTs, which do not leave the function; a failing
    // ASSERT there would skip the way back.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int rc;
    EXPECT_EQ(glob("*.c", &rc, "."), "a.c b.c q\\\"uote.c \"sp ace.c\"");
    EXPECT_EQ(glob("d/e/*", &rc, "."), "d/e/f.c d/e/k");
    ASSERT_EQ(chdir(cwd), 0);

    // Absolute words below the given root instead of "/".
    char *out = nullptr;
    std::string word = "/d/e/*.c";
    // An absolute word ignores the directory argument, so "/nonexistent" does no harm. The given
    // root takes the place of the leading "/" and also appears in the result.
    ASSERT_EQ(wild_glob_ext(word.c_str(), "/nonexistent", dir.path().c_str(), 1, &out), 0);
    EXPECT_STREQ(out, (dir.path() + "/d/e/f.c").c_str());
    stg_free(out);
    std::string abs = dir.path() + "/d/*.c";
    EXPECT_EQ(glob(abs.c_str(), &rc, "/nonexistent"), dir.path() + "/d/g.c");
}

TEST_F(WildGlob, Failures)
{
    int rc;
    glob("*.none", &rc);
    EXPECT_EQ(rc, WILD_NO_MATCH);
    // One word without a match fails the whole text, even though "a.c" before it needs no
    // expansion; no partial result is handed out.
    glob("a.c *.none", &rc);
    EXPECT_EQ(rc, WILD_NO_MATCH);
    glob("[abc", &rc);
    EXPECT_EQ(rc, WILD_BAD_PATTERN);
    glob("*.c", &rc, (dir.path() + "/missing").c_str());
    EXPECT_EQ(rc, WILD_NO_DIR);
    glob("~no_such_user_here/x", &rc);
    EXPECT_EQ(rc, WILD_NO_HOME);
    glob("x ~no_such_user_here", &rc);
    EXPECT_EQ(rc, WILD_NO_HOME);
    // The listing of a word's first component with wildcards starts its expansion.
    glob("missing/*.c", &rc);
    EXPECT_EQ(rc, WILD_NO_DIR);
}

TEST_F(WildGlob, HomeDirectories)
{
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr)
        GTEST_SKIP() << "the real uid has no passwd entry";
    // getpwuid returns static storage that a later lookup may overwrite, so both strings are
    // copied before the globbing below, which resolves "~" names itself.
    std::string home = pw->pw_dir, user = pw->pw_name;
    int rc;
    EXPECT_EQ(glob("~/x", &rc), home + "/x");
    EXPECT_EQ(glob("~", &rc), home);
    EXPECT_EQ(glob(("plain ~" + user + "/y").c_str(), &rc), "plain " + home + "/y");
    glob("~no_such_user_here/x", &rc);
    EXPECT_EQ(rc, WILD_NO_HOME);
}

TEST_F(WildGlob, SingleWord)
{
    int rc;
    EXPECT_EQ(glob("  sp*.c", &rc, nullptr, 0), "\"" + dir.path() + "/sp ace.c\"");
    // As a single word the blank inside does not separate, and without wildcards the text comes
    // back as it is, without the quotes that a matched file name gets.
    EXPECT_EQ(glob("two words", &rc, nullptr, 0), "two words");
}

TEST(WildQuote, TransformAndAppend)
{
    struct Case {
        const char *text, *quoted;
    } cases[] = {{"plain", "plain"}, {"a b", "\"a b\""}, {"a\"b", "a\\\"b"},
                 {"t\tab \"q\"", "\"t\tab \\\"q\\\"\""}, {"", ""}};
    for (const Case &c : cases) {
        char *q = transform_string(c.text);
        ASSERT_NE(q, nullptr);
        EXPECT_STREQ(q, c.quoted) << c.text;
        stg_free(q);
    }
    char *buffer = nullptr;
    // The last argument decides on quoting: 1 appends the text as it stands, 0 passes it through
    // the quoting tested above. The buffer may start as null, and a blank goes between the parts.
    ASSERT_EQ(put_in_buffer_new(&buffer, "one", 1), 0);
    ASSERT_EQ(put_in_buffer_new(&buffer, "t w\"o", 0), 0);
    ASSERT_EQ(put_in_buffer_new(&buffer, "'raw x'", 1), 0);
    EXPECT_STREQ(buffer, "one \"t w\\\"o\" 'raw x'");
    stg_free(buffer);
}

TEST(WildDirlist, SortedMatchesAndLimit)
{
    tarn_test::TempDir dir("dirlist");
    fileutl_test::make_tree(dir.path(), {"c1=", "a1=", "b1=", ".d1=", "x2="});
    char comp[64];
    ASSERT_GT(wild_compile_pattern("*1", sizeof comp, comp, nullptr), 0);
    char *list[8];
    // Neither ".d1", which is hidden, nor "x2" fits "*1", which leaves three names in sorted
    // order. A null entry ends the list, so 8 slots hold at most 7 names, and the caller frees
    // each name.
    ASSERT_EQ(make_dirlist(dir.path().c_str(), comp, list, 8), 0);
    ASSERT_NE(list[2], nullptr);
    EXPECT_STREQ(list[0], "a1");
    EXPECT_STREQ(list[1], "b1");
    EXPECT_STREQ(list[2], "c1");
    EXPECT_EQ(list[3], nullptr);
    for (int i = 0; list[i] != nullptr; i++)
        stg_free(list[i]);
    // Three matches need four slots.
    EXPECT_EQ(make_dirlist(dir.path().c_str(), comp, list, 3), WILD_NO_ROOM);
    // A list that is too small is emptied, so after this failure the caller has no names to free.
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(make_dirlist((dir.path() + "/none").c_str(), comp, list, 8), WILD_NO_DIR);
}

}  // namespace
