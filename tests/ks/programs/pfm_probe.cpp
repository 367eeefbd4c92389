// Process and fault management scenarios, each run in a fresh process by the pfm tests:
// signals turned into raises, exits and on-exit handlers, cleanup records, assertions.
// Usage: pfm_probe <scenario> [argument]. Events go to standard output, one line each,
// written unbuffered so that none is lost when the process ends.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ks/kvthread.h"
#include "ks/pfm.h"

namespace {

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

void say(const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n > sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    (void)!write(1, line, (size_t)n);
}

// Waits until the signal-handling thread has dispatched a signal (it writes to the notify
// pipe after every dispatch) and drains what it wrote.
void wait_dispatched()
{
    int channel = pfm_get_notify_channel();
    fd_set set;
    FD_ZERO(&set);
    FD_SET(channel, &set);
    while (select(channel + 1, &set, nullptr, nullptr, nullptr) < 0 && errno == EINTR) {
        FD_ZERO(&set);
        FD_SET(channel, &set);
    }
}

void ignore_signal(int) {}

void on_exit_named(int status, void *argument, pfm_on_exit_entry_t *)
{
    say("handler %s %d", (const char *)argument, status);
}

void on_exit_registering(int status, void *argument, pfm_on_exit_entry_t *)
{
    say("handler %s %d", (const char *)argument, status);
    pfm_on_exit(on_exit_named, (void *)"late");
}

void register_a_b()
{
    pfm_on_exit(on_exit_named, (void *)"A");
    pfm_on_exit(on_exit_named, (void *)"B");
}

int signal_by_name(const char *name)
{
    if (strcmp(name, "INT") == 0)
        return SIGINT;
    if (strcmp(name, "TERM") == 0)
        return SIGTERM;
    if (strcmp(name, "HUP") == 0)
        return SIGHUP;
    return 0;
}

// A quit signal while two levels are held: nothing until the last pfm_enable (also when each
// signal is handled on a thread of its own).
int quit_inhibited(const char *name, pfm_proc_type type)
{
    pfm_proc_init(type);
    register_a_b();
    pfm_inhibit();
    pfm_inhibit();
    kill(getpid(), signal_by_name(name));
    wait_dispatched();
    say("posted");
    pfm_test_raise(nullptr);
    pfm_enable();
    say("inner enable count %d", pfm_inhibit_count());
    pfm_enable();
    say("not reached");
    return 0;
}

// Started with SIGINT ignored: it stays ignored, SIGHUP still raises.
int quit_ignored()
{
    signal(SIGINT, SIG_IGN);
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    kill(getpid(), SIGINT);
    pfm_test_raise(nullptr);
    say("interrupt ignored");
    kill(getpid(), SIGHUP);
    wait_dispatched();
    pfm_test_raise(nullptr);
    say("not reached");
    return 0;
}

// A counted mutex holds the raise off; its release does not take it, the next check does.
int quit_mutex()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    kvthread_mutex_t mutex;
    kvthread_mutex_init(&mutex);
    kvthread_mutex_lock(&mutex);
    kill(getpid(), SIGTERM);
    wait_dispatched();
    pfm_test_raise(nullptr);
    say("held");
    kvthread_mutex_unlock(&mutex);
    say("released");
    pfm_test_raise(nullptr);
    say("not reached");
    return 0;
}

void *worker_exits(void *)
{
    pfm_exit(2);
    say("worker not reached");
    return nullptr;
}

// The ways a process ends; the handlers run once each, newest first, with the status.
int exits(const char *how)
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    if (strcmp(how, "exit2") == 0) {
        pfm_exit(2);
    } else if (strcmp(how, "raise4") == 0) {
        pfm_raise(4);
    } else if (strcmp(how, "nested") == 0) {
        pfm_on_exit(on_exit_registering, (void *)"C");
        pfm_exit(3);
    } else if (strcmp(how, "worker") == 0) {
        kvthread_t thread;
        if (kvthread_create(&thread, nullptr, worker_exits, nullptr) != 0)
            return 90;
        void *result = nullptr;
        kvthread_join(thread, &result);
        say("worker ended %ld", (long)(intptr_t)result);
        return 0;
    } else if (strcmp(how, "return") == 0) {
        return 0;  // the exit hook runs the handlers
    }
    say("not reached");
    return 91;
}

// Two nested records: each landing is one level above the record's count; with no record
// left the raise ends the process.
int cleanup_nested()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    pfm_cleanup_rec_t outer;
    int rc = PFM_CLEANUP_START(&outer, 0);
    if (rc != 0) {
        say("outer landed %d count %d", rc, pfm_inhibit_count());
        pfm_raise(rc);
        say("not reached");
        return 92;
    }
    pfm_inhibit();
    pfm_cleanup_rec_t inner;
    rc = PFM_CLEANUP_START(&inner, 0);
    if (rc != 0) {
        say("inner landed %d count %d", rc, pfm_inhibit_count());
        pfm_raise(rc);
        say("not reached");
        return 93;
    }
    say("armed count %d", pfm_inhibit_count());
    pfm_raise(4);
    say("not reached");
    return 94;
}

// A signal's raise lands in a record at the pfm_enable that leaves the last level; the
// function resets the record and goes on.
int cleanup_reset()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    volatile int landings = 0;
    pfm_cleanup_rec_t rec;
    int rc = PFM_CLEANUP_START(&rec, 0);
    if (rc != 0) {
        landings = landings + 1;
        say("landed %d count %d", rc, pfm_inhibit_count());
        pfm_cleanup_reset(&rec);
        say("reset count %d", pfm_inhibit_count());
    }
    if (landings == 0) {
        pfm_inhibit();
        kill(getpid(), SIGTERM);
        wait_dispatched();
        say("posted");
        pfm_enable();
        say("not reached");
    }
    pfm_cleanup_rls(&rec);
    say("released landings %d", (int)landings);
    return 0;
}

// An armed record with inhibit leaves the thread one level deeper.
int cleanup_inhibit()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    pfm_cleanup_rec_t rec;
    int before = pfm_inhibit_count();
    int rc = PFM_CLEANUP_START(&rec, 1);
    say("start %d count %d -> %d", rc, before, pfm_inhibit_count());
    pfm_cleanup_rls(&rec);
    say("released count %d", pfm_inhibit_count());
    pfm_enable();
    say("enabled count %d", pfm_inhibit_count());
    return 0;
}

// Releasing the outer of two armed records is refused.
int cleanup_release_outer()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    pfm_cleanup_rec_t outer, inner;
    if (PFM_CLEANUP_START(&outer, 0) != 0 || PFM_CLEANUP_START(&inner, 0) != 0)
        return 95;
    say("armed");
    pfm_cleanup_rls(&outer);
    say("not reached");
    return 0;
}

int fail_assert()
{
    say("line %d", __LINE__ + 1);
    PFM_ASSERT(1 + 1 == 3);
    say("not reached");
    return 0;
}

int fail_panic()
{
    pfm_panic("lib/ks/some_unit", 143);
}

int enable_unmatched()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    pfm_enable();
    say("not reached");
    return 0;
}

int safe_mode()
{
    pfm_proc_init(PFM_PROCESS_SAFE);
    pfm_signal(SIGPIPE, ignore_signal);
    say("pipe accepted");
    pfm_signal(SIGINT, ignore_signal);
    say("not reached");
    return 0;
}

// A stop while a level is held waits for the last pfm_enable.
int stop_deferred()
{
    setpgid(0, 0);  // a process group of its own, so the stop is not discarded
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    pfm_inhibit();
    kill(getpid(), SIGTSTP);
    wait_dispatched();
    say("deferred");
    pfm_enable();
    say("resumed");
    return 0;
}

// A raise posted to a thread in pfm_select_inhibited ends the wait with EINTR.
int select_inhibited()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    int fds[2];
    if (pipe(fds) != 0)
        return 96;
    pfm_inhibit();
    pfm_notify_kv_thread(4);  // what the signal-handling thread does for a terminate signal
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    int rc = pfm_select_inhibited(fds[0] + 1, &set, nullptr, nullptr, nullptr);
    int error = errno;
    int leftover = 0;
    ssize_t n = read(pfm_get_notify_channel(), &leftover, sizeof leftover);
    say("select %d %s, channel %s", rc, error == EINTR ? "EINTR" : "other",
        n < 0 && errno == EAGAIN ? "empty" : "not empty");
    pfm_enable();
    say("not reached");
    return 0;
}

// After a fork through the thread library the child has a signal-handling thread of its own.
// With a plain fork the child has no signal-handling thread; its orderly exit still runs
// its handlers and ends (it must not wait for the parent's thread).
int forked(bool plain)
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    // Let the signal-handling thread finish starting before the fork: a thread caught inside
    // the allocator at the fork would leave the child's allocator locked (sanitizer builds).
    pfm_signal(SIGUSR1, ignore_signal);
    kill(getpid(), SIGUSR1);
    wait_dispatched();
    pid_t pid = plain ? fork() : kvthread_fork(1);
    if (pid < 0)
        return 97;
    if (pid == 0 && plain)
        pfm_exit(3);
    if (pid == 0) {
        pfm_inhibit();
        kill(getpid(), SIGTERM);
        wait_dispatched();
        pfm_enable();
        _exit(98);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    say("child exit %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}


volatile sig_atomic_t host_handled;
pthread_t main_thread;

void host_handler(int) { host_handled = pthread_equal(pthread_self(), main_thread) ? 1 : 2; }

void wait_host_handled()
{
    while (host_handled == 0)
        sched_yield();
}

// Signals without a library handler act as without the library: a handler installed around
// the library runs (on the signal-handling thread, the working threads keep it blocked), a
// default action still ends the process.
int default_actions()
{
    main_thread = pthread_self();
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = host_handler;
    sigaction(SIGUSR2, &action, nullptr);
    kill(getpid(), SIGUSR2);
    wait_host_handled();
    say("host handler ran %s", host_handled == 2 ? "off the main thread" : "on the main thread");
    kill(getpid(), SIGUSR1);
    for (;;)
        pause();
}

// The library inside a foreign process: the host's handler still runs and pfm_exit runs the
// handlers but returns to the host.
int foreign()
{
    main_thread = pthread_self();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = host_handler;
    sigaction(SIGUSR1, &action, nullptr);
    pfm_proc_init(PFM_PROCESS_FOREIGN);
    register_a_b();
    kill(getpid(), SIGUSR1);
    wait_host_handled();
    say("host handler ran");
    pfm_exit(2);
    say("pfm_exit returned");
    return 0;
}

int go_pipe[2];

void *worker_takes_raise(void *)
{
    char c;
    while (read(go_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    pfm_test_raise(nullptr);
    say("worker not reached");
    return nullptr;
}

// A raise goes to every thread: a worker without a cleanup record that takes it ends alone,
// the attached thread takes its own at its next check.
int raise_threads()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    if (pipe(go_pipe) != 0)
        return 96;
    kvthread_t thread;
    if (kvthread_create(&thread, nullptr, worker_takes_raise, nullptr) != 0)
        return 90;
    pfm_inhibit();
    kill(getpid(), SIGTERM);
    wait_dispatched();
    (void)!write(go_pipe[1], "g", 1);
    void *result = nullptr;
    kvthread_join(thread, &result);
    say("worker ended %ld", (long)(intptr_t)result);
    pfm_enable();
    say("not reached");
    return 0;
}

// Arming a record that is already armed is refused.
int cleanup_arm_twice()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    pfm_cleanup_rec_t rec;
    if (PFM_CLEANUP_START(&rec, 0) != 0)
        return 95;
    say("armed");
    rec.status = 0;
    pfm_cleanup_start(&rec, 0);
    say("not reached");
    return 0;
}

// Start-up blocks the asynchronous set before the library starts: the working threads keep
// it blocked and the signal-handling thread still takes the signals.
int blocked_first()
{
    pfm_proc_asignals(SIG_BLOCK);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    say("blocked INT %d TERM %d USR1 %d SEGV %d", sigismember(&mask, SIGINT),
        sigismember(&mask, SIGTERM), sigismember(&mask, SIGUSR1), sigismember(&mask, SIGSEGV));
    pfm_init();
    register_a_b();
    kill(getpid(), SIGTERM);
    wait_dispatched();
    pfm_test_raise(nullptr);
    say("not reached");
    return 0;
}

// A suspend-inhibited level keeps stops away but not raises.
int suspend_inhibit()
{
    pfm_proc_init(PFM_PROCESS_PROGRAM);
    register_a_b();
    pfm_inhibit_suspend();
    kill(getpid(), SIGTERM);
    wait_dispatched();
    say("suspend count %d", pfm_inhibit_suspend_count());
    say("not reached");
    return 0;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 100;
    const char *scenario = argv[1];
    const char *argument = argc > 2 ? argv[2] : "";
    if (strcmp(scenario, "quit-inhibited") == 0)
        return quit_inhibited(argument, PFM_PROCESS_PROGRAM);
    if (strcmp(scenario, "quit-inhibited-thread-per-signal") == 0)
        return quit_inhibited(argument, PFM_PROCESS_THREAD_PER_SIGNAL);
    if (strcmp(scenario, "quit-ignored") == 0)
        return quit_ignored();
    if (strcmp(scenario, "quit-mutex") == 0)
        return quit_mutex();
    if (strcmp(scenario, "exit") == 0)
        return exits(argument);
    if (strcmp(scenario, "cleanup-nested") == 0)
        return cleanup_nested();
    if (strcmp(scenario, "cleanup-reset") == 0)
        return cleanup_reset();
    if (strcmp(scenario, "cleanup-inhibit") == 0)
        return cleanup_inhibit();
    if (strcmp(scenario, "cleanup-release-outer") == 0)
        return cleanup_release_outer();
    if (strcmp(scenario, "assert") == 0)
        return fail_assert();
    if (strcmp(scenario, "panic") == 0)
        return fail_panic();
    if (strcmp(scenario, "enable-unmatched") == 0)
        return enable_unmatched();
    if (strcmp(scenario, "safe-mode") == 0)
        return safe_mode();
    if (strcmp(scenario, "stop-deferred") == 0)
        return stop_deferred();
    if (strcmp(scenario, "select") == 0)
        return select_inhibited();
    if (strcmp(scenario, "fork") == 0)
        return forked(false);
    if (strcmp(scenario, "plain-fork") == 0)
        return forked(true);
    if (strcmp(scenario, "suspend-inhibit") == 0)
        return suspend_inhibit();
    if (strcmp(scenario, "blocked-first") == 0)
        return blocked_first();
    if (strcmp(scenario, "default-actions") == 0)
        return default_actions();
    if (strcmp(scenario, "foreign") == 0)
        return foreign();
    if (strcmp(scenario, "raise-threads") == 0)
        return raise_threads();
    if (strcmp(scenario, "cleanup-arm-twice") == 0)
        return cleanup_arm_twice();
    return 101;
}
