// XDR codecs of the base libraries' shared scalar and record types: the 32-bit range codecs of
// times and sizes, the foundation library's 64-bit integers, socket addresses, security
// identifiers and credential records, path-name and name buffers, directory entries, and the
// cursor-handle table.
//
// Contract of this layer:
// - Every codec has the form codec(xdrs, object, user argument) and returns 1 or 0; it
//   encodes, decodes or frees by the stream's operation, and in the free operation releases
//   what its decoding allocated (codecs whose records own nothing succeed at once).
// - A 64-bit time or size crosses the wire as 32 bits: encoding fails outside the 32-bit
//   range (never silently cut); decoding sign-extends (times) or zero-extends (sizes).
// - Decoders trust nothing: strings decoded into a record's buffer are bounded by the buffer
//   (capacity - 1); group counts by the record's slots; identifier lengths by the identifier;
//   directory-entry name offsets by the caller's name buffer; cursor handles by the table.
// - The codecs keep no state, except the cursor table, which its caller owns and guards with
//   its own mutex.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/credutl_sid.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "tbs/fstat.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Caps of what a decoder accepts where the wire sets no maximum: string length and count of
// an array.
#define TBS_XDR_MAX_STRING 0x100000u
#define TBS_XDR_MAX_ARRAY 0x100000u

// ---- Base types of the base object services ----
typedef uint32_t tbs_dbid_t;
typedef uint8_t tbs_byte_t;
typedef uint8_t ks_byte_t;
typedef int32_t ks_boolean_t;
typedef int32_t ks_off32_t;
typedef int64_t ks_int64_t;
typedef int64_t ks_off64_t;
typedef uint64_t ks_uint64_t;
typedef uint32_t ks_uint32_t;
typedef char ks_char_t;
typedef uint32_t tbs_notify_delivery_mask_t;
typedef uint32_t xid_t;
typedef int32_t tbs_text_mode_t;

#define TBS_PNAME_SIZE 1024     // path-name buffer: at most 1023 characters
#define TBS_NAME_SIZE 256       // name buffer: at most 255 characters
#define TBS_HOSTNAME_SIZE 64    // host-name buffer: at most 63 characters
#define TBS_STRING_SIZE 1024    // general string buffer: at most 1023 characters
typedef char tbs_pname_t[TBS_PNAME_SIZE];
typedef char tbs_name_t[TBS_NAME_SIZE];
typedef char tbs_hostname_t[TBS_HOSTNAME_SIZE];
typedef char tbs_string_t[TBS_STRING_SIZE];
typedef char *tbs_string_p_t;

// A directory entry: its name lies in a buffer of the caller's (at least TBS_NAME_SIZE bytes).
typedef struct tbs_dirent_s {
    uint32_t word;
    tbs_dbid_t dbid;
    char *name;
} tbs_dirent_t;

// A storage-area pointer, which never crosses the wire.
typedef stg_area_t *stg_area_rpc_ptr_t;

// A flag item: a name and a word.
typedef struct strutl_flag_item_s {
    char *name;
    unsigned long value;
} strutl_flag_item_t;

// ---- 32-bit range codecs ----
int quarrow_xdr_long(XDR *xdrs, long *value);
int quarrow_xdr_u_long(XDR *xdrs, unsigned long *value);
int xdr_time_t(XDR *xdrs, time_t *value, long user);
int xdr_size_t(XDR *xdrs, size_t *value, long user);

// ---- Scalars ----
int xdr_tbs_dbid_t(XDR *xdrs, tbs_dbid_t *v, long user);
int xdr_tbs_status_t(XDR *xdrs, tbs_status_t *v, long user);
int xdr_tbs_boolean_t(XDR *xdrs, tbs_boolean_t *v, long user);
int xdr_tbs_byte_t(XDR *xdrs, tbs_byte_t *v, long user);
int xdr_tbs_fmode_t(XDR *xdrs, tbs_fmode_t *v, long user);
int xdr_tbs_ftype_t(XDR *xdrs, tbs_ftype_t *v, long user);
int xdr_tbs_notify_delivery_mask_t(XDR *xdrs, tbs_notify_delivery_mask_t *v, long user);
int xdr_tbs_text_mode_t(XDR *xdrs, tbs_text_mode_t *v, long user);
int xdr_in_addr(XDR *xdrs, uint32_t *v, long user);
int xdr_xid_t(XDR *xdrs, xid_t *v, long user);
int xdr_pid_t(XDR *xdrs, pid_t *v, long user);
int xdr_tbs_program_null_V1_back(XDR *xdrs, int32_t *v, long user);
// Decoding succeeds only when the low byte of the value is zero.
int xdr_tbs_program_null_V1_over(XDR *xdrs, long *v, long user);
int xdr_server_exit_req(XDR *xdrs, void *v, long user);
int xdr_server_exit_reply(XDR *xdrs, tbs_status_t *v, long user);
void tbs_xdr_makeprocs(void);
void tbs_xdr_freeprocs(void);

// ---- Foundation-library scalars ----
int xdr_ks_int64_t(XDR *xdrs, ks_int64_t *v, long user);
int xdr_ks_off64_t(XDR *xdrs, ks_off64_t *v, long user);
int xdr_ks_uint64_t(XDR *xdrs, ks_uint64_t *v, long user);
int xdr_ks_uint32_t(XDR *xdrs, ks_uint32_t *v, long user);
int xdr_ks_char_t(XDR *xdrs, ks_char_t *v, long user);
int xdr_ks_byte_t(XDR *xdrs, ks_byte_t *v, long user);
int xdr_ks_boolean_t(XDR *xdrs, ks_boolean_t *v, long user);
int xdr_ks_off32_t(XDR *xdrs, ks_off32_t *v, long user);

// ---- Strings and names ----
int xdr_tbs_string_p_t(XDR *xdrs, tbs_string_p_t *sp, long user);
int xdr_tbs_pname_t(XDR *xdrs, char *buf, long user);
int xdr_tbs_name_t(XDR *xdrs, char *buf, long user);
int xdr_tbs_hostname_t(XDR *xdrs, char *buf, long user);
int xdr_tbs_string_t(XDR *xdrs, char *buf, long user);
// A presence flag, then the string of at most maximum characters.
int xdr_string_pointer(XDR *xdrs, char **sp, u_int maximum);
int xdr_strutl_flag_item_t(XDR *xdrs, strutl_flag_item_t *item, long user);
int xdr_stg_area_rpc_ptr_t(XDR *xdrs, stg_area_rpc_ptr_t *areap, long user);

// ---- Directory entries ----
int xdr_tbs_dirent_t(XDR *xdrs, tbs_dirent_t *entry, long user);
// Entries whose names lie in one buffer of name_size bytes at name_base: each entry travels
// as its word, its dbid and its name's offset in that buffer. Decoding refuses an offset at
// or beyond name_size. The count above maximum fails (the free operation frees the array).
int xdr_tbs_dirent_array(XDR *xdrs, tbs_dirent_t **entries, char *name_base, size_t name_size,
                         u_int *countp, u_int maximum);

// ---- Socket addresses ----
int xdr_sockaddr_in(XDR *xdrs, struct sockaddr_in *sa, long user);
int xdr_sockaddr_in6(XDR *xdrs, struct sockaddr_in6 *sa, long user);
int xdr_ks_sockaddr_storage_t(XDR *xdrs, struct sockaddr_storage *ss, long user);

// ---- Security identifiers and credentials ----
int xdr_credutl_sid_t(XDR *xdrs, credutl_sid_t *sid, long user);
int xdr_credutl_uid_t(XDR *xdrs, credutl_uid_t *uid, long user);
int xdr_credutl_gid_t(XDR *xdrs, credutl_gid_t *gid, long user);
int xdr_credutl_credentials_t(XDR *xdrs, credutl_credentials_t *c, long user);
int xdr_credutl_sid_credentials_t(XDR *xdrs, credutl_sid_credentials_t *c, long user);
int xdr_credutl_whole_credentials_t(XDR *xdrs, credutl_whole_credentials_t *c, long user);
int xdr_credutl_string_credentials_t(XDR *xdrs, credutl_string_credentials_t *c, long user);
int xdr_credutl_whole_string_credentials_t(XDR *xdrs, credutl_whole_string_credentials_t *c,
                                           long user);
int xdr_credutl_user_sid_t(XDR *xdrs, credutl_user_sid_t *u, long user);
int xdr_credutl_group_sid_t(XDR *xdrs, credutl_group_sid_t *g, long user);
int xdr_credutl_passwd_sid_t(XDR *xdrs, credutl_passwd_sid_t *p, long user);
int xdr_credutl_auth_kelmane_t(XDR *xdrs, credutl_auth_kelmane_t *a, long user);
int xdr_credutl_auth_kelmane_p_t(XDR *xdrs, credutl_auth_kelmane_t **ap, long user);
int xdr_credutl_client_t(XDR *xdrs, credutl_client_t *c, long user);

// ---- Cursor handles ----
// Sends a small handle in place of a process-local cursor pointer, through a table that the
// caller owns (*table: a heap growable array of pointers, created on first use; *count: its
// used entries, entry 0 reserved) and guards with mutex.
int xdr_ks_generic_cursor_t(XDR *xdrs, void **cursor, ks_uint32_t *handle, void ***table,
                            u_int *count, kvthread_mutex_t *mutex);

#ifdef __cplusplus
}
#endif
