// The tree copy over real temporary trees: the three policies for targets that exist, the
// kept attributes, links, fifos and devices, and the safety rules: the source is never lost
// when the target names it another way, and nothing is ever written through a link at the
// target.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "test_env.h"

namespace {

using fileutl_test::list_tree;
using fileutl_test::make_tree;
using fileutl_test::read_file;
using fileutl_test::write_file;
using Tree = std::vector<std::string>;

const uint32_t kTree = FILEUTL_WALK_DESCEND | FILEUTL_QUIET;

TEST(FileCopy, TreeWithLinksAndModes)
{
    tarn_test::TempDir t("cp");
    std::string src = t.file("src"), dst = t.file("dst");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    make_tree(src, {"a=alpha", "d/", "d/b=beta", "d/e/", "d/e/c=", "l->d/b", "dangling->none"});
    ASSERT_EQ(chmod((src + "/a").c_str(), 0640), 0);
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)('a' + i % 23);
    write_file(src + "/d/big", big);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/d/b").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/d").c_str(), old, 0), 0);

    ASSERT_EQ(fileutl_cp(src.c_str(), dst.c_str(), kTree | FILEUTL_CP_MODES | FILEUTL_CP_TIMES),
              0);
    EXPECT_EQ(list_tree(dst), list_tree(src));
    struct stat st;
    ASSERT_EQ(stat((dst + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dst + "/d/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // The directory keeps its time although its contents were written after it was made.
    ASSERT_EQ(stat((dst + "/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(lstat((dst + "/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileCopy, OwnerWriteAndSingleFile)
{
    tarn_test::TempDir t("cp");
    write_file(t.file("ro"), "data", 0444);
    ASSERT_EQ(chmod(t.file("ro").c_str(), 0444), 0);
    ASSERT_EQ(fileutl_cp(t.file("ro").c_str(), t.file("rw").c_str(),
                         FILEUTL_QUIET | FILEUTL_CP_OWNER_WRITE),
              0);
    struct stat st;
    ASSERT_EQ(stat(t.file("rw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_file(t.file("rw")), "data");
}

// The same file reached through another spelling, a hard link or a symbolic link: under every
// policy the source keeps its content.
TEST(FileCopy, SourceSurvivesEveryOtherNameOfItself)
{
    tarn_test::TempDir t("cp");
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    write_file("a", "precious");
    ASSERT_EQ(link("a", "hard"), 0);
    ASSERT_EQ(symlink("a", "soft"), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    write_file("dir/f", "inner");
    struct Case {
        const char *source, *target;
        uint32_t flags;
    } cases[] = {
        {"a", "a", 0},
        {"a", "./a", FILEUTL_CP_REPLACE},
        {"./a", "a", FILEUTL_CP_UPDATE},
        {"a", "hard", FILEUTL_CP_REPLACE},
        {"a", "hard", FILEUTL_CP_UPDATE},
        {"hard", "a", FILEUTL_CP_UPDATE | FILEUTL_WALK_FOLLOW_TOP},
        {"soft", "a", FILEUTL_CP_REPLACE | FILEUTL_WALK_FOLLOW_TOP},
        {"soft", "a", FILEUTL_CP_UPDATE | FILEUTL_WALK_FOLLOW_TOP},
        {"a", "soft", FILEUTL_CP_UPDATE | FILEUTL_WALK_FOLLOW_TOP},
        {"a", "soft", FILEUTL_CP_UPDATE},
        {"a", "soft", FILEUTL_CP_REPLACE},
        {"dir", "./dir", FILEUTL_CP_UPDATE | FILEUTL_WALK_DESCEND},
        {"dir", "dir/", FILEUTL_CP_REPLACE | FILEUTL_WALK_DESCEND},
    };
    for (const Case &c : cases) {
        fileutl_cp(c.source, c.target, c.flags | FILEUTL_QUIET);
        EXPECT_EQ(read_file("a"), "precious") << c.source << " -> " << c.target;
        EXPECT_EQ(read_file("dir/f"), "inner") << c.source << " -> " << c.target;
        // Put the names back the way they were for the next case.
        struct stat sa, sh;
        ASSERT_EQ(stat("a", &sa), 0);
        if (lstat("hard", &sh) != 0 || sh.st_ino != sa.st_ino) {
            unlink("hard");
            ASSERT_EQ(link("a", "hard"), 0);
        }
        if (lstat("soft", &sh) != 0 || !S_ISLNK(sh.st_mode)) {
            unlink("soft");
            ASSERT_EQ(symlink("a", "soft"), 0);
        }
    }
    errno = 0;
    EXPECT_EQ(fileutl_cp("a", "./a", FILEUTL_QUIET | FILEUTL_CP_REPLACE), FILEUTL_WALK_ERROR);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(fileutl_cp("a", "a", FILEUTL_QUIET), FILEUTL_WALK_ERROR);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(chdir("/"), 0);
}

// A target that is a symbolic link to a file outside: the outside file is never written; the
// link is replaced by the copy.
TEST(FileCopy, NeverWritesThroughALinkAtTheTarget)
{
    tarn_test::TempDir t("cp");
    write_file(t.file("outside"), "untouched");
    write_file(t.file("src"), "new content");
    ASSERT_EQ(mkdir(t.file("srcdir").c_str(), 0755), 0);
    write_file(t.file("srcdir/f"), "tree content");
    ASSERT_EQ(mkdir(t.file("dstdir").c_str(), 0755), 0);
    for (uint32_t policy : {FILEUTL_CP_UPDATE, FILEUTL_CP_REPLACE,
                            FILEUTL_CP_UPDATE | FILEUTL_WALK_FOLLOW_TOP,
                            FILEUTL_CP_REPLACE | FILEUTL_WALK_FOLLOW_TOP}) {
        unlink(t.file("link").c_str());
        ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("link").c_str()), 0);
        EXPECT_EQ(fileutl_cp(t.file("src").c_str(), t.file("link").c_str(), policy | FILEUTL_QUIET),
                  0)
            << policy;
        EXPECT_EQ(read_file(t.file("outside")), "untouched") << policy;
        struct stat st;
        ASSERT_EQ(lstat(t.file("link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << policy;
        EXPECT_EQ(read_file(t.file("link")), "new content") << policy;

        // The same below the top of a tree copy.
        unlink(t.file("dstdir/f").c_str());
        ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("dstdir/f").c_str()), 0);
        fileutl_cp(t.file("srcdir").c_str(), t.file("dstdir").c_str(),
                   FILEUTL_CP_UPDATE | kTree);
        EXPECT_EQ(read_file(t.file("outside")), "untouched") << policy;
        EXPECT_EQ(read_file(t.file("dstdir/f")), "tree content") << policy;
    }
    // Without a policy the link stays and nothing is written.
    unlink(t.file("link").c_str());
    ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("link").c_str()), 0);
    EXPECT_NE(fileutl_cp(t.file("src").c_str(), t.file("link").c_str(), FILEUTL_QUIET), 0);
    EXPECT_EQ(read_file(t.file("outside")), "untouched");
}

TEST(FileCopy, ExistingTargetPolicies)
{
    tarn_test::TempDir t("cp");
    std::string src = t.file("src"), dst = t.file("dst");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    make_tree(src, {"keep=new", "d/", "d/x=new x", "was_file/", "was_file/in=inner"});
    auto reset_target = [&] {
        tarn_test::remove_tree(dst);
        ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
        make_tree(dst, {"keep=old", "extra=old extra", "d/", "d/y=old y", "was_file=plain"});
    };

    // No policy: an existing top target is an error and nothing changes.
    reset_target();
    Tree before = list_tree(dst);
    errno = 0;
    EXPECT_EQ(fileutl_cp(src.c_str(), dst.c_str(), kTree), FILEUTL_WALK_ABORT & ~3);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(list_tree(dst), before);

    // Replace: the old tree goes as a whole.
    reset_target();
    EXPECT_EQ(fileutl_cp(src.c_str(), dst.c_str(), kTree | FILEUTL_CP_REPLACE), 0);
    EXPECT_EQ(list_tree(dst), list_tree(src));

    // Update: directories are reused, files copied over, a file where the source has a
    // directory is replaced by the directory, and what only the target has stays.
    reset_target();
    EXPECT_EQ(fileutl_cp(src.c_str(), dst.c_str(), kTree | FILEUTL_CP_UPDATE), 0);
    EXPECT_EQ(list_tree(dst), (Tree{"d/", "d/x=new x", "d/y=old y", "extra=old extra",
                                    "keep=new", "was_file/", "was_file/in=inner"}));

    // Update where the target has a directory and the source a file.
    tarn_test::remove_tree(dst);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    make_tree(dst, {"keep/", "keep/deep/", "keep/deep/z="});
    EXPECT_EQ(fileutl_cp(src.c_str(), dst.c_str(), kTree | FILEUTL_CP_UPDATE), 0);
    EXPECT_EQ(read_file(dst + "/keep"), "new");
}

TEST(FileCopy, SpecialFiles)
{
    tarn_test::TempDir t("cp");
    ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0640), 0);
    EXPECT_EQ(fileutl_cp(t.file("fifo").c_str(), t.file("no").c_str(), FILEUTL_QUIET),
              FILEUTL_WALK_ERROR);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fileutl_exists(t.file("no").c_str(), 0));
    EXPECT_EQ(fileutl_cp(t.file("fifo").c_str(), t.file("yes").c_str(),
                         FILEUTL_QUIET | FILEUTL_CP_SPECIAL | FILEUTL_CP_MODES),
              0);
    struct stat st;
    ASSERT_EQ(lstat(t.file("yes").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FileCopy, VerboseAndErrors)
{
    tarn_test::TempDir t("cp");
    write_file(t.file("f"), "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(fileutl_cp(t.file("f").c_str(), t.file("g").c_str(), FILEUTL_VERBOSE), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cp_file( " + t.file("f") + ", " + t.file("g")), std::string::npos) << out;

    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_cp(t.file("missing").c_str(), t.file("h").c_str(), 0), FILEUTL_WALK_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(t.file("missing")), std::string::npos) << err;

    // A target path that does not fit stops the copy.
    std::string deep = t.path();
    for (int i = 0; i < 20; i++)
        deep += "/" + std::string(250, 'p');
    EXPECT_EQ(fileutl_cp(t.file("f").c_str(), deep.c_str(), FILEUTL_QUIET), FILEUTL_WALK_ABORT & ~3);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
