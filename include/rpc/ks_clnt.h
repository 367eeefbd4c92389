// Client handles: remote calls to one program and version at one server address over one
// socket, through a datagram (UDP, with retransmission) or a connection (TCP, with record
// marking) transport; the creators that pick a transport, find the server's address and open
// the socket; the one-shot call with its per-thread handle cache; the compatibility creators
// over IPv4 and IPv6 socket addresses with their metering hooks.
//
// Contract of this layer:
// - Every operation returns a call status (ks_clnt_stat) or TRUE/FALSE; a creator returns a
//   handle or null with the calling thread's creation error (ks_rpc_get_createerr) set. The
//   detail of a call's failure is the handle's error record (ks_clnt_geterr).
// - A handle may be shared by threads: call, free results, control and destroy hold the
//   handle's mutex for their whole run (a call holds it while it waits for the reply).
// - The socket belongs to the caller unless KS_CLNT_CLOSE_ON_DESTROY was set; the creators
//   set it for sockets they open themselves. Destroy never destroys the authentication handle.
// - Datagram handles accept a reply only from the server's address and only with the call's
//   transaction id; others are dropped and the wait goes on. The wait for a reply is one
//   retransmission interval (15 s unless set; it doubles after each silent interval while
//   under 30 s), the datagram is sent again after each silent interval until the total
//   time-out has passed (the handle's own, or each call's argument while the handle's is
//   unset). A total time-out of 0 sends and returns KS_RPC_TIMED_OUT at once (one-way call).
// - Connection handles wait at most the handle's wait (the first valid call time-out, or the
//   one set by KS_CLNT_SET_TIMEOUT) for every read; a negative wait has no limit. A call
//   without a result codec and with a time-out of 0 is batched: it stays in the buffer and
//   returns KS_RPC_SUCCESS; the next call sends it along.
// - Time values are valid with seconds from -1 to 100000000 and microseconds from -1 to
//   1000000 (ks_time_not_ok tells the opposite); a handle's total time-out of (-1, -1) means
//   "the call's argument".
// - Transaction ids start from random bytes; each call takes a new one.
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <netinet/in.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/kvthread.h"
#include "rpc/ks_auth.h"
#include "rpc/ks_clnt_stat.h"
#include "rpc/ks_rpc_com.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_client ks_client;

typedef struct ks_clnt_ops {
    ks_clnt_stat (*call)(ks_client *cl, uint32_t proc, xdrproc_t xargs, void *args,
                         xdrproc_t xres, void *res, struct timeval timeout);
    void (*abort)(ks_client *cl);
    void (*geterr)(ks_client *cl, ks_rpc_err *err);
    bool_t (*freeres)(ks_client *cl, xdrproc_t xres, void *res);
    void (*destroy)(ks_client *cl);
    bool_t (*control)(ks_client *cl, u_int request, void *info);
} ks_clnt_ops;

struct ks_client {
    ks_auth *auth;
    const ks_clnt_ops *ops;
    void *private_data;  // the transport's data
    char *netid;         // heap copy of the transport entry's, or the empty constant text
    char *device;        // likewise
    kvthread_mutex_t lock;
};

// Control requests (info points at what the request reads or fills).
#define KS_CLNT_SET_TIMEOUT 1         // struct timeval: the total time-out (connections: the wait)
#define KS_CLNT_GET_TIMEOUT 2         // struct timeval
#define KS_CLNT_GET_SERVER_ADDR 3     // the server address bytes are copied to info
#define KS_CLNT_SET_RETRY_TIMEOUT 4   // struct timeval: retransmission interval (datagram only)
#define KS_CLNT_GET_RETRY_TIMEOUT 5   // struct timeval (datagram only)
#define KS_CLNT_GET_FD 6              // int
#define KS_CLNT_GET_SVC_ADDR 7        // ks_netbuf pointing at the handle's stored address
#define KS_CLNT_CLOSE_ON_DESTROY 8    // info unused
#define KS_CLNT_KEEP_OPEN 9           // info unused
#define KS_CLNT_GET_XID 10            // uint32_t: the id of the last call
#define KS_CLNT_SET_XID 11            // uint32_t: the id the next call carries
#define KS_CLNT_GET_VERS 12           // uint32_t
#define KS_CLNT_SET_VERS 13           // uint32_t
#define KS_CLNT_GET_PROG 14           // uint32_t
#define KS_CLNT_SET_PROG 15           // uint32_t
#define KS_CLNT_SET_SVC_ADDR 16       // ks_netbuf of at most 128 bytes (datagram only)

// Room for a datagram handle's server address.
#define KS_CLNT_DG_ADDR_MAX 128

// The operations through the table.
static inline ks_clnt_stat ks_clnt_call(ks_client *cl, uint32_t proc, xdrproc_t xargs,
                                        void *args, xdrproc_t xres, void *res,
                                        struct timeval timeout)
{
    return cl->ops->call(cl, proc, xargs, args, xres, res, timeout);
}
static inline void ks_clnt_abort(ks_client *cl) { cl->ops->abort(cl); }
static inline void ks_clnt_geterr(ks_client *cl, ks_rpc_err *err) { cl->ops->geterr(cl, err); }
static inline bool_t ks_clnt_freeres(ks_client *cl, xdrproc_t xres, void *res)
{
    return cl->ops->freeres(cl, xres, res);
}
static inline void ks_clnt_destroy(ks_client *cl) { cl->ops->destroy(cl); }
static inline bool_t ks_clnt_control(ks_client *cl, u_int request, void *info)
{
    return cl->ops->control(cl, request, info);
}

// The empty arguments or results (of procedure 0): TRUE.
bool_t xdr_ks_void(XDR *xdrs, void *unused);

// TRUE when a time value is out of range (see the contract).
bool_t ks_time_not_ok(const struct timeval *t);

// ---- Transports ----
// A handle over the socket fd (which must exist) to the server address; sizes 0 take the
// protocol's default. Null with the creation error set: KS_RPC_UNKNOWN_ADDR without an address
// or with one longer than the handle can hold, KS_RPC_TRANSPORT_ERROR for a socket whose
// information cannot be read, KS_RPC_SYSTEM_ERROR (errno) when memory runs out or the
// connection cannot be made.
ks_client *ks_clnt_dg_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             u_int sendsz, u_int recvsz);
ks_client *ks_clnt_vc_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             u_int sendsz, u_int recvsz);

ks_clnt_stat ks_clnt_dg_call(ks_client *cl, uint32_t proc, xdrproc_t xargs, void *args,
                             xdrproc_t xres, void *res, struct timeval timeout);
void ks_clnt_dg_abort(ks_client *cl);
void ks_clnt_dg_geterr(ks_client *cl, ks_rpc_err *err);
bool_t ks_clnt_dg_freeres(ks_client *cl, xdrproc_t xres, void *res);
void ks_clnt_dg_destroy(ks_client *cl);
bool_t ks_clnt_dg_control(ks_client *cl, u_int request, void *info);

ks_clnt_stat ks_clnt_vc_call(ks_client *cl, uint32_t proc, xdrproc_t xargs, void *args,
                             xdrproc_t xres, void *res, struct timeval timeout);
void ks_clnt_vc_abort(ks_client *cl);
void ks_clnt_vc_geterr(ks_client *cl, ks_rpc_err *err);
bool_t ks_clnt_vc_freeres(ks_client *cl, xdrproc_t xres, void *res);
void ks_clnt_vc_destroy(ks_client *cl);
bool_t ks_clnt_vc_control(ks_client *cl, u_int request, void *info);
// The record stream's callbacks of a connection handle (handle: its transport data). A read
// waits at most the handle's wait; failures are recorded in the handle's error record
// (KS_RPC_CANT_RECV with errno, ECONNRESET at end of file; KS_RPC_TIMED_OUT; KS_RPC_CANT_SEND).
int ks_read_vc(void *handle, void *buf, int len);
int ks_write_vc(void *handle, void *buf, int len);

// ---- Creators ----
// A handle for a transport entry and a server address. fd -1 opens (and binds to an anonymous
// port) a socket for the entry, which the handle then closes on destroy. Statuses:
// KS_RPC_UNKNOWN_PROTO (no entry with fd -1, or a socket type without semantics),
// KS_RPC_SYSTEM_ERROR (errno), KS_RPC_UNKNOWN_HOST (address family differs from the
// socket's), KS_RPC_UNKNOWN_ADDR (no address), or the transport's.
ks_client *ks_clnt_tli_create(int fd, const ks_netconfig *nconf, const ks_netbuf *svcaddr,
                              uint32_t prog, uint32_t vers, u_int sendsz, u_int recvsz);
// A handle for one transport entry, the server's address found through rpcbind on host.
ks_client *ks_clnt_tp_create(const char *host, uint32_t prog, uint32_t vers,
                             const ks_netconfig *nconf);
// The first handle that the transports of a network type give (null or "" = "netpath").
ks_client *ks_clnt_create(const char *host, uint32_t prog, uint32_t vers, const char *nettype);
// As ks_clnt_create with vers_high, then the highest version both sides support within
// [vers_low, vers_high], found with calls of procedure 0; *vers_out gets it.
ks_client *ks_clnt_create_vers(const char *host, uint32_t prog, uint32_t *vers_out,
                               uint32_t vers_low, uint32_t vers_high, const char *nettype);

// ---- Calls ----
// One call through the calling thread's cached handle (25 s total time-out); the handle is
// kept for the next call with the same host, program, version and network type while calls
// succeed. Returns the creation status when no handle can be made.
ks_clnt_stat ks_rpc_call(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                         xdrproc_t xargs, void *args, xdrproc_t xres, void *res,
                         const char *nettype);
// ks_rpc_call over "udp".
ks_clnt_stat ks_callrpc(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                        xdrproc_t xargs, void *args, xdrproc_t xres, void *res);
// Procedure 0 with a 25 s time-out: the handle when it succeeds, else null.
ks_client *ks_rpc_nullproc(ks_client *cl);
// 127.0.0.1 port 111; 0.
int ks_get_myaddress(struct sockaddr_in *addr);

// ---- Compatibility creators ----
// *sockp of -1 asks the creator to open the socket (stored back in *sockp; the handle closes
// it). IPv4 addresses with port 0 have their port asked from the portmapper and written into
// the caller's address; IPv6 addresses must carry a port.
ks_client *ks_clnt_com_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                              int *sockp, u_int sendsz, u_int recvsz, const char *netid);
ks_client *ks_clntudp_bufcreate(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                                struct timeval wait, int *sockp, u_int sendsz, u_int recvsz);
ks_client *ks_clntudp_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             struct timeval wait, int *sockp);
ks_client *ks_clnttcp_create(struct sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             int *sockp, u_int sendsz, u_int recvsz);
ks_client *ks_clnttcp_create_sockaddr(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      int *sockp, u_int sendsz, u_int recvsz);
ks_client *ks_clntudp_create_sockaddr(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      struct timeval wait, int *sockp);

// Metering: hook(program, version, handle) after every successful compatibility creation.
typedef void (*ks_clnt_create_hook_t)(uint32_t prog, uint32_t vers, ks_client *cl);
void ks_client_metering_enable(ks_clnt_create_hook_t tcp_hook, ks_clnt_create_hook_t udp_hook);
void ks_client_metering_disable(void);

// ---- The foundation's socket-address wrappers ----
ks_client *sysutl_clntudp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 struct timeval wait, int *sockp);
ks_client *sysutl_clnttcp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 int *sockp, u_int sendsz, u_int recvsz);
// Opens and connects its own TCP socket (stored in *sockp, closed by the handle); prints the
// foundation's error message of the step that failed and returns null.
ks_client *sysutl_clnttcp_create_ext(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                     int *sockp, u_int sendsz, u_int recvsz);

#ifdef __cplusplus
}
#endif
