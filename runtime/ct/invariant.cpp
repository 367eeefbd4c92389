// Reporting a failed invariant check.
#include "invariant_int.h"

#include <cstdio>
#include <cstdlib>

// Prints a failed check and aborts; standard output is flushed first, so that its pending text is
// not lost.
void ct_invariant_failed(const char *expr, const char *file, int line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "db_NEMBA internal check failed: %s (%s:%d)\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

bool ct_invariants_on()
{
    return CT_INVARIANTS_ON != 0;
}
