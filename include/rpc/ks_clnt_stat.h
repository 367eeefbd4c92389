// Call statuses and the error record of a call: what every client operation returns and what
// the per-thread creation error holds.
//
// Contract of this layer:
// - A call status is a 32-bit enumeration; the values below are fixed (callers and logs show
//   the numbers), the gaps (18, 21) are unused.
// - The error record is the status followed by 8 bytes of detail whose meaning depends on the
//   status: an errno (system error), an auth_stat reason (authentication error), the low and
//   high versions (version mismatches) or two signed words (unspecified failure).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ks_clnt_stat {
    KS_RPC_SUCCESS = 0,
    KS_RPC_CANT_ENCODE_ARGS = 1,
    KS_RPC_CANT_DECODE_RES = 2,
    KS_RPC_CANT_SEND = 3,
    KS_RPC_CANT_RECV = 4,
    KS_RPC_TIMED_OUT = 5,
    KS_RPC_VERS_MISMATCH = 6,       // detail: low and high RPC versions
    KS_RPC_AUTH_ERROR = 7,          // detail: the auth_stat reason
    KS_RPC_PROG_UNAVAIL = 8,
    KS_RPC_PROG_VERS_MISMATCH = 9,  // detail: low and high program versions
    KS_RPC_PROC_UNAVAIL = 10,
    KS_RPC_CANT_DECODE_ARGS = 11,
    KS_RPC_SYSTEM_ERROR = 12,       // detail: errno
    KS_RPC_UNKNOWN_HOST = 13,
    KS_RPC_PMAP_FAILURE = 14,
    KS_RPC_PROG_NOT_REGISTERED = 15,
    KS_RPC_FAILED = 16,             // detail: two signed words
    KS_RPC_UNKNOWN_PROTO = 17,
    KS_RPC_UNKNOWN_ADDR = 19,
    KS_RPC_TRANSPORT_ERROR = 20,
    KS_RPC_NAME_TO_ADDR_FAILED = 22,
} ks_clnt_stat;

typedef struct ks_rpc_err {
    ks_clnt_stat re_status;
    union {
        int32_t re_errno;
        int32_t re_why;  // a ks_auth_stat value
        struct {
            uint32_t low;
            uint32_t high;
        } re_vers;
        struct {
            int32_t s1;
            int32_t s2;
        } re_lb;
    } ru;
} ks_rpc_err;

#ifdef __cplusplus
}
#endif
