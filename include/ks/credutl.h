// Credentials: the six record forms of a caller's identity (security identifiers, Unix ids and
// names, each in a fixed form with at most 32 groups inline and a whole form with a separately
// allocated group array), their normal forms, conversions, copies, releases, comparisons,
// membership tests and text forms; the credentials of the calling process (captured and set);
// users and groups looked up by name, id and identifier with fully qualified names; the
// splitting and comparison of fully qualified names. Also the request and AUTH_UNIX records
// that the RPC runtime fills and the credential services read (ks/credutl_client.h), with the
// channel the request came over (ks/credutl_peer.h).
//
// Contract of this layer:
// - Ids are credutl_uid_t / credutl_gid_t: 64-bit words holding a 32-bit Unix id zero-extended,
//   so nobody is 0xFFFFFFFE and don't care 0xFFFFFFFF.
// - Normal fixed identifier form (credutl_init_sid_credentials): groups sorted by sid_compare,
//   no two equal, none equal to gsid, none of type nobody or don't care, the slots behind the
//   count all zero. Normal id form (credutl_init_credentials*): gids ascending as unsigned
//   numbers, no duplicates, the primary gid not among them. Whole records keep their groups in
//   the order in which they were gathered.
// - A whole record owns its group array (heap, stg_malloc); a name record owns its strings
//   (system allocator). The release functions clear every pointer and count they free, so a
//   second release of the same record does nothing.
// - Conversions through the user and group databases never fail: unknown names become the
//   nobody id or identifier, unknown ids and identifiers the name "nobody". When the heap
//   allocation of an output array fails, the allocator reports it and the output holds no
//   array and a count of 0.
// - Text forms are always bounded by the caller's buffer size and terminated; a list that does
//   not fit ends in "+ " or "+".
// - Lookup records (credutl_getpw*, credutl_getgr*) and the identifiers of credutl_getusid and
//   credutl_getgsid live in the calling thread's buffers: valid, unchanged, until the same
//   thread's next call of the same kind. Lookups print nothing.
// - A fully qualified name is the host's domain name, "/" and the name (the bare name on a host
//   without a domain name). A name given with a slash or backslash is looked up only when the
//   part before it equals this host's domain name (ignoring case).
// - The set functions change the ids of the whole process; callers serialise them. After a
//   change of ids the process is not made dumpable again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl_peer.h"
#include "ks/credutl_sid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t credutl_uid_t;
typedef uint64_t credutl_gid_t;

#define CREDUTL_MAX_GROUPS 32
#define CREDUTL_NOBODY_ID ((uint64_t)0xFFFFFFFEu)
#define CREDUTL_NAME_SIZE 256      // buffer of a fully qualified user or group name
#define CREDUTL_HOMEDIR_SIZE 1024  // buffer of a home directory
#define CREDUTL_SID_CREDS_STR_SIZE 1024  // buffer the identifier text forms are made for
#define CREDUTL_CREDS_STR_SIZE 427       // the longest text of credutl_credentials_to_str

// ---- Identifier forms ----
typedef struct credutl_sid_credentials {
    credutl_sid_t usid;
    credutl_sid_t gsid;  // primary group
    int32_t count;       // 0 to 32
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
} credutl_sid_credentials_t;

typedef struct credutl_whole_credentials {
    credutl_sid_t usid;
    credutl_sid_t gsid;
    int32_t count;
    credutl_sid_t *groups;  // heap array of count identifiers, owned; null when none
} credutl_whole_credentials_t;

// ---- Id forms ----
typedef struct credutl_credentials {
    credutl_uid_t uid;
    credutl_gid_t gid;  // primary
    int32_t count;      // 0 to 32
    credutl_gid_t gids[CREDUTL_MAX_GROUPS];
} credutl_credentials_t;

// The form of the remote-client interface (functions named *_kvnet).
typedef struct credutl_full_credentials {
    credutl_uid_t uid;
    credutl_gid_t gid;
    int32_t count;
    credutl_gid_t *gids;  // heap array of count gids, owned; null when none
} credutl_full_credentials_t;

// ---- Name forms (strings are blocks of the system allocator, owned by the record) ----
typedef struct credutl_string_credentials {
    char *user;
    char *group;
    int32_t count;  // 0 to 32
    char *groups[CREDUTL_MAX_GROUPS];
} credutl_string_credentials_t;

typedef struct credutl_whole_string_credentials {
    char *user;
    char *group;
    int32_t count;
    char **groups;  // array of count strings (system allocator), owned; null when none
} credutl_whole_string_credentials_t;

// While 0 (the start value; no code of this library sets it), conversions into id forms drop
// groups that map to nobody; when nonzero they keep them. Read without a lock.
extern uint32_t keep_nobody_groups;

// ---- Normalising constructors ----
int credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid,
                                 int32_t count, const credutl_sid_t *groups,
                                 credutl_sid_credentials_t *out);
// More than 32 gids is a programming error (assertion "ngroup <= maxgroups").
void credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int32_t count,
                              const credutl_gid_t *gids, credutl_credentials_t *out);
// Allocates out->gids for count gids. 0, or 1 with errno ENOMEM.
int credutl_init_credentials_kvnet(credutl_uid_t uid, credutl_gid_t gid, int32_t count,
                                   const credutl_gid_t *gids, credutl_full_credentials_t *out);

// ---- Copies and form changes (0 unless said) ----
int credutl_copy_whole_credentials(const credutl_whole_credentials_t *src,
                                   credutl_whole_credentials_t *dst);
int credutl_sid_credentials_to_whole(const credutl_sid_credentials_t *src,
                                     credutl_whole_credentials_t *dst);
// More than 32 groups: 1 unless cut is nonzero (then the first 32). Groups keep their order.
int credutl_whole_credentials_to_sid(const credutl_whole_credentials_t *src, int cut,
                                     credutl_sid_credentials_t *dst);
int credutl_credentials_to_sid_credentials(const credutl_credentials_t *src,
                                           credutl_sid_credentials_t *dst);
int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *src,
                                           credutl_credentials_t *dst);
int credutl_whole_credentials_to_kvnet(const credutl_whole_credentials_t *src,
                                       credutl_full_credentials_t *dst);
int credutl_full_credentials_to_whole_credentials(const credutl_full_credentials_t *src,
                                                  credutl_whole_credentials_t *dst);
int credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                    credutl_string_credentials_t *dst);
int credutl_string_credentials_to_whole_string_credentials(
    const credutl_string_credentials_t *src, credutl_whole_string_credentials_t *dst);
int credutl_copy_whole_string_credentials(const credutl_whole_string_credentials_t *src,
                                          credutl_whole_string_credentials_t *dst);

// ---- Conversions through the user and group databases (never fail) ----
int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *src,
                                                  credutl_sid_credentials_t *dst);
int credutl_whole_string_credentials_to_whole_credentials(
    const credutl_whole_string_credentials_t *src, credutl_whole_credentials_t *dst);
int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *src,
                                                  credutl_string_credentials_t *dst);
int credutl_whole_credentials_to_whole_string_credentials(
    const credutl_whole_credentials_t *src, credutl_whole_string_credentials_t *dst);
int credutl_credentials_to_string_credentials(const credutl_credentials_t *src,
                                              credutl_string_credentials_t *dst);

// ---- Releases (every freed pointer and count is cleared) ----
void credutl_free_whole_credentials(credutl_whole_credentials_t *c);
void credutl_free_credentials_kvnet(credutl_full_credentials_t *c);
void credutl_free_string_credentials(credutl_string_credentials_t *c);
void credutl_free_whole_string_credentials(credutl_whole_string_credentials_t *c);

// ---- Comparisons and membership (1 true, 0 false) ----
int credutl_compare_whole_credentials(const credutl_whole_credentials_t *a,
                                      const credutl_whole_credentials_t *b);
int credutl_compare_whole_string_credentials(const credutl_whole_string_credentials_t *a,
                                             const credutl_whole_string_credentials_t *b);
int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *c);
int credutl_has_group_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c);
int credutl_has_group_whole(const credutl_sid_t *sid, const credutl_whole_credentials_t *c);
int credutl_has_user_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c);
int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *c);

// ---- Group-list editing of the fixed identifier form ----
// 1 (nothing changed) when 32 groups are held already; else appended, 0.
int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *c, const credutl_sid_t *sid);
// The first equal group is replaced by the last one. 0.
int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *c,
                                             const credutl_sid_t *sid);

// ---- Text forms, bounded to size bytes (a cut list ends in "+ " or "+"); they return buf ----
// "UID: %d GID: %d Groups: %d %d ..."; CREDUTL_CREDS_STR_SIZE holds every text.
char *credutl_credentials_to_str(const credutl_credentials_t *c, size_t size, char *buf);
// "UID: %s GID: %s Groups: %s %s ..." with the identifiers' text forms.
char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *c, size_t size, char *buf);
char *credutl_whole_credentials_to_str(const credutl_whole_credentials_t *c, size_t size,
                                       char *buf);

// ---- Fully qualified user and group records (per-thread buffers) ----
typedef struct credutl_group_sid {
    char name[CREDUTL_NAME_SIZE];  // fully qualified, at most 255 characters
    credutl_gid_t gid;
    credutl_sid_t sid;
} credutl_group_sid_t;

typedef struct credutl_user_sid {
    char name[CREDUTL_NAME_SIZE];
    credutl_uid_t uid;
    credutl_sid_t sid;
} credutl_user_sid_t;

typedef struct credutl_passwd_sid {
    credutl_user_sid_t user;
    credutl_group_sid_t group;      // primary group; empty name when the gid has no entry
    const char *text;               // always "<credutl_fq_passwd unknown>"
    char homedir[CREDUTL_HOMEDIR_SIZE];
} credutl_passwd_sid_t;

// The unit's per-thread slots (in the foundation library's per-thread block), each allocated
// from the block's area on first use.
typedef struct credutl_tls {
    credutl_passwd_sid_t *passwd;
    credutl_group_sid_t *group;
    credutl_sid_t *usid;
    credutl_sid_t *gsid;
} credutl_tls_t;

// ---- Identity of the process ----
// The identifiers of the effective uid / gid (Unix identifiers), in the thread's buffer.
const credutl_sid_t *credutl_getusid(void);
const credutl_sid_t *credutl_getgsid(void);
int credutl_is_root(void);
int credutl_is_privileged(void);

// ---- Capture (0 on success, 1 on failure unless said) ----
// mode 0: the number of supplementary groups only; mode > 0: at most 32 converted to Unix
// group identifiers at out; mode < 0: all (out holds -mode or more). Returns the number
// counted or converted, or -1 after the error "getgroups failed: %s".
int credutl_getgroups(int mode, credutl_sid_t *out);
int credutl_get_sid_credentials(credutl_sid_credentials_t *out);
int credutl_get_whole_credentials(credutl_whole_credentials_t *out);
int credutl_get_complete_whole_credentials(credutl_whole_credentials_t *out);
int credutl_get_credentials(credutl_credentials_t *out);
int credutl_get_credentials_kvnet(credutl_full_credentials_t *out);

// ---- Setting the process's credentials (0 or 1) ----
int credutl_set_credentials(const credutl_credentials_t *c);
int credutl_set_credentials_kvnet(const credutl_full_credentials_t *c);
// Effective ids only; a count above 32 is first lowered to 32 in the caller's record.
int credutl_set_effective_credentials(credutl_credentials_t *c);

// ---- User and group records (the thread's record, or null) ----
const credutl_passwd_sid_t *credutl_getpwnam(const char *name);
const credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid);
const credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid);
const credutl_group_sid_t *credutl_getgrnam(const char *name);
const credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid);
const credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid);

// ---- Names ----
// The host's domain name, or "<unknown>".
const char *credutl_get_domain(void);
// Splits at the first "/" or "\"; without one the domain is "<unknown>" and the name the text.
void credutl_crack_fq_name(const char *fq, char *domain_out, size_t domain_size, char *name_out,
                           size_t name_size);
// Whether two user names denote the same user; a null name is the process's login name. The
// domains are compared when both names carry one. 1 or 0.
int credutl_string_eq(const char *a, const char *b);

// ---- Records of the RPC runtime (it fills them; the credential services read them) ----
#define KS_AUTH_NONE 0
#define KS_AUTH_UNIX 1
#define KS_AUTHUNIX_MAX_MACHNAME 255
#define KS_AUTHUNIX_MAX_GROUPS 16

typedef struct ks_authunix_parms {
    uint64_t aup_time;
    char *aup_machname;  // at most 255 characters
    int32_t aup_uid;
    int32_t aup_gid;
    uint32_t aup_len;    // at most 16
    int32_t *aup_gids;
} ks_authunix_parms;

typedef struct ks_opaque_auth {
    uint32_t oa_flavor;
    char *oa_base;
    uint32_t oa_length;
} ks_opaque_auth;

typedef struct ks_svc_req {
    uint32_t rq_prog;
    uint32_t rq_vers;
    uint32_t rq_proc;
    ks_opaque_auth rq_cred;  // the credential as received
    void *rq_clntcred;       // decoded: a ks_authunix_parms when the flavour is KS_AUTH_UNIX
    void *rq_xprt;           // the transport handle
    // The channel the request came over, filled by the dispatcher from the transport
    // (credutl_peer_from_socket of a connection, credutl_peer_from_addr of a datagram's
    // sender). Left zero, the caller counts as a remote host: claimed root becomes nobody.
    credutl_peer_t rq_peer;
} ks_svc_req;

#ifdef __cplusplus
}
#endif
