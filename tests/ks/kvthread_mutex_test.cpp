// Owner-tracked mutexes: recursion, ownership, inhibit counting, lock-order classes, timing,
// condition waits and reader-writer locks.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "case_name.h"

namespace {

// Reads the calling thread's own count, so a call made inside on_other_thread reports the helper
// thread's count and not the test's.
int inhibits() { return pfm_tls_get()->inh_count; }

// Runs fn on a new thread and waits for it.
void on_other_thread(const std::function<void()> &fn)
{
    // The thread gets a pointer to this local copy, which stays valid because the join below keeps
    // this frame alive until fn has returned. The copy is also needed because fn is const and
    // pthread_create takes a plain void pointer.
    std::function<void()> copy = fn;
    pthread_t t;
    // A failed ASSERT here returns from this helper only; the calling test carries on with its
    // next statement.
    ASSERT_EQ(0, pthread_create(
                     &t, nullptr,
                     [](void *p) -> void * {
                         (*static_cast<std::function<void()> *>(p))();
                         return nullptr;
                     },
                     &copy));
    ASSERT_EQ(0, pthread_join(t, nullptr));
}

// A mutex set up in one of the ways the library offers.
enum class Setup { init, init_noraise, static_counted, static_noraise };

struct RecursionCase {
    const char *name;
    Setup setup;
    // Added once per mutex, not once per lock call: after three nested locks of a counted mutex
    // the holder's count is up by 1, not by 3.
    int inhibit_while_held;  // what holding it adds to the holder's inhibit count
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const RecursionCase &c)
{
    return os << c.name;
}

class MutexRecursion : public ::testing::TestWithParam<RecursionCase> {};

TEST_P(MutexRecursion, ThreeLocksThreeUnlocksTouchSystemMutexAndInhibitOnce)
{
    const RecursionCase &c = GetParam();
    // These two outlive the test body and are not destroyed, so the unlock loop below has to leave
    // them free. The other two setups use the local mutex instead.
    static kvthread_mutex_t s_counted = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
    static kvthread_mutex_t s_noraise = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
    kvthread_mutex_t own;
    kvthread_mutex_t *m = &own;
    switch (c.setup) {
    case Setup::init: ASSERT_EQ(0, kvthread_mutex_init(&own)); break;
    case Setup::init_noraise: ASSERT_EQ(0, kvthread_mutex_init_noraise(&own)); break;
    case Setup::static_counted: m = &s_counted; break;
    case Setup::static_noraise: m = &s_noraise; break;
    }

    // Later checks are differences from this value, so they hold whatever count the thread starts
    // with.
    const int base = inhibits();
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(0, kvthread_mutex_lock(m));
        EXPECT_EQ(i, m->recursion_count);
        EXPECT_TRUE(kvthread_equal(m->owner, kvthread_self()));
        EXPECT_EQ(base + c.inhibit_while_held, inhibits());
    }
    // Only the outer acquisition took the system mutex: another thread cannot get it.
    on_other_thread([&] { EXPECT_EQ(EBUSY, pthread_mutex_trylock(&m->lock)); });
    // i is the depth that remains after each unlock. For a counted mutex the inhibit count reads
    // base + 1 at depths 2 and 1 and drops to base only at depth 0, together with the system
    // mutex.
    for (int i = 2; i >= 0; i--) {
        ASSERT_EQ(0, kvthread_mutex_unlock(m));
        EXPECT_EQ(i, m->recursion_count);
        EXPECT_EQ(base + (i > 0 ? c.inhibit_while_held : 0), inhibits());
    }
    EXPECT_EQ(KVTHREAD_INVALID_TID, m->owner.load());
    // The system mutex is free again.
    on_other_thread([&] {
        // Lock and unlock stay inside one lambda because a system mutex must be released by the
        // thread that took it.
        ASSERT_EQ(0, pthread_mutex_trylock(&m->lock));
        pthread_mutex_unlock(&m->lock);
    });
    // One more unlock by the (former) owner is refused.
    EXPECT_EQ(1, kvthread_mutex_unlock(m));
    if (m == &own) {
        EXPECT_EQ(0, kvthread_mutex_destroy(&own));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MutexRecursion,
    ::testing::Values(RecursionCase{"init", Setup::init, 1},
                      RecursionCase{"init_noraise", Setup::init_noraise, 0},
                      RecursionCase{"static_counted", Setup::static_counted, 1},
                      RecursionCase{"static_noraise", Setup::static_noraise, 0}),
    tarn_test::CaseName());

TEST(Mutex, OtherThreadUnlockAndTrylockAreRefused)
{
    kvthread_mutex_t m;
    ASSERT_EQ(0, kvthread_mutex_init(&m));
    ASSERT_EQ(0, kvthread_mutex_lock(&m));
    on_other_thread([&] {
        // The baseline is taken on the helper, since inhibit counts are per thread. The refused
        // unlock must not lower it and the failed trylock must not leave it raised.
        int before = inhibits();
        EXPECT_EQ(1, kvthread_mutex_unlock(&m));
        EXPECT_EQ(EBUSY, kvthread_mutex_trylock(&m));
        EXPECT_EQ(before, inhibits());
    });
    EXPECT_TRUE(kvthread_equal(m.owner, kvthread_self()));
    EXPECT_EQ(1, m.recursion_count);
    // The owner's trylock re-enters.
    EXPECT_EQ(0, kvthread_mutex_trylock(&m));
    EXPECT_EQ(2, m.recursion_count);
    // Two unlocks are needed: one for the first lock and one for the trylock that re-entered. The
    // destroy below requires a free mutex.
    EXPECT_EQ(0, kvthread_mutex_unlock(&m));
    EXPECT_EQ(0, kvthread_mutex_unlock(&m));
    EXPECT_EQ(0, kvthread_mutex_destroy(&m));
}

TEST(Mutex, InitZeroesTheWholeRecordAndSetNoraiseChecksItsArgument)
{
    kvthread_mutex_t m;
    // Filling the record with a non-zero pattern first makes a field that the initialiser skips
    // show up in the checks below; fresh stack memory might happen to be zero. The cast to void
    // pointer is there because the record has an atomic member, so it is not a plain block of
    // bytes to the compiler.
    memset((void *)&m, 0x5a, sizeof m);
    ASSERT_EQ(0, kvthread_mutex_init_full(&m, PTHREAD_MUTEX_ERRORCHECK, 7, 0, nullptr));
    EXPECT_EQ(KVTHREAD_INVALID_TID, m.owner.load());
    EXPECT_EQ(nullptr, m.held_node.next);
    EXPECT_EQ(nullptr, m.held_node.prev);
    EXPECT_EQ(nullptr, m.locker);
    EXPECT_EQ(7, m.level);
    EXPECT_EQ(0, m.recursion_count);
    EXPECT_EQ(KVTHREAD_MUTEX_COUNTED, m.kind);
    EXPECT_EQ(0, m.acquired_count);
    // One sum stands for the seconds and microseconds of all four time fields.
    EXPECT_EQ(0, m.wait_total.sec + m.wait_total.usec + m.hold_total.sec + m.hold_total.usec +
                     m.cond_wait_total.sec + m.cond_wait_total.usec + m.last_acquired.sec +
                     m.last_acquired.usec);
    EXPECT_EQ(0, kvthread_mutex_destroy(&m));
    EXPECT_EQ(EINVAL, kvthread_mutex_set_noraise(nullptr));
    // The record was destroyed above, so it may be initialised again. The type is not one the
    // system knows, and the call must report that instead of returning 0; the test does not
    // destroy m afterwards.
    EXPECT_EQ(EINVAL, kvthread_mutex_init_full(&m, 12345, 0, 0, nullptr));
}

// A failed release of the system mutex leaves owner and count as they were. The system mutex here
// is an error-checking one held by the main thread, while the record names a helper thread: the
// helper's unlock passes the owner check and the system release fails.
TEST(Mutex, FailedSystemReleaseLeavesTheRecordAsItWas)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the forced failure is a release by a thread that does not hold the mutex";
#endif
    kvthread_mutex_t m;
    ASSERT_EQ(0, kvthread_mutex_init_full(&m, PTHREAD_MUTEX_ERRORCHECK, 0, 0, nullptr));
    ASSERT_EQ(0, kvthread_mutex_lock(&m));
    on_other_thread([&] {
        // The main thread is blocked in the join while this runs, so nothing else touches the
        // record. The recursion count is still 1 from the main thread's lock.
        m.owner.store(kvthread_self());
        int before = inhibits();
        // The error comes from the system mutex: an error-checking mutex returns EPERM when a
        // thread that does not hold it tries to unlock it.
        EXPECT_EQ(EPERM, kvthread_mutex_unlock(&m));
        EXPECT_TRUE(kvthread_equal(m.owner, kvthread_self()));
        EXPECT_EQ(1, m.recursion_count);
        EXPECT_EQ(before, inhibits());
        m.owner.store(KVTHREAD_INVALID_TID);
    });
    // The main thread really holds the system mutex, so once the record names it again the owner
    // check and the system release both succeed, and the mutex can be destroyed.
    m.owner.store(kvthread_self());
    EXPECT_EQ(0, kvthread_mutex_unlock(&m));
    EXPECT_EQ(0, kvthread_mutex_destroy(&m));
}

// Many threads, each taking one counted mutex at several depths, keep a shared counter exact.
TEST(Mutex, MutualExclusionUnderContention)
{
    // The thread body is a lambda without captures, as it must be to convert to the function
    // pointer pthread_create takes, so the state it shares has static storage. The counter and the
    // flag are plain variables: they are written only with m held and read only after the joins.
    static kvthread_mutex_t m = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
    static long counter = 0;
    static int bad_owner = 0;
    const int threads = 8, rounds = 2000;
    std::vector<pthread_t> ids(threads);
    for (auto &t : ids) {
        ASSERT_EQ(0, pthread_create(
                         &t, nullptr,
                         [](void *) -> void * {
                             for (int i = 0; i < rounds; i++) {
                                 // Cycles through 1, 2, 3, so single and nested holds both occur
                                 // under contention.
                                 int depth = 1 + i % 3;
                                 for (int d = 0; d < depth; d++)
                                     kvthread_mutex_lock(&m);
                                 if (!kvthread_equal(m.owner, kvthread_self()) ||
                                     m.recursion_count != depth)
                                     bad_owner = 1;
                                 // A plain read, add and write: if two threads were ever inside
                                 // together, an increment could be lost and the final total would
                                 // fall short.
                                 counter++;
                                 for (int d = 0; d < depth; d++)
                                     kvthread_mutex_unlock(&m);
                             }
                             // Null means this thread's inhibit count is balanced. Any other value
                             // reaches the join below and fails the test there, on the main
                             // thread.
                             return pfm_tls_get()->inh_count == 0 ? nullptr : (void *)1;
                         },
                         nullptr));
    }
    for (auto &t : ids) {
        void *r = nullptr;
        ASSERT_EQ(0, pthread_join(t, &r));
        EXPECT_EQ(nullptr, r) << "inhibit count not back to 0";
    }
    EXPECT_EQ((long)threads * rounds, counter);
    EXPECT_EQ(0, bad_owner);
    // Only outer acquisitions count: 8 threads times 2000 rounds gives 16000, although the nested
    // depths make 31992 lock calls in all.
    EXPECT_EQ(threads * rounds, m.acquired_count);
}

// ---- lock-order classes ----

struct Violation {
    kvthread_mutex_t *taking;
    kvthread_mutex_t *held;
    kvthread_lock_class_t *cls;
};
// Filled by the callback and shared by the lock-order tests, which clear it before the steps they
// check. It needs no lock because those tests take their mutexes on one thread.
std::vector<Violation> g_violations;

// Only records the report and returns, so the lock that broke the order still completes and
// returns 0 to its caller.
void record_violation(kvthread_mutex_t *taking, kvthread_mutex_t *held, kvthread_lock_class_t *cls)
{
    g_violations.push_back({taking, held, cls});
}

struct OrderCase {
    const char *name;
    int first_level;
    int second_level;
    bool same_class;
    bool second_is_try;
    bool violation;
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const OrderCase &c)
{
    return os << c.name;
}

class LockOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LockOrder, ViolationCallbackOnlyForDecreasingLevelsOfOneClass)
{
    const OrderCase &c = GetParam();
    // Both classes carry the same callback, so only their being separate objects tells them apart.
    kvthread_lock_class_t a = {record_violation}, b = {record_violation};
    kvthread_mutex_t first, second;
    ASSERT_EQ(0, kvthread_mutex_init_full(&first, 0, (int16_t)c.first_level, 0, &a));
    ASSERT_EQ(0, kvthread_mutex_init_full(&second, 0, (int16_t)c.second_level, 0,
                                          c.same_class ? &a : &b));
    g_violations.clear();

    ASSERT_EQ(0, kvthread_mutex_lock(&first));
    EXPECT_NE(nullptr, first.locker);
    ASSERT_EQ(0, c.second_is_try ? kvthread_mutex_trylock(&second) : kvthread_mutex_lock(&second));
    // Re-entry makes no new check.
    ASSERT_EQ(0, kvthread_mutex_lock(&second));
    // Undoes the re-entry only. The second mutex stays held once, which the list checks below
    // depend on.
    ASSERT_EQ(0, kvthread_mutex_unlock(&second));

    // In the case "down", level 2 is held when level 1 of the same class is taken, so exactly one
    // report names second as taken and first as held. The re-entry above would have added another
    // if it were checked too.
    if (c.violation) {
        ASSERT_EQ(1u, g_violations.size());
        EXPECT_EQ(&second, g_violations[0].taking);
        EXPECT_EQ(&first, g_violations[0].held);
        EXPECT_EQ(&a, g_violations[0].cls);
    } else {
        EXPECT_TRUE(g_violations.empty());
    }

    // Both are in the thread's held-lock list, in acquisition order, and leave it at the last unlock.
    llist_d_node_t *held = &pfm_tls_get()->held_locks;
    // The list is circular around a head inside the thread's record: head->next is the oldest
    // hold, and an empty list has the head pointing to itself.
    ASSERT_EQ(&first.held_node, held->next);
    ASSERT_EQ(&second.held_node, held->next->next);
    // Released in acquisition order, not in reverse, so the first entry is unlinked while a later
    // one is still in the list.
    ASSERT_EQ(0, kvthread_mutex_unlock(&first));
    ASSERT_EQ(0, kvthread_mutex_unlock(&second));
    EXPECT_EQ(held, held->next);
    EXPECT_EQ(nullptr, first.locker);
    EXPECT_EQ(nullptr, second.locker);
    EXPECT_EQ(nullptr, second.held_node.next);
    kvthread_mutex_destroy(&first);
    kvthread_mutex_destroy(&second);
}

// "equal" pins the comparison as strict, and "negative_levels" shows that levels are signed, as -1
// is above -2. A trylock is exempt from the check: it does not block, so it cannot complete a
// deadlock.
INSTANTIATE_TEST_SUITE_P(Cases, LockOrder,
                         ::testing::Values(OrderCase{"down", 2, 1, true, false, true},
                                           OrderCase{"up", 1, 2, true, false, false},
                                           OrderCase{"equal", 3, 3, true, false, false},
                                           OrderCase{"negative_levels", -1, -2, true, false, true},
                                           OrderCase{"down_by_trylock", 2, 1, true, true, false},
                                           OrderCase{"down_other_class", 2, 1, false, false,
                                                     false}),
                         tarn_test::CaseName());

TEST(LockOrder, ClassedMutexStaysInHeldListDuringConditionWait)
{
    kvthread_lock_class_t a = {record_violation};
    kvthread_mutex_t high, low;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    ASSERT_EQ(0, kvthread_mutex_init_full(&high, 0, 5, 0, &a));
    ASSERT_EQ(0, kvthread_mutex_init_full(&low, 0, 1, 0, &a));
    g_violations.clear();
    ASSERT_EQ(0, kvthread_mutex_lock(&high));
    // The epoch is long past, so the wait times out without needing another thread to signal.
    struct timespec past = {0, 0};
    EXPECT_EQ(ETIMEDOUT, kvthread_cond_timedwait(&cond, &high, &past));
    // Still listed: a lower level taken now is reported against it.
    ASSERT_EQ(0, kvthread_mutex_lock(&low));
    // Level 5 is held while level 1 is taken, which gives one report. The list was cleared before
    // high was first locked, so the exact count also shows that taking high back after the wait
    // reported nothing.
    EXPECT_EQ(1u, g_violations.size());
    kvthread_mutex_unlock(&low);
    kvthread_mutex_unlock(&high);
    kvthread_mutex_destroy(&high);
    kvthread_mutex_destroy(&low);
}

// Random lock, trylock and unlock steps over classed mutexes, against a model of the held-lock
// list (outer acquisitions in order) and of the violations each blocking outer lock must report.
TEST(LockOrder, RandomStepsMatchTheModel)
{
    kvthread_lock_class_t classes[2] = {{record_violation}, {record_violation}};
    const int n = 6;
    kvthread_mutex_t m[n];
    // A fixed seed gives the same steps on every run, so the step number in a failure message can
    // be reproduced.
    unsigned seed = 12345;
    auto next = [&seed](unsigned bound) {
        // Unsigned arithmetic wraps, which this generator relies on. The result is drawn from the
        // upper bits because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    // Levels run from -2 to 2, and even and odd indexes go to different classes, so equal levels,
    // negative levels and holds of the other class can all come up.
    for (int i = 0; i < n; i++)
        ASSERT_EQ(0, kvthread_mutex_init_full(&m[i], 0, (int16_t)((int)next(5) - 2), 0,
                                              &classes[i % 2]));
    std::vector<int> depth(n, 0);
    std::vector<int> held;  // model of the held-lock list: mutex indexes in acquisition order
    const int base = inhibits();
    for (int step = 0; step < 3000; step++) {
        int i = (int)next(n);
        unsigned op = next(4);  // 0 lock, 1 trylock, 2 and 3 unlock one of the held mutexes
        // Cleared on every step, so the comparison below sees only what this step reported.
        g_violations.clear();
        // An unlock step picks among the mutexes held, so it is a legal release. With nothing held
        // it turns into a lock of the mutex already drawn.
        if (op >= 2) {
            if (held.empty())
                op = 0;
            else
                i = held[next((unsigned)held.size())];
        }
        if (op == 0 || op == 1) {
            // Stays empty for a trylock and for a re-entry. Otherwise there is one entry for each
            // held mutex of the same class with a higher level: with levels 2 and 1 held, taking
            // level 0 expects two reports. They must arrive in acquisition order, since the lists
            // are compared by position.
            std::vector<Violation> expected;
            if (op == 0 && depth[i] == 0)
                for (int h : held)
                    if (m[h].lock_class == m[i].lock_class && m[h].level > m[i].level)
                        expected.push_back({&m[i], &m[h], m[i].lock_class});
            ASSERT_EQ(0, op == 0 ? kvthread_mutex_lock(&m[i]) : kvthread_mutex_trylock(&m[i]));
            if (depth[i]++ == 0)
                held.push_back(i);
            ASSERT_EQ(expected.size(), g_violations.size()) << "step " << step;
            for (size_t k = 0; k < expected.size(); k++) {
                EXPECT_EQ(expected[k].taking, g_violations[k].taking);
                EXPECT_EQ(expected[k].held, g_violations[k].held);
                EXPECT_EQ(expected[k].cls, g_violations[k].cls);
            }
        } else {
            // Only the unlock that brings the depth to 0 takes the mutex out of the model. The
            // erase keeps the order of the rest, as the real list must.
            ASSERT_EQ(0, kvthread_mutex_unlock(&m[i]));
            if (--depth[i] == 0)
                held.erase(std::find(held.begin(), held.end(), i));
            EXPECT_TRUE(g_violations.empty());
        }
        ASSERT_EQ(depth[i], m[i].recursion_count);
        // The thread's list holds exactly the model's mutexes, in its order.
        llist_d_node_t *head = &pfm_tls_get()->held_locks;
        // Each node's data points to its mutex, so subtracting the start of the array gives the
        // index that the model uses.
        std::vector<int> actual;
        for (llist_d_node_t *p = head->next; p != nullptr && p != head; p = p->next)
            actual.push_back((int)((kvthread_mutex_t *)p->data - m));
        ASSERT_EQ(held, actual) << "step " << step;
        // These mutexes are counted, so each held one adds 1 whatever its depth: two mutexes held
        // at depths 3 and 1 give base + 2.
        ASSERT_EQ(base + (int)held.size(), inhibits());
    }
    for (int i = 0; i < n; i++) {
        // Releases what the random steps left held, so that every mutex is free when it is
        // destroyed.
        while (depth[i]-- > 0)
            ASSERT_EQ(0, kvthread_mutex_unlock(&m[i]));
        EXPECT_EQ(0, kvthread_mutex_destroy(&m[i]));
    }
}

// ---- timing statistics ----

bool normalised(const kvthread_time_t &t) { return t.usec >= 0 && t.usec < 1000000 && t.sec >= 0; }
double seconds(const kvthread_time_t &t) { return (double)t.sec + (double)t.usec / 1e6; }

// Runs the same steps on a mutex with the timing flag and on one without, so the second shows
// which fields depend on the flag.
TEST(MutexTiming, TotalsAreKeptNormalisedAndOnlyWithTheFlag)
{
    kvthread_mutex_t timed, plain;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    ASSERT_EQ(0, kvthread_mutex_init_full(&timed, 0, 0, KVTHREAD_MUTEX_FLAG_TIMING, nullptr));
    ASSERT_EQ(0, kvthread_mutex_init(&plain));
    for (kvthread_mutex_t *m : {&timed, &plain}) {
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(0, kvthread_mutex_lock(m));
            if (m == &timed) {
                EXPECT_NE(0, m->last_acquired.sec);
            }
            kvthread_sleep(20);
            struct timespec deadline;
            // The deadline is absolute and on the realtime clock, which is what a condition
            // variable with default attributes measures against.
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 10 * 1000 * 1000;
            // Carries into the seconds, because a nanosecond part of 1000000000 or more is
            // rejected as invalid. For example 995000000 plus 10000000 becomes 5000000 in the next
            // second.
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_nsec -= 1000000000;
                deadline.tv_sec++;
            }
            EXPECT_EQ(ETIMEDOUT, kvthread_cond_timedwait(&cond, m, &deadline));
            ASSERT_EQ(0, kvthread_mutex_unlock(m));
            // The timed mutex has its stamp cleared by the release; the plain one has to read zero
            // here too.
            EXPECT_EQ(0, m->last_acquired.sec + m->last_acquired.usec);
        }
        // Three outer acquisitions and three returns from a condition wait.
        EXPECT_EQ(6, m->acquired_count);
    }
    for (const kvthread_time_t *t : {&timed.wait_total, &timed.hold_total, &timed.cond_wait_total})
        EXPECT_TRUE(normalised(*t));
    // Held for at least the three sleeps; waited on the condition for at least its three time-outs.
    EXPECT_GE(seconds(timed.hold_total), 0.060);
    EXPECT_GE(seconds(timed.cond_wait_total), 0.030);
    // The plain mutex slept and waited just as long, yet its totals stay zero. Its acquisition
    // count was still kept, as checked in the loop.
    EXPECT_EQ(0, plain.hold_total.sec + plain.hold_total.usec + plain.cond_wait_total.sec +
                     plain.cond_wait_total.usec + plain.wait_total.sec + plain.wait_total.usec);
    kvthread_mutex_destroy(&timed);
    kvthread_mutex_destroy(&plain);
}

// ---- condition waits ----

TEST(CondWait, TimedWaitExpiresAndSignalledWaitReturnsWithTheMutexHeldOnce)
{
    kvthread_mutex_t m;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    ASSERT_EQ(0, kvthread_mutex_init(&m));
    const int base = inhibits();

    ASSERT_EQ(0, kvthread_mutex_lock(&m));
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec = 0;  // already past
    EXPECT_EQ(ETIMEDOUT, kvthread_cond_timedwait(&cond, &m, &deadline));
    EXPECT_TRUE(kvthread_equal(m.owner, kvthread_self()));
    EXPECT_EQ(1, m.recursion_count);
    // The time-out must leave the inhibit count as it was before the wait, with the one hold still
    // counted.
    EXPECT_EQ(base + 1, inhibits());

    // A waiter gives the mutex up for the wait: another thread takes it and signals.
    bool ready = false;
    pthread_t signaller;
    // Lives on the test's stack, so the signaller has to be joined before the test returns.
    struct Ctx {
        kvthread_mutex_t *m;
        pthread_cond_t *cond;
        bool *ready;
        int saw_inhibits;
    } ctx = {&m, &cond, &ready, -1};
    // The test still holds m here, so the signaller cannot set ready until the wait below gives m
    // up. The signal therefore cannot arrive before there is a waiter.
    ASSERT_EQ(0, pthread_create(
                     &signaller, nullptr,
                     [](void *p) -> void * {
                         Ctx *c = static_cast<Ctx *>(p);
                         kvthread_mutex_lock(c->m);
                         *c->ready = true;
                         pthread_cond_signal(c->cond);
                         kvthread_mutex_unlock(c->m);
                         return nullptr;
                     },
                     &ctx));
    // A condition wait may return without a signal, so the flag decides and not the return itself.
    // It is read with m held, and the signaller writes it under m.
    while (!ready) {
        clock_gettime(CLOCK_REALTIME, &deadline);
        // Bounds the wait: a signal that went missing would show as a time-out after 30 seconds,
        // and with ready already set the loop would then end.
        deadline.tv_sec += 30;
        EXPECT_EQ(0, kvthread_cond_timedwait(&cond, &m, &deadline));
        EXPECT_TRUE(kvthread_equal(m.owner, kvthread_self()));
        EXPECT_EQ(1, m.recursion_count);
    }
    EXPECT_EQ(base + 1, inhibits());
    ASSERT_EQ(0, kvthread_mutex_unlock(&m));
    pthread_join(signaller, nullptr);
    EXPECT_EQ(base, inhibits());
    kvthread_mutex_destroy(&m);
}

void cond_wait_at_depth(int depth)
{
    kvthread_mutex_t m;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    kvthread_mutex_init(&m);
    for (int i = 0; i < depth; i++)
        kvthread_mutex_lock(&m);
    // No thread signals this condition, so a wait that passed the checks would block. The caller
    // expects the process to end here.
    kvthread_cond_wait(&cond, &m);
}

TEST(CondWaitDeath, WaitWithoutHoldingTheMutexExactlyOnceEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(cond_wait_at_depth(2),
                 "kvthread assertion fail: \\[[0-9]+\\] mutex->recursion_count == 1 at 'kvthread':");
    // At depth 0 the recursion count is wrong as well, so this message also fixes that the owner
    // is checked before the count.
    EXPECT_DEATH(cond_wait_at_depth(0),
                 "kvthread assertion fail: \\[[0-9]+\\] mutex->owner == self at 'kvthread':");
}

// ---- raises and counted mutexes ----

// A raise posted while a counted mutex is held waits: a test point while holding takes nothing,
// and the release itself takes nothing; the next test point takes it (the process ends with 4).
// Holding a noraise mutex does not hold the raise off.
void raise_while_holding(int kind)
{
    pfm_init();
    kvthread_mutex_t m;
    kvthread_mutex_init(&m);
    // Changed before the first lock, so every lock and unlock of this mutex sees the same kind and
    // the inhibit count stays balanced.
    m.kind = kind;
    kvthread_mutex_lock(&m);
    kvthread_mutex_lock(&m);
    kvthread_notify_raise(4);
    // With a noraise mutex the process already ends here, which is why that case expects empty
    // output.
    pfm_test_raise(nullptr);
    fprintf(stderr, "held 2\n");
    // Leaves one hold, so the raise has to stay deferred at the next test point as well.
    kvthread_mutex_unlock(&m);
    pfm_test_raise(nullptr);
    fprintf(stderr, "held 1\n");
    kvthread_mutex_unlock(&m);
    fprintf(stderr, "released\n");
    pfm_test_raise(nullptr);
    // Reached only if no test point took the raise. The process would then end with 0 rather than
    // 4, and both cases would fail.
    fprintf(stderr, "not raised\n");
    _exit(0);
}

TEST(MutexRaise, CountedMutexDefersTheRaiseUntilAfterTheLastUnlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(raise_while_holding(KVTHREAD_MUTEX_COUNTED), ::testing::ExitedWithCode(4),
                "^held 2\nheld 1\nreleased\n$");
    EXPECT_EXIT(raise_while_holding(KVTHREAD_MUTEX_NORAISE), ::testing::ExitedWithCode(4), "^$");
}

// ---- reader-writer locks ----

TEST(RwLock, WriterAskingAgainGetsAnErrorAtOnce)
{
    kvthread_rwlock_t rw;
    ASSERT_EQ(0, kvthread_rwlock_init(&rw, KVTHREAD_RWLOCK_NORAISE));
    ASSERT_EQ(0, kvthread_rwlock_wrlock(&rw));
    EXPECT_TRUE(kvthread_equal(rw.writer, kvthread_self()));
    // Blocking forms by the recorded writer use the try forms: an error, no deadlock.
    EXPECT_NE(0, kvthread_rwlock_wrlock(&rw));
    EXPECT_NE(0, kvthread_rwlock_rdlock(&rw));
    EXPECT_TRUE(kvthread_equal(rw.writer, kvthread_self()));
    on_other_thread([&] {
        EXPECT_EQ(EBUSY, kvthread_rwlock_wrlock_trylock(&rw));
        EXPECT_EQ(EBUSY, kvthread_rwlock_rdlock_trylock(&rw));
    });
    // One unlock is enough, because the two refused requests above added no hold.
    ASSERT_EQ(0, kvthread_rwlock_unlock(&rw));
    EXPECT_EQ(KVTHREAD_INVALID_TID, rw.writer.load());
    EXPECT_EQ(0, kvthread_rwlock_destroy(&rw));
}

struct RwCase {
    const char *name;
    int kind;
    // Added to the holder's inhibit count by each acquisition, including a second read lock by the
    // same thread; a mutex, in contrast, counts only its outer hold.
    int per_hold;
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const RwCase &c)
{
    return os << c.name;
}

class RwLockKinds : public ::testing::TestWithParam<RwCase> {};

TEST_P(RwLockKinds, ReadersShareAndCountedLocksCountEachAcquisition)
{
    const RwCase &c = GetParam();
    kvthread_rwlock_t rw;
    ASSERT_EQ(0, kvthread_rwlock_init(&rw, c.kind));
    const int base = inhibits();
    ASSERT_EQ(0, kvthread_rwlock_rdlock(&rw));
    ASSERT_EQ(0, kvthread_rwlock_rdlock_trylock(&rw));
    // Two read holds by one thread, one from the blocking form and one from the try form, add 2
    // for a counted lock and 0 for a noraise one.
    EXPECT_EQ(base + 2 * c.per_hold, inhibits());
    EXPECT_EQ(KVTHREAD_INVALID_TID, rw.writer.load());
    on_other_thread([&] {
        int b = inhibits();
        EXPECT_EQ(0, kvthread_rwlock_rdlock(&rw));
        EXPECT_EQ(EBUSY, kvthread_rwlock_wrlock_trylock(&rw));
        // Only the helper's read lock is counted; the write attempt that failed must leave nothing
        // behind.
        EXPECT_EQ(b + c.per_hold, inhibits());
        EXPECT_EQ(0, kvthread_rwlock_unlock(&rw));
        EXPECT_EQ(b, inhibits());
    });
    // Each read hold needs its own unlock.
    ASSERT_EQ(0, kvthread_rwlock_unlock(&rw));
    ASSERT_EQ(0, kvthread_rwlock_unlock(&rw));
    EXPECT_EQ(base, inhibits());
    // A write lock is granted only when no reader is left, so success here confirms that all three
    // read holds were released.
    ASSERT_EQ(0, kvthread_rwlock_wrlock_trylock(&rw));
    EXPECT_EQ(base + c.per_hold, inhibits());
    ASSERT_EQ(0, kvthread_rwlock_unlock(&rw));
    EXPECT_EQ(base, inhibits());
    EXPECT_EQ(0, kvthread_rwlock_destroy(&rw));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RwLockKinds,
                         ::testing::Values(RwCase{"counted", KVTHREAD_RWLOCK_COUNTED, 1},
                                           RwCase{"noraise", KVTHREAD_RWLOCK_NORAISE, 0}),
                         tarn_test::CaseName());

}  // namespace
