// The server side of the runtime: the transport handle all server transports share, the
// descriptor table through which readiness is reported, the service registry, the request
// entry points, replies (whole or streamed), the server side of authentication, the runtime
// settings and the optional pool of worker threads. The transports themselves are in
// rpc/ks_svc_tp.h.
//
// Contract of this layer:
// - The runtime has no server loop: the embedding program waits for input on the descriptors
//   of ks_svc_fdset (up to ks_svc_maxfd, read under the read lock of ks_svc_fd_lock) and calls
//   ks_svc_getreqset, ks_svc_getreq or ks_svc_getreq_poll. Descriptors 0 to
//   KS_SVC_FD_TABLE_SIZE - 1 can be registered.
// - Dispatch functions run without any lock of the runtime; they may register or unregister
//   services and transports, and reply with the functions below. A transport is served by one
//   thread at a time; the loop stops at once when a dispatch function unregistered its own
//   transport, which is then never used again by the runtime.
// - Every request carries the channel it came over (rq_peer): the peer of a connection as the
//   socket tells it, the sender's address of a datagram. Identity decisions come from it
//   (ks/credutl_client.h), never from what the caller's credential says about its host.
// - AUTH_UNIX credentials are decoded into storage of the serving thread: every length is
//   checked against the bytes of the body before anything is copied; a body that does not hold
//   what it announces is refused with AUTH_BADCRED (traced as "bad auth_len" when tracing of
//   "rpc" is on, never printed otherwise). The reply verifier is AUTH_NONE.
// - Streaming replies exist on connections only: on any other transport starting one returns
//   FALSE and sends nothing, and the stream and finish calls return NULL and FALSE.
// - Connections accepted (or given with ks_svc_fd_create) while the maximum record size is
//   non-zero are non-blocking: a record is assembled across readiness reports, so a slow or
//   stalled client never holds a thread; a record that is larger than the maximum, or not
//   complete within the record deadline from its first byte, closes the connection. The
//   maximum is KS_SVC_MAXREC_DEFAULT and the deadline KS_SVC_RECORD_DEADLINE_DEFAULT seconds
//   unless changed with ks_rpc_control; changes apply to connections made afterwards.
// - Multithread mode (ks_rpc_control, then ks_svc_setup_threads once): the thread that calls
//   the entry points (the main thread) only waits, reads datagrams into clones and hands each
//   ready transport to an idle worker; a connection is not watched while a worker serves it,
//   and the main thread is woken through a pipe (whose read end is a registered transport)
//   when it is to be watched again. A worker whose request ends through a raise (process and
//   fault management) destroys that request's connection or clone and goes back to the pool.
// - Locks, in the order they are taken: ks_svc_fd_lock, the worker pool's thread lock, a
//   worker's mutex, the wake-up pipe's lock. None holds off raises.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>

#include <netinet/in.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/credutl.h"
#include "ks/kvthread.h"
#include "ks/rt.h"
#include "ks/sysutl.h"
#include "rpc/ks_rpc_msg.h"
#include "rpc/ks_xdrrec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_svc_xprt ks_svc_xprt;

// The operations of a server transport.
typedef struct ks_xp_ops {
    // Reads one call into msg (a clone may be given null: its own request area is used).
    bool_t (*xp_recv)(ks_svc_xprt *xprt, ks_rpc_msg *msg);
    ks_xprt_stat (*xp_stat)(ks_svc_xprt *xprt);
    bool_t (*xp_getargs)(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
    bool_t (*xp_reply)(ks_svc_xprt *xprt, ks_rpc_msg *msg);
    XDR *(*xp_reply_get_xdrs)(ks_svc_xprt *xprt);
    // Ends an open streaming reply; a null msg abandons it (a connection is then closed).
    bool_t (*xp_reply_finish)(ks_svc_xprt *xprt, ks_rpc_msg *msg);
    bool_t (*xp_freeargs)(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
    void (*xp_destroy)(ks_svc_xprt *xprt);
} ks_xp_ops;

typedef struct ks_xp_ops2 {
    bool_t (*xp_control)(ks_svc_xprt *xprt, u_int request, void *info);
} ks_xp_ops2;

// Port field values.
#define KS_SVC_PORT_NONE 0          // connections and datagram transports
#define KS_SVC_PORT_LISTENER 0xFFFF // listening transports

struct ks_svc_xprt {
    int32_t xp_fd;
    uint16_t xp_port;             // see KS_SVC_PORT_*; the bound port for the compatibility creators
    const ks_xp_ops *xp_ops;
    int32_t xp_addrlen;           // 16 when xp_raddr holds an IPv4 peer
    struct sockaddr_in xp_raddr;
    const ks_xp_ops2 *xp_ops2;
    char *xp_tp;                  // device (heap text or null)
    char *xp_netid;               // heap text or null
    ks_netbuf xp_ltaddr;          // local address (buffer owned by the handle)
    ks_netbuf xp_rtaddr;          // remote address (buffer owned by the handle)
    ks_opaque_auth xp_verf;       // the verifier sent with every reply
    void *xp_p1;                  // transport data
    void *xp_p2;                  // datagram data
    void *xp_p3;                  // spare
    int32_t xp_type;              // semantics (KS_NC_*)
    bool_t xp_streaming;          // TRUE while a streaming reply is open
    ks_rpc_msg *xp_stream_msg;    // the open streaming reply
    credutl_peer_t xp_peer;       // the channel of the current request (see the contract)
};

// Transport control codes.
#define KS_SVC_CTL_GET_CONNMAXREC 3  // int: listeners only
#define KS_SVC_CTL_SET_CONNMAXREC 4  // int: listeners only, for connections accepted later
#define KS_SVC_CTL_MAKE_CLONE 5      // ks_svc_xprt *: datagram transports only
#define KS_SVC_CTL_IS_CLONE 6        // info unused: TRUE for a clone
#define KS_SVC_CTL_CLONE_MSG 7       // ks_rpc_msg *: a clone's received call

static inline bool_t ks_svc_control(ks_svc_xprt *xprt, u_int request, void *info)
{
    return xprt->xp_ops2->xp_control(xprt, request, info);
}
static inline bool_t ks_svc_getargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    return xprt->xp_ops->xp_getargs(xprt, codec, args);
}
static inline bool_t ks_svc_freeargs(ks_svc_xprt *xprt, xdrproc_t codec, void *args)
{
    return xprt->xp_ops->xp_freeargs(xprt, codec, args);
}
static inline void ks_svc_destroy(ks_svc_xprt *xprt) { xprt->xp_ops->xp_destroy(xprt); }

// ---- Services ----
typedef void (*ks_svc_dispatch_t)(ks_svc_req *req, ks_svc_xprt *xprt);

// TRUE when (prog, vers) is, or already was, registered with this dispatch function; FALSE
// for another function, when memory runs out, or for a non-zero protocol (nothing is
// registered with the portmapper here: register the transports' addresses with ks_rpcb_set).
// The transport is not used.
bool_t ks_svc_register(ks_svc_xprt *xprt, uint32_t prog, uint32_t vers, ks_svc_dispatch_t dispatch,
                       uint32_t protocol);
void ks_svc_unregister(uint32_t prog, uint32_t vers);

// ---- The descriptor table ----
#define KS_SVC_FD_TABLE_SIZE 16384

extern ks_svc_xprt **__ks_svc_xports;  // by descriptor; null until the first registration
extern rt_fd_set_t ks_svc_fdset;       // the descriptors to watch
extern int ks_svc_maxfd;               // highest registered descriptor, -1 when none
extern kvthread_rwlock_t ks_svc_fd_lock;

// TRUE when the transport's descriptor entered the table (it is then close-on-exec).
bool_t ks_xprt_register(ks_svc_xprt *xprt);
void ks_xprt_unregister(ks_svc_xprt *xprt);
// For callers that hold ks_svc_fd_lock for writing.
void __ks_xprt_unregister_unlocked(ks_svc_xprt *xprt);
void __ks_xprt_do_unregister(ks_svc_xprt *xprt, bool_t take_lock);

// ---- Entry points ----
// Serves every registered descriptor whose bit is set in readfds.
void ks_svc_getreqset(rt_fd_set_t *readfds);
// Serves descriptors 0 to 31 given as a mask.
void ks_svc_getreq(uint32_t mask);
// Serves the descriptors of poll records; count: the records with events (poll's result).
void ks_svc_getreq_poll(struct pollfd *records, int count);
// Serves one ready transport (in this thread, or through a worker in multithread mode).
void ks_svc_getreq_common(ks_svc_xprt *xprt);
// Receives and dispatches until the transport has no more buffered requests.
void ks_svc_process_request(ks_svc_xprt *xprt);
// Authenticates and dispatches one received call: TRUE when a service routine ran or an
// authentication error was sent, FALSE when a program or version error was sent. req must
// point its rq_clntcred at KS_SVC_CLNTCRED_SIZE bytes of the caller's, aligned for pointers.
bool_t ks_svc_handle_message(ks_svc_xprt *xprt, ks_rpc_msg *msg, ks_svc_req *req);

// Request storage that a serving thread provides.
#define KS_SVC_CLNTCRED_SIZE 1600

// ---- Replies (TRUE when the transport sent the reply) ----
bool_t ks_svc_sendreply(ks_svc_xprt *xprt, xdrproc_t codec, void *results);
bool_t ks_svcerr_noproc(ks_svc_xprt *xprt);
bool_t ks_svcerr_decode(ks_svc_xprt *xprt);
bool_t ks_svcerr_systemerr(ks_svc_xprt *xprt);
bool_t ks_svcerr_noprog(ks_svc_xprt *xprt);
bool_t ks_svcerr_progvers(ks_svc_xprt *xprt, uint32_t low, uint32_t high);
bool_t ks_svcerr_auth(ks_svc_xprt *xprt, int32_t why);
bool_t ks_svcerr_weakauth(ks_svc_xprt *xprt);

// Streaming replies (connections only): the reply header and the first results leave the
// record open; further results are encoded into the stream of ks_svc_sendreply_get_xdrs;
// finish encodes the last results (when not null) and sends the record.
bool_t ks_svc_sendreply_start(ks_svc_xprt *xprt, xdrproc_t codec, void *results);
XDR *ks_svc_sendreply_get_xdrs(ks_svc_xprt *xprt);
bool_t ks_svc_sendreply_finish(ks_svc_xprt *xprt, xdrproc_t codec, void *results);

// ---- Authentication ----
typedef int32_t (*ks_svc_auth_handler_t)(ks_svc_req *req, ks_rpc_msg *msg);

// The auth_stat of the call's credential; fills req->rq_cred and, for AUTH_UNIX, the decoded
// credential at req->rq_clntcred.
int32_t _ks_authenticate(ks_svc_req *req, ks_rpc_msg *msg);
int32_t _ks_svcauth_null(ks_svc_req *req, ks_rpc_msg *msg);
int32_t _ks_svcauth_unix(ks_svc_req *req, ks_rpc_msg *msg);
int32_t _ks_svcauth_short(ks_svc_req *req, ks_rpc_msg *msg);
// 1 for a built-in or already registered flavour, 0 when added, -1 when memory runs out. A
// handler runs under the registry's mutex.
int ks_svc_auth_reg(uint32_t flavor, ks_svc_auth_handler_t handler);

// ---- Runtime settings ----
#define KS_RPC_SVC_SET_CONNMAXREC 0   // int > 0
#define KS_RPC_SVC_GET_CONNMAXREC 1   // int
#define KS_RPC_SVC_SET_MTMODE 2       // int 0 or 1, before the pool is set up
#define KS_RPC_SVC_GET_MTMODE 3       // int
#define KS_RPC_SVC_SET_THRMAX 4       // int > 0, before the pool is set up
#define KS_RPC_SVC_GET_THRMAX 5       // int
#define KS_RPC_SVC_SET_RECDEADLINE 6  // int > 0: seconds a record may take from its first byte
#define KS_RPC_SVC_GET_RECDEADLINE 7  // int

#define KS_SVC_MAXREC_DEFAULT 262144
#define KS_SVC_RECORD_DEADLINE_DEFAULT 35
#define KS_SVC_THREADS_DEFAULT 16

bool_t ks_rpc_control(int request, void *info);

// ---- The worker pool ----
// Sets the pool up once (in either mode): FALSE on a second call or when the workers cannot
// be started (those started are ended again). Call before serving in multithread mode.
bool_t ks_svc_setup_threads(void);
// Makes the main thread's wait for input return (nothing outside multithread mode).
void ks_wakeup_main_thread(void);

// The event loop's worker-thread setting: count 0 serves in the main thread, a count above 0
// sets multithread mode with that many workers; then the pool is set up (only the first call
// succeeds). 0, or 1 after an error message (none for a negative count).
int rt_set_worker_threads(int count);
// 0 with the number of workers (0 outside multithread mode), or 1 after an error message.
int rt_get_worker_threads(int *count);

#ifdef __cplusplus
}
#endif
