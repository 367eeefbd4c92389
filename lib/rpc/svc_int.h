// What the server core, the transports and the worker pool share: the runtime settings, the
// pool's records and locks, the wake-up transport, the request storage, traces and the
// transports' common helpers.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

#include "ks/kvthread.h"
#include "rpc/ks_rpc_com.h"
#include "rpc/ks_rpc_diag.h"
#include "rpc/ks_svc.h"
#include "rpc/ks_svc_tp.h"

// ---- Settings (guarded by ks_svc_fd_lock) ----
extern int __ks_svc_maxrec;
extern int __ks_svc_record_deadline;

// ---- The service registry (see svc_registry.cpp) ----
// TRUE with the dispatch function of (prog, vers); otherwise whether another version of prog
// is registered, with the lowest and highest of them.
bool_t ks_svc_lookup(uint32_t prog, uint32_t vers, ks_svc_dispatch_t *dispatch, uint32_t *low,
                     uint32_t *high, bool_t *prog_found);

// ---- The pool's settings (see svc_control.cpp) ----
// Marks the pool as set up and gives the mode and the number of workers; FALSE when it was
// set up already.
bool_t ks_svc_pool_claim(int *mode, int *threads);
// The pool serves: the entry points hand transports over from now on.
void ks_svc_pool_publish(void);

// ---- The pool (see svc_pool.cpp) ----
#define KS_SVC_WORKER_IDLE 0
#define KS_SVC_WORKER_WORK 1
#define KS_SVC_WORKER_EXIT 2

typedef struct ks_svc_worker {
    struct ks_svc_worker *next;
    pthread_cond_t cond;
    kvthread_mutex_t mutex;  // noraise
    kvthread_t tid;
    int32_t working;         // 1 while serving
    int32_t state;           // KS_SVC_WORKER_*
    ks_svc_xprt *xprt;       // the transport being served
} ks_svc_worker;

extern kvthread_rwlock_t ks_svc_thread_lock;
extern ks_svc_worker *ks_svc_waiting_threads;  // idle workers, under ks_svc_thread_lock
extern ks_svc_worker *ks_svc_working_threads;  // busy workers, under ks_svc_thread_lock

// Multithread mode is on and the pool set up (read without a lock: set once, before serving).
bool_t ks_svc_mt_serving(void);

// The body of each worker thread: 0 when it ends.
int ks_svc_worker_thread_main(ks_svc_worker *worker);
// Serves the request a datagram clone carries, then destroys the clone.
void ks_svc_process_clone(ks_svc_xprt *clone);

// ---- The wake-up pipe (see svc_wakeup.cpp) ----
extern kvthread_rwlock_t ks_svc_pipe_lock;
extern ks_svc_xprt *ks_svc_wakeup_xprt;  // set once at setup
// Makes the pipe and registers its transport once; aborts the process when it cannot.
void ks_svc_make_wakeup_pipe(void);
// ks_svc_getreqset's marks: the main thread serves (0) or waits for input again (1).
void ks_svc_set_main_in_select(int in_select);

// ---- Request storage of a serving thread ----
typedef struct ks_svc_req_area {
    ks_rpc_msg msg;
    char cred_body[KS_MAX_AUTH_BYTES];
    char verf_body[KS_MAX_AUTH_BYTES];
} ks_svc_req_area;

typedef union ks_svc_clntcred_area {
    void *align;
    char bytes[KS_SVC_CLNTCRED_SIZE];
} ks_svc_clntcred_area;

// Points the call's credential and verifier bodies at the area.
void ks_svc_req_area_init(ks_svc_req_area *area);

// ---- Traces ----
// Tracing of the runtime's server side is on ("rpc" at level 2).
bool_t ks_svc_trace_on(void);

// ---- Transport helpers ----
// The operations every transport that cannot carry a call refuses.
bool_t ks_svc_refuse_args(ks_svc_xprt *xprt, xdrproc_t codec, void *args);
bool_t ks_svc_refuse_reply(ks_svc_xprt *xprt, ks_rpc_msg *msg);
XDR *ks_svc_refuse_stream(ks_svc_xprt *xprt);
ks_xprt_stat ks_svc_always_idle(ks_svc_xprt *xprt);

// A zeroed handle with an AUTH_NONE reply verifier over verf_body; null when memory runs out.
ks_svc_xprt *ks_svc_xprt_alloc(int fd, char *verf_body);
// Frees the addresses, texts, an open streaming reply and the handle itself.
void ks_svc_xprt_free(ks_svc_xprt *xprt);
// Reads the socket's local (peer false) or remote address into a new buffer of
// KS_SVC_ADDR_MAX bytes: 0, -1 when the address cannot be read, -2 when memory runs out.
int ks_svc_read_addr(int fd, bool_t peer, ks_netbuf *out);
// Stores a peer's address into the handle's remote address (growing its buffer when needed)
// and, for IPv4, into xp_raddr: FALSE when memory runs out.
bool_t ks_svc_set_raddr(ks_svc_xprt *xprt, const struct sockaddr *addr, socklen_t len);
// Copies a text into a new heap text (null for null).
bool_t ks_svc_dup_text(char **out, const char *text);

// ---- Connections (see svc_vc_conn.cpp) ----
bool_t ks_svc_vc_recv(ks_svc_xprt *xprt, ks_rpc_msg *msg);
// Unregisters and releases a listener or connection.
void ks_svc_vc_destroy(ks_svc_xprt *xprt);
// A connection's data as the idle clean-up reads it.
bool_t ks_svc_vc_is_nonblocking(const ks_svc_xprt *xprt);
struct timeval ks_svc_vc_last_recv(const ks_svc_xprt *xprt);
// The settings an accepted or given connection starts with: non-blocking (maxrec non-zero)
// with the deadline, its peer and its time of last receive; FALSE when the socket cannot be
// made non-blocking.
bool_t ks_svc_vc_setup_conn(ks_svc_xprt *xprt, int maxrec, int deadline);

// Milliseconds of the monotonic clock.
int64_t ks_svc_now_ms(void);
