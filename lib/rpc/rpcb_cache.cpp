// Handles to the rpcbind of a host: the cache of rpcbind addresses per host and netid (six
// entries, newest first), the resolution of a host's rpcbind, and the local rpcbind.
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "clnt_int.h"
#include "rpc/ks_rpc_diag.h"
#include "rpcb_int.h"

// Makes client handles to a host's rpcbind. getclnthandle first tries a cached address; failing
// that, it resolves the host, takes the first address that yields a handle and caches it.
// local_ks_rpcb chooses a loopback transport, remembers it and then goes the same way. One
// read-write lock guards the cache list and its count, while the port override is atomic.
const struct timeval ks_rpcb_tottimeout = {60, 0};

namespace {

// An entry owns its strings and its address. Once it is in the list, only uaddr may be null, and
// next may be null at the end.
struct ks_rpcb_cache_entry {
    char *host;
    char *netid;
    char *uaddr;       // rpcbind's universal address, or null
    ks_netbuf *taddr;  // rpcbind's transport address (own buffer)
    ks_rpcb_cache_entry *next;
};

const int cache_limit = 6;
pthread_rwlock_t ks_rpcbaddr_cache_lock = PTHREAD_RWLOCK_INITIALIZER;
// The list and its count are read and changed only with the lock held.
ks_rpcb_cache_entry *front;
int cachesize;

// Zero means no override, which leaves the standard port in force.
std::atomic<uint16_t> test_port{0};

// Also takes a partly built entry, as cache_add passes one after a failed allocation.
void free_entry(ks_rpcb_cache_entry *e)
{
    free(e->host);
    free(e->netid);
    free(e->uaddr);
    if (e->taddr != nullptr)
        free(e->taddr->buf);
    free(e->taddr);
    free(e);
}

// Adds a copy of the pair at the front, dropping the oldest beyond the limit. Nothing is
// added when memory runs out.
void cache_add(const char *host, const char *netid, const char *uaddr, const ks_netbuf *taddr)
{
    // The entry is completed before the lock is taken, so readers cannot meet a half-made one.
    // Zeroed memory lets free_entry run at any stage.
    ks_rpcb_cache_entry *e = static_cast<ks_rpcb_cache_entry *>(calloc(1, sizeof *e));
    if (e == nullptr)
        return;
    e->host = strdup(host);
    e->netid = strdup(netid);
    e->uaddr = uaddr != nullptr ? strdup(uaddr) : nullptr;
    e->taddr = static_cast<ks_netbuf *>(calloc(1, sizeof *e->taddr));
    // malloc(0) may return null, which would be mistaken for a failure, hence at least one byte.
    void *buf = malloc(taddr->len > 0 ? taddr->len : 1);
    if (e->host == nullptr || e->netid == nullptr || (uaddr != nullptr && e->uaddr == nullptr) ||
        e->taddr == nullptr || buf == nullptr) {
        // The buffer is not attached to the entry yet, so free_entry would miss it.
        free(buf);
        free_entry(e);
        return;
    }
    memcpy(buf, taddr->buf, taddr->len);
    e->taddr->buf = buf;
    e->taddr->len = e->taddr->maxlen = taddr->len;

    pthread_rwlock_wrlock(&ks_rpcbaddr_cache_lock);
    e->next = front;
    front = e;
    // A seventh entry raises the count to 7; the walk stops at the link to the last entry, the
    // oldest, and cuts it off, which brings the count back to 6.
    if (++cachesize > cache_limit) {
        ks_rpcb_cache_entry **link = &front;
        while ((*link)->next != nullptr)
            link = &(*link)->next;
        free_entry(*link);
        *link = nullptr;
        cachesize--;
    }
    pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
}

// Removes the first entry whose address bytes equal these (the list may have changed since
// they were read).
void cache_remove(const void *bytes, uint32_t len)
{
    pthread_rwlock_wrlock(&ks_rpcbaddr_cache_lock);
    // Holding the address of the link, not of the entry, lets the first entry be unlinked like the
    // others.
    for (ks_rpcb_cache_entry **link = &front; *link != nullptr; link = &(*link)->next) {
        ks_rpcb_cache_entry *e = *link;
        if (e->taddr->len == len && memcmp(e->taddr->buf, bytes, len) == 0) {
            *link = e->next;
            free_entry(e);
            cachesize--;
            break;
        }
    }
    pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
}

void cache_clear()
{
    pthread_rwlock_wrlock(&ks_rpcbaddr_cache_lock);
    while (front != nullptr) {
        ks_rpcb_cache_entry *e = front;
        front = e->next;
        free_entry(e);
    }
    cachesize = 0;
    pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
}

// A handle from the cache: TRUE when the pair was found (*cl is then the handle, or null when
// its address is stale and was dropped).
bool from_cache(const char *host, const ks_netconfig *nconf, char **uaddr, ks_client **cl)
{
    // The read lock is held while the handle is made, because the address belongs to the entry and
    // a writer could free it meanwhile.
    pthread_rwlock_rdlock(&ks_rpcbaddr_cache_lock);
    ks_rpcb_cache_entry *e = front;
    while (e != nullptr && !(strcmp(e->host, host) == 0 && strcmp(e->netid, nconf->nc_netid) == 0))
        e = e->next;
    if (e == nullptr) {
        pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
        return false;
    }
    *cl = ks_clnt_tli_create(-1, nconf, e->taddr, KS_RPCB_PROG, KS_RPCB_VERS4, 0, 0);
    if (*cl != nullptr) {
        if (uaddr != nullptr)
            *uaddr = e->uaddr != nullptr ? strdup(e->uaddr) : nullptr;
        pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
        return true;
    }
    uint32_t len = e->taddr->len;
    // A read lock cannot be turned into a write lock, and waiting for one while holding the other
    // would deadlock. The bytes are therefore copied out and the lock released before cache_remove
    // runs.
    unsigned char bytes[KS_RPCB_MAX_NETBUF];
    memcpy(bytes, e->taddr->buf, len < sizeof bytes ? len : sizeof bytes);
    pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
    cache_remove(bytes, len < sizeof bytes ? len : (uint32_t)sizeof bytes);
    // The caller then goes on to resolve the host afresh.
    return false;
}

}  // namespace

uint16_t ks_rpcb_port(void)
{
    uint16_t port = test_port.load();
    return port != 0 ? port : 111;
}

ks_client *getclnthandle(const char *host, const ks_netconfig *nconf, char **uaddr)
{
    if (uaddr != nullptr)
        *uaddr = nullptr;
    ks_client *cl = nullptr;
    if (from_cache(host, nconf, uaddr, &cl))
        return cl;

    ks_sockinfo si;
    if (!__ks_rpc_nconf2sockinfo(nconf, &si)) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = si.si_af;
    hints.ai_socktype = si.si_socktype;
    hints.ai_protocol = si.si_proto;
    char service[8] = "sunrpc";
    // The port in decimal replaces the service name; its five digits at most fit the array.
    if (uint16_t port = test_port.load(); port != 0)
        snprintf(service, sizeof service, "%u", port);
    if (getaddrinfo(host, service, &hints, &res) != 0) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_HOST, 0);
        return nullptr;
    }
    for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        // This only borrows the resolver's memory. cache_add makes its own copy, so the list can
        // be freed after the loop.
        ks_netbuf taddr = {(uint32_t)ai->ai_addrlen, (uint32_t)ai->ai_addrlen, ai->ai_addr};
        cl = ks_clnt_tli_create(-1, nconf, &taddr, KS_RPCB_PROG, KS_RPCB_VERS4, 0, 0);
        if (cl == nullptr)
            continue;
        // The text is made only on request, so an entry cached without it later yields a null
        // uaddr to a caller that does ask.
        char *ua = uaddr != nullptr ? ks_taddr2uaddr(nconf, &taddr) : nullptr;
        cache_add(host, nconf->nc_netid, ua, &taddr);
        // The caller now owns this text; the cache holds a duplicate.
        if (uaddr != nullptr)
            *uaddr = ua;
        break;
    }
    freeaddrinfo(res);
    return cl;
}

ks_client *local_ks_rpcb(void)
{
    static pthread_mutex_t ks_loopnconf_lock = PTHREAD_MUTEX_INITIALIZER;
    static const ks_netconfig *loopnconf;
    static const char *hostname;

    pthread_mutex_lock(&ks_loopnconf_lock);
    // Only a successful choice is remembered, so after a failure the next call searches again.
    if (loopnconf == nullptr) {
        void *iter = ks_setnetconfig();
        if (iter == nullptr) {
            pthread_mutex_unlock(&ks_loopnconf_lock);
            ks_warnx("rpc: failed to open /etc/netconfig");
            ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
            return nullptr;
        }
        const ks_netconfig *e, *chosen = nullptr;
        // The loop does not stop at a match, so the last usable transport wins: with tcp listed
        // before tcp6, tcp6 is taken if its socket opens.
        while ((e = ks_getnetconfig(iter)) != nullptr) {
            bool inet = strcmp(e->nc_protofmly, "inet") == 0;
            if (!inet && strcmp(e->nc_protofmly, "inet6") != 0)
                continue;
            if (e->nc_semantics != KS_NC_CONNECTION && e->nc_semantics != KS_NC_CONNECTION_ORDERLY)
                continue;
            // Opening a socket shows whether the system supports the transport; the descriptor
            // itself is not used.
            int fd = __ks_rpc_nconf2fd(e);
            if (fd < 0)
                continue;
            close(fd);
            chosen = e;
        }
        ks_endnetconfig(iter);
        if (chosen != nullptr) {
            loopnconf = chosen;
            hostname = strcmp(chosen->nc_protofmly, "inet") == 0 ? "127.0.0.1" : "::1";
        }
    }
    // Copies let the lock go before getclnthandle, which may wait for name resolution.
    const ks_netconfig *nconf = loopnconf;
    const char *host = hostname;
    pthread_mutex_unlock(&ks_loopnconf_lock);
    if (nconf == nullptr) {
        ks_clnt_createerr(KS_RPC_UNKNOWN_PROTO, 0);
        return nullptr;
    }
    return getclnthandle(host, nconf, nullptr);
}

void ks_rpcb_test_set_port(uint16_t port)
{
    test_port.store(port);
    // Cached addresses still contain the previous port.
    cache_clear();
}

// The cache is left alone, so its entries keep the old port until no handle can be made from them.
void ks_rpcb_test_move_port(uint16_t port) { test_port.store(port); }

// The callback runs under the read lock, so it must not call anything that takes the write lock,
// such as getclnthandle. The strings are certain to last only for that call.
void ks_rpcb_cache_walk(void (*fn)(const char *host, const char *netid, void *arg), void *arg)
{
    pthread_rwlock_rdlock(&ks_rpcbaddr_cache_lock);
    for (ks_rpcb_cache_entry *e = front; e != nullptr; e = e->next)
        fn(e->host, e->netid, arg);
    pthread_rwlock_unlock(&ks_rpcbaddr_cache_lock);
}
