// Files and directories themselves: the size limit, directory chains, byte-range locks,
// directory reading, renames to free names, the line read with a time-out, status and links.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.h"
#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "ks/stg.h"
#include "test_env.h"

namespace {

using fileutl_test::list_tree;
using fileutl_test::make_tree;
using fileutl_test::read_file;
using fileutl_test::write_file;
using Tree = std::vector<std::string>;

// The limit lies at 2^31 bytes: 0x7FFFFFFF still passes and 0x80000000, one byte more, returns 1.
// The return value does not depend on the path, but the message does: with a null path the same
// size returns 1 and prints nothing.
TEST(FileSize, LargeFileLimit)
{
    struct Case {
        uint64_t size;
        const char *path;
        int expected;
        bool message;
    } cases[] = {
        {0x7FFFFFFFull, "/f", 0, false}, {0x80000000ull, "/f", 1, true},
        {0x80000000ull, nullptr, 1, false}, {0xFFFFFFFFFFull, "", 1, false},
        {0, "/f", 0, false},
    };
    for (const Case &c : cases) {
        // A fresh capture for each row keeps the message of one row from satisfying the next.
        // Google Test allows one stderr capture at a time, so it has to be collected before the
        // loop comes round again.
        testing::internal::CaptureStderr();
        EXPECT_EQ(fileutl_chk_large_file_overflow(c.size, c.path), c.expected) << c.size;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("larger than 2GB") != std::string::npos, c.message) << err;
    }
}

// The last argument decides about the final component: with 0 only the directories above it are
// made, so a/b/c gives a and a/b, and with 1 the leaf is made too.
TEST(FileMkpath, ChainsOfDirectories)
{
    tarn_test::TempDir t("mkpath");
    std::string a = t.file("a/b/c");
    EXPECT_EQ(fileutl_mkpath(a.c_str(), 0755, 0), 0);
    EXPECT_EQ(list_tree(t.path()), (Tree{"a/", "a/b/"}));
    // The parents exist by now and that is no error; only an existing leaf is, as the repeated
    // call below shows with EEXIST.
    EXPECT_EQ(fileutl_mkpath(a.c_str(), 0755, 1), 0);
    EXPECT_EQ(list_tree(t.path()), (Tree{"a/", "a/b/", "a/b/c/"}));
    errno = 0;
    EXPECT_EQ(fileutl_mkpath(a.c_str(), 0755, 1), 1);
    EXPECT_EQ(errno, EEXIST);
    // Trailing and doubled separators, and a relative path from the current directory.
    EXPECT_EQ(fileutl_mkpath(t.file("x//y/z/").c_str(), 0700, 1), 0);
    struct stat st;
    ASSERT_EQ(stat(t.file("x/y/z").c_str(), &st), 0);
    // Mode 0700 has no group or other bits, so a usual umask such as 022 takes nothing away and
    // the comparison can be exact.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The working directory belongs to the whole process, so the test must leave the temporary
    // directory again before it ends.
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    EXPECT_EQ(fileutl_mkpath("rel/leaf", 0755, 1), 0);
    EXPECT_TRUE(fileutl_exists("rel/leaf", 0));
    ASSERT_EQ(chdir("/"), 0);
    // A file in the way, and a directory part that does not fit its buffer.
    write_file(t.file("file"), "");
    errno = 0;
    // The chain has to pass through a regular file, so no directory can be made below it and the
    // system's ENOTDIR reaches the caller.
    EXPECT_EQ(fileutl_mkpath(t.file("file/sub/x").c_str(), 0755, 0), 1);
    EXPECT_EQ(errno, ENOTDIR);
    std::string deep = t.path() + "/" + std::string(1100, 'd') + "/x";
    errno = 0;
    EXPECT_EQ(fileutl_mkpath(deep.c_str(), 0755, 0), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// POSIX record locks do not conflict within one process and are not inherited over a fork, so the
// held range can only be probed from a child. Locks the child gets vanish when it exits, which
// keeps one probe from disturbing the next.
TEST(FileLock, ByteRangesAgainstAnotherProcess)
{
    tarn_test::TempDir t("lock");
    write_file(t.file("f"), std::string(100, 'x'));
    int fd = open(t.file("f").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Start 10 and length 10 hold bytes 10 to 19; the probes below are chosen around these two
    // edges.
    ASSERT_EQ(fileutl_lockfd(fd, 10, 10), 0);
    // The child (plain system calls only) tries ranges and reports in its exit status.
    auto child_try = [&](int64_t start, int64_t length) {
        return tarn_test::run_in_child([&] {
                   int cfd = open(t.file("f").c_str(), O_RDWR);
                   int r = fileutl_lockfd(cfd, start, length);
                   // EAGAIN and EACCES are the two codes POSIX allows for a range held elsewhere.
                   // All other errors become 2, so a failed open in the child cannot pass for a
                   // conflict.
                   return r == 0 ? 0 : (r == EAGAIN || r == EACCES) ? 1 : 2;
               })
            .exit_code();
    };
    // Bytes 0 to 9 end just before the held range.
    EXPECT_EQ(child_try(0, 10), 0);
    EXPECT_EQ(child_try(15, 1), 1);
    EXPECT_EQ(child_try(0, 0), 1);  // the whole file
    // Length 0 means up to the end of the file, so this range starts at byte 20, just behind the
    // held one, and is free.
    EXPECT_EQ(child_try(20, 0), 0);
    ASSERT_EQ(fileutl_unlockfd(fd, 10, 10), 0);
    EXPECT_EQ(child_try(0, 0), 0);
    close(fd);
    // The error code itself is the return value, not -1 with errno.
    EXPECT_EQ(fileutl_lockfd(-1, 0, 0), EBADF);
}

TEST(FileDir, ReadingEntries)
{
    tarn_test::TempDir t("dir");
    make_tree(t.path(), {"Upper=", "lower=", "sub/"});
    fileutl_dir_t *h = fileutl_opendir(t.path().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, FILEUTL_DIR_PLAIN);
    std::vector<std::string> names;
    fileutl_dirent_t entry, *got;
    // The end of the directory is a return of 0 with a null result, so both have to be tested; a
    // non-zero return would end the loop as well.
    while (fileutl_readdir_r(h, 1, &entry, &got) == 0 && got != nullptr) {
        EXPECT_EQ(got, &entry);
        EXPECT_EQ(got->namlen, strlen(got->name));
        // The record length is the name length plus 18, so "Upper" gives 23.
        EXPECT_EQ(got->reclen, got->namlen + 18);
        names.push_back(got->name);
    }
    EXPECT_EQ(got, nullptr);
    // Directory order is not defined, so the names are sorted before they are compared. Upper case
    // sorts before lower case, which is why "Upper" comes first here and "upper" last after
    // folding.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Upper", "lower", "sub"}));
    EXPECT_EQ(fileutl_closedir(h), 0);

    // A folding handle lower-cases names when asked; the handle's own record form.
    h = fileutl_opendir(t.path().c_str());
    ASSERT_NE(h, nullptr);
    // Folding needs both this kind and the argument 1 below: the plain handle above got the same
    // argument and kept "Upper" as it was.
    h->kind = FILEUTL_DIR_FOLDING;
    names.clear();
    while (fileutl_dirent_t *e = fileutl_readdir(h, 1)) {
        // The result points into the handle and is used again by the next call, so the name is
        // copied into a string at once.
        EXPECT_EQ(e, &h->entry);
        names.push_back(e->name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "lower", "sub", "upper"}));
    EXPECT_EQ(fileutl_closedir(h), 0);

    errno = 0;
    EXPECT_EQ(fileutl_opendir(t.file("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileDir, WholeDirectory)
{
    tarn_test::TempDir t("dir");
    std::vector<std::string> expected = {".", ".."};
    // More names than the first capacity of the array.
    for (int i = 0; i < 700; i++) {
        std::string n = "n" + std::to_string(i);
        write_file(t.file(n), "");
        expected.push_back(n);
    }
    std::sort(expected.begin(), expected.end());
    // The same read runs once with separate heap blocks and once in an area of its own, because
    // the two are released in different ways.
    for (stg_area_t *area : {STG_AREA_HEAP, stg_create_area(4096)}) {
        char **names = nullptr;
        int n = fileutl_read_whole_dir(t.path().c_str(), area, &names);
        // The 700 files and the entries "." and ".." make 702.
        ASSERT_EQ(n, 702);
        std::vector<std::string> got(names, names + n);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        if (area == STG_AREA_HEAP) {
            // On the heap each name is a block of its own. The names go first because they are
            // reached through the array, and the array is freed by its header, which is where its
            // block begins.
            for (int i = 0; i < n; i++)
                stg_free(names[i]);
            stg_free(KS_DYNARRAY_HDR(names));
        } else {
            EXPECT_EQ(KS_DYNARRAY_HDR(names)->area, area);
            // Names and array live in the area, so deleting it releases them together and no
            // single frees are needed.
            stg_delete_area(&area);
        }
    }
    char **names = nullptr;
    EXPECT_EQ(fileutl_read_whole_dir(t.file("missing").c_str(), STG_AREA_HEAP, &names), -1);
}

TEST(FileRename, UniqueNames)
{
    tarn_test::TempDir t("rename");
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    char result[1024];
    const char *expected[] = {"db.dumped", "db.dumped.1", "db.dumped.2"};
    // Each round makes a new "db" while the earlier results stay, so the plain name is taken from
    // the second round on and the number rises to 1 and then 2.
    for (const char *name : expected) {
        ASSERT_EQ(mkdir("db", 0755), 0);
        // The marker holds the name expected for this round, which proves that this directory was
        // moved and not an earlier one found.
        write_file("db/marker", name);
        // A value no call would leave behind shows that success really sets errno to 0.
        errno = -1;
        ASSERT_EQ(fileutl_rename_unique("db", ".dumped", sizeof result, result), 0);
        EXPECT_EQ(errno, 0);
        EXPECT_STREQ(result, name);
        EXPECT_EQ(read_file(std::string(name) + "/marker"), name);
        EXPECT_FALSE(fileutl_exists("db", 0));
    }
    // A separator of its own, no suffix, and a file.
    write_file("f", "file");
    // Without a suffix the first candidate is "f" itself, which the source occupies, so the
    // numbering starts at once with "f-1".
    ASSERT_EQ(fileutl_rename_unique_ext("f", nullptr, '-', sizeof result, result), 0);
    EXPECT_STREQ(result, "f-1");
    write_file("f", "file2");
    // "f-1" is still there from the call before, so the next free number is 2.
    ASSERT_EQ(fileutl_rename_unique_ext("f", "", '-', sizeof result, result), 0);
    EXPECT_STREQ(result, "f-2");
    EXPECT_EQ(read_file("f-2"), "file2");

    // A name that would not fit the result is refused before anything is renamed.
    write_file("g", "stays");
    char small[5];
    errno = 0;
    // "g.old" needs six bytes with its NUL and the result has five.
    EXPECT_EQ(fileutl_rename_unique("g", ".old", sizeof small, small), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(read_file("g"), "stays");
    EXPECT_FALSE(fileutl_exists("g.old", 0));
    // A missing source, and a candidate name over the limit.
    errno = 0;
    EXPECT_EQ(fileutl_rename_unique("none", ".x", sizeof result, result), 1);
    EXPECT_EQ(errno, ENOENT);
    std::string longsuffix(1100, 's');
    errno = 0;
    EXPECT_EQ(fileutl_rename_unique("g", longsuffix.c_str(), sizeof result, result), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(fileutl_rename("g", "h"), 0);
    // The first call moved "g" away, so the same rename now has no source and returns 1.
    EXPECT_EQ(fileutl_rename("g", "h"), 1);
    ASSERT_EQ(chdir("/"), 0);
}

TEST(FileLine, ReadsWithTimeOut)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The stream takes over the read end, so fclose releases it; the write end is closed by hand.
    FILE *in = fdopen(p[0], "r");
    ASSERT_NE(in, nullptr);
    struct timeval none = {0, 0};
    char buf[64];
    // Starting at -1 shows that the call sets both flags itself.
    int eof = -1, timed_out = -1;

    // Nothing there: the wait runs out.
    EXPECT_EQ(fileutl_fgets_or_timeout(in, &none, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(eof, 0);
    EXPECT_STREQ(buf, "");

    // Two lines at once: the second is read from what the stream buffered, without a wait.
    ASSERT_EQ(write(p[1], "one\ntwo\n", 8), 8);
    struct timeval some = {5, 0};
    EXPECT_EQ(fileutl_fgets_or_timeout(in, &some, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_STREQ(buf, "one\n");
    EXPECT_EQ(timed_out, 0);
    // The pipe itself is empty by now. With a zero wait this call would time out if it looked only
    // at the descriptor and not at the stream's buffer.
    EXPECT_EQ(fileutl_fgets_or_timeout(in, &none, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_STREQ(buf, "two\n");
    EXPECT_EQ(timed_out, 0);

    // The end.
    close(p[1]);
    // Closing the only writer makes the read end ready with end of file, so the call reports eof
    // well before the five seconds are over.
    EXPECT_EQ(fileutl_fgets_or_timeout(in, &some, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(timed_out, 0);
    EXPECT_STREQ(buf, "");
    fclose(in);
}

TEST(FileStatus, StatReadlinkStatfs)
{
    tarn_test::TempDir t("stat");
    write_file(t.file("f"), "12345");
    ASSERT_EQ(symlink("f", t.file("l").c_str()), 0);
    struct stat st;
    // The bytes are filled with 0xff so that a link count of 0 after the failure proves the call
    // cleared it.
    memset(&st, 0xff, sizeof st);
    EXPECT_EQ(fileutl_stat(t.file("missing").c_str(), 1, &st), -1);
    EXPECT_EQ(st.st_nlink, 0u);
    // With 1 the link is followed and the size is that of "12345"; with 0 below, the link itself
    // is described.
    ASSERT_EQ(fileutl_stat(t.file("l").c_str(), 1, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(fileutl_stat(t.file("l").c_str(), 0, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(fileutl_exists(t.file("f").c_str(), 0));
    ASSERT_EQ(symlink("nowhere", t.file("dangling").c_str()), 0);
    // The last argument again decides about following: the link exists as an entry, but what it
    // names does not.
    EXPECT_TRUE(fileutl_exists(t.file("dangling").c_str(), 0));
    EXPECT_FALSE(fileutl_exists(t.file("dangling").c_str(), 1));

    // The link text "f" needs two bytes with its NUL.
    char buf[8];
    // The returned length counts the NUL, so one character of link text gives 2.
    EXPECT_EQ(fileutl_readlink(t.file("l").c_str(), buf, 2), 2);
    EXPECT_STREQ(buf, "f");
    errno = 0;
    EXPECT_EQ(fileutl_readlink(t.file("l").c_str(), buf, 1), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // "nowhere" has seven characters and needs eight bytes; a short buffer is an error, not a cut
    // text.
    EXPECT_EQ(fileutl_readlink(t.file("dangling").c_str(), buf, 7), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(fileutl_readlink(t.file("dangling").c_str(), buf, 8), 8);
    errno = 0;
    EXPECT_EQ(fileutl_readlink(t.file("f").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);

    fileutl_statfs_t fs;
    memset(&fs, 0, sizeof fs);
    ASSERT_EQ(fileutl_statfs(t.path().c_str(), &fs, sizeof fs), 0);
    EXPECT_GT(fs.bsize, 0u);
    EXPECT_GT(fs.blocks, 0u);
    EXPECT_LE(fs.bavail, fs.blocks);
    // Only the first bytes asked for are written.
    unsigned char part[sizeof fs + 4];
    memset(part, 0xAB, sizeof part);
    ASSERT_EQ(fileutl_statfs(t.path().c_str(), part, 4), 0);
    // Byte 4 is the first one beyond the four asked for, so the fill value must still be there.
    EXPECT_EQ(part[4], 0xAB);
    EXPECT_EQ(fileutl_statfs(t.file("missing").c_str(), &fs, sizeof fs), -1);
}

}  // namespace
