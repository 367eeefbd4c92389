// Multibyte text: searches and walks, copies and replacements, the tokenizer, class tests,
// printf directives, case conversion and collation, flag words, name checks and the hash; in
// the byte locale and in a UTF-8 locale, where a trail byte must never match a wanted byte.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <string>
#include <thread>

#include "ks/strutl_mb.h"

namespace {

// Runs a test body in a UTF-8 locale and goes back to the byte locale afterwards.
class MbUtf8 : public ::testing::Test {
protected:
    // Systems spell the locale name differently, so both forms are tried, and the test is skipped
    // when neither exists.
    void SetUp() override
    {
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr && setlocale(LC_ALL, "C.utf8") == nullptr)
            GTEST_SKIP() << "no UTF-8 locale";
    }
    // setlocale acts on the whole process, and the plain TEST cases below rely on the byte locale.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// "é" is C3 A9 and "€" is E2 82 AC in UTF-8: their trail bytes are what the searches below
// look for.
const char kE[] = "\xC3\xA9";
const char kEuro[] = "\xE2\x82\xAC";

// After a failed search pos depends on the function: strutl_find_char and strutl_find_char_from
// leave the text length, strutl_find_last_char leaves 0, and strutl_right_char does not touch it.
// Start values such as 99 and 42 make a missing or unwanted write visible.
TEST(MbSearch, FindCharAndLastChar)
{
    size_t pos = 99;
    EXPECT_TRUE(strutl_find_char("a/b", 0, '/', &pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_FALSE(strutl_find_char("a/b", 2, '/', &pos));
    EXPECT_EQ(pos, 3u);

    struct Case {
        size_t start;
        long end;
        int found;
        size_t pos;
    };
    // A negative end means the end of the text, whatever its size, and an end of 0 or more is the
    // last index included: end 1 finds the b at 1. A start at the text's end, or an end before the
    // start, finds nothing.
    const Case cases[] = {{0, -1, 1, 2}, {0, 1, 1, 1}, {3, -1, 0, 0}, {1, 0, 0, 0}, {2, -7, 1, 2}};
    for (const Case &c : cases) {
        pos = 99;
        EXPECT_EQ(strutl_find_last_char("abc", c.start, c.end, &pos), c.found) << c.start;
        EXPECT_EQ(pos, c.pos) << c.start << " " << c.end;
    }
    EXPECT_TRUE(strutl_match_last_char("abc/", '/'));
    EXPECT_FALSE(strutl_match_last_char("abc", '/'));
    EXPECT_FALSE(strutl_match_last_char("", '/'));

    pos = 42;
    // The search runs leftwards from just before the start index: of the slashes at 1, 3 and 5,
    // the one at 5 is left out and 3 is found.
    EXPECT_TRUE(strutl_right_char("a/b/c/d", 5, '/', &pos));
    EXPECT_EQ(pos, 3u);
    pos = 42;
    EXPECT_FALSE(strutl_right_char("a/b", 0, '/', &pos));
    EXPECT_FALSE(strutl_right_char("", 5, '/', &pos));
    EXPECT_FALSE(strutl_right_char("abc", 5, '/', &pos));
    EXPECT_EQ(pos, 42u);

    size_t index = 0;
    // The earliest match in the text wins, not the first wanted character: the slash at 4 comes
    // before the colon at 7, and index gives its place in the set, 1.
    EXPECT_TRUE(strutl_find_char_from("path/to:x", 0, ":/", &pos, &index));
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(strutl_find_char_from("abc", 0, ":/", &pos, &index));
    EXPECT_EQ(pos, 3u);
    const char *text = "a/b:c";
    EXPECT_EQ(strutl_strrpbrk(text, "/:"), text + 3);
    EXPECT_EQ(strutl_strrpbrk(text, "#"), nullptr);
}

TEST(MbSearch, StringsDelimitersAndPrefixes)
{
    size_t pos = 0;
    EXPECT_TRUE(strutl_find_str("one, two, three", 0, ", ", &pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_TRUE(strutl_find_str("one, two, three", 4, ", ", &pos));
    EXPECT_EQ(pos, 8u);
    EXPECT_FALSE(strutl_find_str("one", 0, "x", &pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_TRUE(strutl_find_str("abc", 1, "", &pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_FALSE(strutl_find_str("abc", 3, "", &pos));
    // The limit bounds where an occurrence may begin, not where it ends.
    EXPECT_TRUE(strutl_find_str_range("abcdef", 0, 4, "def", &pos));
    EXPECT_EQ(pos, 3u);
    // An occurrence must begin below the limit: the one at 3 fits limit 4 but not limit 3.
    EXPECT_FALSE(strutl_find_str_range("abcdef", 0, 3, "def", &pos));
    EXPECT_EQ(pos, 3u);

    // The start lies after the opening bracket, so the depth begins at one: the bracket at 2 opens
    // a second level, 4 closes it, and 5 is the match.
    EXPECT_TRUE(strutl_find_end_delim("(b(c))d", 1, '(', ')', &pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_FALSE(strutl_find_end_delim("(b(c)d", 1, '(', ')', &pos));
    EXPECT_EQ(pos, 6u);
    // With the same character for opening and closing there is no nesting, and the first quote
    // from the start on ends the search.
    EXPECT_TRUE(strutl_find_end_delim("a\"b\"", 2, '"', '"', &pos));
    EXPECT_EQ(pos, 3u);

    // differ is the return value: 1 when the strings are unequal, so a pair like abc and ab gives
    // 1 with a common prefix of 2.
    struct Prefix {
        const char *a, *b;
        size_t pos;
        int differ;
    };
    const Prefix prefixes[] = {
        {"abc", "abd", 2, 1}, {"abc", "abc", 3, 0}, {"abc", "ab", 2, 1}, {"", "", 0, 0}, {"x", "", 0, 1}};
    for (const Prefix &p : prefixes) {
        EXPECT_EQ(strutl_match_prefix(p.a, p.b, &pos), p.differ) << p.a << "/" << p.b;
        EXPECT_EQ(pos, p.pos) << p.a << "/" << p.b;
    }
}

TEST_F(MbUtf8, TrailBytesNeverMatchWantedBytes)
{
    // Layout by byte: x at 0, é at 1 and 2, € at 3 to 5, the slash at 6.
    std::string text = std::string("x") + kE + kEuro + "/";
    const char *t = text.c_str();
    size_t pos = 0, index = 0;
    // Trail bytes A9, 82 and AC are passed as signed chars.
    for (char b : {(char)0xA9, (char)0x82, (char)0xAC}) {
        EXPECT_FALSE(strutl_find_char(t, 0, b, &pos)) << (int)b;
        char set[2] = {b, 0};
        EXPECT_FALSE(strutl_find_char_from(t, 0, set, &pos, &index));
        EXPECT_EQ(strutl_strrpbrk(t, set), nullptr);
        EXPECT_FALSE(strutl_right_char(t, text.size(), b, &pos));
        EXPECT_FALSE(strutl_find_end_delim(t, 0, '(', b, &pos));
    }
    // A lead byte is found, and a whole multibyte character in a set matches.
    EXPECT_TRUE(strutl_find_char(t, 0, (char)0xE2, &pos));
    EXPECT_EQ(pos, 3u);
    std::string set = std::string(":") + kEuro;
    EXPECT_TRUE(strutl_find_char_from(t, 0, set.c_str(), &pos, &index));
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(strutl_find_str(t, 0, kEuro, &pos));
    EXPECT_EQ(pos, 3u);
    // The last character is the "/", and before it the euro sign, which starts at 3.
    EXPECT_TRUE(strutl_find_last_char(t, 0, 5, &pos));
    EXPECT_EQ(pos, 3u);
    // The last character is compared by its first byte, so the lead byte C3 matches and the trail
    // byte A9 does not.
    EXPECT_TRUE(strutl_match_last_char(kE, (char)0xC3));
    EXPECT_FALSE(strutl_match_last_char(kE, (char)0xA9));
    // A prefix ends at a whole character: é and è (C3 A8) share only their lead byte.
    EXPECT_TRUE(strutl_match_prefix("a\xC3\xA9", "a\xC3\xA8", &pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(strutl_mblen(kEuro, 3), 3);
    // The first two bytes of a three-byte character do not form one; the length is then 1, so that
    // a walk still moves forward.
    EXPECT_EQ(strutl_mblen("\xE2\x82", 2), 1);
    EXPECT_EQ(strutl_mblen("", 1), 0);
}

TEST(MbSearch, ByteLocaleMatchesEveryByte)
{
    // In the byte locale the same bytes are ordinary characters.
    std::string text = std::string("x") + kE;
    size_t pos = 0;
    EXPECT_TRUE(strutl_find_char(text.c_str(), 0, (char)0xA9, &pos));
    EXPECT_EQ(pos, 2u);
}

// The result is true when the copy was cut for lack of room, and end shows where the reading
// stopped: at the stop character, at the NUL, or at the first byte not copied.
TEST(MbCopy, CopyUpToStop)
{
    char buf[8];
    const char *end = nullptr;
    EXPECT_FALSE(strutl_ccpy_buf(buf, "abc/def", sizeof buf, "/:", &end));
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(end, "/def");
    EXPECT_FALSE(strutl_ccpy_buf(buf, "abc", sizeof buf, nullptr, &end));
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(end, "");
    EXPECT_TRUE(strutl_ccpy_buf(buf, "abcdefghij", 4, "/", &end));
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(end, "defghij");
    buf[0] = 'Z';
    // With no room at all nothing is written, not even a NUL, and end may be null.
    EXPECT_TRUE(strutl_ccpy_buf(buf, "abc", 0, "/", nullptr));
    EXPECT_EQ(buf[0], 'Z');
}

TEST_F(MbUtf8, CopyAndReplaceStepOverCharacters)
{
    // Stop bytes that are trail bytes of the text do not stop the copy.
    std::string src = std::string(kEuro) + "x";
    char buf[16];
    const char *end = nullptr;
    EXPECT_FALSE(strutl_ccpy_buf(buf, src.c_str(), sizeof buf, "\x82\xAC", &end));
    EXPECT_EQ(std::string(buf), src);
    // The room runs out inside a character: it is cut there.
    EXPECT_TRUE(strutl_ccpy_buf(buf, src.c_str(), 3, nullptr, &end));
    EXPECT_EQ(strlen(buf), 2u);

    // A multibyte separator is replaced by one byte; the text shrinks.
    std::string path = std::string("a") + kEuro + "b" + kEuro + "c";
    char out[32];
    int changed = -1;
    std::string seps = std::string("\\") + kEuro;
    EXPECT_EQ(strutl_xlate_pname_sep(path.data(), seps.c_str(), '/', out, sizeof out, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(out, "a/b/c");
    // A trail byte in the separator set matches nothing.
    changed = -1;
    EXPECT_EQ(strutl_xlate_pname_sep(path.data(), "\xAC", '/', out, sizeof out, &changed), 0);
    EXPECT_EQ(changed, 0);

    std::string text = std::string("1") + kEuro + "2";
    // Replacements are paired with the characters of the set, not its bytes: the tab takes the
    // first and the three-byte euro sign the second.
    const char *reps[] = {"<tab>", "EUR"};
    std::string set = std::string("\t") + kEuro;
    EXPECT_EQ(strutl_xlate_chars_to_strings(out, sizeof out, text.c_str(), set.c_str(), reps), 5u);
    EXPECT_STREQ(out, "1EUR2");
}

TEST(MbCopy, PathSeparatorTranslation)
{
    // A writable array, since the last call translates it onto itself; one byte replaces one byte
    // there, so the text keeps its length.
    char src[] = "a\\b/c\\d";
    char out[32] = "untouched";
    int changed = -1;
    // No character changes: dst stays unwritten.
    EXPECT_EQ(strutl_xlate_pname_sep(src, "/", '/', out, sizeof out, &changed), 0);
    // With changed at 0 the caller has to go on with src, as dst holds nothing new.
    EXPECT_EQ(changed, 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(strutl_xlate_pname_sep(src, "\\", '/', out, sizeof out, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(out, "a/b/c/d");
    EXPECT_STREQ(src, "a\\b/c\\d");
    // Cut copy: result 1, changed left alone.
    changed = -1;
    EXPECT_EQ(strutl_xlate_pname_sep(src, "\\", '/', out, 4, &changed), 1);
    EXPECT_EQ(changed, -1);
    // In place.
    EXPECT_EQ(strutl_xlate_pname_sep(src, "\\", '/', src, sizeof src, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(src, "a/b/c/d");
}

TEST(MbCopy, CharsToStringsIsBounded)
{
    const char *reps[] = {"\\n", "\\t"};
    char out[64];
    EXPECT_EQ(strutl_xlate_chars_to_strings(out, sizeof out, "a\nb\tc", "\n\t", reps), 7u);
    EXPECT_STREQ(out, "a\\nb\\tc");
    char small[5];
    // The result is the full length, 1 + 2 + 1 + 2 + 1 = 7, even when only four characters and the
    // NUL fit, so a result not below the size means a cut copy.
    EXPECT_EQ(strutl_xlate_chars_to_strings(small, sizeof small, "a\nb\tc", "\n\t", reps), 7u);
    EXPECT_STREQ(small, "a\\nb");
    EXPECT_EQ(strutl_xlate_chars_to_strings(out, sizeof out, "", "\n", reps), 0u);
    EXPECT_STREQ(out, "");
}

TEST(MbTokens, TokenizerOverTheThreadCursor)
{
    // Leading delimiters and runs of them yield no empty tokens, and a null text continues from
    // the cursor.
    char text[] = "  a,,b ";
    EXPECT_STREQ(strutl_tokenize(text, " ,"), "a");
    EXPECT_STREQ(strutl_tokenize(nullptr, " ,"), "b");
    EXPECT_EQ(strutl_tokenize(nullptr, " ,"), nullptr);
    EXPECT_EQ(strutl_tokenize(nullptr, " ,"), nullptr);

    char last[] = "x y";
    EXPECT_STREQ(strutl_tokenize(last, " "), "x");
    // Each thread has its own cursor.
    std::thread th([] {
        char mine[] = "p q";
        EXPECT_STREQ(strutl_tokenize(mine, " "), "p");
        EXPECT_STREQ(strutl_tokenize(nullptr, " "), "q");
    });
    // The join puts the other thread's calls between the two of this thread; a shared cursor would
    // be used up by now.
    th.join();
    EXPECT_STREQ(strutl_tokenize(nullptr, " "), "y");
    EXPECT_EQ(strutl_tokenize(nullptr, " "), nullptr);
    char blanks[] = "   ";
    EXPECT_EQ(strutl_tokenize(blanks, " "), nullptr);
}

TEST_F(MbUtf8, TokenizerKeepsMultibyteCharactersWhole)
{
    std::string s = std::string(kEuro) + "," + kE;
    char text[16];
    strcpy(text, s.c_str());
    // 0xAC is a trail byte of the euro sign: not a delimiter.
    EXPECT_STREQ(strutl_tokenize(text, ",\xAC"), kEuro);
    EXPECT_STREQ(strutl_tokenize(nullptr, ",\xAC"), kE);
    EXPECT_EQ(strutl_tokenize(nullptr, ",\xAC"), nullptr);
}

TEST(MbClasses, ByteLocale)
{
    struct Case {
        const char *s;
        unsigned classes;
        int result;
        int len;
    };
    const Case cases[] = {
        {"a", STRUTL_CHAR_ALPHA | STRUTL_CHAR_LOWER, 1, 1},
        {"a", STRUTL_CHAR_UPPER, 0, 1},
        {"7", STRUTL_CHAR_DIGIT | STRUTL_CHAR_XDIGIT | STRUTL_CHAR_ALNUM, 1, 1},
        {"f", STRUTL_CHAR_XDIGIT, 1, 1},
        {" ", STRUTL_CHAR_SPACE, 1, 1},
        {" ", STRUTL_CHAR_GRAPH, 0, 1},
        {"!", STRUTL_CHAR_PUNCT | STRUTL_CHAR_PRINT | STRUTL_CHAR_GRAPH, 1, 1},
        {"", 0, 1, 0},
    };
    for (const Case &c : cases) {
        int len = -1;
        EXPECT_EQ(strutl_test_char(c.s, 1, c.classes, &len), c.result) << c.s;
        EXPECT_EQ(len, c.len) << c.s;
    }
}

TEST_F(MbUtf8, WideClassesAndInvalidBytes)
{
    int len = 0;
    EXPECT_TRUE(strutl_test_char(kE, 2, STRUTL_CHAR_ALPHA | STRUTL_CHAR_LOWER, &len));
    EXPECT_EQ(len, 2);
    EXPECT_TRUE(strutl_test_char("\xC3\x89", 2, STRUTL_CHAR_UPPER, &len));  // É
    EXPECT_FALSE(strutl_test_char(kEuro, 3, STRUTL_CHAR_ALPHA, &len));
    // The length is set even when the class test fails, so a caller can step on either way.
    EXPECT_EQ(len, 3);
    // An invalid byte counts as one byte and gets the byte tests.
    EXPECT_FALSE(strutl_test_char("\xFF", 1, STRUTL_CHAR_ALPHA, &len));
    EXPECT_EQ(len, 1);
    EXPECT_TRUE(strutl_test_char("\xFF", 1, 0, &len));
}

TEST(MbPrintf, Directives)
{
    // type changes with the conversion and its length modifier, as %*.*d gives 6, %ld 8 and %lld
    // 10, and it is 1 in the rows without a find. end is just past a directive found: the one in
    // x%-5.2lf starts at 1, is 7 long and ends at 8. Otherwise it is the position of the percent
    // sign that was turned down, or the text length when there is none.
    struct Case {
        const char *text;
        int found;
        int type;
        int star_width, star_precision;
        const char *directive;
        size_t end;
    };
    // The rows at the end are turned down: the flags - and + together, %n, the z modifier, a dot
    // without a digit or star, and directives that stop before their conversion letter.
    const Case cases[] = {
        {"x%-5.2lf", 1, 5, 0, 0, "%-5.2lf", 8},
        {"%lld", 1, 10, 0, 0, "%lld", 4},
        {"%lu", 1, 9, 0, 0, "%lu", 3},
        {"%llx", 1, 11, 0, 0, "%llx", 4},
        {"%hx", 1, 7, 0, 0, "%hx", 3},
        {"%c", 1, 7, 0, 0, "%c", 2},
        {"%%", 1, 2, 0, 0, "%%", 2},
        {"%*.*d", 1, 6, 1, 1, "%*.*d", 5},
        {"%ld", 1, 8, 0, 0, "%ld", 3},
        {"% 08i", 1, 6, 0, 0, "% 08i", 5},
        {"%p", 1, 3, 0, 0, "%p", 2},
        {"%10s", 1, 4, 0, 0, "%10s", 4},
        {"%G", 1, 5, 0, 0, "%G", 2},
        {"ab %-+d", 0, 1, 0, 0, "", 3},
        {"%n", 0, 1, 0, 0, "", 0},
        {"%zd", 0, 1, 0, 0, "", 0},
        {"%.d", 0, 1, 0, 0, "", 0},
        {"%", 0, 1, 0, 0, "", 0},
        {"%12", 0, 1, 0, 0, "", 0},
        {"no directive", 0, 1, 0, 0, "", 12},
    };
    for (const Case &c : cases) {
        char dst[32] = "";
        size_t end = 99;
        int type = -1, sw = -1, sp = -1;
        EXPECT_EQ(strutl_find_printf_directive(c.text, 0, sizeof dst, dst, &end, &type, &sw, &sp),
                  c.found)
            << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(sw, c.star_width) << c.text;
        EXPECT_EQ(sp, c.star_precision) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        if (c.found) {
            EXPECT_STREQ(dst, c.directive) << c.text;
        }
    }
    // Walking a format directive by directive; a small dst receives a cut copy.
    const char *format = "%s: %d%%";
    char dst[3];
    size_t end = 0;
    int type = 0, sw = 0, sp = 0;
    ASSERT_TRUE(strutl_find_printf_directive(format, 0, sizeof dst, dst, &end, &type, &sw, &sp));
    EXPECT_EQ(type, 4);
    // Each call starts where the previous one ended: 2, then 6, then 8, which is the end of the
    // format, so the last call finds nothing.
    ASSERT_TRUE(strutl_find_printf_directive(format, end, sizeof dst, dst, &end, &type, &sw, &sp));
    EXPECT_EQ(type, 6);
    ASSERT_TRUE(strutl_find_printf_directive(format, end, sizeof dst, dst, &end, &type, &sw, &sp));
    EXPECT_EQ(type, 2);
    EXPECT_FALSE(strutl_find_printf_directive(format, end, sizeof dst, dst, &end, &type, &sw, &sp));
    EXPECT_EQ(end, strlen(format));
}

TEST(MbCase, StringsAndCollation)
{
    char out[8];
    // The size counts the NUL: 3 leaves room for AB alone, and the false result tells that the
    // text was cut.
    EXPECT_FALSE(strutl_cvt_case_string("abc", 1, 3, out));
    EXPECT_STREQ(out, "AB");
    EXPECT_TRUE(strutl_cvt_case_string("abc", 1, 4, out));
    EXPECT_STREQ(out, "ABC");
    EXPECT_TRUE(strutl_cvt_case_string("MiXeD1", 0, sizeof out, out));
    EXPECT_STREQ(out, "mixed1");
    EXPECT_FALSE(strutl_cvt_case_string("abc", 1, 1, out));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(strutl_cvt_case_char("a", 0, 1, out), 0);

    EXPECT_EQ(strutl_stricoll("Hello", "hELLO"), 0);
    // Byte order would put both BANANA and Zebra before apple; the two results turn round when
    // case is ignored.
    EXPECT_LT(strutl_stricoll("apple", "BANANA"), 0);
    EXPECT_GT(strutl_stricoll("Zebra", "apple"), 0);
}

TEST_F(MbUtf8, CaseConversionOfMultibyteCharacters)
{
    char out[64];
    EXPECT_TRUE(strutl_cvt_case_string("\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA9t\xC3\xA9", 1, sizeof out, out));
    EXPECT_STREQ(out, "\xC3\x84\xC3\x96\xC3\x9C \xC3\x89T\xC3\x89");  // ÄÖÜ ÉTÉ
    EXPECT_TRUE(strutl_cvt_case_string("\xC3\x84\xC3\x96\xC3\x9C", 0, sizeof out, out));
    EXPECT_STREQ(out, "\xC3\xA4\xC3\xB6\xC3\xBC");
    // Upper case of dotless i (two bytes) is I (one byte): the length changes.
    char c[8];
    EXPECT_EQ(strutl_cvt_case_char("\xC4\xB1", 2, 1, c), 1);
    EXPECT_EQ(c[0], 'I');
    // An invalid byte is copied unchanged, and the rest is still converted.
    EXPECT_TRUE(strutl_cvt_case_string("a\xFF" "b", 1, sizeof out, out));
    EXPECT_STREQ(out, "A\xFF" "B");
    // A two-byte character that does not fit with its NUL stops the conversion before it.
    EXPECT_FALSE(strutl_cvt_case_string("a\xC3\xA9", 1, 3, out));
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(strutl_stricoll("\xC3\x84" "BC", "\xC3\xA4" "bc"), 0);
}

TEST(MbFlags, FlagsFromNames)
{
    // The value of big lies above 32 bits, so a result held in 32 bits would lose it.
    const strutl_flag_name_t table[] = {{"read", 1}, {"write", 2}, {"big", 0x100000000ull}};
    const char *bad = "x";
    EXPECT_EQ(strutl_flags_from_str("read write", 0, nullptr, table, 3, &bad), 3u);
    EXPECT_EQ(bad, nullptr);
    const char *text = "READ";
    // The second argument set to 1 makes the comparison case-sensitive, so READ is unknown; with 0
    // below it gives 1.
    EXPECT_EQ(strutl_flags_from_str(text, 1, " ", table, 3, &bad), 0u);
    EXPECT_EQ(bad, text);
    EXPECT_EQ(strutl_flags_from_str(text, 0, " ", table, 3, &bad), 1u);
    EXPECT_EQ(bad, nullptr);
    const char *two_blanks = "read  write";
    EXPECT_EQ(strutl_flags_from_str(two_blanks, 0, "", table, 3, &bad), 0u);
    // The first blank separates; a name should begin right after it, but offset 5 is a blank. The
    // result is 0 although read was known.
    EXPECT_EQ(bad, two_blanks + 5);
    EXPECT_EQ(strutl_flags_from_str("read, write", 0, ", ", table, 3, &bad), 3u);
    EXPECT_EQ(strutl_flags_from_str("write big", 1, nullptr, table, 3, &bad), 0x100000002ull);
    EXPECT_EQ(strutl_flags_from_str("read ", 0, nullptr, table, 3, &bad), 1u);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(strutl_flags_from_str("", 0, nullptr, table, 3, &bad), 0u);
    EXPECT_EQ(bad, nullptr);
    const char *any = "read";
    EXPECT_EQ(strutl_flags_from_str(any, 0, nullptr, table, 0, &bad), 0u);
    EXPECT_EQ(bad, any);
    const char *unknown = "read execute";
    // One unknown name discards the flags gathered before it, so the result is 0 and not 1, and
    // bad points at the name.
    EXPECT_EQ(strutl_flags_from_str(unknown, 1, nullptr, table, 3, &bad), 0u);
    EXPECT_EQ(bad, unknown + 5);
}

TEST(MbNames, NameCheck)
{
    struct Case {
        const char *name;
        const char *bad_first;
        const char *allowed;
        int ok;
    };
    // Without an allowed set only letters and digits pass here; underscore, blank and tab have to
    // be listed. bad_first concerns the first character only and outranks allowed: with both set
    // to -, -opt fails and opt- passes.
    const Case cases[] = {
        {"name1", nullptr, nullptr, 1},
        {"my_name", nullptr, nullptr, 0},
        {"my_name", nullptr, "_", 1},
        {"my name", nullptr, nullptr, 0},
        {"my\tname", nullptr, " \t_", 1},
        {"tab\there", nullptr, nullptr, 0},
        {"", nullptr, nullptr, 0},
        {"-opt", "-", "-", 0},
        {"opt-", "-", "-", 1},
        {"a\x01", nullptr, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strutl_is_ok_name(c.name, c.bad_first, c.allowed), c.ok) << c.name;
    EXPECT_EQ(strutl_is_ok_name(nullptr, nullptr, nullptr), 0);
}

TEST_F(MbUtf8, NameCheckInUtf8)
{
    EXPECT_TRUE(strutl_is_ok_name("na\xC3\xAFve", nullptr, nullptr));     // naïve
    EXPECT_TRUE(strutl_is_ok_name("a\xC2\xBF" "b", nullptr, nullptr));    // ¿ beyond 7 bits
    EXPECT_FALSE(strutl_is_ok_name("bad\xFF", nullptr, nullptr));        // not a character
    EXPECT_FALSE(strutl_is_ok_name("a\xE3\x80\x80" "b", nullptr, nullptr));  // ideographic space
    // Sets hold whole characters.
    EXPECT_FALSE(strutl_is_ok_name("\xC3\xA9t\xC3\xA9", "\xC3\xA9", nullptr));
    // A lone trail byte in the set does not match the é that starts the name.
    EXPECT_TRUE(strutl_is_ok_name("\xC3\xA9t\xC3\xA9", "\xA9", nullptr));
    EXPECT_TRUE(strutl_is_ok_name("a\xE3\x80\x80" "b", nullptr, "\xE3\x80\x80"));
}

TEST_F(MbUtf8, ArbitraryBytesStayInsideTheText)
{
    // Random bytes, truncated and invalid sequences included, through every walk: results stay
    // inside the text (the sanitizer build catches reads past its end).
    unsigned seed = 777;
    // A fixed seed gives the same texts on every run, so a failure can be repeated; unsigned
    // arithmetic wraps without undefined behaviour, and the higher bits are returned, 0 to 32767.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Separators and brackets that the calls look for, the bytes of é and €, and FF and 80, with
    // which no character starts.
    const unsigned char bytes[] = {'a', '/', ',', '(', ')', ' ', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xFF, 0x80};
    for (int round = 0; round < 5000; round++) {
        size_t n = next() % 12;
        // Allocated at its exact size, so that a read past the NUL leaves the block and the
        // sanitizer sees it.
        char *text = new char[n + 1];
        for (size_t i = 0; i < n; i++)
            text[i] = (char)bytes[next() % sizeof bytes];
        text[n] = '\0';
        size_t pos = 0, index = 0;
        strutl_find_char(text, 0, '/', &pos);
        EXPECT_LE(pos, n);
        strutl_find_char_from(text, 0, ",\xE2\x82\xAC", &pos, &index);
        EXPECT_LE(pos, n);
        strutl_find_str(text, 0, "\xC3\xA9", &pos);
        EXPECT_LE(pos, n);
        strutl_find_end_delim(text, 0, '(', ')', &pos);
        EXPECT_LE(pos, n);
        // Checked only after a find, since a text of length 0 has no position below n.
        if (strutl_find_last_char(text, 0, -1, &pos)) {
            EXPECT_LT(pos, n);
        }
        strutl_strrpbrk(text, "/\xFF");
        strutl_match_prefix(text, "a\xC3\xA9", &pos);
        strutl_is_ok_name(text, "/", ",");
        char out[8];
        strutl_cvt_case_string(text, 1, sizeof out, out);
        EXPECT_LT(strlen(out), sizeof out);
        strutl_ccpy_buf(out, text, sizeof out, ",", nullptr);
        const char *const slash[] = {"SLASH"};
        strutl_xlate_chars_to_strings(out, sizeof out, text, "/", slash);
        EXPECT_LT(strlen(out), sizeof out);
        // Runs last because the tokenizer is given the text itself as writable, and goes on to
        // null so that no token is left pending when the text is deleted.
        for (char *tok = strutl_tokenize(text, " ,"); tok != nullptr;
             tok = strutl_tokenize(nullptr, " ,")) {
            EXPECT_LE(strlen(tok), n);
        }
        delete[] text;
    }
}

TEST(MbHash, Hash32)
{
    EXPECT_EQ(strutl_str_to_hash32(0, ""), 0u);
    // Each step rotates left by 5 bits and adds the byte: 0x61, then 0xC20 + 0x62 = 0xC82, then
    // 0x19040 + 0x63 = 0x190A3.
    EXPECT_EQ(strutl_str_to_hash32(0, "abc"), 0x190A3u);
    EXPECT_EQ(strutl_str_to_hash32(0x100000007ull, ""), 7u);
    // The rotation keeps every bit: the top bits come round to the bottom.
    EXPECT_EQ(strutl_str_to_hash32(0x80000000u, "\x01"), 0x10u + 1u);
}

}  // namespace
