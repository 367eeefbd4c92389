// Internal invariant checks of the engine: conditions on the engine's own state (never on the
// contents of a file, which are checked and reported as errors where they are read). They are
// compiled into debug and sanitizer builds (the build defines CT_CHECKS) and compile away in
// release builds: the expression is then never evaluated.
//
// A failed check prints the expression, the file and the line on standard error and aborts:
// the engine's state is wrong, and going on could damage a database.
#pragma once

#if defined(CT_CHECKS) && CT_CHECKS
#define CT_INVARIANT(expr) \
    ((expr) ? static_cast<void>(0) : ct_invariant_failed(#expr, __FILE__, __LINE__))
enum { CT_INVARIANTS_ON = 1 };
#else
#define CT_INVARIANT(expr) static_cast<void>(sizeof(!(expr)))
enum { CT_INVARIANTS_ON = 0 };
#endif

[[noreturn]] void ct_invariant_failed(const char *expr, const char *file, int line);
// Whether this build of the engine runs its invariant checks.
bool ct_invariants_on();
