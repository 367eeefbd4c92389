// XDR codecs of security identifiers, credential records in their id, identifier and name
// forms, fully qualified user and group records, and the client-authentication records.
#include <stdlib.h>
#include <string.h>

#include "ez/ez_xdr.h"
#include "tbs/xdr_tbs.h"

namespace {

// Codes each record with one function for all three XDR operations, so the order of the calls is
// the order on the wire. Decoding into zeroed records makes the string and array decoders
// allocate, and lets a half-decoded record go to the free operation. Records that keep everything
// inline have nothing to release, while the others pass the free operation down to their strings
// and arrays. Functions return 1 on success and 0 on failure.
constexpr u_int kNameMax = 1023;  // user and group names of the name forms


int code_u64(XDR *xdrs, uint64_t *v)
{
    unsigned long u = static_cast<unsigned long>(*v);
    if (!quarrow_xdr_u_long(xdrs, &u))
        return 0;
    // Only decoding writes back, so encoding leaves the caller's value alone.
    if (xdrs->x_op == XDR_DECODE)
        *v = u;
    return 1;
}

// A name pointer as an XDR string of at most max characters; a null name is sent as "".
int code_name(XDR *xdrs, char **sp, u_int max)
{
    char empty[] = "";
    // The receiver therefore gets an allocated empty string, not a null pointer. The free
    // operation must go on to xdr_string with the real pointer.
    if (xdrs->x_op == XDR_ENCODE && *sp == nullptr) {
        char *e = empty;
        return xdr_string(xdrs, &e, max) ? 1 : 0;
    }
    return xdr_string(xdrs, sp, max) ? 1 : 0;
}

// A string in a buffer of the record (capacity size), skipped by the free operation.
int code_buffer(XDR *xdrs, char *buf, u_int size)
{
    // xdr_string would hand buf to free(), but it points into the record.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // One byte is kept back for the terminator.
    return xdr_string(xdrs, &buf, size - 1) ? 1 : 0;
}

// An element of a standard string array: an XDR string (no null) of bounded length.
int code_wrapstring(XDR *xdrs, char **sp, long)
{
    return code_name(xdrs, sp, TBS_XDR_MAX_STRING);
}

void clear_on_decode(XDR *xdrs, void *rec, size_t size)
{
    // Only when decoding: clearing before a free would lose the pointers to be released.
    if (xdrs->x_op == XDR_DECODE)
        memset(rec, 0, size);
}

// A signed count of a standard array, coded through the ez array helper (count, elements).
template <typename T>
int code_std_array(XDR *xdrs, T **arrp, int32_t *countp, u_int elsize, ez_xdrproc_t elem)
{
    // A negative count would turn into a huge unsigned one: -1 becomes 4294967295.
    if (xdrs->x_op == XDR_ENCODE && *countp < 0)
        return 0;
    u_int count = static_cast<u_int>(*countp);
    int ok = xdr_ez_array(xdrs, reinterpret_cast<void **>(arrp), &count, TBS_XDR_MAX_ARRAY, elsize,
                          elem, 0);
    // Set even if the decode failed, so that the free operation finds a count that fits the
    // pointer. A null array always gets 0, which keeps loops over it from starting.
    if (xdrs->x_op == XDR_DECODE)
        *countp = *arrp == nullptr ? 0 : static_cast<int32_t>(count);
    if (xdrs->x_op == XDR_FREE)
        *countp = 0;
    return ok;
}

}  // namespace

extern "C" {

// Sends length, type and payload. The length covers its own byte and the type byte, so a length of
// 28 means 26 payload bytes.
int xdr_credutl_sid_t(XDR *xdrs, credutl_sid_t *sid, long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    clear_on_decode(xdrs, sid, sizeof(*sid));
    ks_char_t length = static_cast<ks_char_t>(sid->length);
    if (!xdr_ks_char_t(xdrs, &length, user))
        return 0;
    // Back to unsigned before the range test, so a length above 127 cannot count as negative.
    uint8_t len = static_cast<uint8_t>(length);
    // A zero length is the whole form of an empty identifier: neither type nor payload follows.
    if (len == 0) {
        sid->length = 0;
        return 1;
    }
    // Must come before the payload is coded, because this length decides how many bytes are
    // written into the record.
    if (len < CREDUTL_SID_MIN_LEN || len > CREDUTL_SID_MAX_LEN)
        return 0;
    ks_char_t type = static_cast<ks_char_t>(sid->type);
    if (!xdr_ks_char_t(xdrs, &type, user))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        sid->length = len;
        sid->type = static_cast<uint8_t>(type);
    }
    return xdr_opaque(xdrs, reinterpret_cast<char *>(sid->payload), len - 2u) ? 1 : 0;
}

int xdr_credutl_uid_t(XDR *xdrs, credutl_uid_t *uid, long) { return code_u64(xdrs, uid); }
int xdr_credutl_gid_t(XDR *xdrs, credutl_gid_t *gid, long) { return code_u64(xdrs, gid); }

int xdr_credutl_credentials_t(XDR *xdrs, credutl_credentials_t *c, long)
{
    if (!code_u64(xdrs, &c->uid) || !code_u64(xdrs, &c->gid) || !xdr_int(xdrs, &c->count))
        return 0;
    // The whole table travels whatever count says, so the wire size is fixed.
    for (int i = 0; i < CREDUTL_MAX_GROUPS; i++)
        if (!code_u64(xdrs, &c->gids[i]))
            return 0;
    return 1;
}

int xdr_credutl_sid_credentials_t(XDR *xdrs, credutl_sid_credentials_t *c, long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    clear_on_decode(xdrs, c, sizeof(*c));
    if (!xdr_credutl_sid_t(xdrs, &c->usid, user) || !xdr_credutl_sid_t(xdrs, &c->gsid, user) ||
        !xdr_int(xdrs, &c->count))
        return 0;
    // Bounds the loop over the inline groups table. A rejected count is reset, so the caller is
    // not left with one that overruns the table.
    if (c->count < 0 || c->count > CREDUTL_MAX_GROUPS) {
        if (xdrs->x_op == XDR_DECODE)
            c->count = 0;
        return 0;
    }
    for (int i = 0; i < c->count; i++)
        if (!xdr_credutl_sid_t(xdrs, &c->groups[i], user))
            return 0;
    return 1;
}

// The groups are a heap array here, so the free operation runs through to code_std_array instead
// of returning early.
int xdr_credutl_whole_credentials_t(XDR *xdrs, credutl_whole_credentials_t *c, long user)
{
    clear_on_decode(xdrs, c, sizeof(*c));
    if (!xdr_credutl_sid_t(xdrs, &c->usid, user) || !xdr_credutl_sid_t(xdrs, &c->gsid, user))
        return 0;
    return code_std_array(xdrs, &c->groups, &c->count, sizeof(credutl_sid_t),
                          ez_xdr_elem<xdr_credutl_sid_t>);
}

int xdr_credutl_string_credentials_t(XDR *xdrs, credutl_string_credentials_t *c, long)
{
    // Tested before the first field is coded, so a bad record puts nothing on the stream.
    if (xdrs->x_op == XDR_ENCODE && (c->count < 0 || c->count > CREDUTL_MAX_GROUPS))
        return 0;
    clear_on_decode(xdrs, c, sizeof(*c));
    if (!code_name(xdrs, &c->user, kNameMax) || !code_name(xdrs, &c->group, kNameMax))
        return 0;
    // The count is read into a local, so a wire value out of range never reaches the record, where
    // a later free would loop over it.
    int32_t count = c->count;
    if (!xdr_int(xdrs, &count))
        return 0;
    if (count < 0 || count > CREDUTL_MAX_GROUPS)
        return 0;
    c->count = count;
    for (int i = 0; i < count; i++) {
        if (!code_name(xdrs, &c->groups[i], kNameMax)) {
            // A failure at index 2 gives count 3, so the slot that failed is visited as well.
            if (xdrs->x_op == XDR_DECODE)
                c->count = i + 1;  // the names decoded so far are released by the free operation
            return 0;
        }
    }
    return 1;
}

// Unlike the fixed-table form, the group names form a heap array bounded by TBS_XDR_MAX_ARRAY, not
// by CREDUTL_MAX_GROUPS.
int xdr_credutl_whole_string_credentials_t(XDR *xdrs, credutl_whole_string_credentials_t *c,
                                           long)
{
    clear_on_decode(xdrs, c, sizeof(*c));
    if (!xdr_ez_string8(xdrs, &c->user, kNameMax) || !xdr_ez_string8(xdrs, &c->group, kNameMax))
        return 0;
    return code_std_array(xdrs, &c->groups, &c->count, sizeof(char *),
                          ez_xdr_elem<code_wrapstring>);
}

int xdr_credutl_user_sid_t(XDR *xdrs, credutl_user_sid_t *u, long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    clear_on_decode(xdrs, u, sizeof(*u));
    // Evaluation stops at the first field that fails, leaving the later ones zero after a decode.
    return code_buffer(xdrs, u->name, sizeof(u->name)) && code_u64(xdrs, &u->uid) &&
                   xdr_credutl_sid_t(xdrs, &u->sid, user)
               ? 1
               : 0;
}

int xdr_credutl_group_sid_t(XDR *xdrs, credutl_group_sid_t *g, long user)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    clear_on_decode(xdrs, g, sizeof(*g));
    return code_buffer(xdrs, g->name, sizeof(g->name)) && code_u64(xdrs, &g->gid) &&
                   xdr_credutl_sid_t(xdrs, &g->sid, user)
               ? 1
               : 0;
}

// The text is a heap string when decoded (released by the free operation).
int xdr_credutl_passwd_sid_t(XDR *xdrs, credutl_passwd_sid_t *p, long user)
{
    if (xdrs->x_op == XDR_FREE) {
        char *text = const_cast<char *>(p->text);
        xdr_string(xdrs, &text, TBS_XDR_MAX_STRING);
        // xdr_string cleared only the local copy, so the record's own pointer is reset here and a
        // second free finds nothing.
        p->text = nullptr;
        return 1;
    }
    clear_on_decode(xdrs, p, sizeof(*p));
    if (!xdr_credutl_user_sid_t(xdrs, &p->user, user) ||
        !xdr_credutl_group_sid_t(xdrs, &p->group, user))
        return 0;
    char *text = const_cast<char *>(p->text);
    int ok = code_name(xdrs, &text, TBS_XDR_MAX_STRING);
    // Stored before ok is tested: if homedir then fails, the decoded text can still be reached for
    // release.
    p->text = text;
    return ok && code_buffer(xdrs, p->homedir, sizeof(p->homedir)) ? 1 : 0;
}

int xdr_credutl_auth_kelmane_t(XDR *xdrs, credutl_auth_kelmane_t *a, long user)
{
    if (!xdr_int(xdrs, &a->kind))
        return 0;
    if (!code_buffer(xdrs, a->domain, sizeof(a->domain)) ||
        !code_buffer(xdrs, a->host, sizeof(a->host)))
        return 0;
    // kind picks what follows: no credentials, or the string form. It must still be intact at the
    // free operation, which releases the names only in the string case. Unknown kinds fail.
    switch (a->kind) {
    case CREDUTL_AUTH_KELMANE_NONE:
        return 1;
    case CREDUTL_AUTH_KELMANE_STRING:
        return xdr_credutl_string_credentials_t(xdrs, &a->creds, user);
    }
    return 0;
}

int xdr_credutl_auth_kelmane_p_t(XDR *xdrs, credutl_auth_kelmane_t **ap, long user)
{
    return xdr_ez_pointer(xdrs, reinterpret_cast<void **>(ap), sizeof(credutl_auth_kelmane_t),
                          ez_xdr_elem<xdr_credutl_auth_kelmane_t>, user);
}

int xdr_credutl_client_t(XDR *xdrs, credutl_client_t *c, long user)
{
    // The contents go before the block that holds them. family is not looked at, so a record whose
    // decoding failed is released too.
    if (xdrs->x_op == XDR_FREE) {
        if (c->auth != nullptr) {
            xdr_credutl_auth_kelmane_t(xdrs, c->auth, user);
            free(c->auth);
            c->auth = nullptr;
        }
        return 1;
    }
    if (xdrs->x_op == XDR_DECODE)
        memset(&c->peer, 0, sizeof(c->peer));  // the server sets the channel it came over
    if (!xdr_int(xdrs, &c->family) || c->family != CREDUTL_AUTH_FAMILY_KELMANE)
        return 0;
    // Decoding allocates only when auth is null and otherwise fills the block already there, so
    // auth must be null or valid beforehand. Encoding without it fails. If the decoding below
    // fails, the block stays attached for the free operation.
    if (c->auth == nullptr) {
        if (xdrs->x_op != XDR_DECODE)
            return 0;
        c->auth = static_cast<credutl_auth_kelmane_t *>(calloc(1, sizeof(credutl_auth_kelmane_t)));
        if (c->auth == nullptr)
            return 0;
    }
    return xdr_credutl_auth_kelmane_t(xdrs, c->auth, user);
}

}  // extern "C"
