// Bounded copies, joins and formatting: exact fit, one over, cut flag, empty, size 0.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

// A buffer with guard bytes after the declared size, to catch writes past it.
struct guarded {
    char bytes[64];
    // Filling all 64 bytes with '#' before copying init in lets guard_intact spot a stray write.
    // The strcpy has no bound of its own, so init must be at most 63 characters.
    explicit guarded(const char *init = "") { memset(bytes, '#', sizeof bytes); strcpy(bytes, init); }
    bool guard_intact(size_t size) const
    {
        // Checks from index size to the end of the array. The default constructor leaves a NUL at
        // index 0, so a check with size 0 would fail even on an untouched buffer; the size 0 cases
        // compare the text "keep" instead.
        for (size_t i = size; i < sizeof bytes; i++)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

TEST(StrutlBounded, CopyBuf)
{
    // cut is 1 when src and its NUL do not both fit in size bytes: "abcd" needs 5, so with size 4
    // it becomes "abc" plus the NUL.
    struct { const char *src; size_t size; const char *want; int cut; } cases[] = {
        {"", 1, "", 0},
        {"a", 1, "", 1},
        {"abc", 4, "abc", 0},   // exact fit
        {"abcd", 4, "abc", 1},  // one over
        {"abcdef", 3, "ab", 1},
        {"", 8, "", 0},
    };
    for (const auto &c : cases) {
        guarded g;
        EXPECT_EQ(strutl_cpy_buf(g.bytes, c.src, c.size), c.cut) << c.src << " " << c.size;
        EXPECT_STREQ(g.bytes, c.want);
        EXPECT_TRUE(g.guard_intact(c.size));
    }
    // With size 0 there is no room even for a NUL, so the call reports a cut and must leave the
    // old text alone.
    guarded g("keep");
    EXPECT_EQ(strutl_cpy_buf(g.bytes, "x", 0), 1);
    EXPECT_STREQ(g.bytes, "keep");
}

TEST(StrutlBounded, NcpyBuf)
{
    // n bytes of src, NULs included, when n < size.
    const char src[] = "ab\0cdefgh";
    // kept is the smaller of n and size - 1, since one byte is held back for the NUL: n 9 with
    // size 4 keeps 3 bytes.
    struct { size_t n; size_t size; size_t kept; int cut; } cases[] = {
        {3, 4, 3, 0},  // n == size - 1
        {4, 4, 3, 1},  // n == size
        {9, 4, 3, 1},
        {0, 1, 0, 0},
        {5, 8, 5, 0},
    };
    for (const auto &c : cases) {
        guarded g;
        EXPECT_EQ(strutl_ncpy_buf(g.bytes, src, c.n, c.size), c.cut) << c.n << " " << c.size;
        // memcmp is needed because src has a NUL at index 2, where a string comparison would stop
        // and miss the bytes after it.
        EXPECT_EQ(memcmp(g.bytes, src, c.kept), 0);
        EXPECT_EQ(g.bytes[c.kept], '\0');
        EXPECT_TRUE(g.guard_intact(c.size));
    }
    guarded g("keep");
    EXPECT_EQ(strutl_ncpy_buf(g.bytes, src, 1, 0), 1);
    EXPECT_STREQ(g.bytes, "keep");

    // d starts uninitialized, so the match with "abc" relies on the call writing a NUL at d[3].
    char d[8];
    EXPECT_EQ(strutl_ncpy(d, "abcdef", 3), d);
    EXPECT_STREQ(d, "abc");
}

TEST(StrutlBounded, Concat)
{
    // Rows with append set pass the destination as the first source too, so their a is unused.
    // "abcde" plus "xyz" is 8 characters; size 8 holds 7 and the NUL, giving "abcdexy" and a cut.
    struct { const char *initial; bool append; const char *a; const char *b; size_t size;
             const char *want; int cut; } cases[] = {
        {"abcd", true, nullptr, "xyz", 8, "abcdxyz", 0},
        {"abcde", true, nullptr, "xyz", 8, "abcdexy", 1},
        {"", false, "ab", "cd", 5, "abcd", 0},   // exact fit
        {"", false, "ab", "cde", 5, "abcd", 1},  // one over
        {"", false, "abcdef", "x", 4, "abc", 1},
        {"", false, "", "", 1, "", 0},
        {"", false, "a", "", 1, "", 1},
    };
    for (const auto &c : cases) {
        guarded g(c.initial);
        int cut = c.append ? strutl_concat(g.bytes, c.size, 2, g.bytes, c.b)
                           : strutl_concat(g.bytes, c.size, 2, c.a, c.b);
        EXPECT_EQ(cut, c.cut) << c.want;
        EXPECT_STREQ(g.bytes, c.want);
        EXPECT_TRUE(g.guard_intact(c.size));
    }
    // A count of 0 means the trailing "x" is not read, yet the old text is still replaced by an
    // empty string.
    guarded g("keep");
    EXPECT_EQ(strutl_concat(g.bytes, 8, 0, "x"), 0);
    EXPECT_STREQ(g.bytes, "");
    guarded z("keep");
    EXPECT_EQ(strutl_concat(z.bytes, 0, 1, "x"), 1);  // size 0 writes nothing
    EXPECT_STREQ(z.bytes, "keep");
}

TEST(StrutlBounded, Snprintf)
{
    struct { size_t size; const char *want; } cases[] = {
        {6, "12345"}, {5, "1234"}, {1, ""}, {20, "12345"},
    };
    for (const auto &c : cases) {
        guarded g;
        // The result is the full formatted length, 5 for "12345", whatever the size; a result of
        // size or more therefore means the text was cut.
        EXPECT_EQ(strutl_snprintf(g.bytes, c.size, "%d%s", 123, "45"), 5);
        EXPECT_STREQ(g.bytes, c.want);
        EXPECT_TRUE(g.guard_intact(c.size));
    }
    guarded g("keep");
    EXPECT_EQ(strutl_snprintf(g.bytes, 0, "%s", "abc"), 3);
    EXPECT_STREQ(g.bytes, "keep");
}

TEST(StrutlBounded, PrependAndCopyAndAdvance)
{
    // The NUL sits at index 10. Each prepend writes its text to end just before the given offset
    // and returns the new start: "cd" goes to 8 and 9, "ab" to 6 and 7. No NUL is added, so the
    // pieces read as one string.
    char buf[16] = "..........";
    EXPECT_EQ(strutl_prepend(buf, 10, "cd"), 8);
    EXPECT_EQ(strutl_prepend(buf, 8, "ab"), 6);
    EXPECT_STREQ(buf + 6, "abcd");
    char one[4] = "xyz";
    // Two characters cannot fit in the single byte before offset 1, so the result is -1 and the
    // buffer keeps its text.
    EXPECT_EQ(strutl_prepend(one, 1, "ab"), -1);
    EXPECT_STREQ(one, "xyz");

    char out[8];
    memset(out, '#', sizeof out);
    char *cursor = out;
    strutl_cpy_and_advance(&cursor, "ab", 4);  // padded with NULs
    strutl_cpy_and_advance(&cursor, "wxyz", 2);  // no NUL added
    // The cursor moves by the field widths, 4 + 2, not by the text lengths, and the last two '#'
    // bytes show that nothing past the fields was touched.
    EXPECT_EQ(cursor, out + 6);
    EXPECT_EQ(memcmp(out, "ab\0\0wx##", 8), 0);
}

TEST(StrutlEdit, StripSlideReplace)
{
    struct { const char *in; int lead; int trail; const char *want; } strips[] = {
        {"  \tab c \t ", 1, 1, "ab c"},
        {"  ab  ", 1, 0, "ab  "},
        {"  ab  ", 0, 1, "  ab"},
        {" \t ", 1, 0, ""},
        {" \t ", 0, 1, ""},
        {" \t ", 0, 0, " \t "},
        {"\nab\n", 1, 1, "\nab\n"},  // only blanks and tabs
    };
    for (const auto &c : strips) {
        // The strip edits its argument in place, so each literal is first copied to a writable
        // buffer.
        char buf[32];
        strcpy(buf, c.in);
        strutl_strip_whitespace(buf, c.lead, c.trail);
        EXPECT_STREQ(buf, c.want) << "[" << c.in << "]";
    }

    char s[16] = "hello world";
    // Replaces 5 characters at offset 0. The result 0 means success and 1 means the new text would
    // not fit, in which case the string stays as it was.
    EXPECT_EQ(strutl_replace_substr(s, 0, sizeof s, 5, "bye"), 0);
    EXPECT_STREQ(s, "bye world");
    EXPECT_EQ(strutl_replace_substr(s, 4, sizeof s, 5, "everyone"), 0);
    EXPECT_STREQ(s, "bye everyone");  // 12 + 1 bytes fit in 16
    EXPECT_EQ(strutl_replace_substr(s, 0, sizeof s, 3, "farewell"), 1);  // 18 > 16
    EXPECT_STREQ(s, "bye everyone");

    char f[16] = "a-b-c";
    // Here 1 means a replacement was made, the reverse of strutl_replace_substr. Just the first
    // "-" changes.
    EXPECT_EQ(strutl_find_replace_substr(f, sizeof f, "-", "+="), 1);
    EXPECT_STREQ(f, "a+=b-c");
    EXPECT_EQ(strutl_find_replace_substr(f, sizeof f, "zz", "q"), 0);
    // "a+=b-c" fills 7 bytes with its NUL, and the longer text would need 9. The result is 0, the
    // same as for a pattern that is not found.
    EXPECT_EQ(strutl_find_replace_substr(f, 7, "b", "bbb"), 0);  // too small
    EXPECT_STREQ(f, "a+=b-c");
}

TEST(StrutlConcatAlloc, ExactlySizedBlocks)
{
    char *s = strutl_concat_heap(3, "/usr", "/", "lib");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "/usr/lib");
    stg_free(s);
    // Joining no strings still gives a block holding an empty string, which has to be released
    // like the others.
    s = strutl_concat_heap(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    stg_free(s);

    // 33 entries allow one call at the limit of 32 strings and one just past it, which returns a
    // null pointer.
    const char *p[33];
    for (auto &x : p)
        x = "ab";
    s = strutl_concat_heap(32, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                           p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20],
                           p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], p[30],
                           p[31]);
    ASSERT_NE(s, nullptr);
    // 32 strings of 2 characters each make 64.
    EXPECT_EQ(strlen(s), 64u);
    stg_free(s);
    EXPECT_EQ(strutl_concat_heap(33, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9],
                                 p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18],
                                 p[19], p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27],
                                 p[28], p[29], p[30], p[31], p[32]),
              nullptr);

    stg_area_t *area = stg_create_area(256);
    ASSERT_NE(area, nullptr);
    s = strutl_concat_area(area, 2, "in ", "area");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "in area");
    // s is last read before this call and, unlike the heap results above, is not passed to
    // stg_free.
    stg_delete_area(&area);
}

}  // namespace
