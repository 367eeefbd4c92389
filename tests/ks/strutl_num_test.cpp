// Numbers as text, strict number parsing, size suffixes, flag names, white-space-blind
// comparison.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

// Runs the number, flag, white-space and list functions over tables of inputs, with the input text
// put into most failure messages. Results that come back through pointers start from a value such
// as 99 that the rows do not expect, so a call that stores nothing is noticed. Both flag tests
// share one small table of names, and a helper copies a returned string array and frees it. The
// last test swaps the process-wide message procedures, so it has to put the saved ones back before
// it ends.
TEST(StrutlNumbers, U32ToStr)
{
    // A negative width gives as many digits as the value needs. Otherwise the width pads with
    // zeros or keeps only the low digits: 255 in base 16 is "00ff" at 4, "f" at 1 and empty at 0.
    // Padding stops at 32 digits, so width 40 still yields 32 ones.
    struct { uint32_t v; int base; int width; const char *want; } cases[] = {
        {0, 10, -1, "0"},       {255, 16, -1, "ff"},   {255, 16, 4, "00ff"},
        {255, 16, 1, "f"},      {255, 16, 0, ""},      {255, 16, -5, "ff"},
        {5, 2, -1, "101"},      {35, 36, -1, "z"},     {4294967295u, 2, 40, "11111111111111111111111111111111"},
        {4294967295u, 10, -1, "4294967295"},          {7, 8, 3, "007"},
    };
    for (const auto &c : cases) {
        const char *r = strutl_u32tostr(c.v, c.base, c.width);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.want) << c.v << " base " << c.base << " width " << c.width;
    }
    // Bases 2 and 36 are accepted above; the neighbours 1 and 37 give null instead of text.
    EXPECT_EQ(strutl_u32tostr(1, 1, -1), nullptr);
    EXPECT_EQ(strutl_u32tostr(1, 37, -1), nullptr);
}

TEST(StrutlNumbers, U32ToStrBufferIsPerThread)
{
    // The pointer is kept across the other thread's call; with one buffer for all threads it would
    // read "99" afterwards.
    const char *mine = strutl_u32tostr(1234, 10, -1);
    std::string other;
    // Copied into a std::string inside the thread, because the buffer belongs to that thread and
    // must not be read after it ends.
    std::thread t([&] { other = strutl_u32tostr(99, 10, -1); });
    t.join();
    EXPECT_STREQ(mine, "1234");
    EXPECT_EQ(other, "99");
}

TEST(StrutlNumbers, StrtolFamily)
{
    // Result 0 means the whole text was a number. Text without digits and values out of range
    // store 0, and leading blanks are skipped.
    struct { const char *text; int result; int64_t value; } cases[] = {
        {"0", 0, 0},
        {"-42", 0, -42},
        {"12abc", 1, 12},  // trailing characters: value already stored
        {"abc", 1, 0},
        {"", 1, 0},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", 1, 0},  // out of range
        {"-9223372036854775809", 1, 0},
        {"  7", 0, 7},
    };
    for (const auto &c : cases) {
        int64_t v = 99;
        EXPECT_EQ(strutl_strtol(c.text, 10, &v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int64_t v = 99;
    char *end = nullptr;
    // With an end pointer, trailing text is no error: 0x1f is 1 * 16 + 15 = 31 and end stops at
    // the "z".
    EXPECT_EQ(strutl_strtol_extended("0x1fz", 16, &v, &end), 0);
    EXPECT_EQ(v, 31);
    EXPECT_STREQ(end, "z");
    // Having no digits at all is still an error here, and the 31 from before is overwritten with
    // 0.
    EXPECT_EQ(strutl_strtol_extended("zz", 10, &v, &end), 1);
    EXPECT_EQ(v, 0);

    struct { const char *text; int result; uint64_t value; } ucases[] = {
        {"18446744073709551615", 0, UINT64_MAX},
        {"18446744073709551616", 1, 0},
        {"-1", 0, UINT64_MAX},  // the system's wrap, no error
        {"5x", 1, 5},
        {"x", 1, 0},
    };
    for (const auto &c : ucases) {
        uint64_t u = 99;
        EXPECT_EQ(strutl_strtoul(c.text, 10, &u), c.result) << c.text;
        EXPECT_EQ(u, c.value) << c.text;
    }

    // Spelled-out infinities and nan are refused although C's strtod accepts them, and an overflow
    // such as 1e999 stores 0, not infinity.
    struct { const char *text; int result; double value; } dcases[] = {
        {"1.5", 0, 1.5}, {"0", 0, 0}, {"2e3", 0, 2000}, {"x", 1, 0}, {"", 1, 0},
        {"nan", 1, 0},   {"inf", 1, 0}, {"-infinity", 1, 0}, {"1e999", 1, 0}, {"1.5k", 1, 1.5},
    };
    for (const auto &c : dcases) {
        double d = 99;
        EXPECT_EQ(strutl_strtod(c.text, &d), c.result) << c.text;
        EXPECT_EQ(d, c.value) << c.text;
    }
}

TEST(StrutlNumbers, SizesWithSuffixes)
{
    // Suffixes count in powers of 1024, in either case: 1.5K is 1.5 * 1024 = 1536. A fraction of a
    // byte becomes 1, even when negative. The last row is 2^33 * 2^30 = 2^63, one more than an
    // int64_t holds.
    struct { const char *text; int result; int64_t value; } bytes[] = {
        {"1.5K", 0, 1536}, {"2g", 0, 2147483648LL}, {"0.5", 0, 1}, {"-0.5", 0, 1},
        {"0", 0, 0},       {"3m", 0, 3145728},      {"10KB", 1, 0}, {"10 K", 1, 0},
        {"K", 1, 0},       {"10X", 1, 0},           {"nan", 1, 0},  {"1e30G", 1, 0},
        {"8589934592G", 1, 0},
    };
    for (const auto &c : bytes) {
        int64_t v = 99;
        EXPECT_EQ(strutl_kstr_or_str_to_long(c.text, &v), c.result) << c.text;
        // The value left behind by a failed call is not part of what is checked.
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The answer is in units of 1024 bytes and a bare number counts bytes, so "2048" gives 2 while
    // "3k" gives 3. 1000 bytes still give 1.
    struct { const char *text; int result; int64_t value; } kilo[] = {
        {"1000", 0, 1}, {"0", 0, 0}, {"1M", 0, 1024}, {"3k", 0, 3}, {"2048", 0, 2},
        {"1g", 0, 1048576}, {"1x", 1, 0},
    };
    for (const auto &c : kilo) {
        int64_t v = 99;
        EXPECT_EQ(strutl_kstr_to_long(c.text, &v), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(StrutlNumbers, ProcessLongParam)
{
    // The arguments after the text are default, minimum and maximum. A number outside the range is
    // moved to the nearer limit.
    EXPECT_EQ(strutl_process_long_param("99", 5, 1, 10), 10);
    EXPECT_EQ(strutl_process_long_param("-3", 5, 1, 10), 1);
    EXPECT_EQ(strutl_process_long_param("7", 5, 1, 10), 7);
    EXPECT_EQ(strutl_process_long_param(nullptr, 5, 1, 10), 5);
    // Trailing characters make the whole text invalid, so the default 5 comes back and not the
    // leading 7.
    EXPECT_EQ(strutl_process_long_param("7x", 5, 1, 10), 5);
}

const strutl_flag_name_t abc[] = {{"a", 1}, {"b", 2}, {"c", 4}};

TEST(StrutlFlags, FlagsToStr)
{
    // Bits without a name are gathered into one hexadecimal group with its own leading blank,
    // whatever the separator: 9 is 1 + 8, so "a" is followed by " UNKNOWN(0x8)". A null or empty
    // separator acts as a blank.
    struct { uint32_t flags; const char *sep; const char *want; } cases[] = {
        {5, ",", "a,c"},
        {9, ",", "a UNKNOWN(0x8)"},
        {0, ",", ""},
        {7, nullptr, "a b c"},
        {6, "", "b c"},
        {0x18, "|", " UNKNOWN(0x18)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(strutl_flags_to_str(c.flags, c.sep, abc, 3), c.want) << c.flags;

    // An entry whose bits an earlier one took is not named; value 0 never matches.
    const strutl_flag_name_t overlap[] = {{"ab", 3}, {"a", 1}, {"zero", 0}, {"hi", 1ull << 32}};
    // One shared bit is enough in this form: 1 & 3 is not zero, so "ab" is named and takes the bit
    // before "a" is looked at.
    EXPECT_STREQ(strutl_flags_to_str(1, ",", overlap, 4), "ab");

    // Cut silently at 1,023 characters.
    std::vector<std::string> names(40, std::string(40, 'n'));
    std::vector<strutl_flag_name_t> big;
    // 32 names of 40 characters and 31 separators would need 1,311 characters.
    for (int i = 0; i < 32; i++)
        big.push_back({names[i].c_str(), 1ull << i});
    const char *r = strutl_flags_to_str(0xffffffffu, ",", big.data(), 32);
    EXPECT_EQ(strlen(r), 1023u);
}

std::vector<std::string> flag_list(uint32_t flags, const strutl_flag_name_t *t, int n)
{
    char **array = nullptr;
    int count = -1;
    EXPECT_EQ(strutl_flags_to_str_list(flags, t, n, &array, &count), 0);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(array[i]);
        stg_free(array[i]);
    }
    // The strings are freed one by one, then the array through its header, since the array pointer
    // itself is not the start of the block.
    stg_free(KS_DYNARRAY_HDR(array));
    return out;
}

TEST(StrutlFlags, FlagsToStrList)
{
    const strutl_flag_name_t ab[] = {{"ab", 3}, {"a", 1}};
    EXPECT_EQ(flag_list(3, ab, 2), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(flag_list(1, ab, 2), (std::vector<std::string>{}));  // partly set bits dropped
    EXPECT_EQ(flag_list(5, abc, 3), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(flag_list(0xf, abc, 3), (std::vector<std::string>{"a", "b", "c", " UNKNOWN(0x8)"}));
    const strutl_flag_name_t odd[] = {{"zero", 0}, {"hi", 1ull << 32}, {"one", 1}};
    // The list form asks that all bits of an entry be set. That holds trivially for value 0, so
    // "zero" is listed here, though the string form skips it.
    EXPECT_EQ(flag_list(1, odd, 3), (std::vector<std::string>{"zero", "one"}));
    // Growth past the first capacity keeps every name.
    std::vector<std::string> names;
    std::vector<strutl_flag_name_t> many;
    for (int i = 0; i < 20; i++)
        names.push_back("f" + std::to_string(i));
    // Pointers are taken only once names is complete; a later push_back could move the strings and
    // leave them dangling.
    for (int i = 0; i < 20; i++)
        many.push_back({names[i].c_str(), 1ull << i});
    EXPECT_EQ(flag_list(0xfffff, many.data(), 20), names);
}

TEST(StrutlCompare, IgnoreWhitespace)
{
    // A run of white space equals one blank and the ends are ignored, but a gap between words
    // counts, so "ab" differs from "a b". Result 1 means different and gives no order, hence the
    // swapped call below.
    struct { const char *a; const char *b; int result; } cases[] = {
        {"  a  b ", "a b", 0},
        {"ab", "a b", 1},
        {"", " \t", 0},
        {"a\n\tb", "a b", 0},
        {"a b", "a", 1},
        {"a", "a b", 1},
        {"abc", "abd", 1},
        {" x ", "x", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strutl_cmp_ignore_whitespace(c.a, c.b), c.result) << "[" << c.a << "] [" << c.b << "]";
        EXPECT_EQ(strutl_cmp_ignore_whitespace(c.b, c.a), c.result) << "[" << c.b << "] [" << c.a << "]";
    }
}

TEST(StrutlLists, StrInList)
{
    EXPECT_EQ(strutl_str_in_list(nullptr, "a"), 0);
    ks_list_t *list = list_create(STG_AREA_HEAP, 0);
    ASSERT_NE(list, nullptr);
    char one[] = "one", two[] = "two";
    list_append(list, one);
    list_append(list, two);
    EXPECT_EQ(strutl_str_in_list(list, "two"), 1);
    EXPECT_EQ(strutl_str_in_list(list, "tw"), 0);

    // Printed as continuations: each string, then an empty line.
    static std::string printed;
    // The redirect takes a plain function pointer, and a local class cannot use the test's
    // automatic variables, so the text is collected in a static string.
    struct capture {
        static void proc(void *, const char *text) { printed += text; }
    };
    imsg_out_proc_t saved[IMSG_NUM_TYPES], procs[IMSG_NUM_TYPES];
    void *info = nullptr;
    imsg_get_redirect_procs(IMSG_NUM_TYPES, saved, &info);
    for (auto &p : procs)
        p = capture::proc;
    imsg_set_redirect_procs(procs, IMSG_NUM_TYPES, nullptr);
    printed.clear();
    strutl_list_print(list);
    // A null list adds nothing to the captured text, as the expected string shows.
    strutl_list_trace_print(nullptr);
    imsg_set_redirect_procs(saved, IMSG_NUM_TYPES, info);
    EXPECT_EQ(printed, "one\ntwo\n\n");
    list_destroy(list);
}

}  // namespace
