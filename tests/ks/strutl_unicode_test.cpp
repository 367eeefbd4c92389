// UTF-16 and UTF-8 conversions against a table of valid and invalid forms and against round
// trips; wide and multibyte strings in a UTF-8 locale; Shift JIS to EUC-JP.
#include <locale.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/stg.h"
#include "ks/strutl_unicode.h"

namespace {

// Checks the UTF-8 and UTF-16 converters through two small wrappers, decode and encode, which
// supply a buffer with one slot more than the stated size and prefill it so that a missing
// terminator shows. Each UTF-16 unit travels in an int32_t. Tables cover valid and broken forms,
// and a loop then sends values through both wrappers and back. The wide and multibyte tests depend
// on the process-wide locale, so a fixture switches it and restores it afterwards; the last test
// expects null arguments to abort.
struct utf8_result {
    int result;
    std::vector<int32_t> units;
    uint64_t consumed;
};

// The size counts units without the terminating 0. Result 0 means all input was used, 1 that it
// ends inside a character, 3 that the output is full.
utf8_result decode(const std::string &bytes, size_t size = 64)
{
    // The converter does not produce -7, so without a terminator the loop below runs to size + 1
    // and the check fails.
    std::vector<int32_t> out(size + 1, -7);
    uint64_t consumed = 99;
    int result = strutl_utf8to16(out.data(), bytes.data(), bytes.size(), size, &consumed);
    utf8_result r{result, {}, consumed};
    size_t i = 0;
    // Stops at the first 0, so a U+0000 in the input could not be told from the end.
    while (i <= size && out[i] != 0)
        r.units.push_back(out[i++]);
    EXPECT_LE(i, size) << "no terminating 0";
    return r;
}

// Here too the size leaves out the terminator. The 0x7f filling lets strnlen reach size + 1 when
// no NUL was written.
std::string encode(const std::vector<int32_t> &units, size_t size, int *result)
{
    std::string out(size + 1, '\x7f');
    *result = strutl_utf16to8(out.data(), units.data(), units.size(), size);
    size_t n = strnlen(out.data(), size + 1);
    EXPECT_LE(n, size) << "no terminating NUL";
    return out.substr(0, n);
}

// The Unicode replacement character, written EF BF BD in UTF-8.
const int32_t R = 0xFFFD;

TEST(StrutlUtf8, DecodesWellFormedAndReplacesEveryMalformedByte)
{
    struct row {
        const char *what;
        std::string bytes;
        int result;
        std::vector<int32_t> units;
        uint64_t consumed;
    };
    // Each malformed byte gets its own replacement: E0 80 AF is already wrong at its second byte,
    // so it gives three. After a bad lead, decoding resumes at the next byte, which keeps the
    // 0x28. A sequence that is merely cut off is left unconsumed: for "A" and C3 the count is 1,
    // so a caller can go on from there when more bytes arrive.
    const row rows[] = {
        {"ascii", "Az", 0, {0x41, 0x7A}, 2},
        {"two bytes", "\xC3\xA9", 0, {0xE9}, 2},
        {"euro", "\xE2\x82\xAC", 0, {0x20AC}, 3},
        {"astral pair", "\xF0\x9F\x98\x80", 0, {0xD83D, 0xDE00}, 4},
        {"largest", "\xF4\x8F\xBF\xBF", 0, {0xDBFF, 0xDFFF}, 4},
        {"lone trail byte", "\x80" "A", 0, {R, 0x41}, 2},
        {"overlong slash", "\xC0\xAF", 0, {R, R}, 2},
        {"overlong three", "\xE0\x80\xAF", 0, {R, R, R}, 3},
        {"surrogate", "\xED\xA0\x80", 0, {R, R, R}, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, {R, R, R, R}, 4},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 0, {R, R, R, R, R}, 5},
        {"bad trail in the middle", "\xE2\x28\xA1", 0, {R, 0x28, R}, 3},
        {"lead cut off at the end", "A\xC3", 1, {0x41}, 1},
        {"three-byte cut off", "\xE2\x82", 1, {}, 0},
        {"cut off, but already bad", "\xE2\x41", 0, {R, 0x41}, 2},
        {"empty", "", 0, {}, 0},
    };
    for (const row &r : rows) {
        utf8_result got = decode(r.bytes);
        EXPECT_EQ(got.result, r.result) << r.what;
        EXPECT_EQ(got.units, r.units) << r.what;
        EXPECT_EQ(got.consumed, r.consumed) << r.what;
    }
}

TEST(StrutlUtf8, ACharacterThatDoesNotFitIsNotConsumed)
{
    // Even with room for no units the terminating 0 is written, and the input position stays at 0.
    utf8_result euro = decode("\xE2\x82\xAC", 0);
    EXPECT_EQ(euro.result, 3);
    EXPECT_EQ(euro.consumed, 0u);
    // A pair needs two units: with one left the character stays whole in the input.
    utf8_result pair = decode("A\xF0\x9F\x98\x80", 2);
    EXPECT_EQ(pair.result, 3);
    EXPECT_EQ(pair.units, std::vector<int32_t>{0x41});
    EXPECT_EQ(pair.consumed, 1u);
}

TEST(StrutlUtf16, EncodesOnlyWellFormedUtf8)
{
    struct row {
        const char *what;
        std::vector<int32_t> units;
        std::string bytes;
    };
    // A surrogate without its partner becomes one replacement character, and the unit after it is
    // still encoded on its own: D800 followed by 0x41 gives EF BF BD and then A.
    const row rows[] = {
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"bmp", {0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
        {"lone high surrogate", {0xD800}, "\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDC00, 0x41}, "\xEF\xBF\xBD" "A"},
        {"high then not low", {0xD800, 0x41}, "\xEF\xBF\xBD" "A"},
        {"negative", {-1}, "\xEF\xBF\xBD"},
        {"above U+10FFFF", {0x110000}, "\xEF\xBF\xBD"},
        {"nothing", {}, ""},
    };
    for (const row &r : rows) {
        int result = -1;
        EXPECT_EQ(encode(r.units, 32, &result), r.bytes) << r.what;
        EXPECT_EQ(result, 0) << r.what;
    }
}

TEST(StrutlUtf16, OnlyWholeCharactersFit)
{
    int result = -1;
    // A size of 1 holds one character because the NUL is not counted.
    EXPECT_EQ(encode({0x41}, 1, &result), "A");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(encode({0x41}, 0, &result), "");
    EXPECT_EQ(result, 3);
    // The two characters need 1 + 3 = 4 bytes. With 3, the second is left out whole, not cut.
    EXPECT_EQ(encode({0x41, 0x20AC}, 3, &result), "A");
    EXPECT_EQ(result, 3);
}

TEST(StrutlUtf, EveryScalarValueRoundTrips)
{
    // Checks each value below 0x3000, which includes the steps from one to two and from two to
    // three bytes, and then only each 97th. It starts at 1 because decode takes 0 for the end.
    for (int32_t v = 1; v <= 0x10FFFF; v += (v < 0x3000 ? 1 : 97)) {
        // Surrogates are not characters of their own; they would come back as replacements.
        if (v >= 0xD800 && v <= 0xDFFF)
            continue;
        std::vector<int32_t> units;
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give D83D and its low ten bits
        // 0x200 give DE00.
        if (v > 0xFFFF)
            units = {0xD800 + ((v - 0x10000) >> 10), 0xDC00 + ((v - 0x10000) & 0x3FF)};
        else
            units = {v};
        int result = -1;
        std::string bytes = encode(units, 8, &result);
        ASSERT_EQ(result, 0) << v;
        utf8_result back = decode(bytes);
        ASSERT_EQ(back.result, 0) << v;
        ASSERT_EQ(back.units, units) << v;
        ASSERT_EQ(back.consumed, bytes.size()) << v;
    }
}

TEST(StrutlSjis, ConvertsThroughRowAndCell)
{
    struct row {
        unsigned char s1, s2, e1, e2;
    };
    // Each first byte covers two rows, and a second byte from 0x9F on picks the even one. So 82 A0
    // is row 4, cell 2, and adding 0xA0 to both gives A4 A2. Second byte 0x7F is not used, which
    // makes 0x80 cell 64 and its result E0.
    const row rows[] = {
        {0x82, 0xA0, 0xA4, 0xA2},  // hiragana a
        {0x88, 0x9F, 0xB0, 0xA1},  // first kanji of level 1
        {0x81, 0x40, 0xA1, 0xA1},  // ideographic space
        {0xE0, 0x40, 0xDF, 0xA1},  // first byte from 0xA0 on
        {0x81, 0x80, 0xA1, 0xE0},  // second byte from 0x7F to 0x9E
    };
    for (const row &r : rows) {
        unsigned char e1 = 0, e2 = 0;
        strutl_cvt_sjis_to_euc(r.s1, r.s2, &e1, &e2);
        EXPECT_EQ(e1, r.e1) << std::hex << (int)r.s1 << " " << (int)r.s2;
        EXPECT_EQ(e2, r.e2) << std::hex << (int)r.s1 << " " << (int)r.s2;
    }
    unsigned char only = 0;
    // A null output pointer is skipped and the other byte is still stored.
    strutl_cvt_sjis_to_euc(0x82, 0xA0, nullptr, &only);
    EXPECT_EQ(only, 0xA2);
}

// Switches to a UTF-8 locale for one test (skipped when the machine has none).
class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *had = setlocale(LC_ALL, nullptr);
        // Copied at once, since the next setlocale call may overwrite the returned string.
        saved_ = had != nullptr ? had : "C";
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
            GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // Also runs when the test was skipped, so later tests get the former locale back either way.
    void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(Utf8Locale, CharactersAndCounts)
{
    const char *text = "a\xC3\xA9\xE2\x82\xAC";
    const char *tail = nullptr;
    EXPECT_STREQ(strutl_mb_char_from_str(text, &tail), "a");
    // The same variable is input and output here, so the function has to finish with the old
    // position before it stores the new one.
    EXPECT_STREQ(strutl_mb_char_from_str(tail, &tail), "\xC3\xA9");
    EXPECT_EQ(strutl_wide_char_from_str(tail, &tail), (wchar_t)0x20AC);
    EXPECT_STREQ(tail, "");
    const char *kept = text;
    // At the end of the text there is nothing to step over. A loop must test for the empty result,
    // because the tail does not show the end by moving.
    EXPECT_STREQ(strutl_mb_char_from_str("", &kept), "");
    EXPECT_EQ(kept, text);  // left alone
    EXPECT_EQ(strutl_mb_strlen(text), 3u);
    EXPECT_EQ(strutl_mb_strlen("\xFF" "ab"), 3u);  // an invalid byte counts as one
    const wchar_t wide[] = {0x41, 0x20AC, 0};
    EXPECT_EQ(strutl_wide_strlen(wide), 2u);
}

TEST_F(Utf8Locale, WideStringsRoundTripAndFailuresAreEmpty)
{
    stg_area_t *area = stg_create_area(256);
    ASSERT_NE(area, nullptr);
    const char *text = "x\xC3\xA9\xF0\x9F\x98\x80";
    wchar_t *wide = strutl_cvt_str_to_wide_str(text, area);
    ASSERT_NE(wide, nullptr);
    // The emoji takes 4 bytes in UTF-8 but a single element here, which relies on a 32-bit
    // wchar_t, as on Linux.
    EXPECT_EQ(std::wstring(wide), std::wstring(L"x\u00e9\U0001F600"));
    char *back = strutl_cvt_wide_str_to_str(wide, area);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);

    wchar_t *bad = strutl_cvt_str_to_wide_str("a\xFF", area);  // not UTF-8: empty, not null
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad[0], 0);
    // A lone surrogate has no multibyte form, so the conversion fails. Failure gives an empty
    // string, and null comes back only for null input below.
    const wchar_t unpaired[] = {0xD800, 0};
    char *none = strutl_cvt_wide_str_to_str(unpaired, area);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(strutl_cvt_wide_str_to_str(nullptr, area), nullptr);
    EXPECT_EQ(strutl_cvt_str_to_wide_str(nullptr, area), nullptr);
    stg_delete_area(&area);
}

TEST(StrutlWideDeath, NullArgumentsFailTheirAssertions)
{
    const char *tail = nullptr;
    // The call runs in a child process that is expected to abort; the pattern must match the
    // assertion text on its standard error, so renaming the parameter breaks the test.
    EXPECT_DEATH(strutl_wide_strlen(nullptr), "ws != NULL");
    EXPECT_DEATH(strutl_mb_char_from_str("a", nullptr), "tail != NULL");
    EXPECT_DEATH(strutl_mb_strlen(nullptr), "s != NULL");
    EXPECT_DEATH(strutl_cvt_str_to_wide_str("a", STG_AREA_NULL), "area != STG_AREA_NULL");
    (void)tail;
}

}  // namespace
