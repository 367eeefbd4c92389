// Socket information of transport entries and open sockets, the conversions between
// semantics and socket types, sockets for entries, and transport and address sizes.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "netconfig_int.h"
#include "rpc/ks_rpc_com.h"

// Moves between three views of a transport: a netconfig entry, an open descriptor and a
// ks_sockinfo record. Entries are looked up by netid in the conversion table and descriptors are
// described by the kernel; the resulting record leads to a new socket, or back to a netid and its
// entry. The remaining helpers choose sizes, test for a port and carry an IPv6 scope between
// addresses. Nothing is kept between calls.
int __ks_rpc_seman2socktype(int semantics)
{
    switch (semantics) {
    case KS_NC_CONNECTIONLESS:
        return SOCK_DGRAM;
    case KS_NC_CONNECTION:
    case KS_NC_CONNECTION_ORDERLY:
        return SOCK_STREAM;
    case KS_NC_RAW:
        return SOCK_RAW;
    }
    return -1;
}

// Not an exact inverse of the function above: KS_NC_CONNECTION becomes SOCK_STREAM, which comes
// back as KS_NC_CONNECTION_ORDERLY.
int __ks_rpc_socktype2seman(int socktype)
{
    switch (socktype) {
    case SOCK_DGRAM:
        return KS_NC_CONNECTIONLESS;
    case SOCK_STREAM:
        return KS_NC_CONNECTION_ORDERLY;
    case SOCK_RAW:
        return KS_NC_RAW;
    }
    return -1;
}

u_int __ks_rpc_get_a_size(int family)
{
    switch (family) {
    case AF_INET:
        return sizeof(struct sockaddr_in);
    case AF_INET6:
        return sizeof(struct sockaddr_in6);
    }
    return 1024;
}

// Zero asks for the protocol's default. Other sizes are only capped: 300000 becomes 262144, while
// 100 stays 100.
u_int __ks_rpc_get_t_size(int, int protocol, u_int size)
{
    const u_int maxsize = 256 * 1024;
    if (size == 0) {
        switch (protocol) {
        case IPPROTO_TCP:
            return 8192;
        case IPPROTO_UDP:
            return 8800;
        }
        return 9000;
    }
    return size > maxsize ? maxsize : size;
}

bool_t __ks_rpc_nconf2sockinfo(const ks_netconfig *entry, ks_sockinfo *info)
{
    // A null entry fails in the same way as an unknown netid.
    const ks_na_cvt_entry *na = entry != nullptr ? ks_na_cvt(entry->nc_netid) : nullptr;
    if (na == nullptr)
        return FALSE;
    int type = __ks_rpc_seman2socktype((int)entry->nc_semantics);
    if (type == -1)
        return FALSE;
    info->si_af = na->family;
    info->si_proto = na->protocol;
    info->si_socktype = type;
    info->si_alen = (int32_t)__ks_rpc_get_a_size(na->family);
    return TRUE;
}

bool_t __ks_rpc_fd2sockinfo(int fd, ks_sockinfo *info)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) < 0)
        return FALSE;
    int type;
    socklen_t tlen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) < 0)
        return FALSE;
    int proto;
    // Local sockets have protocol 0 whatever their type. For other families the protocol is
    // inferred from the type, so a raw socket fails here.
    if (ss.ss_family == AF_LOCAL)
        proto = 0;
    else if (type == SOCK_STREAM)
        proto = IPPROTO_TCP;
    else if (type == SOCK_DGRAM)
        proto = IPPROTO_UDP;
    else
        return FALSE;
    info->si_af = ss.ss_family;
    info->si_proto = proto;
    info->si_socktype = type;
    // This is the length the kernel reported for the bound address, whereas entries get the fixed
    // size of their family.
    info->si_alen = (int32_t)len;
    return TRUE;
}

bool_t __ks_rpc_sockinfo2netid(const ks_sockinfo *info, const char **netid)
{
    const ks_na_cvt_entry *na = ks_na_cvt_by_socket(info->si_af, info->si_proto);
    if (na == nullptr)
        return FALSE;
    // The caller receives the table's own string, not a copy.
    if (netid != nullptr)
        *netid = na->netid;
    return TRUE;
}

int __ks_rpc_nconf2fd(const ks_netconfig *entry)
{
    ks_sockinfo si;
    if (!__ks_rpc_nconf2sockinfo(entry, &si))
        return -1;
    return socket(si.si_af, si.si_socktype, si.si_proto);
}

const ks_netconfig *__ks_rpcgettp(int fd)
{
    ks_sockinfo si;
    const char *netid;
    if (!__ks_rpc_fd2sockinfo(fd, &si) || !__ks_rpc_sockinfo2netid(&si, &netid))
        return nullptr;
    return ks_getnetconfigent(netid);
}

// Bound means having a nonzero port, so families other than IPv4 and IPv6 count as unbound, as
// does a failed query.
bool_t __ks_rpc_sockisbound(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) < 0)
        return FALSE;
    if (ss.ss_family == AF_INET)
        return reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port != 0 ? TRUE : FALSE;
    if (ss.ss_family == AF_INET6)
        return reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port != 0 ? TRUE : FALSE;
    return FALSE;
}

// Link-local and site-local addresses are ambiguous without a scope, so a pair of the same kind
// takes the scope of svc. The result is TRUE even when nothing was changed.
bool_t __ks_rpc_fixup_addr(ks_netbuf *addr, const ks_netbuf *svc)
{
    if (addr == nullptr || svc == nullptr || addr->buf == nullptr || svc->buf == nullptr ||
        addr->len < sizeof(struct sockaddr_in6) || svc->len < sizeof(struct sockaddr_in6))
        return TRUE;
    struct sockaddr_in6 a, s;
    // Working on copies makes no demand on the alignment of the caller's buffers.
    memcpy(&a, addr->buf, sizeof a);
    memcpy(&s, svc->buf, sizeof s);
    if (a.sin6_family != AF_INET6 || s.sin6_family != AF_INET6)
        return TRUE;
    if ((IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr) && IN6_IS_ADDR_LINKLOCAL(&s.sin6_addr)) ||
        (IN6_IS_ADDR_SITELOCAL(&a.sin6_addr) && IN6_IS_ADDR_SITELOCAL(&s.sin6_addr))) {
        a.sin6_scope_id = s.sin6_scope_id;
        memcpy(addr->buf, &a, sizeof a);
    }
    return TRUE;
}
