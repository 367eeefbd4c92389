// kvthread fork: the order in which prepare, parent and child handlers run for each fork type, and
// the locks the forking thread held, which the child's thread owns after the fork.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "child_check.h"

namespace {

char g_log[64];
size_t g_len;
void note(char c)
{
    if (g_len + 1 < sizeof g_log)
        g_log[g_len++] = c;
    g_log[g_len] = '\0';
}
void prepare_a() { note('A'); }
void prepare_b() { note('B'); }
void parent_a() { note('a'); }
void parent_b() { note('b'); }
void child_a() { note('1'); }
void child_b() { note('2'); }

struct ForkCase {
    int type;
    const char *parent_log;
    const char *child_log;
};

// Forks with the given type; returns the parent's log and stores the child's.
std::string fork_and_collect(int type, std::string *child_log)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe";
    g_len = 0;
    g_log[0] = '\0';
    pid_t pid = kvthread_fork(type);
    if (pid == 0) {
        ssize_t w = write(fds[1], g_log, g_len);
        _exit(w == (ssize_t)g_len ? 0 : 1);
    }
    close(fds[1]);
    char buf[64] = {0};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *child_log = n > 0 ? std::string(buf, (size_t)n) : std::string();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        *child_log += "(child failed)";
    return std::string(g_log, g_len);
}

void handlers_run_in_their_order_for_each_type_child()
{
    CHILD_CHECK_EQ(kvthread_atfork(prepare_a, parent_a, child_a), 0);
    CHILD_CHECK_EQ(kvthread_atfork(prepare_b, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(kvthread_atfork(nullptr, parent_b, child_b), 0);
    const ForkCase cases[] = {
        {1, "BAab", "BA12"},
        {2, "BA", "BA12"},
        {3, "BAab", "BA12"},
        {0, "", ""},
    };
    for (const ForkCase &c : cases) {
        std::string child;
        std::string parent = fork_and_collect(c.type, &child);
        if (parent != c.parent_log || child != c.child_log) {
            fprintf(stderr, "type %d: parent '%s' child '%s'\n", c.type, parent.c_str(),
                    child.c_str());
            _exit(1);
        }
    }
    _exit(0);
}

TEST(ForkDeath, HandlersRunInTheirOrderForEachType)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(handlers_run_in_their_order_for_each_type_child(),
                ::testing::ExitedWithCode(0), "");
}

// Mutexes the forking thread held at the fork belong to the child's thread: it can release and take
// them again, and the thread library itself (its own locks, thread creation) works in the child.
void locks_held_across_the_fork_belong_to_the_child_child()
{
    kvthread_mutex_t m;
    CHILD_CHECK_EQ(kvthread_mutex_init(&m), 0);
    CHILD_CHECK_EQ(kvthread_mutex_lock(&m), 0);
    CHILD_CHECK_EQ(kvthread_mutex_lock(&m), 0);
    pid_t pid = kvthread_fork(1);
    CHILD_CHECK(pid >= 0);
    if (pid == 0) {
        CHILD_CHECK_EQ(kvthread_mutex_unlock(&m), 0);
        CHILD_CHECK_EQ(kvthread_mutex_unlock(&m), 0);
        CHILD_CHECK_EQ(kvthread_mutex_trylock(&m), 0);
        CHILD_CHECK_EQ(kvthread_mutex_unlock(&m), 0);
        kvthread_t t;
        CHILD_CHECK_EQ(kvthread_create(
                           &t, nullptr, [](void *) -> void * { return (void *)5; }, nullptr),
                       0);
        void *r = nullptr;
        CHILD_CHECK_EQ(kvthread_join(t, &r), 0);
        CHILD_CHECK_EQ(r, (void *)5);
        _exit(0);
    }
    int status = 0;
    CHILD_CHECK_EQ(waitpid(pid, &status, 0), pid);
    CHILD_CHECK(WIFEXITED(status));
    CHILD_CHECK_EQ(WEXITSTATUS(status), 0);
    // The parent still holds its mutex twice.
    CHILD_CHECK_EQ(m.recursion_count, 2);
    CHILD_CHECK(kvthread_equal(m.owner, kvthread_self()));
    CHILD_CHECK_EQ(kvthread_mutex_unlock(&m), 0);
    CHILD_CHECK_EQ(kvthread_mutex_unlock(&m), 0);
    _exit(0);
}

TEST(ForkDeath, LocksHeldAcrossTheForkBelongToTheChild)
{
#if defined(__SANITIZE_ADDRESS__)
    // This compiler's AddressSanitizer does not hold its allocator locks across fork(): a lock
    // taken by another thread of the process at the fork stays taken in the child, whose new
    // thread then blocks inside the sanitizer's free(). The test runs in plain builds.
    GTEST_SKIP() << "thread creation after fork can hang inside AddressSanitizer's allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(locks_held_across_the_fork_belong_to_the_child_child(),
                ::testing::ExitedWithCode(0), "");
}

void dump_fork_handlers_child()
{
    setenv("TRACE_KVTHREAD", "TRUE", 1);
    kvthread_init();
    kvthread_atfork(prepare_a, nullptr, child_a);
    kvthread_atfork(prepare_b, nullptr, nullptr);
    kvthread_dump_fork_handlers();
    _exit(0);
}

TEST(ForkDeath, DumpListsTheHandlersOfEachList)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dump_fork_handlers_child(), ::testing::ExitedWithCode(0),
                "\\]Prepare handler:\n"
                ">>> [^\n]*\\]  ->\\{handler: 0x[0-9a-f]+\\}\n"
                ">>> [^\n]*\\]  ->\\{handler: 0x[0-9a-f]+\\}\n"
                ">>> [^\n]*\\]Parent handler:\n"
                ">>> [^\n]*\\]Child handler:\n"
                ">>> [^\n]*\\]  ->\\{handler: 0x[0-9a-f]+\\}\n$");
}

}  // namespace
