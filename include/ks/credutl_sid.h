// Security identifiers: the byte layout of credutl_sid_t, its constants, the conversions
// between identifiers and Unix user and group ids, the text forms and their parser, and the
// hash, equality and order of identifiers. Also the message table of the credential unit.
//
// Contract of this layer:
// - An identifier is always held as a whole 34-byte record: a length byte counting the
//   significant bytes with the two header bytes (2 to 34), a type byte and up to 32 payload
//   bytes. Identifiers this library builds have every byte behind the length set to 0.
// - Identifiers come from databases and peers, so a length byte outside 2..34 is malformed:
//   comparison, hashing and printing never read past the 34-byte record for any content.
//   For a malformed record the raw text form has an empty payload part, equality and the
//   key comparison compare the whole records, the hash of a record longer than 34 is 0, and
//   the order compares the record's 32 payload bytes.
// - A Unix identifier has length 7 and type CREDUTL_SID_TYPE_UNIX: the 32-bit id, most
//   significant byte first, then CREDUTL_SID_UNIX_UID or CREDUTL_SID_UNIX_GID.
// - The ids 0xFFFFFFFE (nobody) and 0xFFFFFFFF (don't care) map to CREDUTL_SID_NOBODY and
//   CREDUTL_SID_DONTCARE in credutl_uid_to_sid, credutl_gid_to_sid, credutl_sid_to_uid and
//   credutl_sid_to_gid; the raw Unix constructors always build a Unix identifier.
// - Text buffers hold at least CREDUTL_SID_STR_SIZE bytes.
// - Every function is reentrant: it works only on its arguments and the caller's buffers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CREDUTL_SID_SIZE 34        // bytes of the whole record
#define CREDUTL_SID_MAX_PAYLOAD 32
#define CREDUTL_SID_MIN_LEN 2
#define CREDUTL_SID_MAX_LEN 34
#define CREDUTL_SID_STR_SIZE 185   // the longest text form and its terminator

// Type byte.
#define CREDUTL_SID_TYPE_NOBODY 0
#define CREDUTL_SID_TYPE_DONTCARE 1
#define CREDUTL_SID_TYPE_UNIX 2
#define CREDUTL_SID_TYPE_OTHER 3   // another kind, opaque payload (may name a user or a group)

// Sub-kind of a Unix identifier (its last payload byte).
#define CREDUTL_SID_UNIX_UID 1
#define CREDUTL_SID_UNIX_GID 2
#define CREDUTL_SID_UNIX_LEN 7

// Unix ids that stand for nobody and don't care.
#define CREDUTL_ID_NOBODY ((uint32_t)0xFFFFFFFEu)
#define CREDUTL_ID_DONTCARE ((uint32_t)0xFFFFFFFFu)

typedef struct credutl_sid_s {
    uint8_t length;   // significant bytes, header included (2 to 34)
    uint8_t type;     // CREDUTL_SID_TYPE_*; printed as a signed 8-bit number
    uint8_t payload[CREDUTL_SID_MAX_PAYLOAD];
} credutl_sid_t;

extern const credutl_sid_t CREDUTL_SID_NOBODY;    // length 2, type 0, the rest 0
extern const credutl_sid_t CREDUTL_SID_DONTCARE;  // length 2, type 1, the rest 0

// ---- Conversions between ids and identifiers ----
// Identifier first: nobody and don't-care ids map to the special identifiers.
void credutl_uid_to_sid(credutl_sid_t *sid_out, uint32_t uid);
void credutl_gid_to_sid(credutl_sid_t *sid_out, uint32_t gid);
// Id first: always the Unix identifier (all 34 bytes written).
void credutl_unix_uid_to_sid(uint32_t uid, credutl_sid_t *sid_out);
void credutl_unix_gid_to_sid(uint32_t gid, credutl_sid_t *sid_out);
// Don't care gives 0xFFFFFFFF, a Unix identifier its id (or 0xFFFFFFFE when it is not of the
// asked sub-kind), anything else 0xFFFFFFFE.
uint32_t credutl_sid_to_uid(const credutl_sid_t *sid);
uint32_t credutl_sid_to_gid(const credutl_sid_t *sid);
// The caller passes a Unix identifier (asserted); one of another length or sub-kind gives
// 0xFFFFFFFE.
uint32_t credutl_sid_to_unix_uid(const credutl_sid_t *sid);
uint32_t credutl_sid_to_unix_gid(const credutl_sid_t *sid);

// ---- Text forms ----
// "NOBODY", "DONTCARE", "UNIX:UID-%d" / "UNIX:GID-%d", else the raw form. Returns buf.
char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf);
// "SID:%d." with the type as a signed byte, then the payload as lower-case hexadecimal pairs.
char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buf);
// Parses every text form: 0, or 1 when the text is no identifier (sid_out must not be used
// then). Prints nothing.
int credutl_str_to_sid(const char *text, credutl_sid_t *sid_out);

// ---- Equality, hash and order ----
// 1 when equal (the same record, or the same length and the same bytes over that length).
int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b);
// The key-hash and key-compare pair of a hash table keyed by identifiers: each key is a
// pointer to a credutl_sid_t. The compare result is 1 when the keys are equal.
uint32_t credutl_sid_hash_fn(const void *key);
int credutl_sid_keycmp_fn(const void *stored_key, const void *key);
// Three-way order of identifiers (arguments point to credutl_sid_t), as the system's quicksort
// takes it: equal identifiers 0, else by type, then length (both signed), then the first
// differing payload byte (unsigned).
int sid_compare(const void *a, const void *b);

// ---- The credential unit's messages (catalog "ks_lib", component "credutl", set 18) ----
struct imsg_msg_table;
extern const struct imsg_msg_table _credutl_ks_msg_table;

#ifdef __cplusplus
}
#endif
