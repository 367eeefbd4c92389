// Path names as text: directory part and leaf, base and suffix, host prefix, the parent test,
// trailing separators and the root split, over tables of cases, with the buffer limits.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "ks/fileutl.h"

namespace {

// A run of separators between the two parts counts as one and trailing separators are dropped
// before the split, so "a//b/" gives "a" and "b". The root survives as "/", while a bare name gets
// an empty directory part, not ".".
TEST(PathSplit, LeafAndDirectoryPart)
{
    struct Case {
        const char *path, *dir, *leaf;
    } cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"/a//b", "/a", "b"}, {"/a", "/", "a"},   {"//a", "/", "a"},
        {"a/", "", "a"},         {"/a/", "/", "a"},    {"a//b/", "a", "b"}, {"/", "/", ""},
        {"//", "/", ""},         {"", "", ""},         {"a", "", "a"},     {"a/b", "a", "b"},
        {"./x", ".", "x"},       {"../x//", "..", "x"},
    };
    for (const Case &c : cases) {
        char dir[64], leaf[64];
        // Filled with a non-zero byte so that an output left unwritten or unterminated cannot pass
        // for the empty string some cases expect.
        memset(dir, 'X', sizeof dir);
        memset(leaf, 'X', sizeof leaf);
        ASSERT_EQ(fileutl_strip_leaf(c.path, sizeof dir, dir, sizeof leaf, leaf), 0) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(leaf, c.leaf) << c.path;
    }
}

TEST(PathSplit, LeafPartsThatDoNotFit)
{
    // Four bytes hold three characters and the terminator: "/abcd" overflows the directory buffer,
    // "wxyz" the leaf buffer.
    char dir[4], leaf[4];
    errno = 0;
    EXPECT_EQ(fileutl_strip_leaf("/abcd/x", sizeof dir, dir, sizeof leaf, leaf), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(fileutl_strip_leaf("/ab/wxyz", sizeof dir, dir, sizeof leaf, leaf), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Exactly full buffers are fine.
    EXPECT_EQ(fileutl_strip_leaf("/ab/xyz", sizeof dir, dir, sizeof leaf, leaf), 0);
    EXPECT_STREQ(dir, "/ab");
    EXPECT_STREQ(leaf, "xyz");
}

// The suffix runs from the last dot of the leaf and includes that dot. A dot in a directory name
// does not count, but a leading dot of the leaf does, so "x/.profile" leaves just "x/" as base.
TEST(PathSplit, BaseAndSuffix)
{
    struct Case {
        const char *path, *base, *suffix;
    } cases[] = {
        {"x/.profile", "x/", ".profile"}, {"a.b/", "a", ".b"}, {"/a.b/c", "/a.b/c", ""},
        {"a.tar.gz", "a.tar", ".gz"},     {"noext", "noext", ""}, {"//", "/", ""},
        {"", "", ""},                     {"d.x/f.c//", "d.x/f", ".c"}, {"a.", "a", "."},
    };
    for (const Case &c : cases) {
        char base[64], suffix[64];
        ASSERT_EQ(fileutl_strip_suffix(c.path, sizeof base, base, sizeof suffix, suffix), 0)
            << c.path;
        EXPECT_STREQ(base, c.base) << c.path;
        EXPECT_STREQ(suffix, c.suffix) << c.path;
    }
    // "abc" needs four bytes, so the base fails here while ".d" would fit its buffer.
    char base[3], suffix[8];
    errno = 0;
    EXPECT_EQ(fileutl_strip_suffix("abc.d", sizeof base, base, sizeof suffix, suffix), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// The first colon ends the host, provided that at least one character and no slash comes before
// it. Otherwise the whole name, colon included, is the path.
TEST(PathSplit, HostPrefix)
{
    struct Case {
        const char *name, *host, *path;
    } cases[] = {
        {"/a:b", "", "/a:b"}, {":x", "", ":x"},     {"h:/p", "h", "/p"},
        {"h:", "h", ""},      {"host:a:b", "host", "a:b"}, {"plain", "", "plain"},
        {"a/b:c", "", "a/b:c"},
    };
    for (const Case &c : cases) {
        char host[64], path[64];
        ASSERT_EQ(fileutl_strip_hostname(c.name, sizeof host, host, sizeof path, path), 0)
            << c.name;
        EXPECT_STREQ(host, c.host) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    char host[3], path[64];
    errno = 0;
    EXPECT_EQ(fileutl_strip_hostname("hostname:/p", sizeof host, host, sizeof path, path), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// The comparison is textual: the parent must be a prefix of the path, followed by its end or a
// separator. Hence "/" is not a parent of "/x", where 'x' follows the prefix, but is one of "//x".
TEST(PathSplit, EqualAndParent)
{
    struct Case {
        const char *parent, *path;
        int expected;
    } cases[] = {
        {"/x", "/x", 1},  {"/x", "/x/y", 1}, {"/x", "/xy", 0},  {"/", "/x", 0},
        {"/", "//x", 1},  {"/", "/", 1},     {"", "", 1},       {"", "/a", 1},
        {"", "a", 0},     {"/x/y", "/x", 0}, {"a", "a/b/c", 1}, {"x/", "x/", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileutl_pname_equal_or_parent(c.parent, c.path), c.expected)
            << c.parent << " " << c.path;
    EXPECT_TRUE(fileutl_pname_equal("/a/b", "/a/b"));
    EXPECT_FALSE(fileutl_pname_equal("/a/b", "/a//b"));
    EXPECT_FALSE(fileutl_pname_equal("/a/./b", "/a/b"));
}

TEST(PathSplit, TrailingSeparators)
{
    struct Case {
        const char *path, *stripped;
        int trailing, slash_dot;
    } cases[] = {
        {"a/", "a", 1, 0},    {"a///", "a", 1, 0}, {"/", "/", 1, 0},  {"//", "//", 1, 0},
        {"a", "a", 0, 0},     {"", "", 0, 0},      {"a/.", "a/.", 0, 1}, {"/.", "/.", 0, 0},
        {"ab.", "ab.", 0, 0}, {"x/y/", "x/y", 1, 0},
    };
    for (const Case &c : cases) {
        // Stripping edits the text in place, so it works on a copy. The string's own size is not
        // updated, which is why the result is compared as a C string.
        std::string s = c.path;
        fileutl_strip_pname_sep(s.data());
        EXPECT_STREQ(s.c_str(), c.stripped) << c.path;
        const char *t = fileutl_match_trailing_sep(c.path);
        EXPECT_EQ(t != nullptr, c.trailing == 1) << c.path;
        if (t != nullptr) {
            // The match is the last separator, not the start of the run: offset 3 in "a///".
            EXPECT_EQ(t, c.path + strlen(c.path) - 1);
        }
        // A length of -1 stands for the whole text. "/." alone does not count, since nothing
        // precedes its slash.
        EXPECT_EQ(fileutl_ends_with_slash_dot(c.path, -1), c.slash_dot) << c.path;
    }
    // The given length counts, not the text's.
    EXPECT_TRUE(fileutl_ends_with_slash_dot("a/.xyz", 3));
    // Only "a/" lies within the length of 2.
    EXPECT_FALSE(fileutl_ends_with_slash_dot("a/.", 2));
    const char *p = "ab/cd/e";
    EXPECT_EQ(fileutl_find_pname_sep_left(p), p + 2);
    EXPECT_EQ(fileutl_find_pname_sep_left("abc"), nullptr);
}

TEST(PathSplit, RootSplit)
{
    char root[2], rest[8];
    fileutl_root_split("/a/b/c", root, sizeof root, rest, sizeof rest);
    EXPECT_STREQ(root, "/");
    EXPECT_STREQ(rest, "a/b/c");
    // The buffer still holds "a/b/c", so the empty rest must really be written.
    fileutl_root_split("/", root, sizeof root, rest, sizeof rest);
    EXPECT_STREQ(rest, "");
}

TEST(PathSplitDeathTest, RootSplitBuffersTooSmall)
{
    // Unlike the splits above, which return 1 with errno set, a short buffer here ends the
    // process. "abcdefghi" needs ten bytes of the eight.
    char root[2], rest[8];
    EXPECT_DEATH(fileutl_root_split("/abcdefghi", root, sizeof root, rest, sizeof rest),
                 "rel_path_size");
    // The size passed, 1, has no room for "/" and its terminator, though the array itself does.
    EXPECT_DEATH(fileutl_root_split("/a", root, 1, rest, sizeof rest), "root_path_size");
}

}  // namespace
