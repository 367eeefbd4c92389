// Diagnostics of the RPC runtime: one-line messages on standard error and a bit search.
//
// Contract of this layer:
// - ks_warnx and ks_warn write one whole line under the standard error stream's lock and leave
//   errno as they found it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The text and a newline.
void ks_warnx(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text, ":", the system's text for the current errno, and a newline.
void ks_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The 1-based position of the lowest set bit of word, 0 for 0.
int ks_ffs(uint64_t word);

#ifdef __cplusplus
}
#endif
