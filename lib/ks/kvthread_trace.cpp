// kvthread trace lines and assertion output: written straight to descriptor 2, each with one write,
// without the message system (which itself runs on these locks).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "kvthread_int.h"
#include "ks/kvthread.h"

// Formats diagnostics into a stack buffer and passes the result straight to write. Trace lines
// appear only once the initialized flag and the trace flag are both set, whereas a failed
// assertion is reported regardless of them and then ends the process through abort. Text is cut at
// 4095 bytes; the one extra byte of each buffer holds the terminator, which is not written.
#define KVTHREAD_TRACE_MAX 4095

void kvthread_trace(const char *format, ...)
{
    if (!kvthread_initialized.load() || !kvthread_trace_flag.load())
        return;

    char line[KVTHREAD_TRACE_MAX + 1];
    char clock[32];
    struct timeval tv;
    struct tm tm;

    gettimeofday(&tv, NULL);
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    strftime(clock, sizeof clock, "%H:%M:%S", &tm);

    int n = snprintf(line, sizeof line, ">>> %s.%.3ld (kvthread): [P%u][T%lu]", clock,
                     (long)(tv.tv_usec / 1000), (unsigned)getpid(), (unsigned long)kvthread_self());
    if (n < 0)
        return;
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + len, sizeof line - len, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so it is clipped to what fits:
    // after a 40-byte prefix 4056 bytes remain, and a 5000-byte message adds 4055, giving 4095.
    if (m > 0)
        len += (size_t)m < sizeof line - len ? (size_t)m : sizeof line - len - 1;
    ssize_t written = write(2, line, len);
    (void)written;
}

void kvthread_assert_fail(const char *expression, int line)
{
    char text[KVTHREAD_TRACE_MAX + 1];
    int n = snprintf(text, sizeof text, "kvthread assertion fail: [%lu] %s at 'kvthread':%d\n",
                     (unsigned long)kvthread_self(), expression, line);
    if (n > 0) {
        ssize_t written = write(2, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
        (void)written;
    }
    abort();
}
