// The server's AUTH_UNIX decoder: the credential body decoded into the serving thread's area
// (the record, the machine name, the group ids), every length checked against what is left
// of the body before anything is copied.
#include <string.h>

#include "ks/imsg.h"
#include "rpc_word_int.h"
#include "svc_int.h"

namespace {

struct unix_area {
    ks_authunix_parms parms;
    char name[KS_AUTHUNIX_MAX_MACHNAME + 1];
    int32_t gids[KS_AUTHUNIX_MAX_GROUPS];
};
static_assert(sizeof(unix_area) <= KS_SVC_CLNTCRED_SIZE, "the area holds the credential");

u_int pad4(u_int n) { return (n + 3) & ~3u; }

// A body shorter than what it announces.
int32_t bad_length(long groups, long name, u_int body)
{
    if (ks_svc_trace_on())
        imsg_print_shared(IMSG_TRACE, "rpc", "bad auth_len gid %ld str %ld auth %u\n", -1, groups,
                          name, body);
    return KS_AUTH_BADCRED;
}

// The body as one block of bytes.
int32_t decode_inline(const unsigned char *b, u_int body, unix_area *area)
{
    ks_authunix_parms *p = &area->parms;
    u_int left = body;
    auto word = [&b, &left](uint32_t *v) {
        if (left < 4)
            return false;
        *v = ks_rpc_load32(b);
        b += 4;
        left -= 4;
        return true;
    };
    uint32_t stamp, namelen;
    if (!word(&stamp) || !word(&namelen))
        return bad_length(0, 0, body);
    if (namelen > KS_AUTHUNIX_MAX_MACHNAME)
        return KS_AUTH_BADCRED;
    const u_int rounded = pad4(namelen);
    if (rounded > left)
        return bad_length(0, rounded, body);
    memcpy(area->name, b, namelen);
    area->name[namelen] = '\0';
    b += rounded;
    left -= rounded;
    uint32_t uid, gid, count;
    if (!word(&uid) || !word(&gid) || !word(&count))
        return bad_length(0, rounded, body);
    if (count > KS_AUTHUNIX_MAX_GROUPS)
        return KS_AUTH_BADCRED;
    if (count * 4 > left)
        return bad_length(count, rounded, body);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t g = 0;
        word(&g);
        area->gids[i] = (int32_t)g;
    }
    p->aup_time = stamp;
    p->aup_uid = (int32_t)uid;
    p->aup_gid = (int32_t)gid;
    p->aup_len = count;
    return KS_AUTH_OK;
}

}  // namespace

int32_t _ks_svcauth_unix(ks_svc_req *req, ks_rpc_msg *msg)
{
    unix_area *area = static_cast<unix_area *>(req->rq_clntcred);
    ks_authunix_parms *p = &area->parms;
    memset(p, 0, sizeof *p);
    p->aup_machname = area->name;
    p->aup_gids = area->gids;
    area->name[0] = '\0';
    const ks_opaque_auth *cred = &msg->rm_u.rm_cmb.cb_cred;
    const u_int body = cred->oa_length;
    if (body > KS_MAX_AUTH_BYTES || (body > 0 && cred->oa_base == nullptr))
        return KS_AUTH_BADCRED;
    XDR x;
    xdrmem_create(&x, cred->oa_base, body, XDR_DECODE);
    int32_t why;
    const void *whole = body > 0 ? XDR_INLINE(&x, body) : nullptr;
    if (whole != nullptr) {
        why = decode_inline(static_cast<const unsigned char *>(whole), body, area);
    } else {
        // Decoded in place into the area: nothing is allocated, nothing to free on failure.
        why = xdr_ks_authunix_parms(&x, p) ? KS_AUTH_OK : KS_AUTH_BADCRED;
    }
    XDR_DESTROY(&x);
    if (why != KS_AUTH_OK) {
        p->aup_len = 0;
        area->name[0] = '\0';
        return why;
    }
    // The caller's verifier is not echoed.
    ks_svc_xprt *xprt = static_cast<ks_svc_xprt *>(req->rq_xprt);
    xprt->xp_verf.oa_flavor = KS_AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    return KS_AUTH_OK;
}
