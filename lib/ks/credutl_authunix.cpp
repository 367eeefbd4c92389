// RPC callers: the AUTH_UNIX machine name this system sends and its split, and an RPC
// request's credential turned into identifier credentials, with claimed root and claims that do
// not fit the channel answered by nobody.
#include <string.h>

#include "credutl_int.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {

const int kMsgMachnameTooLong = 7;
const char kBogusMachname[] = "<credutl authunix machname too long>";

// A NULL or zero-sized buffer is skipped, so callers of the functions below may leave out a name
// they do not need.
void clear(char *buffer, size_t size)
{
    if (buffer != NULL && size > 0)
        buffer[0] = '\0';
}

void copy_out(char *buffer, size_t size, const char *text)
{
    if (buffer != NULL && size > 0)
        strutl_cpy_buf(buffer, text, size);
}

// The credentials the AUTH_UNIX credential itself states.
void from_credential(const ks_authunix_parms *p, credutl_whole_credentials_t *whole)
{
    memset(whole, 0, sizeof *whole);
    credutl_uid_to_sid(&whole->usid, (uint32_t)p->aup_uid);
    credutl_gid_to_sid(&whole->gsid, (uint32_t)p->aup_gid);
    uint32_t n = p->aup_gids != NULL ? p->aup_len : 0;
    // The same cap in claims_believed keeps its fixed array in bounds, and both functions then
    // work on the same groups.
    if (n > KS_AUTHUNIX_MAX_GROUPS)
        n = KS_AUTHUNIX_MAX_GROUPS;  // the wire form holds no more
    if (n == 0)
        return;
    whole->groups = (credutl_sid_t *)stg_malloc((uint64_t)n * sizeof(credutl_sid_t));
    // Without memory the user and primary group stand, with no further groups.
    if (whole->groups == NULL)
        return;
    for (uint32_t i = 0; i < n; i++)
        credutl_gid_to_sid(&whole->groups[i], (uint32_t)p->aup_gids[i]);
    // Set only once the array is filled, so a nonzero count goes with a complete list.
    whole->count = (int32_t)n;
}

// TRUE when the channel lets the credential's claims stand.
bool claims_believed(const ks_svc_req *req, const ks_authunix_parms *p)
{
    // A claim of uid 0 must pass this extra test of the peer before the general one.
    if (p->aup_uid == 0 && !credutl_peer_may_be_root(&req->rq_peer))
        return false;
    uint32_t gids[KS_AUTHUNIX_MAX_GROUPS];
    uint32_t n = p->aup_gids != NULL ? p->aup_len : 0;
    if (n > KS_AUTHUNIX_MAX_GROUPS)
        n = KS_AUTHUNIX_MAX_GROUPS;
    for (uint32_t i = 0; i < n; i++)
        gids[i] = (uint32_t)p->aup_gids[i];
    return credutl_claims_fit_peer(&req->rq_peer, (uint32_t)p->aup_uid, (uint32_t)p->aup_gid,
                                   (int32_t)n, gids);
}

}  // namespace

void credutl_whole_nobody(credutl_whole_credentials_t *out)
{
    memset(out, 0, sizeof *out);
    out->usid = CREDUTL_SID_NOBODY;
    out->gsid = CREDUTL_SID_NOBODY;
}

char *credutl_mk_authunix_machname(char *buf, size_t size)
{
    const char *domain = credutl_get_domain();
    const char *host = sysutl_myhostname();
    // A nonzero result is taken as a name that did not fit. The replacement text has no "/", so
    // the split below would treat it as a host without a domain.
    if (strutl_concat(buf, size, 3, domain, "/", host)) {
        imsg_print(IMSG_WARNING, &_credutl_ks_msg_table, kMsgMachnameTooLong, domain, host,
                   (int)size, kBogusMachname);
        copy_out(buf, size, kBogusMachname);
    }
    return buf;
}

// Splits at the first "/": "corp/ws7" gives "corp" and "ws7", "a/b/c" gives "a" and "b/c". Without
// a slash the whole name is the host, and a NULL name leaves both empty.
void credutl_crack_authunix_machname(const char *machname, char *domain, size_t domain_size,
                                     char *host, size_t host_size)
{
    clear(domain, domain_size);
    clear(host, host_size);
    if (machname == NULL)
        return;
    const char *slash = strchr(machname, '/');
    if (slash == NULL) {
        copy_out(host, host_size, machname);
        return;
    }
    if (domain != NULL && domain_size > 0)
        strutl_ncpy_buf(domain, machname, (size_t)(slash - machname), domain_size);
    copy_out(host, host_size, slash + 1);
}

// Returns 0 for an AUTH_UNIX credential, 2 for AUTH_NONE, and 1 for a missing request, a missing
// credential or another flavor. A result of 0 does not mean the claims were accepted: refused ones
// leave nobody in whole.
int credutl_crack_whole_rpc_auth(const ks_svc_req *req, credutl_whole_credentials_t *whole,
                                 size_t domain_size, char *domain, size_t host_size, char *host)
{
    clear(domain, domain_size);
    clear(host, host_size);
    // Done before the first return, so the caller gets usable credentials whatever the result.
    credutl_whole_nobody(whole);
    if (req == NULL)
        return 1;
    if (req->rq_cred.oa_flavor == KS_AUTH_NONE)
        return 2;
    const ks_authunix_parms *p = (const ks_authunix_parms *)req->rq_clntcred;
    if (req->rq_cred.oa_flavor != KS_AUTH_UNIX || p == NULL)
        return 1;

    char d[CREDUTL_CLIENT_NAME_SIZE], h[CREDUTL_CLIENT_NAME_SIZE];
    credutl_crack_authunix_machname(p->aup_machname, d, sizeof d, h, sizeof h);
    if (claims_believed(req, p)) {
        // The nobody uid skips the lookup, so found stays 0 and the credential's own ids are used,
        // as for a uid the lookup does not find.
        int found = 0;
        if (p->aup_uid != (int32_t)CREDUTL_ID_NOBODY)
            credutl_interpret_client_uid((uint32_t)p->aup_uid, 0, whole, &found);
        if (!found)
            from_credential(p, whole);
    }
    // The names are handed out as the credential states them, even when the identity stayed
    // nobody.
    copy_out(domain, domain_size, d);
    copy_out(host, host_size, h);
    return 0;
}

int credutl_crack_rpc_auth(const ks_svc_req *req, credutl_sid_credentials_t *creds,
                           size_t domain_size, char *domain, size_t host_size, char *host)
{
    credutl_whole_credentials_t whole;
    int rc = credutl_crack_whole_rpc_auth(req, &whole, domain_size, domain, host_size, host);
    // Runs whatever rc is, so a failed call still fills creds with nobody. It reads whole.groups
    // and must therefore come before the release.
    credutl_init_sid_credentials(&whole.usid, &whole.gsid, whole.count, whole.groups, creds);
    credutl_free_whole_credentials(&whole);
    return rc;
}
