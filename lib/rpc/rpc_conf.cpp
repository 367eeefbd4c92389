// Selection of transports by network type over the table or the NETPATH iteration, and the
// IPv4 netids of the compatibility creators (remembered per thread).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rpc/ks_netconfig.h"
#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"

// Turns a network type name into a filtered walk over transports, and finds the IPv4 entry for
// "tcp" or "udp". __ks_rpc_setconf looks the name up in this list and opens one of two iterations,
// __ks_rpc_getconf returns the next entry the type accepts, and __ks_rpc_endconf closes the
// iteration. __ks_rpc_getconfip works without a handle and caches netids, per process or per
// thread depending on ks_rpc_isthreaded. The list ends at the null name.
const ks_rpc_nettype _ks_rpctypelist[] = {
    {"netpath", KS_NETTYPE_NETPATH},       {"visible", KS_NETTYPE_VISIBLE},
    {"circuit_v", KS_NETTYPE_CIRCUIT_V},   {"datagram_v", KS_NETTYPE_DATAGRAM_V},
    {"circuit_n", KS_NETTYPE_CIRCUIT_N},   {"datagram_n", KS_NETTYPE_DATAGRAM_N},
    {"tcp", KS_NETTYPE_TCP},               {"udp", KS_NETTYPE_UDP},
    {nullptr, 0},
};

struct ks_rpc_conf_handle {
    int nettype;
    // Decides which functions advance and close iter, so it must not change once the iteration is
    // open.
    bool_t netpath;  // the iteration is a NETPATH one (else the table's)
    void *iter;
};

namespace {

bool uses_netpath(int nettype)
{
    return nettype == KS_NETTYPE_NETPATH || nettype == KS_NETTYPE_CIRCUIT_N ||
           nettype == KS_NETTYPE_DATAGRAM_N;
}

bool circuit(const ks_netconfig *e)
{
    return e->nc_semantics == KS_NC_CONNECTION || e->nc_semantics == KS_NC_CONNECTION_ORDERLY;
}

bool datagram(const ks_netconfig *e) { return e->nc_semantics == KS_NC_CONNECTIONLESS; }

bool visible(const ks_netconfig *e) { return (e->nc_flag & KS_NC_VISIBLE) != 0; }

bool internet(const ks_netconfig *e)
{
    return strcmp(e->nc_protofmly, "inet") == 0 || strcmp(e->nc_protofmly, "inet6") == 0;
}

bool accepts(int nettype, const ks_netconfig *e)
{
    switch (nettype) {
    // The NETPATH iteration has already made the choice, so nothing more is filtered here.
    case KS_NETTYPE_NETPATH:
        return true;
    case KS_NETTYPE_VISIBLE:
        return visible(e);
    case KS_NETTYPE_CIRCUIT_V:
        return visible(e) && circuit(e);
    case KS_NETTYPE_DATAGRAM_V:
        return visible(e) && datagram(e);
    case KS_NETTYPE_CIRCUIT_N:
        return circuit(e);
    case KS_NETTYPE_DATAGRAM_N:
        return datagram(e);
    case KS_NETTYPE_TCP:
        return circuit(e) && internet(e) && strcmp(e->nc_proto, "tcp") == 0;
    case KS_NETTYPE_UDP:
        return datagram(e) && internet(e) && strcmp(e->nc_proto, "udp") == 0;
    }
    return false;
}

}  // namespace

ks_rpc_conf_handle *__ks_rpc_setconf(const char *nettype)
{
    // A missing or empty name counts as "netpath".
    if (nettype == nullptr || nettype[0] == '\0')
        nettype = "netpath";
    int type = 0;
    for (const ks_rpc_nettype *t = _ks_rpctypelist; t->name != nullptr; t++)
        if (strcasecmp(t->name, nettype) == 0)
            type = t->type;
    // Zero is the mark for no match, so a type in the list must not be 0.
    if (type == 0)
        return nullptr;
    ks_rpc_conf_handle *h = static_cast<ks_rpc_conf_handle *>(malloc(sizeof *h));
    if (h == nullptr)
        return nullptr;
    h->nettype = type;
    h->netpath = uses_netpath(type) ? TRUE : FALSE;
    h->iter = h->netpath ? ks_setnetpath() : ks_setnetconfig();
    if (h->iter == nullptr) {
        // Freed directly, since __ks_rpc_endconf would try to close an iteration that never
        // opened.
        free(h);
        return nullptr;
    }
    return h;
}

const ks_netconfig *__ks_rpc_getconf(ks_rpc_conf_handle *h)
{
    if (h == nullptr)
        return nullptr;
    for (;;) {
        const ks_netconfig *e = h->netpath ? ks_getnetpath(h->iter) : ks_getnetconfig(h->iter);
        if (e == nullptr)
            return nullptr;
        // Entries that are neither connectionless nor connection-based are passed over for all
        // types, even for "netpath", which accepts everything else.
        if (e->nc_semantics != KS_NC_CONNECTIONLESS && !circuit(e))
            continue;
        if (accepts(h->nettype, e))
            return e;
    }
}

void __ks_rpc_endconf(ks_rpc_conf_handle *h)
{
    if (h == nullptr)
        return;
    if (h->netpath)
        ks_endnetpath(h->iter);
    else
        ks_endnetconfig(h->iter);
    free(h);
}

// ---- IPv4 netids of the compatibility creators ----

namespace {

pthread_once_t netid_once = PTHREAD_ONCE_INIT;
pthread_key_t ks_tcp_key;
pthread_key_t ks_udp_key;

pthread_mutex_t process_netids_lock = PTHREAD_MUTEX_INITIALIZER;
char *process_tcp_netid;  // the process-wide pair while ks_rpc_isthreaded is 0
char *process_udp_netid;

void make_netid_keys()
{
    // With free as destructor, a thread's copies are released when it exits.
    pthread_key_create(&ks_tcp_key, free);
    pthread_key_create(&ks_udp_key, free);
}

// Heap copies of the netids of the table's IPv4 TCP and UDP entries. FALSE when the table
// cannot be opened.
bool_t find_netids(char **tcp, char **udp)
{
    void *iter = ks_setnetconfig();
    if (iter == nullptr) {
        ks_warnx("rpc: failed to open /etc/netconfig");
        return FALSE;
    }
    const ks_netconfig *e;
    while ((e = ks_getnetconfig(iter)) != nullptr) {
        // An exact comparison, so "inet6" entries do not pass.
        if (strcmp(e->nc_protofmly, "inet") != 0)
            continue;
        // The null tests keep the first match and avoid leaking a copy already held, so both
        // pointers must be initialised on entry. With the built-in table the results are "tcp" and
        // "udp".
        if (*tcp == nullptr && strcmp(e->nc_proto, "tcp") == 0)
            *tcp = strdup(e->nc_netid);
        else if (*udp == nullptr && strcmp(e->nc_proto, "udp") == 0)
            *udp = strdup(e->nc_netid);
    }
    ks_endnetconfig(iter);
    return TRUE;
}

// The comparison is case-sensitive, unlike that of __ks_rpc_setconf: "TCP" yields null here. A
// netid that was not found also yields null.
const ks_netconfig *entry_of(const char *nettype, const char *tcp, const char *udp)
{
    const char *netid = nullptr;
    if (strcmp(nettype, "udp") == 0)
        netid = udp;
    else if (strcmp(nettype, "tcp") == 0)
        netid = tcp;
    if (netid == nullptr || netid[0] == '\0')
        return nullptr;
    return ks_getnetconfigent(netid);
}

}  // namespace

const ks_netconfig *__ks_rpc_getconfip(const char *nettype)
{
    if (nettype == nullptr)
        return nullptr;
    if (!ks_rpc_isthreaded) {
        // The lock covers both the search and the use of the shared pair, so two callers cannot
        // fill it at once.
        pthread_mutex_lock(&process_netids_lock);
        bool_t ok = TRUE;
        // The table is searched only while both netids are missing; finding one of them is enough
        // to stop further searches.
        if (process_tcp_netid == nullptr && process_udp_netid == nullptr)
            ok = find_netids(&process_tcp_netid, &process_udp_netid);
        const ks_netconfig *e = ok ? entry_of(nettype, process_tcp_netid, process_udp_netid)
                                   : nullptr;
        pthread_mutex_unlock(&process_netids_lock);
        return e;
    }
    // The keys must exist before they are read, and pthread_once creates them for whichever thread
    // comes first.
    pthread_once(&netid_once, make_netid_keys);
    char *tcp = static_cast<char *>(pthread_getspecific(ks_tcp_key));
    char *udp = static_cast<char *>(pthread_getspecific(ks_udp_key));
    if (tcp == nullptr && udp == nullptr) {
        if (!find_netids(&tcp, &udp))
            return nullptr;
        // From here the copies belong to the thread's keys, so this function must not free them;
        // later calls on the same thread reuse them.
        pthread_setspecific(ks_tcp_key, tcp);
        pthread_setspecific(ks_udp_key, udp);
    }
    return entry_of(nettype, tcp, udp);
}
