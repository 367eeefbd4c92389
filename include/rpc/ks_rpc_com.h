// What the client and server transports share: the per-thread creation error, the threading
// switch, socket information by transport entry and by descriptor, transport and address
// sizes, anonymous binding, universal addresses (RFC 1833) and descriptor-table sizes.
//
// Contract of this layer:
// - The creation error is one record per thread, zero when first used; creators store their
//   failure in it. ks_rpc_isthreaded (1 by default) keeps the per-thread items of the runtime
//   (the netid pair of __ks_rpc_getconfip, the one-shot call cache) per thread; 0 makes one
//   process-wide copy serve all threads.
// - Socket information is family, protocol, socket type and address length. Only the four
//   netids "udp", "tcp", "udp6", "tcp6" map to sockets.
// - The runtime never binds a reserved port: ks_bindresvport_sa binds to the address given,
//   or to the wildcard address and port 0 of the socket's family.
// - Universal addresses are "host.p1.p2" with the port's high and low bytes in decimal.
//   ks_taddr2uaddr returns a malloc'd text; ks_uaddr2taddr a malloc'd ks_netbuf whose buffer
//   is a separate malloc'd socket address (the caller frees buf, then the record).
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <rpc/types.h>

#include "ks/sysutl.h"
#include "rpc/ks_clnt_stat.h"
#include "rpc/ks_netconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Creation error ----
typedef struct ks_rpc_createerr {
    ks_clnt_stat cf_stat;
    ks_rpc_err cf_error;
} ks_rpc_createerr;

extern int ks_rpc_isthreaded;

// The calling thread's record, made on first use (a process-wide record when that fails).
ks_rpc_createerr *ks_rpc_get_createerr(void);
// Makes the record's thread-specific key, once per process.
void __ks_rpc_createerr_setup(void);

// ---- Socket information ----
typedef struct ks_sockinfo {
    int32_t si_af;
    int32_t si_proto;
    int32_t si_socktype;
    int32_t si_alen;
} ks_sockinfo;

bool_t __ks_rpc_nconf2sockinfo(const ks_netconfig *entry, ks_sockinfo *info);
bool_t __ks_rpc_fd2sockinfo(int fd, ks_sockinfo *info);
// TRUE and the (static) netid for IPv4 or IPv6 with UDP or TCP; netid may be null.
bool_t __ks_rpc_sockinfo2netid(const ks_sockinfo *info, const char **netid);
int __ks_rpc_seman2socktype(int semantics);
int __ks_rpc_socktype2seman(int socktype);
// A new socket for the entry (no options set), or -1.
int __ks_rpc_nconf2fd(const ks_netconfig *entry);
// The table entry of an open socket, or null.
const ks_netconfig *__ks_rpcgettp(int fd);

// Buffer size for a transport: 0 gives the protocol's default (TCP 8192, UDP 8800, others
// 9000); sizes above 262144 give 262144.
u_int __ks_rpc_get_t_size(int family, int protocol, u_int size);
// 16 for IPv4, 28 for IPv6, 1024 for any other family.
u_int __ks_rpc_get_a_size(int family);
// TRUE for an IPv4 or IPv6 socket with a local port.
bool_t __ks_rpc_sockisbound(int fd);
// Copies the scope id of svc into addr when both are IPv6 and both link-local or both
// site-local. TRUE.
bool_t __ks_rpc_fixup_addr(ks_netbuf *addr, const ks_netbuf *svc);

// 0, or -1 with errno (EPFNOSUPPORT for a family other than IPv4 and IPv6).
int ks_bindresvport_sa(int fd, struct sockaddr *address);
int ks_bindresvport(int fd, struct sockaddr_in *address);

// ---- Universal addresses ----
char *ks_taddr2uaddr(const ks_netconfig *entry, const ks_netbuf *taddr);
ks_netbuf *ks_uaddr2taddr(const ks_netconfig *entry, const char *uaddr);
char *__ks_rpc_ks_taddr2uaddr_af(int family, const ks_netbuf *taddr);
ks_netbuf *__ks_rpc_ks_uaddr2taddr_af(int family, const char *uaddr);

// ---- Descriptor tables ----
// The system's maximum number of open files (read once).
int ks_rpc_dtablesize(void);
// The hard limit on open files (read once; unlimited gives ks_rpc_dtablesize(); 32 while the
// limit cannot be read).
int __ks_rpc_dtbsize(void);

#ifdef __cplusplus
}
#endif
