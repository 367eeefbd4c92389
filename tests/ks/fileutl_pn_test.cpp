// Path names made from paths: dot removal, absolute and relative names, the component-wise
// prefix test, scopes and pattern lists, each against a table of cases.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../lib/ks/fileutl_int.h"
#include "ks/fileutl_pn.h"
#include "ks/list.h"

namespace {

// Marks the rows whose expected outcome is a null return.
const char *const kNull = nullptr;

TEST(FileutlDots, RemovesDotAndDotDot)
{
    struct row {
        const char *path;
        const char *result;
    };
    // A component is dropped with its ".." only when a "/" stands before it: "a/b/../c" becomes
    // "a/c", while "a/.." and "a/../../b" stay as they are. Removal repeats, so "/a/b/../../c"
    // first loses "b/.." and then "a/..", leaving "/c".
    const row rows[] = {
        {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},         {"/a/..", "/"},
        {"/..", "/.."},       {"a/..", "a/.."},          {"a/b/../c", "a/c"},
        {"../a", "../a"},     {"./a", "./a"},            {"/a/.hidden", "/a/.hidden"},
        {"/a/...", "/a/..."}, {"/a/b/../../c", "/c"},    {"a/../../b", "a/../../b"},
        {"/a/.", "/a"},       {"/a/./", "/a/"},          {"/a/b/c/../..", "/a"},
        {"/", "/"},           {"..a/b", "..a/b"},        {"/a/..b", "/a/..b"},
    };
    for (const row &r : rows) {
        char out[64];
        const char *got = fileutl_remove_embedded_dots(r.path, out, sizeof out);
        ASSERT_NE(got, nullptr) << r.path;
        EXPECT_STREQ(got, r.result) << r.path;
    }
    char small[5];
    // Five bytes hold four characters and the NUL, so "/abcd" is refused with null and "/abc" just
    // fits.
    EXPECT_EQ(fileutl_remove_embedded_dots("/abcd", small, sizeof small), nullptr);
    EXPECT_STREQ(fileutl_remove_embedded_dots("/abc", small, sizeof small), "/abc");
}

TEST(FileutlAbsPn, MakesPathsAbsolute)
{
    struct row {
        const char *path;
        const char *directory;
        const char *result;  // null: fails
    };
    // Each ".." takes one component off the directory: "../y" in "x/z" drops "z" and gives "x/y".
    // At the root it has no effect, so "../.." in "/x" ends at "/", but a relative directory that
    // would be used up makes the call fail.
    const row rows[] = {
        {"a/../b", "/x", "/x/b"},
        {"..", "/", "/"},
        {"../..", "/x", "/"},
        {"..", "x", kNull},        // a ".." that cannot be applied
        {"../y", "x/z", "x/y"},
        {"", "/x", "/x"},
        {"/a/./../b", "/x", "/a/./../b"},  // absolute: unchanged
        {"./a//b/", "/x/", "/x/a/b"},
        {"a", "/", "/a"},
        {"a", "", "a"},
    };
    for (const row &r : rows) {
        char buffer[64];
        const char *got = fileutl_make_abs_pn(buffer, sizeof buffer, r.path, r.directory);
        if (r.result == nullptr) {
            EXPECT_EQ(got, nullptr) << r.path << " in " << r.directory;
        } else {
            ASSERT_NE(got, nullptr) << r.path << " in " << r.directory;
            EXPECT_STREQ(got, r.result) << r.path << " in " << r.directory;
        }
    }
    char buffer[64];
    // A null path stands for the directory itself.
    EXPECT_STREQ(fileutl_make_abs_pn(buffer, sizeof buffer, nullptr, "/x"), "/x");
    char small[6];
    // "/a/bcd" needs seven bytes with its NUL and the buffer has six; one character less fills it
    // exactly.
    EXPECT_EQ(fileutl_make_abs_pn(small, sizeof small, "bcd", "/a"), nullptr);
    EXPECT_STREQ(fileutl_make_abs_pn(small, sizeof small, "bc", "/a"), "/a/bc");
}

TEST(FileutlRelPn, WritesPathsRelativeToABase)
{
    struct row {
        const char *path;
        const char *base;
        int dot_if_same;
        // Acts only when the path itself is returned; a relative result such as "b" for "/a//b/"
        // loses its trailing "/" without it.
        int strip_trailing;
        // The largest number of ".." steps allowed. From "/x/y" to "/a/b/c" two are needed, so a
        // limit of 1 returns the path itself and a limit of 2 returns "../../a/b/c".
        int max_up;
        const char *result;
    };
    const row rows[] = {
        {"/a/b/c", "/a", 0, 0, 0, "b/c"},
        {"/a/b/c", "/", 0, 0, 0, "a/b/c"},
        {"/a/b/c", "/a/b/c", 1, 0, 0, "."},
        {"/a/b/c", "/a/b/c", 0, 0, 0, "/a/b/c"},
        {"/a/b/c", "/a/x", 0, 0, 1, "../b/c"},
        {"/a/b/c", "/x/y", 0, 0, 1, "/a/b/c"},
        {"/a/b/c", "/x/y", 0, 0, 2, "../../a/b/c"},
        {"/a/b", "/a/b/c/d", 0, 0, 2, "../.."},
        {"/a//b/", "/a/", 0, 0, 0, "b"},
        {"/a/b/", "/z", 0, 1, 0, "/a/b"},   // the fallback without its trailing "/"
        {"/a/b/", "/z", 0, 0, 0, "/a/b/"},
        {"/ab/c", "/a", 0, 0, 0, "/ab/c"},  // /a does not hold /ab
        {"/a/b", "/a/./x/..", 0, 0, 0, "b"},
        {"x/y", "x", 0, 0, 0, "y"},
        {"x/y", "z", 0, 0, 3, "x/y"},      // a relative base with nothing to drop
    };
    for (const row &r : rows) {
        char out[64];
        const char *got = fileutl_make_rel_pn(out, sizeof out, r.path, r.base, r.dot_if_same,
                                              r.strip_trailing, r.max_up);
        // A path that cannot be made relative is returned as it is, so null is left for a result
        // that had to be cut.
        ASSERT_NE(got, nullptr) << r.path << " from " << r.base;
        EXPECT_STREQ(got, r.result) << r.path << " from " << r.base;
    }
    // A path that had to be cut is reported as cut.
    char small[5];
    errno = 0;
    EXPECT_EQ(fileutl_make_rel_pn(small, sizeof small, "/abcdef", "/z", 0, 0, 0), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Even on failure the buffer holds the part that fitted, four characters and a NUL, so callers
    // must go by the return value.
    EXPECT_STREQ(small, "/abc");
    // A relative result that does not fit falls back to the path, and that is cut too.
    EXPECT_EQ(fileutl_make_rel_pn(small, sizeof small, "/a/bcdef", "/a", 0, 0, 0), nullptr);
    std::string huge(2000, 'x');
    char out[64];
    // A base of 2000 characters is no failure either: the result is the path itself.
    EXPECT_STREQ(fileutl_make_rel_pn(out, sizeof out, "/a/b", huge.c_str(), 0, 0, 0), "/a/b");
}

TEST(FileutlRelPn, PrefixByComponents)
{
    struct row {
        const char *prefix;
        const char *path;
        const char *rest;  // null: not a prefix
    };
    const row rows[] = {
        {"/a", "/a//b", "b"}, {"/a", "/ab", kNull}, {"/a", "/a", ""},   {"", "/x", "x"},
        {"", "x", kNull},     {"//a", "/a/b", "b"}, {"/a/b", "/a", kNull}, {"a", "a/b", "b"},
    };
    // The result is what follows the prefix and its separators, so "/a" against "/a//b" leaves
    // "b". Equal paths leave an empty rest, which is a match; only null means no prefix.
    for (const row &r : rows) {
        const char *got = is_pn_prefix(r.prefix, r.path);
        if (r.rest == nullptr)
            EXPECT_EQ(got, nullptr) << r.prefix << " " << r.path;
        else
            EXPECT_STREQ(got, r.rest) << r.prefix << " " << r.path;
    }
}

TEST(FileutlScope, FirstDirectoryThatHoldsThePath)
{
    const char *const dirs[] = {"/z", "/x", "/x/y"};
    // "/x/y" lies within both "/x" and "/x/y". The order of the list decides, not the closest
    // directory, so the answer is index 1.
    EXPECT_EQ(fileutl_pname_scoped_by_list(dirs, 3, "/x/y"), 1);
    EXPECT_EQ(fileutl_pname_scoped_by_list(dirs, 3, "/x"), 1);
    // Whole components are compared, so "/x" does not hold "/xy".
    EXPECT_EQ(fileutl_pname_scoped_by_list(dirs, 3, "/xy"), -1);
    EXPECT_EQ(fileutl_pname_scoped_by_list(dirs, 0, "/x"), -1);
}

// Builds a list for one row and destroys it at the end of the scope. It is the single owner of
// that list and must not be copied. The nodes are given the pattern pointers themselves, so the
// texts have to outlive it; here they are string literals.
struct pattern_list {
    explicit pattern_list(const std::vector<const char *> &patterns)
    {
        list = list_create(STG_AREA_HEAP, 0);
        for (const char *p : patterns)
            list_append(list, (void *)p);
    }
    ~pattern_list() { list_destroy(list); }
    ks_list_t *list;
};

TEST(FileutlPatterns, TrailingComponentsAgainstPatterns)
{
    struct row {
        std::vector<const char *> patterns;
        const char *name;
        int matched;  // index of the matching pattern, -1 for none
        // 1 when the matching pattern has no "%", 0 when the match needed one.
        int exact;
    };
    // The pattern sets how many trailing components are compared: "src/%.c" has two, so
    // "/w/src/y.c" is tested as "src/y.c" and "%" stands for "y". A pattern with more components
    // than the name, such as "a/b/c/d" against "/b/c", cannot match. "%" may stand for nothing, as
    // in "/abba".
    const row rows[] = {
        {{"%.c"}, "/src/x.c", 0, 0},
        {{"src/x.c"}, "/a/src/x.c", 0, 1},
        {{"a/b/c/d"}, "/b/c", -1, 0},
        {{"%.h", "src/%.c"}, "/w/src/y.c", 1, 0},
        {{"src/%.c"}, "/w/lib/y.c", -1, 0},
        {{"%/x"}, "/a/x", -1, 0},       // the text after "%" may not hold a "/"
        {{"ab%ba"}, "/aba", -1, 0},     // prefix and suffix may not overlap
        {{"ab%ba"}, "/abba", 0, 0},
        {{"%"}, "/any", 0, 0},
        {{"x.c", "%.c"}, "/x.c", 0, 1}, // the first match wins
        {{"x.c"}, "x.c", 0, 1},
    };
    for (const row &r : rows) {
        pattern_list l(r.patterns);
        // Any non-null address will do as a start value: it is never read through, and finding
        // null after a miss proves that the call cleared the cursor.
        ks_list_node_t *cursor = (ks_list_node_t *)&l;
        int exact = -1;
        int found = fileutl_patt_list_matched_cell(l.list, r.name, &cursor, &exact);
        EXPECT_EQ(found != 0, r.matched >= 0) << r.name;
        if (r.matched < 0) {
            EXPECT_EQ(cursor, nullptr) << r.name;
            // After a miss there is no node to look at, and the exact flag is not checked.
            continue;
        }
        ASSERT_NE(cursor, nullptr) << r.name;
        // The cursor must stand on the node of the expected pattern; this is how the row with two
        // fitting patterns shows that the first one won.
        EXPECT_STREQ((const char *)cursor->data, r.patterns[r.matched]) << r.name;
        EXPECT_EQ(exact, r.exact) << r.name;
        int exact2 = -1;
        // The shorter form has no cursor but must agree with the longer one on the match and on
        // the exact flag.
        EXPECT_TRUE(fileutl_patt_list_match(l.list, r.name, &exact2)) << r.name;
        EXPECT_EQ(exact2, r.exact) << r.name;
    }
    int exact = 0;
    // A null list is allowed and matches nothing, unlike the null arguments in the death test
    // below.
    EXPECT_FALSE(fileutl_patt_list_match(nullptr, "/x", &exact));
}

// Each statement runs in a child process that has to die with the given text on stderr. One
// argument is null at a time, so the text shows which assertion stopped it; the test needs a build
// with assertions enabled.
TEST(FileutlPatternsDeath, NullArgumentsFailTheirAssertions)
{
    pattern_list l({"x"});
    int exact = 0;
    ks_list_node_t *cursor = nullptr;
    EXPECT_DEATH(fileutl_patt_list_matched_cell(l.list, nullptr, &cursor, &exact),
                 "name != NULL");
    EXPECT_DEATH(fileutl_patt_list_matched_cell(l.list, "x", nullptr, &exact),
                 "match_cursor_p != NULL");
    EXPECT_DEATH(fileutl_patt_list_match(l.list, "x", nullptr), "exact != NULL");
}

}  // namespace
