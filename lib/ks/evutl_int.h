// Guarded environment access: the private environment record, shared by the evutl units.
#pragma once

#include <stdint.h>

#include "ks/evutl.h"
#include "ks/kvthread.h"
#include "ks/stg.h"

struct evutl_env {
    char **items;            // null-terminated ks_dynarray_t of 8-byte pointers, null at first
    int32_t count;           // slots in use, the terminator included
    stg_area_t *area;        // the record's, the array's and the strings' area
    int32_t in_use;          // handed out as an environment: no more edits
    kvthread_mutex_t mutex;  // guards this record (kind 1)
};

// Marks env in use and returns its array; the caller holds env->mutex.
char **evutl_env2environ_locked(evutl_env_t *env);
