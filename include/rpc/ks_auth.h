// Client-side authentication handles: what a client handle puts into every call as credential
// and verifier, and how it checks the verifier of a reply. The runtime itself makes only the
// AUTH_NONE handle; other flavours plug in through the same operations table.
//
// Contract of this layer:
// - A handle is its credential and verifier, an 8-byte key block, its operations and private
//   data. marshal writes the credential and the verifier of the next call into the stream;
//   validate checks a reply's verifier; refresh is asked after a reply refused the credential
//   and returns TRUE when a new attempt is worth making; next_verf runs before each call.
// - ks_authnone_create returns one handle shared by the whole process (made on first use,
//   null while memory runs out); it marshals two AUTH_NONE bodies, accepts every verifier,
//   never refreshes, and its destroy does nothing, so any holder may destroy it.
// - Client handles never destroy the authentication handle they carry.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "rpc/ks_rpc_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_auth ks_auth;

typedef struct ks_auth_ops {
    void (*next_verf)(ks_auth *auth);
    bool_t (*marshal)(ks_auth *auth, XDR *xdrs);
    bool_t (*validate)(ks_auth *auth, ks_opaque_auth *verf);
    bool_t (*refresh)(ks_auth *auth, void *reply);  // reply: the ks_rpc_msg that refused
    void (*destroy)(ks_auth *auth);
} ks_auth_ops;

struct ks_auth {
    ks_opaque_auth cred;
    ks_opaque_auth verf;
    ks_des_block key;
    const ks_auth_ops *ops;
    void *private_data;
};

// The process's AUTH_NONE handle.
ks_auth *ks_authnone_create(void);

void ks_authnone_verf(ks_auth *auth);
bool_t ks_authnone_marshal(ks_auth *auth, XDR *xdrs);
bool_t ks_authnone_validate(ks_auth *auth, ks_opaque_auth *verf);
bool_t ks_authnone_refresh(ks_auth *auth, void *reply);
void ks_authnone_destroy(ks_auth *auth);

#ifdef __cplusplus
}
#endif
