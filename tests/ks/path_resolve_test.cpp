// Names resolved in the file system: along search paths (with extensions and by wildcard
// pattern), through one symbolic link, made absolute, and made unique by number or by date.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "ks/stg.h"
#include "test_env.h"

namespace {

using fileutl_test::make_tree;
using fileutl_test::write_file;
using Names = std::vector<std::string>;

// Runs the path functions against a small tree that is built anew for each test. The path searches
// return 0 when found, 2 when nothing matches and 1 for an error with errno set, and a search with
// several directories also reports the index of the one that matched. Single names come back in
// the caller's buffer, pattern matches as a null-ended vector that vector_names turns into a
// comparable list. Tests of relative names change the working directory, which the whole process
// shares, and go back to / at the end.
class PathResolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_tree(t.path(), {"bin/", "bin/tool=", "bin/tool.sh=", "lib/", "lib/only.so=",
                             "etc/", "etc/x.conf=", "etc/b.conf=", "etc/a.conf=", "etc/.h.conf=",
                             "empty/", "file.conf="});
        // tool.sh becomes the one executable file in the tree; the X_OK cases depend on tool and
        // only.so staying without that permission.
        ASSERT_EQ(chmod(t.file("bin/tool.sh").c_str(), 0755), 0);
    }
    std::string p(const char *rel) { return t.file(rel); }
    tarn_test::TempDir t{"resolve"};
};

TEST_F(PathResolve, SearchPath)
{
    std::string bin = p("bin"), lib = p("lib"), etc = p("etc");
    // Splits into lib, an empty element, bin/, etc and another empty one, numbered 0 to 4. Empty
    // elements keep their number, so tool is found at index 2, and the slash after bin must not be
    // doubled in the result.
    std::string search = lib + "::" + bin + "/:" + etc + ":";
    struct Case {
        const char *name;
        // Index of the first element to search: x.conf lies in element 3, so a start of 3 finds it
        // and a start of 4 doesn't.
        int start;
        int rc;
        std::string found;
        int index;
    } cases[] = {
        {"tool", 0, 0, bin + "/tool", 2},
        {"only.so", 0, 0, lib + "/only.so", 0},
        {"only.so", 1, 2, "", -1},
        {"x.conf", 3, 0, etc + "/x.conf", 3},
        {"x.conf", 4, 2, "", -1},
        {"nothing", 0, 2, "", -1},
    };
    for (const Case &c : cases) {
        char result[1024] = "";
        int index = -1;
        EXPECT_EQ(fileutl_resolve_pathname_index(search.c_str(), c.name, c.start, F_OK,
                                                 sizeof result, result, &index),
                  c.rc)
            << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(result), c.found) << c.name;
            EXPECT_EQ(index, c.index) << c.name;
        }
    }
    char result[1024];
    // A null search path or name is answered like a name that isn't there, with 2 and not 1.
    EXPECT_EQ(fileutl_resolve_pathname(nullptr, "tool", F_OK, sizeof result, result), 2);
    EXPECT_EQ(fileutl_resolve_pathname(search.c_str(), nullptr, F_OK, sizeof result, result), 2);
    // The access mode counts: only tool.sh is executable.
    EXPECT_EQ(fileutl_resolve_pathname_index_with_ext(bin.c_str(), "tool", 0, X_OK, ".x:.sh",
                                                      sizeof result, result, nullptr),
              0);
    // tool.x doesn't exist and tool isn't executable, so the second extension supplies the match.
    EXPECT_EQ(std::string(result), bin + "/tool.sh");
    // A found name that does not fit the result.
    char small[8];
    errno = 0;
    // The file exists, so the answer is 1 with errno set and not 2: a caller can tell a short
    // buffer from a missing file.
    EXPECT_EQ(fileutl_resolve_pathname(bin.c_str(), "tool", F_OK, sizeof small, small), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(PathResolve, ByExtension)
{
    // This form takes no search path, so the relative names below are looked up in the working
    // directory.
    ASSERT_EQ(chdir(p("bin").c_str()), 0);
    // Extensions are appended as they stand, with no dot added: "tool." with "sh" gives tool.sh.
    // An empty one, as in ":.sh", tries the bare name first; tool fails X_OK there and the search
    // moves on.
    struct Case {
        const char *name, *exts;
        int mode, rc;
        const char *found;
    } cases[] = {
        {"tool", nullptr, F_OK, 0, "tool"},  {"tool", ".sh", X_OK, 0, "tool.sh"},
        {"tool", ".a:.b", X_OK, 2, ""},      {"tool", ":.sh", X_OK, 0, "tool.sh"},
        {"none", ".sh:.x", F_OK, 2, ""},     {"tool.", "sh", F_OK, 0, "tool.sh"},
    };
    for (const Case &c : cases) {
        char result[64] = "";
        EXPECT_EQ(fileutl_resolve_pathname_by_ext(c.name, c.mode, c.exts, sizeof result, result),
                  c.rc)
            << c.name << " " << (c.exts ? c.exts : "-");
        if (c.rc == 0) {
            EXPECT_STREQ(result, c.found);
        }
    }
    // 4096 letters leave no room for the ending null within Linux's PATH_MAX of 4096, nor would
    // they fit the result.
    std::string huge(4096, 'n');
    char result[64];
    errno = 0;
    EXPECT_EQ(fileutl_resolve_pathname_by_ext(huge.c_str(), F_OK, nullptr, sizeof result, result),
              1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(chdir("/"), 0);
}

Names vector_names(char **v)
{
    Names out;
    // Accepts a null vector as an empty list; otherwise a null pointer marks the end.
    for (; v != nullptr && *v != nullptr; v++)
        out.push_back(*v);
    return out;
}

TEST_F(PathResolve, Patterns)
{
    std::string empty = p("empty"), etc = p("etc"), file = p("file.conf"), lib = p("lib");
    // An empty directory and a missing one come first. Both are passed over without an error, so
    // the match is reported for element 2.
    std::string search = empty + ":" + p("missing") + ":" + etc + ":" + lib;
    // Not a usable address, so the names can only be read if the call has set the vector.
    char **v = reinterpret_cast<char **>(1);
    int index = -1;
    ASSERT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*.conf", 0, F_OK, STG_AREA_HEAP, 1,
                                            &v, &index),
              0);
    // Unlike globbing, names that begin with "." are not left out.
    EXPECT_EQ(vector_names(v),
              (Names{etc + "/.h.conf", etc + "/a.conf", etc + "/b.conf", etc + "/x.conf"}));
    EXPECT_EQ(index, 2);
    // Vectors made with STG_AREA_HEAP are released by this call; those made in an area go away
    // with the area.
    fileutl_resolve_pattern_free(v);

    // The pattern without wildcards is compared whole; a file element.
    stg_area_t *area = stg_create_area(1024);
    ASSERT_EQ(fileutl_resolve_pattern_index(etc.c_str(), ".h.conf", 0, F_OK, area, 0, &v, &index),
              0);
    EXPECT_EQ(vector_names(v), (Names{etc + "/.h.conf"}));
    // An element may be a file instead of a directory: the pattern is then matched against its own
    // last part, and its path is the result.
    std::string with_file = lib + ":" + file;
    ASSERT_EQ(fileutl_resolve_pattern_index(with_file.c_str(), "file.*", 0, F_OK, area, 1, &v,
                                            &index),
              0);
    EXPECT_EQ(vector_names(v), (Names{file}));
    EXPECT_EQ(index, 1);
    // The access check, or none.
    ASSERT_EQ(fileutl_resolve_pattern_index(lib.c_str(), "*", 0, FILEUTL_ACCESS_NONE, area, 1, &v,
                                            &index),
              0);
    EXPECT_EQ(vector_names(v), (Names{lib + "/only.so"}));
    EXPECT_EQ(fileutl_resolve_pattern_index(lib.c_str(), "*", 0, X_OK, area, 1, &v, &index), 2)
        << (getuid() == 0 ? "root passes X_OK only for executable files" : "");
    // v still held the names of the call before, so this shows that a search without a match
    // clears it.
    EXPECT_EQ(v, nullptr);
    // Must come after the last use of the names found above, which live in this area.
    stg_delete_area(&area);

    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*.none", 0, F_OK, STG_AREA_HEAP, 1,
                                            &v, &index),
              2);
    // Starting at element 3 leaves just lib, which has no .conf file.
    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*.conf", 3, F_OK, STG_AREA_HEAP, 1,
                                            &v, &index),
              2);
    errno = 0;
    // An unclosed bracket is an error in the pattern, reported as 1 with EINVAL, and not merely a
    // pattern that matches nothing.
    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "[bad", 0, F_OK, STG_AREA_HEAP, 1, &v,
                                            &index),
              1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(v, nullptr);
}

TEST_F(PathResolve, ManyNamesGrowTheList)
{
    std::string many = p("many");
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    Names expected;
    for (int i = 0; i < 40; i++) {
        // Numbers from 100 to 139 all have three digits, so the order of creation is also the
        // sorted order in which names are returned; with 2 and 10, f10 would sort before f2.
        std::string n = many + "/f" + std::to_string(100 + i);
        write_file(n, "");
        expected.push_back(n);
    }
    char **v = nullptr;
    // Passing null for the index is allowed when the caller doesn't need it.
    ASSERT_EQ(fileutl_resolve_pattern_index(many.c_str(), "f*", 0, F_OK, STG_AREA_HEAP, 1, &v,
                                            nullptr),
              0);
    EXPECT_EQ(vector_names(v), expected);
    fileutl_resolve_pattern_free(v);
}

TEST_F(PathResolve, OneLevelOfLink)
{
    // The link stores the bare text "tool", which is relative to the link's own directory; the
    // resolver has to put that directory in front.
    ASSERT_EQ(symlink("tool", p("bin/rel").c_str()), 0);
    ASSERT_EQ(symlink("/abs/target", p("bin/abs").c_str()), 0);
    ASSERT_EQ(symlink("rel", p("bin/chain").c_str()), 0);
    struct Case {
        std::string path;
        int rc;
        std::string result;
    } cases[] = {
        {p("bin/rel"), 0, p("bin/tool")},
        {p("bin/abs"), 0, "/abs/target"},
        {p("bin/chain"), 0, p("bin/rel")},  // one level only
        {p("bin/tool"), 0, ""},
        {p("bin/missing"), 1, ""},
    };
    for (const Case &c : cases) {
        // Starts non-empty, so the bin/tool row proves that a file that is no link gives success
        // with an emptied result.
        char result[1024] = "x";
        EXPECT_EQ(fileutl_resolve_symlink(c.path.c_str(), sizeof result, result), c.rc) << c.path;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(result), c.result) << c.path;
        }
    }
    ASSERT_EQ(chdir(p("bin").c_str()), 0);
    char result[1024];
    EXPECT_EQ(fileutl_resolve_symlink("rel", sizeof result, result), 0);
    // The link was named without a directory, so there is none to put in front of its target.
    EXPECT_STREQ(result, "tool");
    char small[4];
    errno = 0;
    EXPECT_EQ(fileutl_resolve_symlink("abs", sizeof small, small), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PathResolve, AbsoluteNames)
{
    ASSERT_EQ(symlink(p("bin").c_str(), p("binlink").c_str()), 0);
    char real[4096];
    // The temporary directory may itself be reached through links, so the expected names are built
    // from its real path.
    ASSERT_NE(realpath(p("bin").c_str(), real), nullptr);
    char result[4096];
    ASSERT_EQ(fileutl_abspn(p("binlink/tool").c_str(), result, sizeof result), 0);
    // The link in the directory part is followed: binlink becomes the real bin.
    EXPECT_EQ(std::string(result), std::string(real) + "/tool");
    ASSERT_EQ(chdir(p("bin").c_str()), 0);
    ASSERT_EQ(fileutl_abspn("../etc/./x.conf", result, sizeof result), 0);
    char etc[4096];
    ASSERT_NE(realpath(p("etc").c_str(), etc), nullptr);
    EXPECT_EQ(std::string(result), std::string(etc) + "/x.conf");
    // Missing names are made absolute as they are.
    ASSERT_EQ(fileutl_abspn("no/such/../name", result, sizeof result), 0);
    // Only the working directory is put in front; the .. stays, because it can't be resolved
    // through a directory that doesn't exist.
    EXPECT_EQ(std::string(result), std::string(real) + "/no/such/../name");
    ASSERT_EQ(fileutl_abspn("/no/such", result, sizeof result), 0);
    EXPECT_STREQ(result, "/no/such");
    char small[4];
    errno = 0;
    // Failure is -1 here, unlike the 1 of the search functions.
    EXPECT_EQ(fileutl_abspn("tool", small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PathResolve, UniqueNames)
{
    // Prefix and name are simply joined, so the prefix has to bring its own slash.
    std::string prefix = t.path() + "/";
    char result[1024];
    ASSERT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", FILEUTL_UNIQUE_NUMBER, sizeof result,
                                     result),
              0);
    // While the plain name is free, it is returned without a number.
    EXPECT_EQ(std::string(result), prefix + "u");
    write_file(prefix + "u", "");
    ASSERT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", 1, sizeof result, result), 0);
    EXPECT_EQ(std::string(result), prefix + "u.1");
    write_file(prefix + "u.1", "");
    // Leaves a gap at 2: the lowest free number is chosen, not the one after the highest.
    write_file(prefix + "u.3", "");
    ASSERT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", 1, sizeof result, result), 0);
    EXPECT_EQ(std::string(result), prefix + "u.2");
    // 998 numbered names at most.
    for (int i = 2; i <= 998; i++)
        write_file(prefix + "u." + std::to_string(i), "");
    // With u and u.1 to u.998 taken, no name is left and the call fails.
    EXPECT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", 1, sizeof result, result), 1);
    // Freeing the last number shows that 998 itself can still be given out.
    unlink((prefix + "u.998").c_str());
    ASSERT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", 1, sizeof result, result), 0);
    EXPECT_EQ(std::string(result), prefix + "u.998");

    // By date: no look at the file system; a null name is empty.
    ASSERT_EQ(fileutl_make_unique_pn(prefix.c_str(), "d", FILEUTL_UNIQUE_DATE, sizeof result,
                                     result),
              0);
    EXPECT_EQ(std::string(result).substr(0, prefix.size() + 2), prefix + "d.");
    EXPECT_GT(strlen(result), prefix.size() + 2);
    // The date text must hold no slash, or the name would point into another directory. The search
    // starts after the prefix, which has slashes of its own.
    EXPECT_EQ(strchr(result + prefix.size(), '/'), nullptr);
    ASSERT_EQ(fileutl_make_unique_pn("x", nullptr, 1, sizeof result, result), 0);
    EXPECT_STREQ(result, "x");

    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_make_unique_pn(prefix.c_str(), "u", 7, sizeof result, result), 1);
    // An unknown control value fails and is named in the message; just this part of the text is
    // compared.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad suffix control value '7'"),
              std::string::npos);
    char small[4];
    // u is not used here: z is free, so the small buffer is the one reason to fail.
    EXPECT_EQ(fileutl_make_unique_pn(prefix.c_str(), "z", 1, sizeof small, small), 1);
}

}  // namespace
