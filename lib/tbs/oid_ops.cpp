// Object identifiers: the universal-identifier operations on the same 16-byte layout, and
// the copies between the two types.
#include <string.h>

#include "tbs/oid.h"

// Lets object identifiers share the universal-identifier code by viewing the same 16 bytes as the
// other type. Text conversion, comparison, hashing and scanning pass straight through to the
// tbs_uuid functions, so a change there changes both kinds alike. The size check guards the casts
// and the fixed 16-byte copies, but it does not check that the fields line up.
static_assert(sizeof(tbs_oid_t) == 16 && sizeof(tbs_uuid_t) == 16, "identifiers are 16 bytes");

const tbs_oid_t TBS_OID_NULL = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};

static const tbs_uuid_t *as_uuid(const tbs_oid_t *oid)
{
    return reinterpret_cast<const tbs_uuid_t *>(oid);
}

char *tbs_oid_to_str(const tbs_oid_t *oid, char *buf) { return tbs_uuid_to_str(as_uuid(oid), buf); }
char *tbs_oid_to_dstr(const tbs_oid_t *oid, char *buf) { return tbs_uuid_to_dstr(as_uuid(oid), buf); }

tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *oid_out)
{
    return tbs_str_to_uuid(text, reinterpret_cast<tbs_uuid_t *>(oid_out));
}

// Uses the same parser as tbs_str_to_oid, so a given text yields the same result from either
// function.
tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *oid_out)
{
    return tbs_str_to_uuid(text, reinterpret_cast<tbs_uuid_t *>(oid_out));
}

int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b) { return tbs_uuid_cmp(as_uuid(a), as_uuid(b)); }
int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b) { return tbs_uuid_eq(as_uuid(a), as_uuid(b)); }
uint32_t tbs_oid_to_hash32(const tbs_oid_t *oid) { return tbs_uuid_to_hash32(as_uuid(oid)); }

int tbs_fscanf_oid(FILE *stream, int bufsize, int eat_newline, char *buf)
{
    return tbs_fscanf_uuid(stream, bufsize, eat_newline, buf);
}

void tbs_oid_to_uuid(const tbs_oid_t *oid, tbs_uuid_t *uuid_out) { memcpy(uuid_out, oid, 16); }
void tbs_uuid_to_oid(const tbs_uuid_t *uuid, tbs_oid_t *oid_out) { memcpy(oid_out, uuid, 16); }
