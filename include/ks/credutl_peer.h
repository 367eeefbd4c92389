// The channel a caller's request arrived on: what the transport itself (not the caller's own
// words) tells about the caller. A server records it for every request and every client record
// it decodes; the credential services decide from it whether a caller is on this host and
// which claims they believe (ks/credutl_client.h).
//
// Contract of this layer:
// - A peer record is plain data; an all-zero record is CREDUTL_PEER_UNKNOWN, a channel of which
//   nothing is known, and counts as a remote host.
// - CREDUTL_PEER_SELF and CREDUTL_PEER_UNIX carry ids that the kernel vouches for: the ids of
//   this process, or those of the process at the other end of a local socket (SO_PEERCRED,
//   taken when it connected or created the socket pair). CREDUTL_PEER_INET carries only the
//   peer's address and port.
// - A peer is on this host when it is SELF or UNIX, or INET with a loopback address or one of
//   this host's interface addresses (IPv4-mapped IPv6 addresses count as IPv4).
// - A peer may speak as root when the kernel vouches for uid 0 (SELF, UNIX), or when it is an
//   INET peer on this host whose source port is reserved (below 1024, which only a privileged
//   process can bind). Nothing else may: a name the caller wrote never makes it local.
// - The functions are reentrant; only credutl_peer_is_local reads the interface list.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CREDUTL_PEER_UNKNOWN 0  // nothing known: a remote host
#define CREDUTL_PEER_SELF 1     // this process itself
#define CREDUTL_PEER_UNIX 2     // the other end of a local socket, with its kernel ids
#define CREDUTL_PEER_INET 3     // an IPv4 or IPv6 peer, by address

typedef struct credutl_peer {
    int32_t kind;                  // CREDUTL_PEER_*
    uint32_t uid;                  // SELF and UNIX: the kernel's effective uid of the peer
    uint32_t gid;                  // SELF and UNIX: its effective gid
    int32_t pid;                   // SELF and UNIX: its process id
    struct sockaddr_storage addr;  // INET: the peer's address (AF_INET or AF_INET6, with port)
} credutl_peer_t;

// The calling process (effective ids).
void credutl_peer_self(credutl_peer_t *out);
// The peer of a connected socket: UNIX for a local socket (SO_PEERCRED), INET for an IP one.
// 0, or the system's error number (EAFNOSUPPORT for another family) with *out unknown.
int credutl_peer_from_socket(int fd, credutl_peer_t *out);
// An INET peer from an address (a datagram's sender): 0, or EAFNOSUPPORT for a family other
// than AF_INET and AF_INET6, or EINVAL for a length short of the family's, with *out unknown.
int credutl_peer_from_addr(const struct sockaddr *addr, socklen_t length, credutl_peer_t *out);

// 1 when the peer is on this host (see above), else 0.
int credutl_peer_is_local(const credutl_peer_t *peer);
// 1 when the peer may speak as root (see above), else 0.
int credutl_peer_may_be_root(const credutl_peer_t *peer);
// 1 when the kernel vouches for the peer's ids (SELF, UNIX), else 0.
int credutl_peer_is_authenticated(const credutl_peer_t *peer);

#ifdef __cplusplus
}
#endif
