// Conversions between Unix user and group ids and security identifiers, and the two special
// identifiers nobody and don't care.
#define PFM_SOURCE_FILE "lib/ks/credutl_kernel"
#include <string.h>

#include "ks/credutl_sid.h"
#include "ks/pfm.h"

// Packs a Unix id and a user or group marker into an identifier and unpacks it again. One pair of
// conversions maps the two reserved ids to these constants and back, through id_to_sid and
// sid_to_id; the credutl_unix_ and credutl_sid_to_unix_ functions go straight to make_unix and
// unix_id and work with the Unix type only.
const credutl_sid_t CREDUTL_SID_NOBODY = {CREDUTL_SID_MIN_LEN, CREDUTL_SID_TYPE_NOBODY, {0}};
const credutl_sid_t CREDUTL_SID_DONTCARE = {CREDUTL_SID_MIN_LEN, CREDUTL_SID_TYPE_DONTCARE, {0}};

namespace {

// Stores the id with its high byte first, whatever the host's byte order: 1000 becomes 0, 0, 3,
// 232, followed by sub_kind. The zeroing clears stale bytes after them.
void make_unix(uint32_t id, uint8_t sub_kind, credutl_sid_t *sid_out)
{
    memset(sid_out, 0, sizeof *sid_out);
    sid_out->length = CREDUTL_SID_UNIX_LEN;
    sid_out->type = CREDUTL_SID_TYPE_UNIX;
    sid_out->payload[0] = (uint8_t)(id >> 24);
    sid_out->payload[1] = (uint8_t)(id >> 16);
    sid_out->payload[2] = (uint8_t)(id >> 8);
    sid_out->payload[3] = (uint8_t)id;
    sid_out->payload[4] = sub_kind;
}

void id_to_sid(uint32_t id, uint8_t sub_kind, credutl_sid_t *sid_out)
{
    if (id == CREDUTL_ID_NOBODY)
        *sid_out = CREDUTL_SID_NOBODY;
    else if (id == CREDUTL_ID_DONTCARE)
        *sid_out = CREDUTL_SID_DONTCARE;
    else
        make_unix(id, sub_kind, sid_out);
}

// The caller must pass a Unix identifier, as the assertion demands; sid_to_id checks the type
// beforehand. A wrong length or marker gives nobody, so the identifier of user 1000 is never read
// as group 1000.
uint32_t unix_id(const credutl_sid_t *sid_p, uint8_t sub_kind)
{
    PFM_ASSERT(sid_p->type == CREDUTL_SID_TYPE_UNIX);
    if (sid_p->length != CREDUTL_SID_UNIX_LEN || sid_p->payload[4] != sub_kind)
        return CREDUTL_ID_NOBODY;
    // The casts come before the shifts because a byte of 128 or more shifted by 24 does not fit a
    // signed int.
    return ((uint32_t)sid_p->payload[0] << 24) | ((uint32_t)sid_p->payload[1] << 16) |
           ((uint32_t)sid_p->payload[2] << 8) | (uint32_t)sid_p->payload[3];
}

uint32_t sid_to_id(const credutl_sid_t *sid, uint8_t sub_kind)
{
    if (sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return CREDUTL_ID_DONTCARE;
    if (sid->type == CREDUTL_SID_TYPE_UNIX)
        return unix_id(sid, sub_kind);
    // Types other than Unix and don't care have no id here and end as nobody.
    return CREDUTL_ID_NOBODY;
}

}  // namespace

void credutl_uid_to_sid(credutl_sid_t *sid_out, uint32_t uid)
{
    id_to_sid(uid, CREDUTL_SID_UNIX_UID, sid_out);
}

void credutl_gid_to_sid(credutl_sid_t *sid_out, uint32_t gid)
{
    id_to_sid(gid, CREDUTL_SID_UNIX_GID, sid_out);
}

// Keeps even a reserved id as a Unix identifier, where credutl_uid_to_sid would store the special
// constant.
void credutl_unix_uid_to_sid(uint32_t uid, credutl_sid_t *sid_out)
{
    make_unix(uid, CREDUTL_SID_UNIX_UID, sid_out);
}

void credutl_unix_gid_to_sid(uint32_t gid, credutl_sid_t *sid_out)
{
    make_unix(gid, CREDUTL_SID_UNIX_GID, sid_out);
}

uint32_t credutl_sid_to_uid(const credutl_sid_t *sid)
{
    return sid_to_id(sid, CREDUTL_SID_UNIX_UID);
}

uint32_t credutl_sid_to_gid(const credutl_sid_t *sid)
{
    return sid_to_id(sid, CREDUTL_SID_UNIX_GID);
}

uint32_t credutl_sid_to_unix_uid(const credutl_sid_t *sid)
{
    return unix_id(sid, CREDUTL_SID_UNIX_UID);
}

uint32_t credutl_sid_to_unix_gid(const credutl_sid_t *sid)
{
    return unix_id(sid, CREDUTL_SID_UNIX_GID);
}
