// Configuration records: the record of one build step (tbs_cr_t) with its sub-records, its XDR
// codec in record formats 5 and 6, the compressed form in which records are stored and sent
// (tbs_cr_compressed_t), and the operations that convert, copy and free records.
//
// Contract of this layer:
// - A record's fields are coded in memory order. Every counted array is its count (unsigned),
//   the count again, then the entries; string entries may be null; each entry of an array of
//   records is a pointer to a record of its own, behind a presence flag (null entries allowed).
// - Format 5 carries result_obj_flags of the non-versioned and versioned inputs as 16 bits and
//   sizes as 32 bits; format 6 carries both in full. The encoder always writes the format that
//   tbs_cr_get_fmt_vers chooses: 6 as soon as an input's size reaches 2^31 or an input's flags
//   do not fit 16 bits, else 5. The decoder reads 5 and 6 and refuses anything else.
// - Decoding trusts nothing: counts are capped (TBS_CR_MAX_ENTRIES) and checked against the
//   bytes left; a decoded record's counts always describe the arrays it holds, even when
//   decoding failed half way, so tbs_cr_free_cr_xdr can always release it.
// - Decoded strings and arrays are blocks of malloc (release with tbs_cr_free_cr_xdr); the
//   compressed form's wrapper and data are blocks of stg_malloc (tbs_cr_free_compressed_stg);
//   tbs_cr_copy_cr copies into a storage area; tbs_cr_free_cr_stg releases records whose
//   blocks came from stg_malloc.
// - Statuses: 0, or TBS_ST_ERR (1001) for a failed encoding, decoding, allocation or
//   compression and for a compressed format other than TBS_CR_COMPRESSED_CURR_FORMAT (never
//   an abort: the data may come from a file or a peer); the memory stream's status when it
//   cannot be created.
// - The functions keep no state and are safe in any thread on records of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "ks/stg.h"
#include "tbs/oid.h"
#include "tbs/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TBS_CR_FMT_VERS_4 4
#define TBS_CR_FMT_VERS_5 5
#define TBS_CR_FMT_VERS_6 6

#define TBS_CR_COMPRESSED_CURR_FORMAT 1

// Largest count of any array the decoder accepts.
#define TBS_CR_MAX_ENTRIES 0x100000u

// Initial buffer of the encoding stream of tbs_cr_to_compressed.
#define TBS_CR_ENCODE_BUF_SIZE 8192

typedef uint32_t tbs_cr_flags_t;
typedef uint32_t tbs_cr_obj_flags_t;  // result_obj_flags; format 5 carries the low 16 bits
typedef uint8_t tbs_cr_ftype_t;
typedef uint8_t tbs_cr_mtype_t;

typedef struct tbs_cr_mfs_predef_s {
    char *name;
    char *value;
    uint32_t word;
} tbs_cr_mfs_predef_t;

// A non-versioned input.
typedef struct tbs_cr_fs_predef_s {
    char *pname;
    char *ident;
    tbs_cr_obj_flags_t result_obj_flags;
    tbs_cr_ftype_t ftype;
    uint8_t value8;
    int64_t size;
    uint32_t word;
    time_t time1;
    time_t time2;
} tbs_cr_fs_predef_t;

typedef struct tbs_cr_vob_desc_s {
    char *name;
    tbs_oid_t oid1;
    tbs_oid_t oid2;
} tbs_cr_vob_desc_t;

// A versioned input.
typedef struct tbs_cr_mfs_obj_desc_s {
    tbs_oid_t oid1;
    time_t time;
    tbs_oid_t oid2;
    uint16_t value16a;
    tbs_cr_obj_flags_t result_obj_flags;
    tbs_cr_ftype_t ftype;
    tbs_cr_mtype_t mtype;
    uint16_t value16b;
    tbs_oid_t oid3;
    char *name;
} tbs_cr_mfs_obj_desc_t;

typedef struct tbs_cr_slinktext_rec_s {
    char *text;  // the link text
    uint32_t word;
} tbs_cr_slinktext_rec_t;

typedef struct tbs_cr_dep_hash_s {
    uint32_t word1;
    uint32_t word2;
} tbs_cr_dep_hash_t;

typedef struct tbs_cr_s {
    int32_t format_version;
    time_t time;
    uint32_t word1;
    uint32_t word2;
    char *str1;
    char *str2;
    char *str3;
    char *str4;
    char *str5;
    tbs_oid_t oid;
    tbs_uuid_t uuid;
    char *str6;
    struct timeval tv;
    char *str7;
    tbs_cr_flags_t flags;
    u_int strs1_count;
    char **strs1;
    u_int mfs_predefs_count;
    tbs_cr_mfs_predef_t **mfs_predefs;
    u_int fs_predefs_count;  // non-versioned inputs
    tbs_cr_fs_predef_t **fs_predefs;
    u_int strs2_count;
    char **strs2;
    u_int vobs_count;
    tbs_cr_vob_desc_t **vobs;
    u_int mfs_objs_count;    // versioned inputs
    tbs_cr_mfs_obj_desc_t **mfs_objs;
    u_int slinks_count;
    tbs_cr_slinktext_rec_t **slinks;
} tbs_cr_t;

typedef struct _tbs_cr_compressed_t {
    int32_t format_version;  // TBS_CR_COMPRESSED_CURR_FORMAT
    size_t length;           // bytes in data
    unsigned char *data;     // the compressor's output over the record's XDR encoding
} tbs_cr_compressed_t;

// ---- Operations ----
int32_t tbs_cr_get_fmt_vers(const tbs_cr_t *record);
int tbs_cr_is_supported_fmt(const int32_t *format_version);
tbs_status_t tbs_cr_to_compressed(tbs_cr_t *record, tbs_cr_compressed_t **compressed_out);
tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *compressed, tbs_cr_t *record_out);
tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *compressed,
                                        tbs_cr_compressed_t **compressed_out);
void tbs_cr_free_compressed_stg(tbs_cr_compressed_t *compressed);
tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *record, stg_area_t *area, tbs_cr_t *record_out);
void tbs_cr_free_cr_stg(tbs_cr_t *record);
int tbs_cr_free_cr_xdr(tbs_cr_t *record);

// ---- XDR codecs (codec(stream, object, user argument), 1 or 0) ----
int xdr_tbs_cr_t(XDR *xdrs, tbs_cr_t *record, long user);
int xdr_tbs_cr_flags_t(XDR *xdrs, tbs_cr_flags_t *flags, long user);
int xdr_tbs_cr_obj_flags_t(XDR *xdrs, tbs_cr_obj_flags_t *flags, long user);
int xdr_tbs_cr_ftype_t(XDR *xdrs, tbs_cr_ftype_t *ftype, long user);
int xdr_tbs_cr_mtype_t(XDR *xdrs, tbs_cr_mtype_t *mtype, long user);
int xdr_tbs_cr_dep_hash_t(XDR *xdrs, tbs_cr_dep_hash_t *hash, long user);
int xdr_tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *rec, long user);
int xdr_tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *rec, long user);
int xdr_tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *rec, long user);
// Format 5 element codecs (narrow flags and size).
int xdr_tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user);
int xdr_tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user);
// Format 6 element codecs (full flags, 64-bit size).
int xdr__tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user);
int xdr_tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user);
int xdr__tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user);
int xdr_tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user);
// Optional single elements (presence flag, then the format 6 element).
int xdr_tbs_cr_fs_predef_p_t(XDR *xdrs, tbs_cr_fs_predef_t **recp, long user);
int xdr_tbs_cr_mfs_obj_desc_p_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t **recp, long user);
int xdr_tbs_cr_vob_desc_p_t(XDR *xdrs, tbs_cr_vob_desc_t **recp, long user);
// The compressed form: format_version, length, then the data as a byte string of at most
// length bytes (the length travels twice; decoding refuses a byte count other than length).
int xdr__tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *compressed, long user);
int xdr_tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *compressed, long user);

#ifdef __cplusplus
}
#endif
