// The service registry: program and version pairs with their dispatch functions, newest
// first, under the read-write lock ks_svc_lock.
#include <stdlib.h>

#include "svc_int.h"

namespace {

struct ks_svc_callout {
    ks_svc_callout *next;
    // Together with vers the key of an entry: ks_svc_register adds a pair only after find has
    // missed it, so the list holds no duplicates.
    uint32_t prog;
    uint32_t vers;
    ks_svc_dispatch_t dispatch;
};

ks_svc_callout *ks_svc_head;
kvthread_rwlock_t ks_svc_lock = {PTHREAD_RWLOCK_INITIALIZER, KVTHREAD_RWLOCK_NORAISE,
                                 KVTHREAD_INVALID_TID};

// Callers hold ks_svc_lock. On a match *prev receives the entry before it, or null when the match
// is the head; on a miss *prev is left untouched.
ks_svc_callout *find(uint32_t prog, uint32_t vers, ks_svc_callout **prev)
{
    ks_svc_callout *before = nullptr;
    for (ks_svc_callout *s = ks_svc_head; s != nullptr; before = s, s = s->next) {
        if (s->prog == prog && s->vers == vers) {
            if (prev != nullptr)
                *prev = before;
            return s;
        }
    }
    return nullptr;
}

}  // namespace

// The transport argument is ignored, and a nonzero protocol is refused before the lock is taken.
bool_t ks_svc_register(ks_svc_xprt *, uint32_t prog, uint32_t vers, ks_svc_dispatch_t dispatch,
                       uint32_t protocol)
{
    if (protocol != 0)
        return FALSE;
    kvthread_rwlock_wrlock(&ks_svc_lock);
    bool_t ok;
    ks_svc_callout *s = find(prog, vers, nullptr);
    if (s != nullptr) {
        // Registering the same pair again succeeds only with the same dispatch function; a
        // different one is refused and the existing entry stays.
        ok = s->dispatch == dispatch ? TRUE : FALSE;
    } else {
        s = static_cast<ks_svc_callout *>(malloc(sizeof *s));
        ok = s != nullptr ? TRUE : FALSE;
        if (s != nullptr) {
            *s = {ks_svc_head, prog, vers, dispatch};
            // The entry already points to the old head, so the list is complete once this is set.
            ks_svc_head = s;
        }
    }
    kvthread_rwlock_unlock(&ks_svc_lock);
    return ok;
}

void ks_svc_unregister(uint32_t prog, uint32_t vers)
{
    kvthread_rwlock_wrlock(&ks_svc_lock);
    ks_svc_callout *prev = nullptr;
    ks_svc_callout *s = find(prog, vers, &prev);
    if (s != nullptr) {
        // A null prev means the entry is the head, so the head pointer itself must move on.
        if (prev == nullptr)
            ks_svc_head = s->next;
        else
            prev->next = s->next;
        free(s);
    }
    kvthread_rwlock_unlock(&ks_svc_lock);
}

// Returns TRUE with *dispatch set on an exact match. Otherwise *prog_found, *low and *high
// describe the versions that do exist: with 2 and 4 registered, asking for 3 gives FALSE, low 2
// and high 4. For an unknown program *prog_found stays FALSE and the range stays UINT32_MAX to 0.
bool_t ks_svc_lookup(uint32_t prog, uint32_t vers, ks_svc_dispatch_t *dispatch, uint32_t *low,
                     uint32_t *high, bool_t *prog_found)
{
    *prog_found = FALSE;
    *low = UINT32_MAX;
    *high = 0;
    kvthread_rwlock_rdlock(&ks_svc_lock);
    bool_t found = FALSE;
    for (ks_svc_callout *s = ks_svc_head; s != nullptr; s = s->next) {
        if (s->prog != prog)
            continue;
        if (s->vers == vers) {
            *dispatch = s->dispatch;
            found = TRUE;
            // The scan ends early here, so the range and *prog_found are complete only when the
            // result is FALSE.
            break;
        }
        *prog_found = TRUE;
        if (s->vers < *low)
            *low = s->vers;
        if (s->vers > *high)
            *high = s->vers;
    }
    kvthread_rwlock_unlock(&ks_svc_lock);
    return found;
}
