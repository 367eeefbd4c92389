// kvthread threads: creation with a minimum stack, the thread-state list and raise status, exit and
// join, the attached thread and the critical section, the sleep that goes on after signals, and the
// trace output.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "../../lib/ks/kvthread_int.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "child_check.h"
#include "case_name.h"

namespace {

// The entries of the state list with this thread id.
int entries_of(kvthread_t tid)
{
    // The count is taken under kvthread_lock, so that no thread that takes the same lock can link
    // or unlink a node while the walk follows its next pointer.
    int n = 0;
    kvthread_mutex_lock(&kvthread_lock);
    // A null next means that the list head has not been linked yet; the walk would dereference it,
    // so such a list counts as empty. A linked list is circular and ends when the walk is back at
    // the head.
    if (kvthread_state_list.next != nullptr) {
        for (llist_d_node_t *p = kvthread_state_list.next; p != &kvthread_state_list; p = p->next)
            if (((kvthread_state_t *)p->data)->tid == (uint64_t)tid)
                n++;
    }
    kvthread_mutex_unlock(&kvthread_lock);
    return n;
}

// Runs in the new thread and hands its own stack size to the joiner as the result pointer. If the
// attributes can't be read the result is 0, which is below the bound of each case.
void *report_stack_size(void *)
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return (void *)size;
}

struct StackCase {
    const char *name;
    size_t asked;  // 0: no attributes
    // A lower bound and not an exact size, since the thread may report more than was asked for.
    size_t at_least;
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const StackCase &c)
{
    return os << c.name;
}

class CreateStack : public ::testing::TestWithParam<StackCase> {};

// Checks the minimum twice: in the stack that the thread really got, and in the caller's
// attributes object after the creation.
TEST_P(CreateStack, StacksBelowOneMebibyteAreRaisedToIt)
{
    const StackCase &c = GetParam();
    pthread_attr_t attr;
    pthread_attr_t *ap = nullptr;
    if (c.asked != 0) {
        ASSERT_EQ(0, pthread_attr_init(&attr));
        ASSERT_EQ(0, pthread_attr_setstacksize(&attr, c.asked));
        ap = &attr;
    }
    kvthread_t t;
    ASSERT_EQ(0, kvthread_create(&t, ap, report_stack_size, nullptr));
    void *size = nullptr;
    ASSERT_EQ(0, kvthread_join(t, &size));
    EXPECT_GE((size_t)size, c.at_least);
    // Without attributes attr was never initialised, so it must be neither read nor destroyed.
    if (ap != nullptr) {
        size_t now = 0;
        pthread_attr_getstacksize(&attr, &now);
        // The creation writes the raised size back into the caller's object. For k64, 65536 is
        // less than 0x100000, so 1048576 is expected; for m2 the 2097152 asked for stays as it is.
        EXPECT_EQ(c.asked < 0x100000 ? (size_t)0x100000 : c.asked, now);
        pthread_attr_destroy(&attr);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CreateStack,
                         ::testing::Values(StackCase{"k64", 64 * 1024, 0x100000},
                                           StackCase{"m2", 2 * 0x100000, 2 * 0x100000},
                                           StackCase{"none", 0, 0x100000}),
                         tarn_test::CaseName());

// The second call has to find the entry of the first and return the same pointer; the count then
// shows that no duplicate was linked.
TEST(ThreadState, AddingAThreadTwiceYieldsOneEntry)
{
    kvthread_init();
    kvthread_t self = kvthread_self();
    kvthread_state_t *a = kvthread_add_thread_to_proc(self);
    kvthread_state_t *b = kvthread_add_thread_to_proc(self);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, entries_of(self));
}

// Threads end with kvthread_exit, by returning, and as raw system threads that checked for a raise:
// each leaves no entry behind, and kvthread_exit hands its result to the joiner.
TEST(ThreadState, EndedThreadsLeaveNoEntry)
{
    kvthread_init();
    struct Case {
        const char *name;
        void *(*body)(void *);
        // Picks pthread_create over kvthread_create, so that the thread starts without any
        // kvthread code around its body.
        bool raw;
    } cases[] = {
        {"exit", [](void *) -> void * { kvthread_exit((void *)7); }, false},
        {"return", [](void *) -> void * { return (void *)7; }, false},
        {"raw", [](void *) -> void * {
             kvthread_pending_raise(nullptr);
             return (void *)7;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvthread_t t;
        if (c.raw)
            ASSERT_EQ(0, pthread_create(&t, nullptr, c.body, nullptr));
        else
            ASSERT_EQ(0, kvthread_create(&t, nullptr, c.body, nullptr));
        void *result = nullptr;
        ASSERT_EQ(0, kvthread_join(t, &result));
        EXPECT_EQ((void *)7, result);
        // The join comes first because a thread's entry may go away as late as its final cleanup;
        // once joined, the thread has run all of it.
        EXPECT_EQ(0, entries_of(t));
    }
}

// A raise goes to every thread and stays until each thread resets its own; a thread made after the
// raise, even one that reuses an ended thread's id, has none.
void raise_reaches_every_thread_until_each_resets_its_own_child()
{
    kvthread_init();
    // These locals are static because the member function of a local struct and a lambda without
    // captures can't use automatic variables of the enclosing function.
    static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    static int phase = 0;
    static int seen[2];
    struct W {
        static void *body(void *arg) {
            long i = (long)arg;
            // Both workers wait here until the main thread has sent the raise and finished with
            // the late thread, so neither can look for the raise too early.
            pthread_mutex_lock(&gate);
            while (phase == 0)
                pthread_cond_wait(&cond, &gate);
            pthread_mutex_unlock(&gate);
            seen[i] = kvthread_pending_raise(nullptr);
            kvthread_reset_raise(nullptr);
            // Packs both readings into one number: a raise of 4 before the reset and 0 after it
            // give 4 * 10 + 0 = 40. A reset without effect would give 44, a missed raise 0.
            seen[i] = seen[i] * 10 + kvthread_pending_raise(nullptr);
            return nullptr;
        }
    };
    // An ended thread whose id the next thread may get.
    kvthread_t old;
    CHILD_CHECK_EQ(kvthread_create(
                       &old, nullptr, [](void *) -> void * { return nullptr; }, nullptr),
                   0);
    CHILD_CHECK_EQ(kvthread_join(old, nullptr), 0);

    kvthread_t w[2];
    for (long i = 0; i < 2; i++)
        CHILD_CHECK_EQ(kvthread_create(&w[i], nullptr, W::body, (void *)i), 0);
    // Both workers have been created by now and none has passed the gate, so this raise has to
    // reach them while they wait.
    kvthread_notify_raise(4);
    kvthread_t late;
    // Starts at -1 so that a body that did not run can't pass for a reading of 0.
    static int late_seen = -1;
    CHILD_CHECK_EQ(kvthread_create(
                       &late, nullptr,
                       [](void *) -> void * {
                           late_seen = kvthread_pending_raise(nullptr);
                           return nullptr;
                       },
                       nullptr),
                   0);
    // The late thread is joined before the gate opens. Its 0 therefore can't come from a worker's
    // reset, as the raise is still pending for both workers.
    CHILD_CHECK_EQ(kvthread_join(late, nullptr), 0);
    CHILD_CHECK_EQ(late_seen, 0);

    pthread_mutex_lock(&gate);
    // The phase changes under the mutex, so a worker can't test it, miss the broadcast and then
    // wait forever. A broadcast is needed because both workers may be waiting.
    phase = 1;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&gate);
    for (int i = 0; i < 2; i++)
        CHILD_CHECK_EQ(kvthread_join(w[i], nullptr), 0);
    CHILD_CHECK_EQ(seen[0], 40);
    CHILD_CHECK_EQ(seen[1], 40);
    // The workers' resets did not touch the main thread's raise.
    pfm_tls_t rec = {};
    CHILD_CHECK_EQ(kvthread_pending_raise(&rec), 4);
    kvthread_reset_raise(&rec);
    CHILD_CHECK_EQ(kvthread_pending_raise(&rec), 0);
    _exit(0);
}

TEST(ThreadStateDeath, RaiseReachesEveryThreadUntilEachResetsItsOwn)
{
    // In this style the child runs the test binary anew up to the death test, so it starts with
    // library state that no earlier test has changed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(raise_reaches_every_thread_until_each_resets_its_own_child(),
                ::testing::ExitedWithCode(0), "");
}

// ---- attached thread and critical section ----

void nesting_attachment_and_broken_leaves_child()
{
    // Enters twice and leaves twice, checking the attachment after each step, and then leaves once
    // more to set off the assertion.
    kvthread_t self = kvthread_self();
    kvthread_enter_critical_section();
    kvthread_enter_critical_section();
    CHILD_CHECK(kvthread_equal(kvthread_attached_tid(), self));
    CHILD_CHECK_EQ(entries_of(self), 1);
    static int other = -1;
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * {
        // The main thread is inside the section at depth 2, so an attempt from another thread must
        // return 0 at once and not wait.
        other = kvthread_try_enter_critical_section();
        return nullptr;
    }, nullptr);
    pthread_join(t, nullptr);
    CHILD_CHECK_EQ(other, 0);
    // Takes the depth from 2 to 1, which keeps the thread attached; only the leave that brings it
    // to 0 detaches.
    kvthread_leave_critical_section();
    CHILD_CHECK(kvthread_equal(kvthread_attached_tid(), self));
    kvthread_leave_critical_section();
    CHILD_CHECK_EQ(kvthread_attached_tid(), KVTHREAD_INVALID_TID);
    CHILD_CHECK_EQ(kvthread_try_enter_critical_section(), 1);
    kvthread_release_critical_section();
    CHILD_CHECK_EQ(kvthread_attached_tid(), KVTHREAD_INVALID_TID);
    // Marks that all balanced steps passed. The expected output has the assertion text straight
    // after this line, so an abort in an earlier leave would not match.
    fprintf(stderr, "balanced\n");
    kvthread_leave_critical_section();
    fprintf(stderr, "left a section never entered\n");
    _exit(0);
}

TEST(CriticalSectionDeath, NestingAttachmentAndBrokenLeaves)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(nesting_attachment_and_broken_leaves_child(),
                ::testing::KilledBySignal(SIGABRT),
        "balanced\nkvthread assertion fail: \\[[0-9]+\\] CRITICAL_SECTION_RECUR_COUNT > 0 at "
        "'kvthread':[0-9]+\n");
}

void leave_by_a_thread_that_is_not_attached_child()
{
    // The depth is 1 at the leave below, so the count check holds and the check of the attached
    // thread is the one that fails.
    kvthread_enter_critical_section();
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * {
        kvthread_force_attach_lib();
        return nullptr;
    }, nullptr);
    // The join makes sure that the attachment has moved to the other thread before this one
    // leaves.
    pthread_join(t, nullptr);
    kvthread_leave_critical_section();
}

TEST(CriticalSectionDeath, LeaveByAThreadThatIsNotAttached)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(leave_by_a_thread_that_is_not_attached_child(),
                "kvthread assertion fail: \\[[0-9]+\\] kvthread_equal\\(kvthread_lib_attached_tid, "
        "kvthread_self\\(\\)\\) at 'kvthread':");
}

void try_attach_on_a_second_thread_changes_nothing_child()
{
    CHILD_CHECK_EQ(kvthread_attached_tid(), KVTHREAD_INVALID_TID);
    CHILD_CHECK_EQ(kvthread_try_attach_lib(), 0);
    // Attaching again from the thread that is already attached succeeds too; 0 means success and 1
    // that another thread holds the attachment.
    CHILD_CHECK_EQ(kvthread_try_attach_lib(), 0);
    kvthread_t self = kvthread_self();
    static int r = -1;
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * {
        r = kvthread_try_attach_lib();
        return nullptr;
    }, nullptr);
    pthread_join(t, nullptr);
    CHILD_CHECK_EQ(r, 1);
    CHILD_CHECK(kvthread_equal(kvthread_attached_tid(), self));
    // Unlike the attempt before, the forced attach takes the attachment away from the main thread
    // and returns 0.
    pthread_create(&t, nullptr, [](void *) -> void * {
        r = kvthread_force_attach_lib();
        return nullptr;
    }, nullptr);
    pthread_join(t, nullptr);
    CHILD_CHECK_EQ(r, 0);
    CHILD_CHECK(!kvthread_equal(kvthread_attached_tid(), self));
    // The forced thread has ended but is still recorded as attached, so even the thread that was
    // attached first is refused now.
    CHILD_CHECK_EQ(kvthread_try_attach_lib(), 1);
    _exit(0);
}

TEST(AttachDeath, TryAttachOnASecondThreadChangesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(try_attach_on_a_second_thread_changes_nothing_child(),
                ::testing::ExitedWithCode(0), "");
}

// A thread that ends with kvthread_exit while inside the critical section leaves it completely.
void exit_inside_the_critical_section_child()
{
    kvthread_t t;
    CHILD_CHECK_EQ(kvthread_create(
                       &t, nullptr,
                       [](void *) -> void * {
                           // Two entries and no leave, so the exit has to undo a depth of 2 and
                           // not just one level.
                           kvthread_enter_critical_section();
                           kvthread_enter_critical_section();
                           kvthread_exit(nullptr);
                       },
                       nullptr),
                   0);
    CHILD_CHECK_EQ(kvthread_join(t, nullptr), 0);
    CHILD_CHECK_EQ(kvthread_attached_tid(), KVTHREAD_INVALID_TID);
    CHILD_CHECK_EQ(kvthread_try_enter_critical_section(), 1);
    // A depth of 1 after one entry shows that nothing was left over from the ended thread.
    CHILD_CHECK_EQ(kvthread_critical_section_mutex.recursion_count, 1);
    kvthread_leave_critical_section();
    _exit(0);
}

TEST(CriticalSectionDeath, ExitInsideTheSectionLeavesItCompletely)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_inside_the_critical_section_child(), ::testing::ExitedWithCode(0), "");
}

// ---- sleep ----

void no_op(int) {}

double now_seconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

TEST(Sleep, GoesOnAfterSignalsAndSleepsTheWholeTime)
{
    struct sigaction sa = {}, old;
    // A handler is needed because the default action of SIGUSR2 ends the process; an empty one is
    // enough to interrupt a blocking call.
    sa.sa_handler = no_op;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR2, &sa, &old));
    sigset_t unblock, saved;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGUSR2);
    // A blocked signal would stay pending and not interrupt the sleep, so it is unblocked whatever
    // mask the thread inherited.
    pthread_sigmask(SIG_UNBLOCK, &unblock, &saved);

    static pthread_t sleeper;
    sleeper = pthread_self();
    pthread_t interrupter;
    ASSERT_EQ(0, pthread_create(&interrupter, nullptr, [](void *) -> void * {
        // The signals come about 100, 200 and 300 ms after the start, well inside the 600 ms
        // sleep. A sleep that gave up at the first one would last about 0.1 s.
        for (int i = 0; i < 3; i++) {
            usleep(100 * 1000);
            pthread_kill(sleeper, SIGUSR2);
        }
        return nullptr;
    }, nullptr));
    double start = now_seconds();
    EXPECT_EQ(1, kvthread_sleep(600));
    double slept = now_seconds() - start;
    // The sender must be finished before the old handler is restored, as a late SIGUSR2 could then
    // meet the default action.
    pthread_join(interrupter, nullptr);
    // Allows 2 ms for differences between clocks, so 0.598 s is the least that passes.
    EXPECT_GE(slept, 0.6 - 0.002);

    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGUSR2, &old, nullptr);
}

// ---- trace output ----

void trace_lines_go_to_standard_error_with_their_prefix_child()
{
    // Set before the first kvthread call, so that the library finds the value whenever it reads
    // it.
    setenv("TRACE_KVTHREAD", "true", 1);
    kvthread_init();
    kvthread_mutex_t m;
    kvthread_mutex_init_noraise(&m);
    kvthread_mutex_lock(&m);
    // The second lock by the same thread raises the recursion count to 2, which gives the "locked
    // for 2 times" line; the two unlocks then give the decrease to 1 and the final unlock.
    kvthread_mutex_lock(&m);
    kvthread_mutex_unlock(&m);
    kvthread_mutex_unlock(&m);
    kvthread_dump_thread();
    _exit(0);
}

TEST(TraceDeath, TraceLinesGoToStandardErrorWithTheirPrefix)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Parts that begin with ">>> [^\n]*" stay within one line and must follow each other directly.
    // In a POSIX expression ".*" also crosses newlines, so other lines may stand before those
    // parts.
    EXPECT_EXIT(trace_lines_go_to_standard_error_with_their_prefix_child(),
                ::testing::ExitedWithCode(0),
        ">>> [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] \\(kvthread\\): "
        "\\[P[0-9]+\\]\\[T[0-9]+\\]Adding thread [0-9]+ to process\n"
        ".*\\]Mutex (0x[0-9a-f]+) is locked\n"
        ">>> [^\n]*\\]Mutex 0x[0-9a-f]+ is locked for 2 times\n"
        ">>> [^\n]*\\]Mutex 0x[0-9a-f]+ recursion count decrease to 1\n"
        ">>> [^\n]*\\]Mutex 0x[0-9a-f]+ is unlocked\n"
        ">>> [^\n]*\\]>>>>Start to dump thread<<<<\n"
        ".*\\]thread [0-9]+, raise status 0\n"
        ".*\\]<<<<End to dump thread>>>>\n");
}

void trace_is_silent_unless_the_variable_says_true_child()
{
    // The variable is set, but to another word than "true", so its mere presence must not turn the
    // trace on.
    setenv("TRACE_KVTHREAD", "yes", 1);
    kvthread_init();
    kvthread_mutex_t m;
    kvthread_mutex_init_noraise(&m);
    kvthread_mutex_lock(&m);
    kvthread_mutex_unlock(&m);
    kvthread_dump_thread();
    _exit(0);
}

TEST(TraceDeath, TraceIsSilentUnlessTheVariableSaysTrue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern matches only empty standard error output, so a single trace line from the init,
    // the mutex calls or the dump fails the test.
    EXPECT_EXIT(trace_is_silent_unless_the_variable_says_true_child(),
                ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
