// The tree walk and the tree removal over real temporary trees: the visits each node gets,
// skip and stop results, errors with and without stopping, links, nested walks, and a
// directory swapped for a symbolic link while the walk runs.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fileutl_test_support.h"
#include "ks/fileutl.h"
#include "test_env.h"

namespace {

using fileutl_test::list_tree;
using fileutl_test::make_tree;
using fileutl_test::read_file;
using Tree = std::vector<std::string>;

// A recording node: each call as "visit:depth:relative:leaf", results by leaf and visit.
struct Recorder {
    std::vector<std::string> calls;
    std::map<std::string, int> results;  // "leaf:visit" -> result
    std::string top;
};

int record(void *user, const char *path, const char *top, const char *relative, const char *leaf,
           const struct stat *st, int visit, int depth)
{
    Recorder *r = static_cast<Recorder *>(user);
    std::string rel = relative ? relative : "-";
    std::string lf = leaf ? leaf : "-";
    std::string expect_path = r->top;
    if (relative)
        expect_path += std::string("/") + relative;
    if (leaf)
        expect_path += std::string("/") + leaf;
    EXPECT_EQ(std::string(path), expect_path);
    EXPECT_EQ(std::string(top), r->top);
    EXPECT_NE(st->st_nlink, 0u);
    r->calls.push_back(std::to_string(visit) + ":" + std::to_string(depth) + ":" + rel + ":" + lf +
                       (S_ISDIR(st->st_mode) ? "/" : ""));
    auto it = r->results.find(lf + ":" + std::to_string(visit));
    return it == r->results.end() ? 0 : it->second;
}

class FileWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = t.file("top");
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        // One entry per directory keeps the order of the system's listing out of the checks.
        make_tree(top, {"a/", "a/b/", "a/b/f=1", "link->a"});
        rec.top = top;
    }
    int walk(int node_flags, uint32_t flags)
    {
        fileutl_walk_cb_t node = {nullptr, node_flags, record, &rec};
        return fileutl_walk_tree(top.c_str(), &node, flags);
    }
    tarn_test::TempDir t{"walk"};
    std::string top;
    Recorder rec;
};

TEST_F(FileWalk, VisitsByNodeFlags)
{
    ASSERT_EQ(unlink((top + "/link").c_str()), 0);
    struct Case {
        int node_flags;
        uint32_t flags;
        Tree calls;
    } cases[] = {
        {FILEUTL_WALK_CB_PRE, FILEUTL_WALK_DESCEND,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f"}},
        {FILEUTL_WALK_CB_POST, FILEUTL_WALK_DESCEND,
         {"1:3:a/b:f", "2:2:a:b/", "2:1:-:a/", "2:0:-:-/"}},
        {FILEUTL_WALK_CB_PRE | FILEUTL_WALK_CB_POST, FILEUTL_WALK_DESCEND,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f", "2:2:a:b/", "2:1:-:a/", "2:0:-:-/"}},
        {FILEUTL_WALK_CB_PRE | FILEUTL_WALK_CB_POST, 0, {"1:0:-:-/", "2:0:-:-/"}},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        EXPECT_EQ(walk(c.node_flags, c.flags), 0);
        EXPECT_EQ(rec.calls, c.calls) << c.node_flags << " " << c.flags;
    }
}

TEST_F(FileWalk, SkipStopAndErrorResults)
{
    ASSERT_EQ(unlink((top + "/link").c_str()), 0);
    const int both = FILEUTL_WALK_CB_PRE | FILEUTL_WALK_CB_POST;
    struct Case {
        std::map<std::string, int> results;
        uint32_t flags;
        int expected;
        Tree calls;
    } cases[] = {
        // Skip before a directory: no descent, no later visit of it.
        {{{"a:1", FILEUTL_WALK_SKIP}}, FILEUTL_WALK_DESCEND, 0, {"1:0:-:-/", "1:1:-:a/", "2:0:-:-/"}},
        // Stop ends everything.
        {{{"b:1", FILEUTL_WALK_STOP}}, FILEUTL_WALK_DESCEND, 0, {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/"}},
        // An error is folded into the result and the walk goes on...
        {{{"f:1", -4}}, FILEUTL_WALK_DESCEND, -4,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f", "2:2:a:b/", "2:1:-:a/", "2:0:-:-/"}},
        // ...unless errors stop it.
        {{{"f:1", -4}}, FILEUTL_WALK_DESCEND | FILEUTL_WALK_STOP_ON_ERROR, -4,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f"}},
        // An attribute error (-8) does not stop even then.
        {{{"f:1", -8}}, FILEUTL_WALK_DESCEND | FILEUTL_WALK_STOP_ON_ERROR, -8,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f", "2:2:a:b/", "2:1:-:a/", "2:0:-:-/"}},
        // Skip at the top ends the walk.
        {{{"-:1", FILEUTL_WALK_SKIP}}, FILEUTL_WALK_DESCEND, 0, {"1:0:-:-/"}},
        // -2 has the stop bit.
        {{{"b:2", -2}}, FILEUTL_WALK_DESCEND, -4,
         {"1:0:-:-/", "1:1:-:a/", "1:2:a:b/", "1:3:a/b:f", "2:2:a:b/"}},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        rec.results = c.results;
        EXPECT_EQ(walk(both, c.flags), c.expected);
        EXPECT_EQ(rec.calls, c.calls);
    }
}

TEST_F(FileWalk, LinksFollowedOnlyWhenAsked)
{
    rec.results.clear();
    walk(FILEUTL_WALK_CB_PRE, FILEUTL_WALK_DESCEND);
    std::sort(rec.calls.begin(), rec.calls.end());
    EXPECT_EQ(rec.calls, (Tree{"1:0:-:-/", "1:1:-:a/", "1:1:-:link", "1:2:a:b/", "1:3:a/b:f"}));
    rec.calls.clear();
    walk(FILEUTL_WALK_CB_PRE, FILEUTL_WALK_DESCEND | FILEUTL_WALK_FOLLOW_ALL);
    std::sort(rec.calls.begin(), rec.calls.end());
    EXPECT_EQ(rec.calls, (Tree{"1:0:-:-/", "1:1:-:a/", "1:1:-:link/", "1:2:a:b/", "1:2:link:b/",
                               "1:3:a/b:f", "1:3:link/b:f"}));

    // A link at the top: followed only with a follow flag.
    std::string ln = t.file("toplink");
    ASSERT_EQ(symlink(top.c_str(), ln.c_str()), 0);
    for (uint32_t follow : {0u, FILEUTL_WALK_FOLLOW_TOP}) {
        Recorder r;
        r.top = ln;
        fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_PRE, record, &r};
        EXPECT_EQ(fileutl_walk_tree(ln.c_str(), &node, FILEUTL_WALK_DESCEND | follow), 0);
        EXPECT_EQ(r.calls.size(), follow ? 5u : 1u);
    }
}

// Directory operations that fail to open one directory: the walk reads through the caller's
// set.
fileutl_dir_t *open_but_b(const char *path)
{
    size_t n = strlen(path);
    if (n >= 2 && strcmp(path + n - 2, "/b") == 0) {
        errno = EACCES;
        return nullptr;
    }
    return fileutl_opendir(path);
}

TEST_F(FileWalk, UnreadableDirectory)
{
    ASSERT_EQ(unlink((top + "/link").c_str()), 0);
    make_tree(top, {"a/c="});
    fileutl_dir_ops_t ops = fileutl_std_dir_ops;
    ops.open = open_but_b;
    for (uint32_t stop : {0u, FILEUTL_WALK_STOP_ON_ERROR}) {
        Recorder r;
        r.top = top;
        fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_POST, record, &r};
        int result = fileutl_walk_tree_any(top.c_str(), &node, &ops,
                                           FILEUTL_WALK_DESCEND | FILEUTL_QUIET | stop);
        EXPECT_EQ(result, -4) << stop;
        bool saw_c = std::find(r.calls.begin(), r.calls.end(), "1:2:a:c") != r.calls.end();
        bool saw_top = std::find(r.calls.begin(), r.calls.end(), "2:0:-:-/") != r.calls.end();
        // Without stopping everything else is visited; with it the walk ends after b's parent.
        EXPECT_EQ(saw_top, stop == 0) << stop;
        if (stop == 0) {
            EXPECT_TRUE(saw_c);
        }
    }
}

// A node that starts a walk of its own (the lock is recursive for its owner).
int nested(void *user, const char *path, const char *, const char *, const char *leaf,
           const struct stat *st, int, int)
{
    int *count = static_cast<int *>(user);
    if (leaf != nullptr && strcmp(leaf, "b") == 0 && S_ISDIR(st->st_mode)) {
        Recorder inner;
        inner.top = path;
        fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_PRE, record, &inner};
        EXPECT_EQ(fileutl_walk_tree(path, &node, FILEUTL_WALK_DESCEND), 0);
        *count += (int)inner.calls.size();
    }
    return 0;
}

TEST_F(FileWalk, NestedWalk)
{
    int count = 0;
    fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_PRE, nested, &count};
    EXPECT_EQ(fileutl_walk_tree(top.c_str(), &node, FILEUTL_WALK_DESCEND), 0);
    EXPECT_EQ(count, 2);  // b and f
}

TEST_F(FileWalk, MissingTopAndLongPaths)
{
    testing::internal::CaptureStderr();
    fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_PRE, record, &rec};
    EXPECT_EQ(fileutl_walk_tree(t.file("none").c_str(), &node, FILEUTL_WALK_DESCEND), -4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(t.file("none")), std::string::npos);
    EXPECT_TRUE(rec.calls.empty());
    std::string huge(5000, 'x');
    EXPECT_EQ(fileutl_walk_tree(huge.c_str(), &node, FILEUTL_QUIET), -4);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Swaps the directory "a" for a link to the outside directory just before the walk enters it.
struct Swapper {
    std::string top, outside, moved;
};

int swap_a(void *user, const char *, const char *, const char *relative, const char *leaf,
           const struct stat *st, int visit, int)
{
    Swapper *s = static_cast<Swapper *>(user);
    if (relative == nullptr && leaf != nullptr && strcmp(leaf, "a") == 0 && visit == 1 &&
        S_ISDIR(st->st_mode)) {
        EXPECT_EQ(rename((s->top + "/a").c_str(), s->moved.c_str()), 0);
        EXPECT_EQ(symlink(s->outside.c_str(), (s->top + "/a").c_str()), 0);
    }
    return 0;
}

TEST_F(FileWalk, SwappedDirectoryIsNotFollowed)
{
    ASSERT_EQ(unlink((top + "/link").c_str()), 0);
    std::string outside = t.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    make_tree(outside, {"victim=keep me", "sub/", "sub/deep=keep me too"});
    Swapper s{top, outside, t.file("moved")};

    // A walk sees nothing of the outside tree.
    Recorder r;
    r.top = top;
    fileutl_walk_cb_t second = {nullptr, FILEUTL_WALK_CB_PRE, record, &r};
    fileutl_walk_cb_t first = {&second, FILEUTL_WALK_CB_PRE, swap_a, &s};
    EXPECT_EQ(fileutl_walk_tree(top.c_str(), &first, FILEUTL_WALK_DESCEND | FILEUTL_QUIET), -4);
    for (const std::string &call : r.calls)
        EXPECT_EQ(call.find("victim"), std::string::npos) << call;

    // A removal: the swap happens between the look at "a" and the removal of its contents.
    ASSERT_EQ(unlink((top + "/a").c_str()), 0);
    ASSERT_EQ(rename(t.file("moved").c_str(), (top + "/a").c_str()), 0);
    fileutl_walk_cb_t rm = {nullptr, FILEUTL_WALK_CB_POST, fileutl_rm_callback,
                            (void *)(uintptr_t)(FILEUTL_WALK_DESCEND | FILEUTL_QUIET)};
    fileutl_walk_cb_t swap = {&rm, FILEUTL_WALK_CB_PRE, swap_a, &s};
    EXPECT_NE(fileutl_walk_tree(top.c_str(), &swap, FILEUTL_WALK_DESCEND | FILEUTL_QUIET), 0);
    EXPECT_EQ(list_tree(outside), (Tree{"sub/", "sub/deep=keep me too", "victim=keep me"}));
    // The moved-away directory and its contents stay too: the walk never saw them.
    EXPECT_EQ(read_file(t.file("moved/b/f")), "1");
}

int count_objects(void *user, const char *, const char *, const char *, const char *,
                  const struct stat *, int, int)
{
    ++*static_cast<int *>(user);
    return 0;
}

TEST(FileWalkThreads, WalksInThreadsFollowOneAnother)
{
    tarn_test::TempDir t("walkthr");
    for (int d = 0; d < 6; d++) {
        std::string dir = t.file("d" + std::to_string(d));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 10; f++)
            fileutl_test::write_file(dir + "/f" + std::to_string(f), "");
    }
    const int kThreads = 4;
    std::vector<int> counts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; round++) {
                int n = 0;
                fileutl_walk_cb_t node = {nullptr, FILEUTL_WALK_CB_PRE, count_objects, &n};
                EXPECT_EQ(fileutl_walk_tree(t.path().c_str(), &node, FILEUTL_WALK_DESCEND), 0);
                counts[i] += n;
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int c : counts)
        EXPECT_EQ(c, 20 * (1 + 6 + 60));
}

TEST(FileRemove, TreesFilesAndLinks)
{
    tarn_test::TempDir t("rm");
    std::string top = t.file("top"), outside = t.file("outside");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    make_tree(outside, {"o=outside"});
    make_tree(top, {"d/", "d/e/", "d/e/f=", "g=", "ln->" + outside, "dangling->nowhere"});
    EXPECT_EQ(fileutl_rm(top.c_str(), FILEUTL_WALK_DESCEND), 0);
    EXPECT_FALSE(fileutl_exists(top.c_str(), 0));
    EXPECT_EQ(list_tree(outside), (Tree{"o=outside"}));

    // Verbose lines for directories too; a link at the top goes itself, not its target.
    ASSERT_EQ(symlink(outside.c_str(), top.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fileutl_rm(top.c_str(), FILEUTL_WALK_DESCEND | FILEUTL_VERBOSE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unlink( " + top + " )\n");
    EXPECT_EQ(list_tree(outside), (Tree{"o=outside"}));

    // Without descending a full directory cannot go.
    make_tree(outside, {"sub/", "sub/x="});
    EXPECT_EQ(fileutl_rm((outside + "/sub").c_str(), FILEUTL_QUIET), -4);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(fileutl_rm(t.file("missing").c_str(), FILEUTL_QUIET), -4);
}

}  // namespace
