// Server transports: datagram transports for UDP (cloned per request in multithread mode),
// listening transports for TCP that accept connections, and connection transports that serve
// one stream socket with record marking; the generic creator that picks the kind from a
// socket or a transport entry, the compatibility creators, and the clean-up of idle
// connections.
//
// Contract of this layer:
// - Creators return a registered transport, or null after a message on standard error;
//   sockets a creator opened are closed again, sockets the caller gave stay open. A
//   transport made over the caller's socket owns it afterwards: destroy closes it.
// - Nothing here binds a reserved port. A socket the caller bound already (to a loopback
//   address, say) keeps its address: the compatibility creators then only make it listen, and
//   ks_svc_tli_create uses it unchanged. A new socket without a bind record is bound to the
//   wildcard address at an anonymous port.
// - Datagrams: one per receive, at most the buffer size, never a wait (a receive without a
//   datagram fails); fewer than 16 bytes or an undecodable call are dropped without a reply.
//   Replies go to the sender as one datagram.
// - Listeners accept one connection per readiness report, never waiting; each connection
//   takes the listener's sizes, maximum record size and the record deadline of that moment.
// - Connections (see rpc/ks_svc.h for the non-blocking mode): a blocking connection waits at
//   most 35 s for each read; a write that cannot go on for 2 s, a closed peer, an oversized
//   or overdue record, an undecodable call, or a reply that cannot be encoded marks the
//   connection died, and it is destroyed after the current request. Pipelined calls are kept:
//   a record is read only when the previous one has been served.
// - __ks_svc_clean_idle destroys only connections that no worker is serving.
#pragma once

#include <stdint.h>

#include <rpc/types.h>

#include "ks/rt.h"
#include "ks/sysutl.h"
#include "rpc/ks_netconfig.h"
#include "rpc/ks_svc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bind record of ks_svc_tli_create.
typedef struct ks_t_bind {
    ks_netbuf addr;
    uint32_t qlen;
} ks_t_bind;

// Room for the addresses a transport keeps.
#define KS_SVC_ADDR_MAX 128

// fd -1 opens a socket for nconf; an unbound socket is bound to bindaddr (and made to listen
// with its queue length), or to an anonymous port (queue 128). A stream socket with a peer
// becomes a connection, one without a listener, a datagram socket a datagram transport.
ks_svc_xprt *ks_svc_tli_create(int fd, const ks_netconfig *nconf, const ks_t_bind *bindaddr,
                               u_int sendsz, u_int recvsz);
ks_svc_xprt *ks_svc_dg_create(int fd, u_int sendsz, u_int recvsz);
ks_svc_xprt *ks_svc_vc_create(int fd, u_int sendsz, u_int recvsz);  // a listener
ks_svc_xprt *ks_svc_fd_create(int fd, u_int sendsz, u_int recvsz);  // a connected socket
// A connection handle over fd, not registered.
ks_svc_xprt *ks_makefd_xprt(int fd, u_int sendsz, u_int recvsz);

// ---- Compatibility creators (fd -1: a new socket) ----
ks_svc_xprt *ks_svc_com_create(int fd, u_int sendsz, u_int recvsz, const char *netid);
ks_svc_xprt *ks_svcudp_create(int fd);  // sizes 8800 and 8800
ks_svc_xprt *ks_svcudp_bufcreate(int fd, u_int sendsz, u_int recvsz);
ks_svc_xprt *ks_svctcp_create(int fd, u_int sendsz, u_int recvsz);
ks_svc_xprt *ks_svcfd_create(int fd, u_int sendsz, u_int recvsz);

// Releases a listener or connection without unregistering it.
void __ks_svc_vc_dodestroy(ks_svc_xprt *xprt);

// Destroys connections whose bit is set in fds: with timeout > 0 each one whose last receive
// lies more than timeout whole seconds back, with 0 only the one idle longest; blocking
// connections only with include_blocking. TRUE when at least one was destroyed.
bool_t __ks_svc_clean_idle(const rt_fd_set_t *fds, int timeout, bool_t include_blocking);

#ifdef __cplusplus
}
#endif
