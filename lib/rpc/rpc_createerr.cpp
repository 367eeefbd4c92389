// The creation error of client creators, one record per thread, and the switch between
// per-thread and process-wide items of the runtime.
#include <pthread.h>
#include <stdlib.h>

#include "rpc/ks_rpc_com.h"

static_assert(sizeof(ks_rpc_err) == 12, "status and 8 bytes of detail");
static_assert(sizeof(ks_rpc_createerr) == 16, "status and an error record");

int ks_rpc_isthreaded = 1;

namespace {

pthread_once_t createerr_once = PTHREAD_ONCE_INIT;
pthread_key_t createerr_key;
bool createerr_key_made;
ks_rpc_createerr fallback;  // used by a thread whose own record cannot be made

void make_createerr_key() { createerr_key_made = pthread_key_create(&createerr_key, free) == 0; }

}  // namespace

void __ks_rpc_createerr_setup(void) { pthread_once(&createerr_once, make_createerr_key); }

ks_rpc_createerr *ks_rpc_get_createerr(void)
{
    __ks_rpc_createerr_setup();
    if (!createerr_key_made)
        return &fallback;
    ks_rpc_createerr *rec = static_cast<ks_rpc_createerr *>(pthread_getspecific(createerr_key));
    if (rec != nullptr)
        return rec;
    rec = static_cast<ks_rpc_createerr *>(calloc(1, sizeof *rec));
    if (rec == nullptr || pthread_setspecific(createerr_key, rec) != 0) {
        free(rec);
        return &fallback;
    }
    return rec;
}
