// Test helper: event-loop scenarios in a fresh process whose main thread is attached to the
// library. Facts go to standard output as plain lines; the loop's messages go to standard
// error.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "ks/ks_product.h"
#include "ks/rt.h"

namespace {

// The format attribute makes the compiler check each call's arguments against its format string.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    printf("\n");
    // Flushing each line keeps what was said so far even if the process then ends abruptly, as the
    // duplicate and raise scenarios may; stdout into a pipe is otherwise buffered in full.
    fflush(stdout);
}

void say_name(void *argument) { say("%s", (const char *)argument); }
void say_and_stop(void *argument)
{
    say("%s", (const char *)argument);
    rt_shutdown();
}

int timers()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // With now at 100 s, A and B are due at 90.0 and C at 80.5, so C is queued last but due first,
    // and A and B tie.
    struct timeval past = {now.tv_sec - 10, 0}, earlier = {now.tv_sec - 20, 500000};
    rt_sched_abs(say_name, (void *)"A", &past);
    rt_sched_abs(say_name, (void *)"B", &past);
    rt_sched_abs(say_name, (void *)"C", &earlier);
    rt_handle_t x = rt_sched(say_name, (void *)"X-cancelled", 0);
    int first = rt_unsched(x);
    int second = rt_unsched(x);
    say("unsched %d %d", first, second);
    rt_handle_t y = rt_sched(say_name, (void *)"Y-cancelled", 0);
    rt_unsched(y);
    rt_handle_t z = rt_sched(say_name, (void *)"Z", 0);
    // If z was given the event record y had, y.event now points at a live timer, so this shows
    // what the old handle does to z.
    int stale = rt_unsched(y);
    say("reused %d stale %d", z.event == y.event, stale);
    // The event lives in this stack frame, which stays valid because rt_run is called before the
    // function returns.
    rt_event_t own;
    rt_sched_int(say_name, (void *)"own", 0, &own, sizeof own);
    struct timeval zero = {0, 0};
    rt_sched_rel(say_name, (void *)"rel", &zero);
    rt_handle_t r = rt_sched(say_name, (void *)"R", 0);
    rt_handle_t r2 = rt_resched(r, 0);
    int old = rt_unsched(r);
    say("resched %d old %d", !rt_handle_is_null(r2), old);
    rt_handle_t gone = rt_sched(say_name, (void *)"G-cancelled", 0);
    rt_unsched(gone);
    say("resched cancelled %d", !rt_handle_is_null(rt_resched(gone, 0)));
    rt_sched(say_name, (void *)"later", 1);      // due after every other timer
    rt_sched(say_and_stop, (void *)"S", 0);
    rt_sched(say_name, (void *)"T", 0);
    // Joining before rt_run means this timer is already queued when the loop starts, so the output
    // does not depend on thread timing.
    std::thread([] { rt_sched(say_name, (void *)"from a thread", 0); }).join();
    // rt_run is called twice and each call needs its own stop: S is due at once, this one after a
    // delay of 2.
    rt_sched(say_and_stop, (void *)"last", 2);
    rt_run();
    say("returned");
    rt_run();
    say("returned again");
    return 0;
}

int read_pipe(int fd, char *byte) { return (int)read(fd, byte, 1); }

void on_read(int fd, void *argument)
{
    // A read that delivers nothing leaves the '?', so it shows up in the output. The byte 'q' ends
    // the loop.
    char c = '?';
    read_pipe(fd, &c);
    say("read %c by %s", c, (const char *)argument);
    if (c == 'q')
        rt_shutdown();
}

int other_fd = -1;
// Both pipes hold a byte when this runs, so the output shows whether a handler removed in mid-scan
// is still called.
void on_read_removing(int fd, void *argument)
{
    char c;
    read_pipe(fd, &c);
    say("read %c by %s, removing the other: %d", c, (const char *)argument,
        rt_unhandle_fd(RT_READ, other_fd));
}

// An empty pipe stays writable, so without removing itself this handler would be due again on each
// poll.
void on_write(int fd, void *argument)
{
    say("writable by %s, removed %d", (const char *)argument, rt_unhandle_fd(RT_WRITE, fd));
}

int set_fd = -1;
// Reads from set_fd, not from the set it is handed, so set_fd must be assigned before a poll.
// Taking the byte keeps the pipe from staying readable.
void on_set(rt_fd_set_t *ready, void *argument)
{
    say("set %s ready %d", (const char *)argument, rt_fd_set_test(ready, set_fd));
    char c;
    read_pipe(set_fd, &c);
}

int wake_fd = -1;
// Runs as a timer inside the loop: the 'q' makes the other end of the pipe readable, on_read takes
// it and calls rt_shutdown, and rt_run returns.
void wake(void *argument)
{
    (void)argument;
    if (write(wake_fd, "q", 1) != 1)
        say("write failed");
}

int fds()
{
    int p[2], q[2], a[2], b[2], w[2];
    if (pipe(p) || pipe(q) || pipe(a) || pipe(b) || pipe(w))
        return 1;
    // 16384 and 16383 probe either side of the range limit. Only registration is tested, and the
    // handler is removed before any poll.
    int too_large = rt_handle_fd(RT_READ, on_read, 16384, nullptr);
    int largest = rt_handle_fd(RT_READ, on_read, 16383, nullptr);
    int removed = rt_unhandle_fd(RT_READ, 16383);
    say("range %d %d %d", too_large, largest, removed);
    int missing = rt_unhandle_fd(RT_READ, 16383);
    int kind5 = rt_handle_fd(5, on_read, 3, nullptr);
    int unkind5 = rt_unhandle_fd(5, 3);
    say("unhandle missing %d, kind 5 %d %d", missing, kind5, unkind5);

    rt_handle_fd(RT_READ, on_read, p[0], (void *)"p");
    if (write(p[1], "a", 1) != 1)
        return 1;
    rt_poll();
    rt_poll();  // nothing more to read
    say("phase write");
    rt_handle_fd(RT_WRITE, on_write, p[1], (void *)"w");  // same descriptor, other kind: fine
    // Registered as kind 4 but removed by on_write as RT_WRITE, so the printed result tells
    // whether the two match.
    rt_handle_fd(4, on_write, q[1], (void *)"w4");
    rt_poll();
    rt_poll();  // both removed themselves
    rt_unhandle_fd(RT_READ, p[0]);

    say("phase sets");
    static rt_fd_set_t s1, s2;
    rt_fd_set_add(&s1, q[0]);
    rt_fd_set_add(&s2, q[0]);
    set_fd = q[0];
    rt_handle_fd_set(RT_READ, on_set, &s1, (void *)"s1");
    rt_handle_fd_set(RT_READ, on_set, &s2, (void *)"s2");  // newest: sees the descriptor first
    if (write(q[1], "s", 1) != 1)
        return 1;
    rt_poll();
    int u2 = rt_unhandle_fd_set(RT_READ, &s2);
    int u1 = rt_unhandle_fd_set(RT_READ, &s1);
    int u1_again = rt_unhandle_fd_set(RT_READ, &s1);
    say("unhandle sets %d %d %d", u2, u1, u1_again);

    say("phase removal");
    other_fd = b[0];
    rt_handle_fd(RT_READ, on_read, b[0], (void *)"b");
    rt_handle_fd(RT_READ, on_read_removing, a[0], (void *)"a");  // newest: first in the scan
    // Both bytes are written before the poll so that both descriptors are ready in the same scan.
    if (write(a[1], "1", 1) != 1 || write(b[1], "2", 1) != 1)
        return 1;
    rt_poll();
    rt_unhandle_fd(RT_READ, a[0]);

    say("phase run");
    wake_fd = w[1];
    rt_handle_fd(RT_READ, on_read, w[0], (void *)"w");
    rt_sched(wake, nullptr, 0);
    rt_run();
    say("returned");
    return 0;
}

// Closes descriptors that are still registered, one handled singly and one through a set, then
// runs the loop. The pipe w stays open to end it, and the removals afterwards show which
// registrations were left.
int closed()
{
    int c[2], w[2];
    if (pipe(c) || pipe(w))
        return 1;
    say("closing %d %d", c[0], c[1]);
    rt_handle_fd(RT_READ, on_read, c[0], (void *)"c");
    static rt_fd_set_t s;
    rt_fd_set_add(&s, c[1]);
    rt_handle_fd_set(RT_WRITE, on_set, &s, (void *)"cs");
    close(c[0]);
    close(c[1]);
    wake_fd = w[1];
    rt_handle_fd(RT_READ, on_read, w[0], (void *)"w");
    rt_sched(wake, nullptr, 0);
    rt_run();
    int left_c = rt_unhandle_fd(RT_READ, c[0]);
    int left_s = rt_unhandle_fd_set(RT_WRITE, &s);
    int left_w = rt_unhandle_fd(RT_READ, w[0]);
    say("returned; left %d %d %d", left_c, left_s, left_w);
    return 0;
}

int duplicate()
{
    int p[2];
    if (pipe(p))
        return 1;
    int as_read = rt_handle_fd(RT_READ, on_read, p[0], nullptr);
    int as_write = rt_handle_fd(RT_WRITE, on_write, p[0], nullptr);
    say("read %d write %d", as_read, as_write);
    rt_handle_fd(3, on_read, p[0], nullptr);  // kind 3 is a read handler too
    say("not reached");
    return 0;
}

int raise_while_waiting()
{
    // Nothing here calls rt_shutdown, so only the signal can end the wait. The thread is detached
    // because destroying a joinable std::thread would terminate the process by itself.
    std::thread([] {
        usleep(100000);
        kill(getpid(), SIGTERM);
    }).detach();
    say("waiting");
    rt_run();
    say("not reached");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ks_system_init();
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "timers") == 0)
        return timers();
    if (strcmp(argv[1], "fds") == 0)
        return fds();
    if (strcmp(argv[1], "closed") == 0)
        return closed();
    if (strcmp(argv[1], "duplicate") == 0)
        return duplicate();
    if (strcmp(argv[1], "raise") == 0)
        return raise_while_waiting();
    // Status 2 means a missing or unknown scenario; 1 means a pipe or write failed during a
    // scenario.
    return 2;
}
