// Who is calling a server: the client record of a caller (the product's own authentication
// family, or an ONC RPC request with its AUTH_UNIX credential), turned into credentials
// ("cracking" the client); the AUTH_UNIX machine name; whether a client is privileged; and the
// group-list cache through which an RPC caller's groups come from the local group database.
//
// Contract of this layer:
// - A caller is on this host only when its channel says so (ks/credutl_peer.h): the request's
//   rq_peer for an RPC client, the client record's peer for the product's own family. A host
//   name the caller wrote (the AUTH_UNIX machine name, the own record's host) is reported back
//   to the caller of these functions but decides nothing.
// - AUTH_UNIX: uid 0 counts only from a peer that may speak as root (credutl_peer_may_be_root);
//   on a local socket whose kernel ids are known, a non-root peer counts only as its own uid.
//   Any other claim is answered with the nobody credentials and result 0.
// - The product's own family is accepted only on an authenticated local channel (this process,
//   or a local socket with kernel ids), and from a non-root peer only when the record names the
//   peer's own user; otherwise cracking fails with EPERM. A record decoded from the wire has an
//   unknown peer until the server sets it from the channel it came over.
// - Records point at data they do not own (the own record, the request). Release functions
//   clear what they release, so a second release of the same record does nothing.
// - Results: 0 for success, else the value stated (1 and 2 of credutl_crack_whole_rpc_auth, an
//   error number of credutl_crack_client). A cracking function always fills its credential
//   output, with the nobody credentials when it fails. Domain and host buffers are written
//   only when their size is nonzero, and always terminated.
// - A server fills ks_svc_req.rq_peer from the request's transport and, for an own record it
//   decoded from a request, sets the record's peer to the request's rq_peer.
// - The group-list cache (off while the lifetime is 0 or less) holds at most
//   CREDUTL_GROUP_CACHE_MAX users; when full, the entry made first goes. It keeps only answers
//   the group database gave, and keeps the answers for local and remote callers apart. One mutex
//   guards it; it is never held while the group database is asked. Every function here may run
//   in many server threads at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/credutl_peer.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Client records ----

// Authentication families.
#define CREDUTL_AUTH_FAMILY_NONE 0     // a released record
#define CREDUTL_AUTH_FAMILY_KELMANE 1  // the product's own: a credutl_auth_kelmane_t
#define CREDUTL_AUTH_FAMILY_RPC 2      // ONC RPC: a ks_svc_req

// Kinds of the own record.
#define CREDUTL_AUTH_KELMANE_NONE 0    // no credentials: the caller is nobody
#define CREDUTL_AUTH_KELMANE_STRING 1  // credentials by name

#define CREDUTL_CLIENT_NAME_SIZE 256  // domain and host buffers of a client

// The product's own authentication record.
typedef struct credutl_auth_kelmane_s {
    int32_t kind;                            // CREDUTL_AUTH_KELMANE_*
    char domain[CREDUTL_CLIENT_NAME_SIZE];   // the caller's domain
    char host[CREDUTL_CLIENT_NAME_SIZE];     // the caller's host name (as it says)
    credutl_string_credentials_t creds;      // kind _STRING only; owned by the record
} credutl_auth_kelmane_t;

typedef struct credutl_client_s {
    int32_t family;  // CREDUTL_AUTH_FAMILY_*
    union {
        credutl_auth_kelmane_t *auth;  // family 1 (not owned)
        ks_svc_req *req;               // family 2 (not owned)
    };
    // Family 1: the channel the record came over (CREDUTL_PEER_SELF when this process made
    // it). Family 2 uses the request's rq_peer instead.
    credutl_peer_t peer;
} credutl_client_t;

// Fills auth for the calling process (this host's domain and name; with kind _STRING the
// process's credentials by fully qualified name) and points client at it, with the peer
// CREDUTL_PEER_SELF. 0; 1 when the host name cannot be read; or the failure of
// credutl_get_sid_credentials. On failure client is not touched.
int credutl_mk_client_kelmane(int32_t kind, credutl_auth_kelmane_t *auth,
                              credutl_client_t *client);
// A record for an RPC request: family 2, pointing at req.
void credutl_mk_client_rpc(ks_svc_req *req, credutl_client_t *client);
// Empties the own record (domain, host, its credentials) and clears the client record (family
// 0, no pointer, unknown peer). A second call does nothing.
void credutl_free_client(credutl_client_t *client);

// ---- Cracking ----

// The identity of any client: exactly one of the flags is set to 1 on success, saying which
// credential output was filled (string credentials are the caller's to release). Domain and
// host ("<unknown>" when there is none) go to the buffers of nonzero size. A null client and
// families other than 1 and 2 give nobody. 0, or EPERM when an own record is refused (both
// flags 0; nobody credentials, "<unknown>" buffers).
int credutl_crack_client(const credutl_client_t *client, int *sid_valid, int *string_valid,
                         credutl_sid_credentials_t *sid_creds,
                         credutl_string_credentials_t *string_creds, size_t domain_size,
                         char *domain, size_t host_size, char *host);
// An RPC caller as fixed identifier credentials in normal form. Results as below.
int credutl_crack_rpc_auth(const ks_svc_req *req, credutl_sid_credentials_t *creds,
                           size_t domain_size, char *domain, size_t host_size, char *host);
// An RPC caller as whole identifier credentials (the caller releases them): the groups from
// the cache when it is on, else those of the credential. 0; 1 for a flavour other than
// AUTH_NONE and AUTH_UNIX (or no decoded credential); 2 for AUTH_NONE; both failures give the
// nobody credentials and empty buffers.
int credutl_crack_whole_rpc_auth(const ks_svc_req *req, credutl_whole_credentials_t *whole,
                                 size_t domain_size, char *domain, size_t host_size,
                                 char *host);
// Nobody credentials and "<unknown>" in each buffer of nonzero size. 0.
int credutl_get_client_nobody(credutl_sid_credentials_t *creds, size_t domain_size,
                              char *domain, size_t host_size, char *host);
// *answer = 1 when the client is root on this host (uid 0; or, by name, "root" of this host's
// domain), else 0. 0, or the error of credutl_crack_client after the error "Operation %s: %s"
// (then *answer is not set).
int credutl_client_is_privileged(const credutl_client_t *client, int *answer);

// ---- AUTH_UNIX machine names ----

// The machine name this system sends: the domain (credutl_get_domain), "/" and this host's
// name; when that does not fit size, a warning and "<credutl authunix machname too long>"
// (bounded). Returns buf.
char *credutl_mk_authunix_machname(char *buf, size_t size);
// The reverse: the text before the first "/" and after it; without "/" an empty domain and the
// whole name; a null name empties both.
void credutl_crack_authunix_machname(const char *machname, char *domain, size_t domain_size,
                                     char *host, size_t host_size);

// ---- The group-list cache ----

#define CREDUTL_GROUP_CACHE_MAX 1024  // users held at most

// Lifetime of an entry in seconds (0 at start: the cache is off). Read without a lock.
extern int32_t credutl_server_group_life;
int credutl_set_server_group_lifetime(int32_t seconds);  // 0
// The credentials of uid with its groups from the group database (cached for the lifetime).
// Cache off: *found 0, result 0 (the caller builds them itself). A uid the database cannot
// answer for: a local caller (local nonzero) gets *found 0 and result 1; a remote one the
// warning "No group list for uid %ld..." and the nobody group with no groups (*found 1).
int credutl_interpret_client_uid(uint32_t uid, int local, credutl_whole_credentials_t *whole,
                                 int *found);
// Fixed identifier credentials completed by the cache for the uid of c->usid (as a remote or a
// local caller); with the cache off a copy of c. Result that of credutl_interpret_client_uid.
int credutl_interpret_client_sid_credentials(const credutl_sid_credentials_t *c,
                                             credutl_whole_credentials_t *whole);
int credutl_interpret_local_sid_credentials(const credutl_sid_credentials_t *c,
                                            credutl_whole_credentials_t *whole);

#ifdef __cplusplus
}
#endif
