// Client records: the product's own record of the calling process, its release, the identity
// of any client (cracking), the nobody client, whether a client is privileged, and whether a
// caller's claims fit the kernel ids of its channel.
#define PFM_SOURCE_FILE "lib/ks/credutl"
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <errno.h>

#include "credutl_int.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "ks/sysutl_user.h"

namespace {

// Builds client records for the calling process or an RPC request, and turns such a record into an
// identity. Cracking branches on the family: an RPC request is decoded into identifier
// credentials, while an own record is first held against the kernel ids of its peer and then
// yields names. A null client, an unknown family or an undecodable request becomes nobody. The
// privilege test runs on top of cracking, so it decides on the cracked result and not on the raw
// claim.
const char kUnknown[] = "<unknown>";

// A caller that does not want a name passes a null buffer or size 0, and nothing is written.
void copy_out(char *buffer, size_t size, const char *text)
{
    if (buffer != NULL && size > 0)
        strutl_cpy_buf(buffer, text, size);
}

// "<unknown>" in a buffer of nonzero size that holds nothing.
void unknown_if_empty(char *buffer, size_t size)
{
    if (buffer != NULL && size > 0 && buffer[0] == '\0')
        copy_out(buffer, size, kUnknown);
}

// Both names are strdup blocks, so the result is released with credutl_free_string_credentials
// just like a copied record.
void string_nobody(credutl_string_credentials_t *out)
{
    memset(out, 0, sizeof *out);
    out->user = strdup(CREDUTL_NOBODY_NAME);
    out->group = strdup(CREDUTL_NOBODY_NAME);
}

// TRUE when gid is the peer's own gid or one of its user's groups (list of count gids).
bool peer_group(const credutl_peer_t *peer, uint32_t gid, int count, const gid_t *list)
{
    if (gid == peer->gid)
        return true;
    for (int i = 0; i < count; i++)
        if ((uint32_t)list[i] == gid)
            return true;
    return false;
}

// The gid of a group named in an own record, or nobody.
uint32_t named_gid(const char *name)
{
    // A missing or unknown name is no error here: it becomes the nobody gid, which the peer check
    // then has to accept like any other claim.
    const credutl_group_sid_t *g = name != NULL ? credutl_getgrnam(name) : NULL;
    return g != NULL ? (uint32_t)g->gid : CREDUTL_ID_NOBODY;
}

// TRUE when the own record may be believed on the channel it came over.
bool own_record_accepted(const credutl_client_t *client)
{
    const credutl_peer_t *peer = &client->peer;
    if (!credutl_peer_is_authenticated(peer))
        return false;
    const credutl_auth_kelmane_t *a = client->auth;
    if (a->kind != CREDUTL_AUTH_KELMANE_STRING)
        return true;  // claims nothing: nobody
    // An unknown user likewise counts as nobody, so on a Unix channel with a nonroot peer it fits
    // only when the peer's uid is that same id.
    const credutl_passwd_sid_t *pw = a->creds.user != NULL ? credutl_getpwnam(a->creds.user)
                                                           : NULL;
    uint32_t uid = pw != NULL ? (uint32_t)pw->user.uid : CREDUTL_ID_NOBODY;
    uint32_t gids[CREDUTL_MAX_GROUPS];
    // The clamp keeps gids[] in bounds. Names past the limit are not checked, but
    // credutl_copy_string_credentials stops at the same limit, so they are not handed out either.
    int32_t n = a->creds.count < CREDUTL_MAX_GROUPS ? a->creds.count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++)
        gids[i] = named_gid(a->creds.groups[i]);
    return credutl_claims_fit_peer(peer, uid, named_gid(a->creds.group), n, gids);
}

// The product's own record: its names and credentials when the channel lets them stand.
int crack_own(const credutl_client_t *client, int *string_valid,
              credutl_sid_credentials_t *sid_creds, credutl_string_credentials_t *string_creds,
              size_t domain_size, char *domain, size_t host_size, char *host)
{
    if (!(client->family == CREDUTL_AUTH_FAMILY_KELMANE))
        pfm_assert_fail("client_p->auth_family == CREDUTL_AUTH_FAMILY_KELMANE", PFM_SOURCE_FILE,
                        __LINE__);
    // On refusal both validity flags stay 0 and string_creds is left unwritten, so the caller must
    // not free it after EPERM.
    if (client->auth == NULL || !own_record_accepted(client)) {
        credutl_get_client_nobody(sid_creds, domain_size, domain, host_size, host);
        return EPERM;
    }
    const credutl_auth_kelmane_t *a = client->auth;
    copy_out(domain, domain_size, a->domain);
    copy_out(host, host_size, a->host);
    if (a->kind == CREDUTL_AUTH_KELMANE_STRING)
        credutl_copy_string_credentials(&a->creds, string_creds);
    else
        string_nobody(string_creds);
    *string_valid = 1;
    return 0;
}

}  // namespace

// For a Unix peer with uid 500, gid 20 and database groups 20 and 30, a claim of uid 500, gid 30
// and groups {20} fits. Adding group 40 makes it fail, and uid 501 fails before the database is
// asked. A peer of another kind, or one with uid 0, passes without comparison.
int credutl_claims_fit_peer(const credutl_peer_t *peer, uint32_t uid, uint32_t gid,
                            int32_t count, const uint32_t *gids)
{
    if (peer->kind != CREDUTL_PEER_UNIX || peer->uid == 0)
        return TRUE;
    if (uid != peer->uid)
        return FALSE;
    gid_t primary = 0;
    int n = 0;
    gid_t *list = NULL;
    // When the lookup fails, the peer's own gid is the one group still accepted.
    if (sysutl_getgrouplist_byuid(STG_AREA_HEAP, (uid_t)peer->uid, &primary, &n, &list) != 0)
        n = 0;
    int fits = peer_group(peer, gid, n, list);
    for (int32_t i = 0; fits && i < count; i++)
        fits = peer_group(peer, gids[i], n, list);
    stg_free(list);
    return fits;
}

// The client keeps a pointer to auth, which is the caller's storage and must outlive it. When a
// step fails, client has not been touched.
int credutl_mk_client_kelmane(int32_t kind, credutl_auth_kelmane_t *auth,
                              credutl_client_t *client)
{
    memset(auth, 0, sizeof *auth);
    strutl_cpy_buf(auth->domain, credutl_get_domain(), sizeof auth->domain);
    if (gethostname(auth->host, sizeof auth->host) != 0)
        return 1;
    // gethostname may leave a truncated name without a terminator.
    auth->host[sizeof auth->host - 1] = '\0';
    auth->kind = kind;
    if (kind == CREDUTL_AUTH_KELMANE_STRING) {
        credutl_sid_credentials_t sc;
        int rc = credutl_get_sid_credentials(&sc);
        if (rc != 0)
            return rc;
        credutl_sid_credentials_to_string_credentials(&sc, &auth->creds);
    }
    memset(client, 0, sizeof *client);
    client->family = CREDUTL_AUTH_FAMILY_KELMANE;
    client->auth = auth;
    credutl_peer_self(&client->peer);
    return 0;
}

// Only the pointer is stored and the request is decoded at cracking time, so req must stay valid
// until then.
void credutl_mk_client_rpc(ks_svc_req *req, credutl_client_t *client)
{
    memset(client, 0, sizeof *client);
    client->family = CREDUTL_AUTH_FAMILY_RPC;
    client->req = req;
}

// Releases the names inside the own record but not the auth structure itself. A second call finds
// a null auth and frees nothing.
void credutl_free_client(credutl_client_t *client)
{
    if (client == NULL)
        return;
    if (client->family == CREDUTL_AUTH_FAMILY_KELMANE && client->auth != NULL) {
        credutl_auth_kelmane_t *a = client->auth;
        a->domain[0] = '\0';
        a->host[0] = '\0';
        if (a->kind == CREDUTL_AUTH_KELMANE_STRING)
            credutl_free_string_credentials(&a->creds);
        // With the kind reset, another client pointing at the same auth will not free the names
        // again.
        a->kind = CREDUTL_AUTH_KELMANE_NONE;
    }
    memset(client, 0, sizeof *client);
}

int credutl_get_client_nobody(credutl_sid_credentials_t *creds, size_t domain_size,
                              char *domain, size_t host_size, char *host)
{
    credutl_init_sid_credentials(&CREDUTL_SID_NOBODY, &CREDUTL_SID_NOBODY, 0, NULL, creds);
    copy_out(domain, domain_size, kUnknown);
    copy_out(host, host_size, kUnknown);
    return 0;
}

// A return of 0 means exactly one flag is set: sid_valid for RPC and nobody, string_valid for an
// own record, whose strings the caller must then free.
int credutl_crack_client(const credutl_client_t *client, int *sid_valid, int *string_valid,
                         credutl_sid_credentials_t *sid_creds,
                         credutl_string_credentials_t *string_creds, size_t domain_size,
                         char *domain, size_t host_size, char *host)
{
    *sid_valid = 0;
    *string_valid = 0;
    if (client == NULL || (client->family != CREDUTL_AUTH_FAMILY_KELMANE &&
                           client->family != CREDUTL_AUTH_FAMILY_RPC)) {
        credutl_get_client_nobody(sid_creds, domain_size, domain, host_size, host);
        *sid_valid = 1;
        return 0;
    }
    if (client->family == CREDUTL_AUTH_FAMILY_RPC) {
        if (credutl_crack_rpc_auth(client->req, sid_creds, domain_size, domain, host_size,
                                   host) != 0) {
            // A failed decode is still a success for the caller, who simply sees nobody.
            credutl_get_client_nobody(sid_creds, domain_size, domain, host_size, host);
        } else {
            unknown_if_empty(domain, domain_size);
            unknown_if_empty(host, host_size);
        }
        *sid_valid = 1;
        return 0;
    }
    return crack_own(client, string_valid, sid_creds, string_creds, domain_size, domain,
                     host_size, host);
}

// On failure the error is logged and answer keeps its previous value.
int credutl_client_is_privileged(const credutl_client_t *client, int *answer)
{
    int sid_valid, string_valid;
    credutl_sid_credentials_t sc;
    credutl_string_credentials_t st;
    char domain[CREDUTL_CLIENT_NAME_SIZE], host[CREDUTL_CLIENT_NAME_SIZE];
    int rc = credutl_crack_client(client, &sid_valid, &string_valid, &sc, &st, sizeof domain,
                                  domain, sizeof host, host);
    if (rc != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 2, "credutl_crack_client", imsg_strerror(rc));
        return rc;
    }
    // Root claimed over a channel that cannot vouch for it was answered by nobody already,
    // so uid 0 here is root on this host.
    int privileged = 0;
    if (sid_valid) {
        privileged = credutl_sid_to_uid(&sc.usid) == 0;
    } else {
        // In domain "corp", "corp/root" is privileged and "other/root" is not. A bare "root"
        // splits into domain "<unknown>", so it passes only where credutl_get_domain gives that
        // too.
        char d[CREDUTL_NAME_SIZE], n[CREDUTL_NAME_SIZE];
        credutl_crack_fq_name(st.user != NULL ? st.user : "", d, sizeof d, n, sizeof n);
        privileged = strutl_stricoll(d, credutl_get_domain()) == 0 && strcmp(n, "root") == 0;
        credutl_free_string_credentials(&st);
    }
    *answer = privileged;
    return 0;
}
