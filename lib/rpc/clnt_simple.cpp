// One-shot remote calls through a handle cached per thread (or per process while the runtime
// is not threaded), the null procedure, and the local portmapper's address.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "clnt_int.h"

namespace {

// Makes single remote calls while keeping the last client handle for reuse. ks_rpc_call takes its
// record from cache_record, rebuilds the handle when process, program, version, host or network
// type differ, and marks the record invalid after a failed call. An invalid record may still own a
// client, which is destroyed at the next call or at thread exit.
struct ks_rpc_call_cache {
    int32_t valid;
    ks_client *client;
    int32_t pid;
    uint32_t prog;
    uint32_t vers;
    char host[64];
    char nettype[32];
};
// With 8-byte pointers the fields and the padding before client take 124 bytes, rounded up to 128.
static_assert(sizeof(ks_rpc_call_cache) == 128, "one 128-byte record per thread");

pthread_once_t ks_rpc_call_once = PTHREAD_ONCE_INIT;
pthread_key_t ks_rpc_call_key;
bool ks_rpc_call_key_made;
ks_rpc_call_cache process_cache;  // while ks_rpc_isthreaded is 0

// Runs at thread exit for a heap record; the static process_cache never gets here.
void ks_rpc_call_destroy(void *p)
{
    ks_rpc_call_cache *rc = static_cast<ks_rpc_call_cache *>(p);
    if (rc->client != nullptr)
        ks_clnt_destroy(rc->client);
    free(rc);
}

void ks_rpc_call_setup()
{
    // pthread_once passes no result on, so the flag tells cache_record whether the key exists.
    ks_rpc_call_key_made = pthread_key_create(&ks_rpc_call_key, ks_rpc_call_destroy) == 0;
}

ks_rpc_call_cache *cache_record()
{
    if (!ks_rpc_isthreaded)
        return &process_cache;
    pthread_once(&ks_rpc_call_once, ks_rpc_call_setup);
    if (!ks_rpc_call_key_made)
        return nullptr;
    ks_rpc_call_cache *rc = static_cast<ks_rpc_call_cache *>(pthread_getspecific(ks_rpc_call_key));
    if (rc != nullptr)
        return rc;
    rc = static_cast<ks_rpc_call_cache *>(calloc(1, sizeof *rc));
    if (rc != nullptr && pthread_setspecific(ks_rpc_call_key, rc) != 0) {
        free(rc);
        rc = nullptr;
    }
    return rc;
}

const struct timeval call_timeout = {25, 0};

}  // namespace

ks_clnt_stat ks_rpc_call(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                         xdrproc_t xargs, void *args, xdrproc_t xres, void *res,
                         const char *nettype)
{
    ks_rpc_call_cache *rc = cache_record();
    if (rc == nullptr) {
        int error = errno != 0 ? errno : ENOMEM;
        ks_clnt_createerr(KS_RPC_SYSTEM_ERROR, error);
        return KS_RPC_SYSTEM_ERROR;
    }
    if (nettype == nullptr || nettype[0] == '\0')
        nettype = "netpath";
    if (host == nullptr)
        host = "";
    const int32_t pid = (int32_t)getpid();
    // The process id is part of the key so that a child does not go on using a handle inherited
    // through fork.
    if (!(rc->valid && rc->pid == pid && rc->prog == prog && rc->vers == vers &&
          strcmp(rc->host, host) == 0 && strcmp(rc->nettype, nettype) == 0)) {
        // Cleared first, so the early return after a failed creation cannot leave a record that
        // looks usable.
        rc->valid = 0;
        if (rc->client != nullptr)
            ks_clnt_destroy(rc->client);
        rc->client = ks_clnt_create(host, prog, vers, nettype);
        rc->pid = pid;
        if (rc->client == nullptr)
            return ks_rpc_get_createerr()->cf_stat;
        // On a datagram handle with the 25 s total, copies go out at 0, 5 and 15 s and the call
        // gives up at 35 s.
        struct timeval retry = {5, 0};
        ks_clnt_control(rc->client, KS_CLNT_SET_RETRY_TIMEOUT, &retry);
        int fd;
        if (ks_clnt_control(rc->client, KS_CLNT_GET_FD, &fd))
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        rc->prog = prog;
        rc->vers = vers;
        // Host names up to 63 characters and types up to 31 fit with their terminator. Longer ones
        // are not cached: this call uses the handle and the next one replaces it.
        if (strlen(host) < sizeof rc->host && strlen(nettype) < sizeof rc->nettype) {
            strcpy(rc->host, host);
            strcpy(rc->nettype, nettype);
            rc->valid = 1;
        }
    }
    ks_clnt_stat status = ks_clnt_call(rc->client, proc, xargs, args, xres, res, call_timeout);
    if (status != KS_RPC_SUCCESS)
        rc->valid = 0;
    return status;
}

ks_clnt_stat ks_callrpc(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                        xdrproc_t xargs, void *args, xdrproc_t xres, void *res)
{
    return ks_rpc_call(host, prog, vers, proc, xargs, args, xres, res, "udp");
}

// Returns the same handle as a sign of success; on failure it is not destroyed and still belongs
// to the caller.
ks_client *ks_rpc_nullproc(ks_client *cl)
{
    xdrproc_t xvoid = reinterpret_cast<xdrproc_t>(xdr_ks_void);
    if (ks_clnt_call(cl, 0, xvoid, nullptr, xvoid, nullptr, call_timeout) != KS_RPC_SUCCESS)
        return nullptr;
    return cl;
}

// Fills in the IPv4 loopback address and port 111 in network byte order without asking the system,
// so the result is 0 in all cases.
int ks_get_myaddress(struct sockaddr_in *addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(111);
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}
