// RPC version 2 messages: the in-memory call and reply records, their XDR codecs (call, call
// head, reply, accepted and rejected reply, authentication bodies, the 8-byte key block, the
// AUTH_UNIX credential), and the translation of a decoded reply into a call status.
//
// Contract of this layer:
// - The codecs follow the wire layout of RFC 5531 over RFC 4506 primitives; each takes the
//   XDR handle and the object, returns TRUE or FALSE and serves encoding, decoding and (for
//   what decoding allocated) freeing.
// - Authentication bodies are at most KS_MAX_AUTH_BYTES (400) bytes; longer ones are refused
//   in both directions. A body whose pointer is null when decoding gets a heap block of its
//   length (malloc; free mode releases it with free). A caller that points a body at its own
//   storage provides KS_MAX_AUTH_BYTES bytes and never runs free mode on it.
// - Calls are refused unless the direction is KS_CALL and the RPC version 2; replies unless
//   the direction is KS_REPLY. A rejected reply with an unknown reject status does not decode;
//   an accepted reply with a status other than SUCCESS and PROG_MISMATCH ends after the status.
// - A SUCCESS reply continues with the results through ar_results.proc at ar_results.where;
//   a null proc means the results are read later by the caller, off the same stream.
// - Enumerated fields are int32_t so that the XDR enum primitive codes them in place.
// - The codecs keep no state; a failed decode leaves nothing usable but what free mode frees.
#pragma once

#include <stdint.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/credutl.h"
#include "rpc/ks_clnt_stat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KS_RPC_VERSION 2
#define KS_MAX_AUTH_BYTES 400
#define KS_AUTH_SHORT 2  // flavour beside KS_AUTH_NONE and KS_AUTH_UNIX

// Message direction.
#define KS_CALL 0
#define KS_REPLY 1
// Reply status.
#define KS_MSG_ACCEPTED 0
#define KS_MSG_DENIED 1
// Accept status.
#define KS_SUCCESS 0
#define KS_PROG_UNAVAIL 1
#define KS_PROG_MISMATCH 2
#define KS_PROC_UNAVAIL 3
#define KS_GARBAGE_ARGS 4
#define KS_SYSTEM_ERR 5
// Reject status.
#define KS_RPC_MISMATCH 0
#define KS_AUTH_ERROR 1
// auth_stat reasons.
#define KS_AUTH_OK 0
#define KS_AUTH_BADCRED 1
#define KS_AUTH_REJECTEDCRED 2
#define KS_AUTH_BADVERF 3
#define KS_AUTH_REJECTEDVERF 4
#define KS_AUTH_TOOWEAK 5
#define KS_AUTH_INVALIDRESP 6
#define KS_AUTH_FAILED 7

// The AUTH_NONE body: flavour 0, no body, length 0.
extern const ks_opaque_auth _ks_null_auth;

typedef union ks_des_block {
    struct {
        uint32_t high;
        uint32_t low;
    } key;
    char c[8];
} ks_des_block;

typedef struct ks_call_body {
    uint32_t cb_rpcvers;
    uint32_t cb_prog;
    uint32_t cb_vers;
    uint32_t cb_proc;
    ks_opaque_auth cb_cred;
    ks_opaque_auth cb_verf;
} ks_call_body;

typedef struct ks_accepted_reply {
    ks_opaque_auth ar_verf;
    int32_t ar_stat;  // KS_SUCCESS ...
    union {
        struct {
            uint32_t low;
            uint32_t high;
        } ar_vers;  // KS_PROG_MISMATCH
        struct {
            void *where;
            xdrproc_t proc;
        } ar_results;  // KS_SUCCESS
    } ar_u;
} ks_accepted_reply;

typedef struct ks_rejected_reply {
    int32_t rj_stat;  // KS_RPC_MISMATCH or KS_AUTH_ERROR
    union {
        struct {
            uint32_t low;
            uint32_t high;
        } rj_vers;       // KS_RPC_MISMATCH
        int32_t rj_why;  // KS_AUTH_ERROR: an auth_stat reason
    } rj_u;
} ks_rejected_reply;

typedef struct ks_reply_body {
    int32_t rp_stat;  // KS_MSG_ACCEPTED or KS_MSG_DENIED
    union {
        ks_accepted_reply rp_acpt;
        ks_rejected_reply rp_rjct;
    } rp_u;
} ks_reply_body;

typedef struct ks_rpc_msg {
    uint32_t rm_xid;
    int32_t rm_direction;  // KS_CALL or KS_REPLY
    union {
        ks_call_body rm_cmb;
        ks_reply_body rm_rmb;
    } rm_u;
} ks_rpc_msg;

// The arms of a reply's union: KS_MSG_ACCEPTED and KS_MSG_DENIED, no default.
extern const struct xdr_discrim ks_reply_dscrm[3];

bool_t xdr_ks_opaque_auth(XDR *xdrs, ks_opaque_auth *ap);
bool_t xdr_ks_des_block(XDR *xdrs, ks_des_block *blkp);
// Time stamp (32-bit unsigned), machine name (at most 255 characters), uid, gid, at most 16
// gids. A time stamp above 32 bits is sent as its low 32 bits.
bool_t xdr_ks_authunix_parms(XDR *xdrs, ks_authunix_parms *p);

// A whole call: the ten fixed words and both bodies.
bool_t xdr_ks_callmsg(XDR *xdrs, ks_rpc_msg *msg);
// Encoding only: sets direction KS_CALL and version 2 in msg, then writes xid, direction, RPC
// version, program and version (the head a client encodes once per handle).
bool_t xdr_ks_callhdr(XDR *xdrs, ks_rpc_msg *msg);
bool_t xdr_ks_replymsg(XDR *xdrs, ks_rpc_msg *msg);
bool_t xdr_ks_accepted_reply(XDR *xdrs, ks_accepted_reply *ar);
bool_t xdr_ks_rejected_reply(XDR *xdrs, ks_rejected_reply *rr);

// Fills *error from a decoded reply: its status, and the versions, reason or the two words of
// an unspecified failure; detail words a status does not use are 0.
void _ks_seterr_reply(const ks_rpc_msg *msg, ks_rpc_err *error);

#ifdef __cplusplus
}
#endif
