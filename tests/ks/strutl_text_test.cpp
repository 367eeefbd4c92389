// Escape sequences, environment expansion (one pass and repeated), whole files read and
// written (real files, a growing /proc file, a full device) and the scrambler's round trips.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "ks/stg.h"
#include "ks/strutl_text.h"
#include "test_env.h"

namespace {

// Feeds the text functions with escape sequences, environment references, files and scrambled
// strings, and compares whole byte strings, embedded NULs included. Results made on the heap are
// freed one by one with stg_free, while those made in an area go when the area is deleted. Where a
// test reads errno, it does so right after the failing call, before anything else can change it.
// The expansion tests share a fixture that removes their variables again, and the file tests work
// in temporary directories and capture standard error to count messages.
TEST(StrutlEscape, LiteralsAndTheirErrors)
{
    // The quoted field tells the function whether the text carries its own surrounding quotes. The
    // expected bytes are a std::string because some of them contain NULs.
    struct row {
        const char *text;
        int quoted;
        bool ok;
        std::string bytes;
    };
    // The compiler removes one layer of backslashes, so the function sees "a\tb" with a real
    // backslash and t. Both \x41 and \101 are 65, the letter A. In \012 the escape ends after the
    // 0, leaving a NUL and the plain characters 1 and 2.
    const row rows[] = {
        {"\"a\\tb\"", 1, true, "a\tb"},
        {"\"\\x41\\101\"", 1, true, "AA"},
        {"\"\\x4g\"", 1, true, std::string("\x04g")},  // one hex digit is enough
        {"\"a\"\"b\"", 1, true, "ab"},                 // adjacent literals join
        {"\"\\0\"", 1, true, std::string(1, '\0')},
        {"\"\\012\"", 1, true, std::string("\0" "12", 3)},  // \0 is always one NUL
        {"\"\\\"\\'\\?\\\\\"", 1, true, "\"'?\\"},
        {"\"\\a\\b\\f\\n\\r\\v\"", 1, true, "\a\b\f\n\r\v"},
        {"\"\"", 1, true, ""},
        {"plain \\n", 0, true, "plain \n"},
        {"\"\\9\"", 1, false, ""},     // not an octal digit
        {"\"\\18\"", 1, false, ""},
        {"\"\\400\"", 1, false, ""},   // above 255
        {"\"\\q\"", 1, false, ""},
        {"\"\\x\"", 1, false, ""},
        {"\"abc", 1, false, ""},       // no closing quote
        {"\"", 1, false, ""},
        {"\"ab\\\"", 1, false, ""},    // the backslash ends the content
        {"a\"b", 0, false, ""},        // a quote on its own
        {"\"a\"b\"", 1, false, ""},
    };
    for (const row &r : rows) {
        // A marker that a failing call has to leave in place; only a successful call hands over a
        // string to free.
        char *result = (char *)"untouched";
        int rc = strutl_cstr_to_str(r.text, r.quoted, &result);
        EXPECT_EQ(rc == 0, r.ok) << r.text;
        if (rc == 0) {
            // Built with an explicit length so that a NUL in the middle does not end the
            // comparison. The terminator is checked separately, which also catches a result that
            // is too long.
            EXPECT_EQ(std::string(result, r.bytes.size()), r.bytes) << r.text;
            EXPECT_EQ(result[r.bytes.size()], '\0') << r.text;
            stg_free(result);
        } else {
            EXPECT_STREQ(result, "untouched") << r.text;
        }
    }
    char *result = nullptr;
    EXPECT_EQ(strutl_cstr_to_str(nullptr, 0, &result), 1);
}

// Variables set for one test and removed after it.
class StrutlExpand : public ::testing::Test {
protected:
    void set(const char *name, const std::string &value)
    {
        setenv(name, value.c_str(), 1);
        // Only the pointer is kept, so the name has to outlive the test body; string literals do.
        // The value is copied by setenv.
        names_.push_back(name);
    }
    // Runs after a failed ASSERT too, so the variables do not leak into later tests.
    void TearDown() override
    {
        for (const char *n : names_)
            unsetenv(n);
    }

private:
    std::vector<const char *> names_;
};

// Copies the result into a std::string and frees the original, so the rows can be compared without
// caring about ownership. A null result is reported and turned into a visible marker.
std::string expand(const char *text, int *expanded)
{
    char *out = strutl_expand_evs_status(text, expanded);
    EXPECT_NE(out, nullptr) << text;
    std::string s = out != nullptr ? out : "<null>";
    stg_free(out);
    return s;
}

TEST_F(StrutlExpand, OnePass)
{
    set("KSX_HOME", "/h");
    set("KSX_HOMEx", "other");
    set("KSX_REF", "$KSX_HOME");
    // The environment the tests are started from might already define it.
    unsetenv("KSX_UNSET");
    struct row {
        const char *text;
        std::string result;
        int expanded;
    };
    // The expanded flag reports whether a reference was replaced, not whether the text changed: an
    // unset variable sets it, while removing a backslash does not. KSX_HOME is set as well, so
    // matching the shorter name in "$KSX_HOMEx" would wrongly give "/hx".
    const row rows[] = {
        {"$KSX_HOME/x", "/h/x", 1},
        {"${KSX_HOME}x", "/hx", 1},
        {"$KSX_HOMEx", "other", 1},           // the longest name
        {"\\$KSX_HOME", "$KSX_HOME", 0},      // a backslash makes the dollar plain
        {"a\\\\b", "a\\b", 0},
        {"$-x and $", "$-x and $", 0},        // no reference
        {"end\\", "end\\", 0},
        {"<$KSX_UNSET>", "<>", 1},            // an unset variable vanishes
        {"${KSX_HOME", "/h", 1},              // no closing brace: the name runs to the end
        {"$KSX_REF", "$KSX_HOME", 1},         // a value is not expanded again in one pass
        {"${}", "", 1},
        {"", "", 0},
    };
    for (const row &r : rows) {
        int expanded = -1;
        EXPECT_EQ(expand(r.text, &expanded), r.result) << r.text;
        EXPECT_EQ(expanded, r.expanded) << r.text;
    }
}

TEST_F(StrutlExpand, RepeatedPassesAndTheirLimit)
{
    set("KSX_A", "$KSX_B");
    set("KSX_B", "x");
    set("KSX_SELF", "<$KSX_SELF>");
    // Goes from [$KSX_A] to [$KSX_B] to [x]. Limit 0 does not mean no passes.
    char *out = strutl_expand_evs_iterate("[$KSX_A]", 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "[x]");
    stg_free(out);
    out = strutl_expand_evs_iterate("[$KSX_A]", 1);  // two passes leave a reference
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The chain takes two replacements, so 2 is just enough where 1 was not.
    out = strutl_expand_evs_iterate("$KSX_A", 2);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "x");
    stg_free(out);
    errno = 0;
    // Each pass wraps the reference in another pair of brackets, <$KSX_SELF> then <<$KSX_SELF>>,
    // and never finishes. Limit 0 therefore has to stop somewhere too.
    EXPECT_EQ(strutl_expand_evs_iterate("$KSX_SELF", 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // A negative limit is refused even though this text has nothing to expand.
    EXPECT_EQ(strutl_expand_evs_iterate("x", -1), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(StrutlExpand, LongTextsAndValues)
{
    std::string value(5000, 'v');
    set("KSX_BIG", value);
    std::string text, want;
    // The growing run of p shifts each reference to a different offset. About 22,100 characters of
    // input become 1,020,100, so the output has to grow far beyond the input's size.
    for (int i = 0; i < 200; i++) {
        text += "${KSX_BIG}-" + std::string(i, 'p');
        want += value + "-" + std::string(i, 'p');
    }
    int expanded = 0;
    EXPECT_EQ(expand(text.c_str(), &expanded), want);
    EXPECT_EQ(expanded, 1);
}

TEST(StrutlEvStrncat, GrowsAnAreaString)
{
    stg_area_t *area = stg_create_area(64);
    ASSERT_NE(area, nullptr);
    // A null pointer is a valid start: the first call makes the string, even from no characters.
    // Later calls may move it, which is why its address is passed.
    char *s = nullptr;
    EXPECT_STREQ(strutl_ev_strncat(&s, "", 0, area), "");
    // The count limits what is taken, so only 3 of the 6 characters are appended.
    EXPECT_STREQ(strutl_ev_strncat(&s, "abcdef", 3, area), "abc");
    EXPECT_STREQ(strutl_ev_strncat(&s, "de", 2, area), "abcde");
    // The string goes with its area; the heap string below needs its own stg_free.
    stg_delete_area(&area);
    char *h = nullptr;
    EXPECT_STREQ(strutl_ev_strncat(&h, "heap", 4, STG_AREA_HEAP), "heap");
    EXPECT_STREQ(strutl_ev_strncat(&h, "!", 1, STG_AREA_HEAP), "heap!");
    stg_free(h);
}

std::string slurp(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StrutlFile, ReadWholeFiles)
{
    tarn_test::TempDir dir("strutl");
    std::string missing = dir.file("missing");
    // The last argument turns a missing file into an empty string that the caller still frees. The
    // one before it silences the message, as the two calls below show.
    char *text = strutl_read(STG_AREA_HEAP, missing.c_str(), 0, 1, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    stg_free(text);

    testing::internal::CaptureStderr();
    EXPECT_EQ(strutl_read(STG_AREA_HEAP, missing.c_str(), 0, 0, 0), nullptr);
    EXPECT_EQ(strutl_read(STG_AREA_HEAP, missing.c_str(), 0, 1, 0), nullptr);  // quiet
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open " + missing), std::string::npos) << err;
    // The second search starts just past the first path found, so it fails if the quiet call
    // printed a message as well.
    EXPECT_EQ(err.find("Unable to open", err.find(missing) + 1), std::string::npos) << err;

    std::string empty = dir.file("empty");
    std::ofstream(empty).close();
    // An existing empty file gives an empty string without any flag, unlike a missing one, which
    // gives null.
    text = strutl_read(STG_AREA_HEAP, empty.c_str(), 0, 0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    stg_free(text);

    // Lines with NUL bytes and a text beyond the first block keep every byte.
    std::string content;
    for (int i = 0; i < 3000; i++)
        content += "line " + std::to_string(i) + std::string(1, '\0') + "after\n";
    std::string big = dir.file("big");
    // The temporary stream is destroyed at the end of this statement, which flushes all 46,890
    // bytes before the file is read.
    std::ofstream(big, std::ios::binary) << content;
    stg_area_t *area = stg_create_area(1024);
    text = strutl_read(area, big.c_str(), 0, 0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, content.size()), content);
    EXPECT_EQ(text[content.size()], '\0');
    stg_delete_area(&area);

    // A file whose size says 0 but that holds more: it changed while it was read.
    errno = 0;
    EXPECT_EQ(strutl_read(STG_AREA_HEAP, "/proc/self/status", 0, 1, 0), nullptr);
    EXPECT_EQ(errno, EFBIG);
}

TEST(StrutlFile, ReadStreams)
{
    std::string content(20000, 'x');
    // A NUL early in the data shows that the length comes from the bytes read and not from strlen.
    content[100] = '\0';
    for (stg_area_t *area : {STG_AREA_HEAP, stg_create_area(100)}) {
        FILE *f = fmemopen(content.data(), content.size(), "r");
        ASSERT_NE(f, nullptr);
        int full = -1;
        char *text = strutl_read_fp(area, 0, f, 0, &full);
        fclose(f);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(full, 0);
        EXPECT_EQ(std::string(text, content.size()), content);
        if (area == STG_AREA_HEAP)
            stg_free(text);
        else
            stg_delete_area(&area);
    }
    FILE *f = fmemopen(content.data(), content.size(), "r");
    int full = -1;
    // The limit of 51 includes the terminating NUL, so 50 characters are returned and full reports
    // that input was left over.
    char *text = strutl_read_fp(STG_AREA_HEAP, 51, f, 0, &full);
    fclose(f);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(full, 1);
    EXPECT_EQ(std::string(text), std::string(50, 'x'));
    stg_free(text);

    std::string exact = "12345";  // exactly what the block holds: not full
    f = fmemopen(exact.data(), exact.size(), "r");
    text = strutl_read_fp(STG_AREA_HEAP, 6, f, 0, &full);
    fclose(f);
    ASSERT_NE(text, nullptr);
    // The variable still held 1 from the call before, so this also proves that 0 is stored.
    EXPECT_EQ(full, 0);
    EXPECT_STREQ(text, "12345");
    stg_free(text);
}

TEST(StrutlFile, WriteFiles)
{
    tarn_test::TempDir dir("strutl");
    std::string path = dir.file("out");
    EXPECT_EQ(strutl_write(nullptr, path.c_str(), 0, 0), 0);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);  // nothing written, nothing made
    EXPECT_EQ(strutl_write("first\n", path.c_str(), 0, 0), 0);
    EXPECT_EQ(strutl_write("second\n", path.c_str(), 0, 0), 0);  // truncated first
    EXPECT_EQ(slurp(path), "second\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(strutl_write("x", dir.file("no/such").c_str(), 0, 0), 1);
    // This device opens normally but refuses each write for lack of space. A buffered writer may
    // learn that only on flush or close, so those results matter too.
    EXPECT_EQ(strutl_write("x", "/dev/full", 0, 0), 1);  // the text never reaches the file
    EXPECT_EQ(strutl_write("x", "/dev/full", 0, 1), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open"), std::string::npos) << err;
    EXPECT_NE(err.find("Operation write, /dev/full"), std::string::npos) << err;
    // The path may appear just once: the first call reports it, and the last argument of the
    // second call silences the other message.
    EXPECT_EQ(err.find("/dev/full", err.find("/dev/full") + 1), std::string::npos) << err;
}

// Three bytes become 4 characters, a rest of 1 or 2 bytes becomes 2 or 3, and one check character
// follows. For 4 bytes that is 4 + 2 + 1 = 7.
size_t scrambled_length(size_t n)
{
    return 4 * (n / 3) + (n % 3 != 0 ? n % 3 + 1 : 0) + 1;
}

TEST(StrutlScramble, RoundTripsAtEveryLength)
{
    // The fixed seed produces the same texts on each run, so a failing length can be repeated.
    std::mt19937 random(45);
    for (size_t n = 1; n <= 40; n++) {
        std::string text;
        // Bytes run from 1 to 255. Zero is left out because the functions take NUL-terminated
        // strings.
        for (size_t i = 0; i < n; i++)
            text += (char)(1 + random() % 255);
        char out[256], back[256];
        ASSERT_EQ(strutl_extract_head(text.c_str(), out, sizeof out), 0) << n;
        ASSERT_EQ(strlen(out), scrambled_length(n)) << n;
        for (const char *p = out; *p != '\0'; p++)
            ASSERT_TRUE(*p > ' ' && *p < 0x7f) << n;
        ASSERT_EQ(strutl_extract_tail(out, back, sizeof back), 0) << n;
        EXPECT_EQ(std::string(back), text) << n;

        // Any changed character gives other bytes or an error.
        for (size_t i = 0; out[i] != '\0'; i++) {
            char changed[256];
            strcpy(changed, out);
            // Picks a letter that differs from the present one, so the text really changes. The
            // check character at the end gets its turn as well.
            changed[i] = changed[i] == 'a' ? 'b' : 'a';
            char other[256];
            // Decoding may still succeed after a change; what must not happen is getting the
            // original text back.
            if (strutl_extract_tail(changed, other, sizeof other) == 0) {
                EXPECT_NE(std::string(other), text) << n << " at " << i;
            }
        }
    }
}

TEST(StrutlScramble, SizesAndBadTexts)
{
    char out[64];
    // Empty text stays empty and gets no check character, so the length formula does not apply to
    // it and the round trips start at 1.
    EXPECT_EQ(strutl_extract_head("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(strutl_extract_head("", out, 0), 1);
    // "abc" scrambles into 4 characters and a check character.
    EXPECT_EQ(strutl_extract_head("abc", out, 5), 1);
    // Six bytes are needed: 4 characters, the check character and the NUL. On the way back "abc"
    // needs 4.
    ASSERT_EQ(strutl_extract_head("abc", out, 6), 0);
    char back[8];
    EXPECT_EQ(strutl_extract_tail(out, back, 3), 1);
    EXPECT_EQ(strutl_extract_tail(out, back, 4), 0);
    EXPECT_STREQ(back, "abc");
    // An empty scrambled text is an error, so empty text does not round-trip. The "abc" left in
    // the buffer is cleared all the same.
    EXPECT_EQ(strutl_extract_tail("", back, sizeof back), 1);
    EXPECT_STREQ(back, "");
    std::string bad = out;
    // Where char is signed this byte is negative, and it has to be refused like other characters
    // outside the alphabet.
    bad[1] = '\x80';
    EXPECT_EQ(strutl_extract_tail(bad.c_str(), back, sizeof back), 1);
    bad[1] = '*';  // not in the alphabet
    EXPECT_EQ(strutl_extract_tail(bad.c_str(), back, sizeof back), 1);
}

}  // namespace
