// Guarded environment access and private environments.
//
// Contract of this layer:
// - The foundation library reads and changes the process environment only through these
//   functions, all under the one process-wide lock environ_crit (a counted kvthread mutex,
//   so raises are held off while it is held). Reads copy the value into the caller's buffer
//   while the lock is held; no pointer into the process environment is handed out.
// - A private environment is an environ-style, null-terminated array of "name=value"
//   strings in a storage area (or the heap), with a lock of its own. It can be edited until
//   it is handed out as an environment (evutl_env2environ, evutl_override_default_environ);
//   from then on edits return 1 and change nothing, until evutl_restore_default_environ.
// - A failed edit (no memory) returns 1 and leaves the environment as it was.
// - Lock order: environ_crit before a private environment's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct evutl_env evutl_env_t;  // a private environment (layout is private)

// ---- The process environment ----
// Copies at most length - 1 characters of the value of `name` into buffer (terminated; when
// buffer is not null and length > 0), stores strlen(value) + 1 in *size (when size is not
// null) and returns buffer. Not set: *size = 0 and null. An empty value counts as set.
char *getenv_safe(const char *name, char *buffer, int length, int *size);
// The system putenv of string under the lock; string becomes part of the environment.
int putenv_safe(char *string);
void evutl_lock_environ(void);
void evutl_unlock_environ(void);
// Removes the first "name=" entry of the process environment (its string is not released).
int evutl_unsetenv_default_environ(const char *name);

// ---- Private environments ----
int evutl_alloc(stg_area_t *area, evutl_env_t **env);
int evutl_copy_environ(stg_area_t *area, char *const *strings, evutl_env_t **env);
int evutl_copy_default_environ(stg_area_t *area, evutl_env_t **env);
// The value of the first "name=" entry, or null; valid until that entry changes.
char *evutl_getenv(evutl_env_t *env, const char *name);
// Set or add an entry: 0, or 1 (no "=", in use, out of memory).
int evutl_setenv(evutl_env_t *env, const char *string);
int evutl_setenv2(evutl_env_t *env, const char *name, const char *value);
// Removes the first "name=" entry: 1 when the environment is in use, else 0.
int evutl_unsetenv(evutl_env_t *env, const char *name);
// Marks the environment in use and returns its array (null when it has no entries yet).
char **evutl_env2environ(evutl_env_t *env);
// Number of array slots in use, the terminating null included (0 before the first entry).
int evutl_env_count(evutl_env_t *env);
int evutl_override_default_environ(evutl_env_t *env);
int evutl_restore_default_environ(void);
void evutl_free(evutl_env_t *env);

#ifdef __cplusplus
}
#endif
