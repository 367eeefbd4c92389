// The channel of a caller: peer records from this process, from a connected socket or from a
// sender's address, and the decisions taken on them (on this host, may speak as root).
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/credutl_peer.h"
#include "ks/sysutl.h"

namespace {

// The port (host order) of an INET peer.
unsigned peer_port(const credutl_peer_t *peer)
{
    uint16_t port = 0;
    sysutl_sockaddr_get_port((const struct sockaddr *)&peer->addr, &port);
    return ntohs(port);
}

// An IPv4-mapped IPv6 address as the IPv4 address it maps (port kept); other addresses as
// they are. Returns the address to compare.
const struct sockaddr *plain_address(const struct sockaddr *sa, struct sockaddr_in *v4)
{
    if (!sysutl_is_addr_v4mapped(sa))
        return sa;
    memset(v4, 0, sizeof *v4);
    v4->sin_family = AF_INET;
    v4->sin_port = ((const struct sockaddr_in6 *)sa)->sin6_port;
    sysutl_get_v4mapped_addr(sa, &v4->sin_addr);
    return (const struct sockaddr *)v4;
}

bool is_loopback(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return (ntohl(((const struct sockaddr_in *)sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&((const struct sockaddr_in6 *)sa)->sin6_addr);
    return false;
}

// TRUE when one of this host's interfaces has the address.
bool is_interface_address(const struct sockaddr *sa)
{
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (struct ifaddrs *i = list; i != NULL && !found; i = i->ifa_next) {
        if (i->ifa_addr == NULL)
            continue;
        struct sockaddr_in v4;
        found = sysutl_sockaddr_host_equal(plain_address(i->ifa_addr, &v4), sa);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

void credutl_peer_self(credutl_peer_t *out)
{
    memset(out, 0, sizeof *out);
    out->kind = CREDUTL_PEER_SELF;
    out->uid = (uint32_t)geteuid();
    out->gid = (uint32_t)getegid();
    out->pid = (int32_t)getpid();
}

int credutl_peer_from_addr(const struct sockaddr *addr, socklen_t length, credutl_peer_t *out)
{
    memset(out, 0, sizeof *out);
    if (addr == NULL || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return EAFNOSUPPORT;
    if (length < (socklen_t)sysutl_sockaddr_size(addr))
        return EINVAL;
    sysutl_copy_sockaddr((struct sockaddr *)&out->addr, addr);
    out->kind = CREDUTL_PEER_INET;
    return 0;
}

int credutl_peer_from_socket(int fd, credutl_peer_t *out)
{
    memset(out, 0, sizeof *out);
    struct sockaddr_storage local;
    socklen_t length = sizeof local;
    if (getsockname(fd, (struct sockaddr *)&local, &length) != 0)
        return errno;
    if (local.ss_family == AF_UNIX) {
        struct ucred cred;
        socklen_t cl = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0)
            return errno;
        if (cl < sizeof cred || cred.pid == 0)
            return ENOTCONN;  // no process at the other end (an unconnected socket)
        out->kind = CREDUTL_PEER_UNIX;
        out->uid = (uint32_t)cred.uid;
        out->gid = (uint32_t)cred.gid;
        out->pid = (int32_t)cred.pid;
        return 0;
    }
    struct sockaddr_storage remote;
    length = sizeof remote;
    if (getpeername(fd, (struct sockaddr *)&remote, &length) != 0)
        return errno;
    return credutl_peer_from_addr((const struct sockaddr *)&remote, length, out);
}

int credutl_peer_is_authenticated(const credutl_peer_t *peer)
{
    return peer != NULL && (peer->kind == CREDUTL_PEER_SELF || peer->kind == CREDUTL_PEER_UNIX);
}

int credutl_peer_is_local(const credutl_peer_t *peer)
{
    if (credutl_peer_is_authenticated(peer))
        return 1;
    if (peer == NULL || peer->kind != CREDUTL_PEER_INET)
        return 0;
    struct sockaddr_in v4;
    const struct sockaddr *sa = plain_address((const struct sockaddr *)&peer->addr, &v4);
    return is_loopback(sa) || is_interface_address(sa) ? 1 : 0;
}

int credutl_peer_may_be_root(const credutl_peer_t *peer)
{
    if (credutl_peer_is_authenticated(peer))
        return peer->uid == 0;
    if (peer == NULL || peer->kind != CREDUTL_PEER_INET)
        return 0;
    unsigned port = peer_port(peer);
    return port != 0 && port < IPPORT_RESERVED && credutl_peer_is_local(peer) ? 1 : 0;
}
