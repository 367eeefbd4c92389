// The VOB records that the product's servers exchange and their XDR codecs, declared from the
// table in tbs/xdr_vob_table.h.
//
// Contract of this layer:
// - Enumerations are 32-bit values that the peers define; the codecs carry any value.
// - Each record has a structure codec (xdr_<tag>) and a typedef codec (xdr_<type>) or one
//   codec named after its type; fields travel in declaration order; the first failing field
//   fails the codec. Counted arrays travel as the count, the count again, then the entries;
//   decoding refuses a second count above the first, counts above TBS_XDR_MAX_ARRAY and
//   strings longer than a record buffer's capacity less one; after decoding, whole or in
//   part, each count describes the entries its array holds.
// - A union codec receives its discriminant as the user argument; a value without an arm fails.
// - Decoded memory comes from malloc; the same codec run with a free stream releases it
//   (strings in record buffers and arrays held in the record are left alone).
// - ACL and role-map handles inside records travel in their own forms (tbs/acl_xdr.h).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "tbs/acl_xdr.h"
#include "tbs/cr.h"
#include "tbs/oid.h"
#include "tbs/xdr_tbs.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Pass 1: the type names ----
#define VOB_ENUM(T) typedef int32_t T;
#define VOB_ENUM2(N, T) typedef int32_t T;
#define VOB_SCALAR(T, C, CODEC) typedef C T;
#define VOB_STRUCT(TAG, T, FIELDS) typedef struct TAG T;
#define VOB_STRUCT1(T, FIELDS) typedef struct T T;
#define VOB_UNION(TAG, T, ARMS) typedef union TAG T;
#define VOB_ALIAS(T, SAME) typedef SAME T;
#include "tbs/xdr_vob_table.h"
#undef VOB_ENUM
#undef VOB_ENUM2
#undef VOB_SCALAR
#undef VOB_STRUCT
#undef VOB_STRUCT1
#undef VOB_UNION
#undef VOB_ALIAS

// ---- Pass 2: the records ----
#define F(T, n) T n;
#define FU(n) uint32_t n;
#define FI(n) int32_t n;
#define FS(n) char *n;
#define FB(n, size) char n[size];
#define FO(T, n) T *n;
#define FV(T, n, k) T n[k];
#define FA(T, CT, c, a) CT c; T *a;
#define FSA(CT, c, a) CT c; char **a;
#define FIA(T, c, a, k) u_int c; T a[k];
#define FZA(T, c, a) size_t c; T *a;
#define FZB(c, a) size_t c; char *a;
#define FAC(T, c, a) T *a;
#define FUN(D, d, U, u) D d; U u;
#define UA(v, T, n) T n;
#define UAS(v, n) char *n;
#define UAO(v, T, n) T *n;
#define UAL(v, n) long n;
#define UAD(v, n) double n;
#define VOB_ENUM(T)
#define VOB_ENUM2(N, T)
#define VOB_SCALAR(T, C, CODEC)
#define VOB_STRUCT(TAG, T, FIELDS) struct TAG { FIELDS };
#define VOB_STRUCT1(T, FIELDS) struct T { FIELDS };
#define VOB_UNION(TAG, T, ARMS) union TAG { ARMS };
#define VOB_ALIAS(T, SAME)
#include "tbs/xdr_vob_table.h"
#undef VOB_ENUM
#undef VOB_ENUM2
#undef VOB_SCALAR
#undef VOB_STRUCT
#undef VOB_STRUCT1
#undef VOB_UNION
#undef VOB_ALIAS

// ---- Pass 3: the codecs ----
#define VOB_ENUM(T) int xdr_##T(XDR *xdrs, T *v, long user);
#define VOB_ENUM2(N, T) int xdr_##N(XDR *xdrs, T *v, long user); int xdr_##T(XDR *xdrs, T *v, long user);
#define VOB_SCALAR(T, C, CODEC) int xdr_##T(XDR *xdrs, T *v, long user);
#define VOB_STRUCT(TAG, T, FIELDS) int xdr_##TAG(XDR *xdrs, T *r, long user); int xdr_##T(XDR *xdrs, T *r, long user);
#define VOB_STRUCT1(T, FIELDS) int xdr_##T(XDR *xdrs, T *r, long user);
#define VOB_UNION(TAG, T, ARMS) int xdr_##T(XDR *xdrs, T *u, long discriminant);
#define VOB_ALIAS(T, SAME) int xdr_##T(XDR *xdrs, T *r, long user);
#include "tbs/xdr_vob_table.h"
#undef VOB_ENUM
#undef VOB_ENUM2
#undef VOB_SCALAR
#undef VOB_STRUCT
#undef VOB_STRUCT1
#undef VOB_UNION
#undef VOB_ALIAS
#undef F
#undef FU
#undef FI
#undef FS
#undef FB
#undef FO
#undef FV
#undef FA
#undef FSA
#undef FIA
#undef FZA
#undef FZB
#undef FAC
#undef FUN
#undef UA
#undef UAS
#undef UAO
#undef UAL
#undef UAD


#ifdef __cplusplus
}
#endif
