// Clients of the portmapper (version 2) and rpcbind (versions 3 and 4) protocols of RFC 1833:
// the address look-up of a service with its fallbacks between the protocols and versions, a
// cache of rpcbind server addresses per host and transport, registration with the local
// rpcbind, the other rpcbind procedures, and the codecs of their records.
//
// Contract of this layer:
// - Every function reports failure through the calling thread's creation error (a status, and
//   where a call was made the handle's error record beside it); nothing here prints a message
//   but the failure to open the transport table.
// - Program 100000 is reached on each host at the port the service database gives "sunrpc"
//   (111). Every call here has a total time-out of 60 s; the portmapper look-up of
//   ks_pmap_getport retransmits every 5 s, remote calls through rpcbind every 3 s.
// - The cache keeps the rpcbind addresses of the 6 host and netid pairs added last (newest
//   first); an entry whose address no longer accepts a handle is dropped and the host
//   resolved again. It is shared by all threads.
// - Decoding bounds what a reply may make us allocate: texts are at most KS_RPCB_MAX_TEXT
//   bytes, lists at most KS_RPCB_MAX_LIST items, address buffers at most KS_RPCB_MAX_NETBUF
//   bytes; a reply beyond them does not decode (the call fails with KS_RPC_CANT_DECODE_RES).
//   A decoded ks_netbuf's maxlen is the length of the buffer decoding allocated.
// - Remote-call arguments carry their encoded length: over streams with positions (memory
//   streams) it is written back in place, over others (record streams) the arguments are
//   encoded into a memory buffer first.
// - Results are heap records; lists and records are freed with xdr_free and their codec,
//   ks_netbuf results with free of buf, then of the record.
#pragma once

#include <stdint.h>
#include <time.h>

#include <netinet/in.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "rpc/ks_clnt.h"
#include "rpc/ks_rpc_com.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KS_RPCB_PROG 100000
#define KS_PMAP_VERS 2
#define KS_RPCB_VERS 3
#define KS_RPCB_VERS4 4

// Portmapper version 2.
#define KS_PMAPPROC_GETPORT 3
// rpcbind versions 3 and 4.
#define KS_RPCBPROC_SET 1
#define KS_RPCBPROC_UNSET 2
#define KS_RPCBPROC_GETADDR 3
#define KS_RPCBPROC_DUMP 4
#define KS_RPCBPROC_CALLIT 5
#define KS_RPCBPROC_GETTIME 6
#define KS_RPCBPROC_UADDR2TADDR 7
#define KS_RPCBPROC_TADDR2UADDR 8
#define KS_RPCBPROC_GETADDRLIST 11  // version 4

// Decoding limits.
#define KS_RPCB_MAX_TEXT 1024
#define KS_RPCB_MAX_LIST 4096
#define KS_RPCB_MAX_NETBUF 1024

typedef struct ks_pmap {
    unsigned long pm_prog;
    unsigned long pm_vers;
    unsigned long pm_prot;  // IPPROTO_TCP or IPPROTO_UDP
    unsigned long pm_port;
} ks_pmap;

typedef struct ks_rpcb {
    uint32_t r_prog;
    uint32_t r_vers;
    char *r_netid;
    char *r_addr;   // universal address
    char *r_owner;
} ks_rpcb;

typedef struct ks_rpcb_entry {
    char *r_maddr;  // universal address
    char *r_nc_netid;
    uint32_t r_nc_semantics;
    char *r_nc_protofmly;
    char *r_nc_proto;
} ks_rpcb_entry;

typedef struct ks_rpcb_entry_list {
    ks_rpcb_entry rpcb_entry_map;
    struct ks_rpcb_entry_list *rpcb_entry_next;
} ks_rpcb_entry_list;
typedef ks_rpcb_entry_list *ks_rpcb_entry_list_ptr;

typedef struct ks_rpcblist {
    ks_rpcb rpcb_map;
    struct ks_rpcblist *rpcb_next;
} ks_rpcblist;
typedef ks_rpcblist *ks_rpcblist_ptr;

typedef struct ks_rpcb_rmtcallargs {
    uint32_t prog;
    uint32_t vers;
    uint32_t proc;
    uint32_t arglen;  // set by encoding
    void *args_ptr;
    xdrproc_t xdr_args;
} ks_rpcb_rmtcallargs;

typedef struct ks_rpcb_rmtcallres {
    char *addr;       // the service's universal address
    uint32_t resultslen;
    void *results_ptr;
    xdrproc_t xdr_results;
} ks_rpcb_rmtcallres;

// ---- Look-ups ----
// The port (host order) at which the portmapper of addr has the program, or 0 with the
// creation error set (KS_RPC_PMAP_FAILURE with the call's record, KS_RPC_PROG_NOT_REGISTERED).
// addr's port is 0 again on return.
u_short ks_pmap_getport(struct sockaddr_in *addr, u_long prog, u_long vers, u_int protocol);
// A heap address of the service for the transport on host, or null with the creation error
// set. With clpp, a datagram handle to host's rpcbind may be handed back for reuse.
ks_netbuf *__ks_rpcb_findaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                              const char *host, ks_client **clpp);
// The service's address copied into address (up to its maxlen; KS_RPC_FAILED when longer).
bool_t ks_rpcb_getaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                       ks_netbuf *address, const char *host);

// ---- Registration with the local rpcbind (owner: the caller's login name, or "") ----
bool_t ks_rpcb_set(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                   const ks_netbuf *address);
bool_t ks_rpcb_unset(uint32_t prog, uint32_t vers, const ks_netconfig *nconf);

// ---- Other procedures ----
// host's registrations, or null.
ks_rpcblist *ks_rpcb_getmaps(const ks_netconfig *nconf, const char *host);
// host's time (the local clock for a null or empty host, without any traffic).
bool_t ks_rpcb_gettime(const char *host, time_t *timep);
// A call of the program through host's rpcbind; on success the service's address is copied
// into *addr_ptr when given (length 0 and KS_RPC_NAME_TO_ADDR_FAILED or KS_RPC_FAILED when it
// does not convert or fit).
ks_clnt_stat ks_rpcb_rmtcall(const ks_netconfig *nconf, const char *host, uint32_t prog,
                             uint32_t vers, uint32_t proc, xdrproc_t xdrargs, void *argsp,
                             xdrproc_t xdrres, void *resp, struct timeval tout,
                             ks_netbuf *addr_ptr);
// The conversions done by the local rpcbind.
ks_netbuf *ks_rpcb_uaddr2taddr(const ks_netconfig *nconf, const char *uaddr);
char *ks_rpcb_taddr2uaddr(const ks_netconfig *nconf, const ks_netbuf *taddr);

// ---- Codecs ----
bool_t xdr_ks_pmap(XDR *xdrs, ks_pmap *p);
bool_t xdr_ks_rpcb(XDR *xdrs, ks_rpcb *p);
bool_t xdr_ks_rpcb_entry(XDR *xdrs, ks_rpcb_entry *p);
bool_t xdr_ks_rpcb_entry_list_ptr(XDR *xdrs, ks_rpcb_entry_list_ptr *rp);
bool_t xdr_ks_rpcblist_ptr(XDR *xdrs, ks_rpcblist_ptr *rp);
bool_t xdr_ks_rpcblist(XDR *xdrs, ks_rpcblist **rp);
bool_t xdr_ks_rpcb_rmtcallargs(XDR *xdrs, ks_rpcb_rmtcallargs *p);
bool_t xdr_ks_rpcb_rmtcallres(XDR *xdrs, ks_rpcb_rmtcallres *p);
bool_t xdr_ks_netbuf(XDR *xdrs, ks_netbuf *np);
// A text of at most KS_RPCB_MAX_TEXT bytes (the universal addresses of GETADDR and
// TADDR2UADDR).
bool_t xdr_ks_rpcb_text(XDR *xdrs, char **text);

#ifdef __cplusplus
}
#endif
