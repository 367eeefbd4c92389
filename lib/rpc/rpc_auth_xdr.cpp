// Codecs of authentication data: opaque bodies, the 8-byte key block and the AUTH_UNIX
// credential.
#include "rpc/ks_rpc_msg.h"

const ks_opaque_auth _ks_null_auth = {KS_AUTH_NONE, nullptr, 0};

bool_t xdr_ks_opaque_auth(XDR *xdrs, ks_opaque_auth *ap)
{
    return xdr_enum(xdrs, reinterpret_cast<enum_t *>(&ap->oa_flavor)) &&
           xdr_bytes(xdrs, &ap->oa_base, &ap->oa_length, KS_MAX_AUTH_BYTES);
}

bool_t xdr_ks_des_block(XDR *xdrs, ks_des_block *blkp)
{
    return xdr_opaque(xdrs, blkp->c, sizeof blkp->c);
}

bool_t xdr_ks_authunix_parms(XDR *xdrs, ks_authunix_parms *p)
{
    // The time stamp is one unsigned word on the wire whatever the width of a long.
    uint32_t stamp = (uint32_t)p->aup_time;
    if (!xdr_u_int32_t(xdrs, &stamp))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        p->aup_time = stamp;
    return xdr_string(xdrs, &p->aup_machname, KS_AUTHUNIX_MAX_MACHNAME) &&
           xdr_int(xdrs, &p->aup_uid) && xdr_int(xdrs, &p->aup_gid) &&
           xdr_array(xdrs, reinterpret_cast<char **>(&p->aup_gids), &p->aup_len,
                     KS_AUTHUNIX_MAX_GROUPS, sizeof(int32_t), reinterpret_cast<xdrproc_t>(xdr_int));
}
