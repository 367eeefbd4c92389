// Object and universal identifiers: the 16-byte layout shared by tbs_oid_t and tbs_uuid_t,
// the null identifiers, the dotted and compact text forms and their parser, comparison,
// equality, hash, the time stamp of a generated identifier, the generator and the XDR form.
//
// Contract of this layer:
// - The integer fields are held in the host's byte order; the text and XDR forms fix the
//   order outside. All zeros is the null identifier.
// - Dotted form (40 characters): "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x"
//   over time_low, time_mid, time_hi_and_version, the clock bytes and the node; compact form
//   (32 characters): the same digits without separators. A null identifier pointer prints as
//   "(NULL)". Buffers hold at least TBS_UUID_STR_SIZE / TBS_UUID_DSTR_SIZE bytes.
// - The parser accepts both forms, either case, and returns TBS_ST_ERR for anything else.
// - tbs_uuid_cmp is a total order, time stamp first; tbs_uuid_eq compares all 16 bytes.
// - tbs_uuid_gen is thread-safe (its counter and the one-time node set-up are guarded by
//   tbs_uuid_crit); identifiers made by one process differ in their counter bits, those of
//   processes of one host in their process-id bits. A process that has neither a hardware
//   address nor random bytes gets TBS_ST_ERR from every call, with a message each time.
// - XDR form: four unsigned 32-bit words, most significant byte first: time_low;
//   time_hi_and_version << 16 | time_mid; clock_seq_hi_and_variant, clock_seq_low, node[0],
//   node[1]; node[2..5]. The codec frees nothing (the record has no pointers).
// - Everything but the generator works only on the caller's data.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TBS_UUID_STR_SIZE 41   // dotted form and its terminator
#define TBS_UUID_DSTR_SIZE 33  // compact form and its terminator
#define TBS_OID_STR_SIZE TBS_UUID_STR_SIZE
#define TBS_OID_DSTR_SIZE TBS_UUID_DSTR_SIZE

// Epoch of the time stamp: 100-ns intervals from 1582-10-15 to 1970-01-01, plus 2^32.
#define TBS_UUID_EPOCH_OFFSET 0x01B21DD313814000ULL

typedef struct tbs_uuid_s {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_variant;
    uint8_t clock_seq_low;
    uint8_t node[6];
} tbs_uuid_t;

typedef struct tbs_oid_s {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_variant;
    uint8_t clock_seq_low;
    uint8_t node[6];
} tbs_oid_t;

extern const tbs_uuid_t TBS_UUID_NULL;
extern const tbs_oid_t TBS_OID_NULL;

// ---- Universal identifiers ----
tbs_status_t tbs_uuid_gen(tbs_uuid_t *uuid_out);
char *tbs_uuid_to_str(const tbs_uuid_t *uuid, char *buf);
char *tbs_uuid_to_dstr(const tbs_uuid_t *uuid, char *buf);
tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *uuid_out);
tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *uuid_out);
int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b);
int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b);
uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *uuid);
// The generation time in seconds since 1970: 0, or TBS_ST_NOT_FOUND (nothing stored) when the
// identifier is not a version-1 identifier of variant 10.
tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *uuid, time_t *time_out);
// Reads one whitespace-delimited token of at most 50 characters into buf (which is first set
// empty); nothing is read when bufsize is 50 or less. Returns the scan's result (1, 0, EOF).
int tbs_fscanf_uuid(FILE *stream, int bufsize, int eat_newline, char *buf);

// ---- Object identifiers: the same operations on the same layout ----
char *tbs_oid_to_str(const tbs_oid_t *oid, char *buf);
char *tbs_oid_to_dstr(const tbs_oid_t *oid, char *buf);
tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *oid_out);
tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *oid_out);
int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b);
int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b);
uint32_t tbs_oid_to_hash32(const tbs_oid_t *oid);
int tbs_fscanf_oid(FILE *stream, int bufsize, int eat_newline, char *buf);
void tbs_oid_to_uuid(const tbs_oid_t *oid, tbs_uuid_t *uuid_out);
void tbs_uuid_to_oid(const tbs_uuid_t *uuid, tbs_oid_t *oid_out);

// ---- XDR codecs (codec(stream, object, user argument), 1 or 0) ----
int xdr_tbs_uuid_t(XDR *xdrs, tbs_uuid_t *uuid, long user);
int xdr_tbs_oid_t(XDR *xdrs, tbs_oid_t *oid, long user);

#ifdef __cplusplus
}
#endif
