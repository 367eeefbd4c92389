// Internal interfaces between the users-and-groups files of the system-utility unit and the
// credential unit: trace decisions, the heap-string slots of the per-thread caches, and the
// settings through which tests point the password check at a PAM library and a PAM
// configuration directory of their own.
#pragma once

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/sysutl_user.h"

// True when a trace of the component at the level is wanted and the desired verbosity is above
// `above`.
static inline int sysutl_user_tracing(const char *component, long above, long level)
{
    return imsg_get_desired_verbosity() > above && imsg_should_trace(component, level);
}

// The calling thread's state of this unit.
sysutl_user_tls_t *sysutl_user_tls(void);

// Replaces the heap string in *slot by a copy of text (null for none); 0, or 12 when the copy
// could not be made (the slot is then null).
int sysutl_user_set_str(char **slot, const char *text);

// The result of asking PAM: the answer, or that PAM could not be used at all.
#define SYSUTL_PAM_NO 0
#define SYSUTL_PAM_YES 1
#define SYSUTL_PAM_UNUSABLE (-1)
int sysutl_pam_ask(const char *name, const char *password);

// Test settings, never read from the environment or any file: the path of the PAM library to
// load (null: "libpam.so.0") and a PAM configuration directory (null: the system's, through
// pam_start; else pam_start_confdir). The caller keeps the texts alive. Not thread-safe: set
// them before any check runs.
void sysutl_pam_set_library(const char *path);
void sysutl_pam_set_confdir(const char *dir);
