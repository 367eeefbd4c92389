// The ez helper routines over XDR streams: strings that may be null (8-bit, 16-bit and
// pointer-sized units), fixed and counted arrays of elements or of element pointers, required
// and optional elements (directly or behind a holder), counted byte strings and fixed opaque
// data; their release routines; and a few small system utilities.
//
// Contract of this layer:
// - Every routine returns 1 for success and 0 for failure, and serves the stream's operation:
//   encode, decode or free. Element codecs have the form codec(xdrs, element, user) and
//   receive the caller's user argument unchanged.
// - Decoding trusts nothing from the bytes: on an xdrstg stream every length and count is
//   checked against the bytes left before anything is allocated (each array element takes at
//   least one 4-byte unit on the wire); allocation sizes are computed in size_t and checked
//   for overflow; decoding into a caller's non-null string or byte buffer needs a maximum
//   (EZ_XDR_NO_MAX there is refused), since the maximum is what protects that buffer.
// - Memory allocated while decoding comes from malloc and stays attached to the object when
//   decoding fails half way; the same routine run with a free stream (the xdr_ez_free_*
//   routines) releases it and clears the pointers. A null string, array, element or byte
//   buffer is released as nothing.
// - Out of memory is reported on standard error through ez_errorMsg("Out of memory", ...).
// - The routines keep no state: they are safe in any thread on streams of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

// No maximum length (strings) or count.
#define EZ_XDR_NO_MAX (-1L)

typedef short ez_char16_t;  // unit of a 16-bit string, ending in a zero unit
typedef long ez_char32_t;   // unit of a pointer-sized string, ending in a zero unit

// An element codec: codes one element at obj with the caller's user argument.
typedef int (*ez_xdrproc_t)(XDR *xdrs, void *obj, long user);

// ---- Strings: length as a signed 32-bit integer (-1 for null), then the units ----
int xdr_ez_string8(XDR *xdrs, char **sp, long maxlen);
int xdr_ez_string16(XDR *xdrs, ez_char16_t **sp, long maxlen);
int xdr_ez_string32(XDR *xdrs, ez_char32_t **sp, long maxlen);
int xdr_ez_wrapstring8(XDR *xdrs, char **sp);
int xdr_ez_wrapstring16(XDR *xdrs, ez_char16_t **sp);
int xdr_ez_wrapstring32(XDR *xdrs, ez_char32_t **sp);

// ---- Arrays and elements ----
// count elements in place, stride bytes apart.
int xdr_ez_vector(XDR *xdrs, void *first, u_int count, u_int stride, ez_xdrproc_t proc,
                  long user);
// count optional elements, each through xdr_ez_pointer.
int xdr_ez_pvector(XDR *xdrs, void **array, u_int count, u_int elsize, ez_xdrproc_t proc,
                   long user);
// A counted array of elements: the count (unsigned), then the elements.
int xdr_ez_array(XDR *xdrs, void **arrp, u_int *countp, u_int maxcount, u_int elsize,
                 ez_xdrproc_t proc, long user);
// A counted array of pointers to optional elements of elsize bytes.
int xdr_ez_parray(XDR *xdrs, void ***arrp, u_int *countp, u_int maxcount, u_int elsize,
                  ez_xdrproc_t proc, long user);
// An optional counted array behind a holder: *holderp points to the array pointer.
int xdr_ez_p2array(XDR *xdrs, void ***holderp, u_int *countp, u_int maxcount, u_int elsize,
                   ez_xdrproc_t proc, long user);
// An element that must be present.
int xdr_ez_reference(XDR *xdrs, void **objp, u_int size, ez_xdrproc_t proc, long user);
// An optional element: a presence flag, then the element.
int xdr_ez_pointer(XDR *xdrs, void **objp, u_int size, ez_xdrproc_t proc, long user);
// An optional element behind a holder (*holderp points to the element pointer).
int xdr_ez_preference(XDR *xdrs, void ***holderp, u_int size, ez_xdrproc_t proc, long user);
// An optional holder of an optional element.
int xdr_ez_ppointer(XDR *xdrs, void ***holderp, u_int size, ez_xdrproc_t proc, long user);

// ---- Bytes ----
// A counted byte string: the length as a 32-bit unsigned integer, then the bytes as opaque
// data. A length that does not fit 32 bits fails.
int xdr_ez_bytes(XDR *xdrs, char **bufp, uint64_t *lenp, uint64_t maxlen);
int xdr_ez_binary(XDR *xdrs, char **bufp, uint64_t *lenp, uint64_t maxlen);
// An optional counted byte string behind a holder (*holderp points to the byte pointer).
int xdr_ez_p2bytes(XDR *xdrs, char ***holderp, uint64_t *lenp, uint64_t maxlen);
// Fixed-length opaque data.
int xdr_ez_opaque(XDR *xdrs, char *bytes, u_int len);

// ---- Release: the matching coder run with a free stream ----
int xdr_ez_free(void *obj, ez_xdrproc_t proc, long user);
int xdr_ez_free_string8(char **sp, long maxlen);
int xdr_ez_free_string16(ez_char16_t **sp, long maxlen);
int xdr_ez_free_string32(ez_char32_t **sp, long maxlen);
int xdr_ez_free_vector(void *first, u_int count, u_int stride, ez_xdrproc_t proc, long user);
int xdr_ez_free_pvector(void **array, u_int count, u_int elsize, ez_xdrproc_t proc, long user);
int xdr_ez_free_array(void **arrp, u_int count, u_int elsize, ez_xdrproc_t proc, long user);
int xdr_ez_free_parray(void ***arrp, u_int count, u_int elsize, ez_xdrproc_t proc, long user);
int xdr_ez_free_p2array(void ***holderp, u_int count, u_int elsize, ez_xdrproc_t proc,
                        long user);
int xdr_ez_free_pointer(void **objp, u_int size, ez_xdrproc_t proc, long user);
int xdr_ez_free_ppointer(void ***holderp, u_int size, ez_xdrproc_t proc, long user);
int xdr_ez_free_bytes(char **bufp, uint64_t len);
int xdr_ez_free_p2bytes(char ***holderp, uint64_t len);

// ---- Small utilities ----
char *ez_getenv(const char *name);
// Writes text1, ": ", text2 and a newline to standard error.
void ez_errorMsg(const char *text1, const char *text2);
void ez_perror(const char *text);
void alt_ez_perror(const char *text);
int ez_gethostname(char *buf, size_t size);
int ez_getdtablesize(void);
// Length in units; copy including the terminating zero unit (returns dst); copy of at most n
// units that stops after a zero unit, neither pads nor terminates (n <= 0 copies nothing).
size_t ez_strlen16(const ez_char16_t *s);
ez_char16_t *ez_strcpy16(ez_char16_t *dst, const ez_char16_t *src);
ez_char16_t *ez_strncpy16(ez_char16_t *dst, const ez_char16_t *src, long n);
size_t ez_strlen32(const ez_char32_t *s);
ez_char32_t *ez_strcpy32(ez_char32_t *dst, const ez_char32_t *src);
ez_char32_t *ez_strncpy32(ez_char32_t *dst, const ez_char32_t *src, long n);

#ifdef __cplusplus
}

// The element codec that hands each element on to the typed codec Codec, int (XDR *, T *, long):
// the array and element routines call their codec through ez_xdrproc_t, and a call through a
// pointer of another function type is undefined, so a typed codec is given to them as
// ez_xdr_elem<Codec>, never cast.
template <typename F>
struct ez_xdr_codec_of;
template <typename T>
struct ez_xdr_codec_of<int (*)(XDR *, T *, long)> {
    typedef T element;
};
template <auto Codec>
int ez_xdr_elem(XDR *xdrs, void *obj, long user)
{
    typedef typename ez_xdr_codec_of<decltype(Codec)>::element element;
    return Codec(xdrs, static_cast<element *>(obj), user);
}
#endif
