// The runtime's one-line diagnostics on standard error and the lowest-set-bit search.
#include "rpc/ks_rpc_diag.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Writes each diagnostic while holding the stream's lock, so that a message and its ending stay
// together when several threads report at once, and restores errno for the caller; the bit search
// is independent.
void ks_warnx(const char *format, ...)
{
    int saved = errno;
    va_list ap;
    va_start(ap, format);
    flockfile(stderr);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    funlockfile(stderr);
    va_end(ap);
    errno = saved;
}

void ks_warn(const char *format, ...)
{
    int saved = errno;
    char text[256];
    const char *reason = strerror_r(saved, text, sizeof text);
    va_list ap;
    va_start(ap, format);
    flockfile(stderr);
    vfprintf(stderr, format, ap);
    fprintf(stderr, ":%s\n", reason);
    funlockfile(stderr);
    va_end(ap);
    errno = saved;
}

// Bits count from 1: the word 8 gives 4, and 0 gives 0.
int ks_ffs(uint64_t word) { return __builtin_ffsll(static_cast<long long>(word)); }
