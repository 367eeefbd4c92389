// Display width and layout of message texts: style-mark stripping, characters and columns in
// a single-byte and in a UTF-8 locale, cutting at character boundaries, tab expansion and
// fitting a column.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <string>

#include "ks/imsg.h"
#include "ks/imsg_term.h"

namespace {

// Switches the character type of the locale for one test and back.
class CtypeLocale {
public:
    explicit CtypeLocale(const char *name)
    {
        const char *old = setlocale(LC_CTYPE, NULL);
        saved_ = old != nullptr ? old : "C";
        ok_ = setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

#define NEED_UTF8(loc)                                                    \
    CtypeLocale loc("C.UTF-8");                                           \
    if (!loc.ok())                                                        \
        GTEST_SKIP() << "no UTF-8 locale on this machine";

std::string strip(const std::string &text)
{
    std::string out(text.size() + 1, '\0');
    imsg_strip_style_chars(out.data(), text.c_str());
    return std::string(out.c_str());
}

TEST(TermLayoutTest, StripStyleChars)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {IMSG_BOLD_ON "bold" IMSG_BOLD_OFF " plain", "bold plain"},
        {IMSG_STANDOUT_ON "a" IMSG_STANDOUT_OFF IMSG_UNDERLINE_ON "b" IMSG_UNDERLINE_OFF, "ab"},
        {"\001\0012B", "\001\0012B"},        // no such mark: copied
        {"\001\0011X", "\001\0011X"},
        {"x\001y\001", "x\001y\001"},        // lone byte 1
        {"\001\001\0011Bz", "\001z"},        // a mark right after a stray byte 1
        {"\001\0011", "\001\0011"},          // cut short at the end
        {IMSG_BOLD_ON IMSG_BOLD_ON, ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strip(c.in), c.out) << c.in;
}

TEST(TermLayoutTest, WidthInASingleByteLocale)
{
    CtypeLocale loc("C");
    ASSERT_TRUE(loc.ok());
    const char text[] = "h\xc3\xa9llo\t\xff";
    EXPECT_EQ(imsg_charcount(text), (int)strlen(text));
    EXPECT_EQ(imsg_strwidth(text), (int)strlen(text));
    EXPECT_EQ(imsg_disp_width("\xc3\xa9", 2), 1);
    EXPECT_EQ(imsg_disp_width("a", 0), 0);
    EXPECT_EQ(imsg_disp_width("", 3), 0);
    char cut[] = "h\xc3\xa9llo";
    EXPECT_EQ(imsg_truncate(cut, 2), 1);
    EXPECT_STREQ(cut, "h\xc3");  // every byte is a character here
}

TEST(TermLayoutTest, WidthInUtf8)
{
    NEED_UTF8(loc);
    struct Case {
        const char *text;
        int chars, width;
    };
    const Case cases[] = {
        {"abc", 3, 3},
        {"h\xc3\xa9llo", 5, 5},                       // e acute: 2 bytes, 1 column
        {"\xe6\x97\xa5\xe6\x9c\xac", 2, 4},           // two wide characters
        {"a\xcc\x81", 2, 1},                          // a combining accent takes no column
        {"\xff" "a", 2, 2},                           // an invalid byte: one character, one column
        {"a\xe6\x97", 3, 3},                          // a sequence cut short: a column a byte
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(imsg_charcount(c.text), c.chars);
        EXPECT_EQ(imsg_strwidth(c.text), c.width);
    }
    EXPECT_EQ(imsg_disp_width("\xe6\x97\xa5", 3), 2);
    EXPECT_EQ(imsg_disp_width("\xe6\x97\xa5", 2), 2);  // not a whole character: its length
    EXPECT_EQ(imsg_disp_width("\xff", 1), 1);
    EXPECT_EQ(imsg_disp_width("\xc3\xa9z", 2), 1);
}

TEST(TermLayoutTest, TruncateNeverCutsInsideACharacter)
{
    NEED_UTF8(loc);
    // a, e acute (2 bytes), a wide character (3 bytes), b
    const std::string text = "a\xc3\xa9\xe6\x97\xa5" "b";
    struct Case {
        size_t bytes;
        int cut;
        std::string result;
    };
    const Case cases[] = {
        {0, 1, ""},
        {1, 1, "a"},
        {2, 1, "a"},
        {3, 1, "a\xc3\xa9"},
        {4, 1, "a\xc3\xa9"},
        {5, 1, "a\xc3\xa9"},
        {6, 1, "a\xc3\xa9\xe6\x97\xa5"},
        {7, 0, text},
        {100, 0, text},
    };
    for (const Case &c : cases) {
        std::string buf = text;
        EXPECT_EQ(imsg_truncate(buf.data(), c.bytes), c.cut) << c.bytes;
        EXPECT_EQ(std::string(buf.c_str()), c.result) << c.bytes;
    }
    EXPECT_EQ(imsg_truncate(nullptr, 3), 0);
}

struct DetabResult {
    int whole;
    std::string out;
    int width;
    size_t length;
};

DetabResult detab(int tab, int start, const std::string &text, int max, size_t size)
{
    DetabResult r;
    std::string buf(size + 8, '#');
    r.width = -7;
    r.length = 999;
    r.whole = imsg_detabify_general(tab, start, text.c_str(), max, size, buf.data(), &r.width,
                                    &r.length);
    r.out = std::string(buf.c_str());
    EXPECT_EQ(buf[size + 1], '#') << "wrote past the output";
    if (size > 0) {
        EXPECT_LT(r.out.size(), size);
        EXPECT_EQ(r.out.size(), r.length);
    }
    return r;
}

TEST(TermLayoutTest, Detabify)
{
    struct Case {
        int tab, start;
        std::string text;
        int max;
        size_t size;
        int whole;
        std::string out;
        int width;
    };
    const Case cases[] = {
        {0, 0, "a\tb", -1, 64, 1, "a       b", 9},
        {0, 3, "a\tb", -1, 64, 1, "a    b", 6},
        {4, 0, "\tx\t", -1, 64, 1, "    x   ", 8},
        {4, 2, "\t", -1, 64, 1, "  ", 2},
        {0, 0, "abcdef", 4, 64, 0, "abcd", 4},
        {0, 0, "abcd", 4, 64, 1, "abcd", 4},
        {0, 0, "a\tb", 5, 64, 0, "a", 1},          // the tab would pass the limit
        {0, 0, "ab\ncd", -1, 64, 1, "ab\n", 2},
        {0, 0, "ab\n", 2, 64, 1, "ab\n", 2},
        {0, 0, "ab\ncd", -1, 3, 1, "ab", 2},       // no room left for the newline
        {0, 0, "abcdef", -1, 4, 0, "abc", 3},      // output size counts the terminator
        {0, 0, "a\tb", -1, 5, 0, "a", 1},          // the tab's blanks do not fit
        {0, 0, "", -1, 1, 1, "", 0},
        {0, 0, "\n", -1, 64, 1, "\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " tab " + std::to_string(c.tab) + " start " +
                     std::to_string(c.start) + " max " + std::to_string(c.max) + " size " +
                     std::to_string(c.size));
        DetabResult r = detab(c.tab, c.start, c.text, c.max, c.size);
        EXPECT_EQ(r.whole, c.whole);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.width, c.width);
    }
    char out[16];
    int width;
    size_t length;
    EXPECT_EQ(imsg_detabify("x\ty", -1, sizeof out, out, &width, &length), 1);
    EXPECT_STREQ(out, "x       y");
    EXPECT_EQ(length, 9u);
}

TEST(TermLayoutTest, DetabifyCountsColumnsOfWideCharacters)
{
    NEED_UTF8(loc);
    const std::string wide = "\xe6\x97\xa5";
    DetabResult r = detab(8, 0, wide + "\t|", -1, 64);
    EXPECT_EQ(r.out, wide + "      |");
    EXPECT_EQ(r.width, 9);
    // A wide character that would pass the column limit is left out whole.
    r = detab(8, 0, "a" + wide, 2, 64);
    EXPECT_EQ(r.whole, 0);
    EXPECT_EQ(r.out, "a");
    // One that would not fit the output is left out whole, too.
    r = detab(8, 0, "a" + wide, -1, 4);
    EXPECT_EQ(r.whole, 0);
    EXPECT_EQ(r.out, "a");
}

struct FitResult {
    int ok;
    std::string out;
    int width;
};

FitResult fit(const std::string &text, int min, int max, int keep_end, int right, size_t size)
{
    FitResult r;
    std::string buf(size + 8, '#');
    r.width = -7;
    r.ok = imsg_make_width(text.c_str(), min, max, keep_end, right, size, buf.data(), &r.width);
    EXPECT_EQ(buf[size], '#') << "wrote past the output";
    r.out = r.ok ? std::string(buf.c_str()) : buf.substr(0, 1);
    return r;
}

TEST(TermLayoutTest, MakeWidth)
{
    struct Case {
        std::string text;
        int min, max, keep_end, right;
        size_t size;
        int ok;
        std::string out;
        int width;
    };
    const Case cases[] = {
        {"abcdef", 0, 3, 0, 0, 64, 1, "abc", 3},
        {"abcdef", 0, 3, 1, 0, 64, 1, "def", 3},
        {"ab", 5, -1, 0, 1, 64, 1, "   ab", 5},
        {"ab", 5, -1, 0, 0, 64, 1, "ab   ", 5},
        {"abcdef", 8, 4, 1, 1, 64, 1, "    cdef", 8},
        {"abc", 0, -1, 0, 0, 4, 1, "abc", 3},
        {"abc", 0, -1, 0, 0, 3, 0, "#", -7},        // no room for the terminator: nothing
        {"ab", 5, -1, 0, 0, 5, 0, "#", -7},
        {"", 2, 0, 0, 0, 64, 1, "  ", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " min " + std::to_string(c.min) + " max " + std::to_string(c.max) +
                     " size " + std::to_string(c.size));
        FitResult r = fit(c.text, c.min, c.max, c.keep_end, c.right, c.size);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.width, c.width);
    }
}

TEST(TermLayoutTest, MakeWidthKeepsWholeWideCharacters)
{
    NEED_UTF8(loc);
    const std::string w1 = "\xe6\x97\xa5", w2 = "\xe6\x9c\xac";  // two columns each
    FitResult r = fit(w1 + w2 + "x", 0, 3, 0, 0, 64);
    EXPECT_EQ(r.out, w1);
    EXPECT_EQ(r.width, 2);
    r = fit("x" + w1 + w2, 0, 3, 1, 0, 64);
    EXPECT_EQ(r.out, w2);
    EXPECT_EQ(r.width, 2);
    r = fit(w1, 4, -1, 0, 1, 64);
    EXPECT_EQ(r.out, "  " + w1);
    EXPECT_EQ(r.width, 4);
}

}  // namespace
