// Temporary directories and files: the choice of the directory (TMPDIR, /tmp, a preferred one;
// the process default is checked in fresh processes of a probe program), the names made, the
// prefix cut to fit, the modes, and unnamed files.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "test_env.h"

namespace {

using fileutl_test::list_tree;
using fileutl_test::read_file;

// The number of a temporary name: the five digits before the extension.
int number_of(const std::string &name, size_t ext_len = 0)
{
    return std::stoi(name.substr(name.size() - ext_len - 5, 5));
}

TEST(PathTmp, NamesModesAndCounters)
{
    tarn_test::TempDir t("tmp");
    char name[1024];
    FILE *f = fileutl_tmpfile_ext(t.path().c_str(), nullptr, nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    std::string first = name;
    EXPECT_EQ(first.substr(0, t.path().size() + 4), t.path() + "/tmp");
    EXPECT_EQ(first.size(), t.path().size() + 9);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fputs("kept", f);
    fclose(f);
    EXPECT_EQ(read_file(first), "kept");

    // Consecutive numbers (modulo 100000), an extension, a prefix of one's own, binary form.
    f = fileutl_tmpfile_ext(t.path().c_str(), "pre", "txt", name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::string second = name;
    EXPECT_EQ(second.substr(t.path().size() + 1, 3), "pre");
    EXPECT_EQ(second.substr(second.size() - 4), ".txt");
    EXPECT_EQ(number_of(second, 4), (number_of(first) + 1) % 100000);
    f = fileutl_tmpfile_ext_binary((t.path() + "///").c_str(), "b", nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name).substr(0, t.path().size() + 2), t.path() + "/b");
    EXPECT_EQ(number_of(name), (number_of(first) + 2) % 100000);

    // An explicit mode is the caller's.
    f = fileutl_tmpfile_ext_opt(t.path().c_str(), "m", nullptr, name, sizeof name, 0, 0640);
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Directories count on their own.
    char d1[1024], d2[1024];
    ASSERT_EQ(fileutl_tmpdir(t.path().c_str(), "dir", d1, sizeof d1, -1), 0);
    ASSERT_EQ(fileutl_tmpdir(t.path().c_str(), "dir", d2, sizeof d2, 0700), 0);
    EXPECT_EQ(number_of(d2), (number_of(d1) + 1) % 100000);
    ASSERT_EQ(stat(d1, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    ASSERT_EQ(stat(d2, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PathTmp, TakenNumbersAreSkipped)
{
    tarn_test::TempDir t("tmp");
    char name[1024];
    FILE *f = fileutl_tmpfile_ext(t.path().c_str(), "s", nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    int n = number_of(name);
    // Take the next two numbers by hand: the next file gets the third.
    for (int k = 1; k <= 2; k++) {
        char taken[1100];
        snprintf(taken, sizeof taken, "%s/s%05d", t.path().c_str(), (n + k) % 100000);
        fileutl_test::write_file(taken, "taken");
    }
    f = fileutl_tmpfile_ext(t.path().c_str(), "s", nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(number_of(name), (n + 3) % 100000);
}

TEST(PathTmp, ThreadsGetDistinctNames)
{
    tarn_test::TempDir t("tmp");
    const int kThreads = 4, kEach = 40;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; k++) {
                char name[1024];
                FILE *f = k % 2 ? fileutl_tmpfile_ext(t.path().c_str(), "c", nullptr, name,
                                                      sizeof name)
                                : nullptr;
                if (f != nullptr)
                    fclose(f);
                else if (fileutl_tmpdir(t.path().c_str(), "c", name, sizeof name, -1) != 0)
                    name[0] = '\0';
                names[i].push_back(name);
            }
        });
    for (std::thread &th : threads)
        th.join();
    std::vector<std::string> all;
    for (auto &v : names)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), std::string()), 0);
    EXPECT_EQ(list_tree(t.path()).size(), (size_t)(kThreads * kEach));
}

TEST(PathTmp, UnnamedFileWorksWithoutAName)
{
    tarn_test::TempDir t("tmp");
    FILE *f = fileutl_tmpfile_ext(t.path().c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(list_tree(t.path()).empty());
    ASSERT_GE(fputs("scratch", f), 0);
    rewind(f);
    char buf[16] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "scratch");
    fclose(f);
}

TEST(PathTmp, PrefixCutToFitAndRefusals)
{
    tarn_test::TempDir t("tmp");
    size_t base = t.path().size() + 1;  // directory and separator
    char name[1024];
    // Room for two bytes of the prefix.
    FILE *f = fileutl_tmpfile_ext(t.path().c_str(), "abcdef", "e", name, base + 2 + 5 + 2 + 1);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name).substr(base, 2), "ab");
    EXPECT_EQ(strlen(name), base + 2 + 5 + 2);
    // Not even an empty prefix fits.
    errno = 0;
    EXPECT_EQ(fileutl_tmpfile_ext(t.path().c_str(), "p", nullptr, name, base + 5), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(fileutl_tmpdir(t.path().c_str(), "p", name, base + 5, -1), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // A directory that does not exist.
    EXPECT_EQ(fileutl_tmpdir(t.file("none").c_str(), "p", name, sizeof name, -1), 0)
        << "a preferred directory that cannot be written falls back to the default";
    EXPECT_NE(std::string(name).find("/p"), std::string::npos);
    rmdir(name);
}

TEST(PathTmp, PreferredDirectory)
{
    tarn_test::TempDir t("tmp");
    char dflt[1024], buf[1024];
    size_t len = 0;
    ASSERT_EQ(fileutl_get_tmpdir(nullptr, dflt, sizeof dflt, &len), 0);
    EXPECT_EQ(len, strlen(dflt));
    EXPECT_EQ(fileutl_get_tmpdir("", buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, dflt);
    EXPECT_EQ(fileutl_get_tmpdir(t.file("missing").c_str(), buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, dflt);
    EXPECT_EQ(fileutl_get_tmpdir((t.path() + "//").c_str(), buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf), t.path());
    EXPECT_EQ(len, t.path().size());
    // 15 bytes stay free after the name: a buffer without them takes the default, or refuses.
    size_t tight = t.path().size() + 15;
    EXPECT_EQ(fileutl_get_tmpdir(t.path().c_str(), buf, tight + 1, &len), 0);
    EXPECT_EQ(std::string(buf), t.path());
    if (strlen(dflt) + 15 < tight) {
        EXPECT_EQ(fileutl_get_tmpdir(t.path().c_str(), buf, tight, &len), 0);
        EXPECT_STREQ(buf, dflt);
    }
    errno = 0;
    EXPECT_EQ(fileutl_get_tmpdir(t.path().c_str(), buf, 4, &len), 2);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// ---- The process default, in fresh processes ----

// The probe's report in a fresh process whose TMPDIR is tmpdir (null: unset).
std::string probe(const char *tmpdir)
{
    tarn_test::ChildSetup setup;
    if (tmpdir != nullptr)
        setup.env = {{"TMPDIR", tmpdir}};
    else
        setup.unset = {"TMPDIR"};
    tarn_test::ChildRun run = tarn_test::run_program(PATH_TMP_PROBE_PATH, {}, setup);
    if (!run.exited(0))
        return "<" + run.ending() + ">";
    return run.out.substr(0, run.out.find('\n'));
}

TEST(PathTmp, ChosenFromTheEnvironment)
{
    tarn_test::TempDir t("tmpenv");
    // A writable TMPDIR of exactly 1,000 bytes, and one of 1,008.
    std::string d1000 = t.path();
    while (d1000.size() < 1000) {
        size_t add = std::min<size_t>(200, 1000 - d1000.size() - 1);
        d1000 += "/" + std::string(add, 'k');
        ASSERT_EQ(mkdir(d1000.c_str(), 0755), 0) << d1000.size();
    }
    ASSERT_EQ(d1000.size(), 1000u);
    std::string d1008 = d1000 + "/1234567";
    ASSERT_EQ(mkdir(d1008.c_str(), 0755), 0);
    // 1,000 bytes: names of 1,000 + "/tmp" + 5 digits fit 1,024 bytes; at 1,008 bytes the
    // prefix is cut to one byte; at 1,005 not even the digits fit.
    EXPECT_EQ(probe(d1000.c_str()), d1000 + " 1024:9 1008:7 1005:long");
    EXPECT_EQ(probe(d1008.c_str()), "/tmp 1024:9 1008:9 1005:9");
    EXPECT_EQ(probe(nullptr), "/tmp 1024:9 1008:9 1005:9");
    EXPECT_EQ(probe((t.path() + "///").c_str()), t.path() + " 1024:9 1008:9 1005:9");
}

}  // namespace
