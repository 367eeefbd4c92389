// The ez array and element codecs: fixed vectors of elements or element pointers, counted
// arrays of elements or of pointers (directly or behind a holder), required and optional
// elements (directly or behind a holder), and their release routines.
#include <stdlib.h>

#include "ez/ez_xdr.h"
#include "ez_xdr_impl.h"

namespace {

// Every element takes at least one 4-byte unit on the wire.
const uint64_t kMinElementWire = 4;

// The zero fill matters for pointer arrays and holders: decoding reads a null slot as a request to
// allocate, and a release after a partial decode skips the slots that were never reached.
void *alloc_zeroed(size_t count, size_t size, const char *what)
{
    void *p = calloc(count, size);
    if (p == nullptr)
        ez_errorMsg("Out of memory", what);
    return p;
}

// Encoding sends whether p is set, decoding replaces *present with the flag read, and freeing
// keeps the value taken from p because xdr_bool does nothing then. Callers can therefore branch on
// *present in all three modes.
int code_presence(XDR *xdrs, const void *p, bool_t *present)
{
    *present = p != nullptr;
    return xdr_bool(xdrs, present) ? 1 : 0;
}

// The shared body of xdr_ez_array and xdr_ez_parray: elements of elsize bytes in place, or
// (pointers set) pointers to optional elements of elsize bytes.
int code_array(XDR *xdrs, void **arrp, u_int *countp, u_int maxcount, u_int elsize,
               ez_xdrproc_t proc, long user, bool pointers, const char *what)
{
    // On a free stream this leaves *countp alone, so the caller's count decides how many elements
    // are released.
    if (!xdr_u_int(xdrs, countp))
        return 0;
    u_int count = *countp;
    // Freeing ignores the limit, so an array can be released whatever maxcount is passed.
    if (xdrs->x_op != XDR_FREE && count > maxcount)
        return 0;
    char *arr = static_cast<char *>(*arrp);
    if (arr == nullptr) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            return 1;
        case XDR_ENCODE:
            // A null array can be encoded only as an empty one; by now the count is already on the
            // stream.
            return count == 0 ? 1 : 0;
        case XDR_DECODE:
            if (count == 0)
                return 1;
            // This comes before the allocation so that a bare count cannot claim memory for
            // elements the stream does not hold: 1000 elements need at least 4000 bytes. The
            // 64-bit product matters, as 0x40000000 * 4 would wrap to 0 in 32 bits.
            if (!ez_xdr_fits(xdrs, static_cast<uint64_t>(count) * kMinElementWire))
                return 0;
            arr = static_cast<char *>(
                alloc_zeroed(count, pointers ? sizeof(void *) : static_cast<size_t>(elsize), what));
            if (arr == nullptr)
                return 0;
            *arrp = arr;
            break;
        }
    }
    int ok = 1;
    // The first failing element ends the loop. When decoding, the array is already stored in *arrp
    // by then, so the caller can still release what was built.
    for (u_int i = 0; i < count && ok; i++) {
        if (pointers)
            ok = xdr_ez_pointer(xdrs, reinterpret_cast<void **>(arr) + i, elsize, proc, user);
        else
            ok = proc(xdrs, arr + static_cast<size_t>(i) * elsize, user);
    }
    // The array goes even if an element's release failed, and only after the loop, which still
    // reads its slots.
    if (xdrs->x_op == XDR_FREE) {
        free(arr);
        *arrp = nullptr;
    }
    return ok;
}

}  // namespace

// Sends no count, so both sides must agree on it. The elements lie stride bytes apart in memory
// the caller owns, which is neither allocated nor freed here.
int xdr_ez_vector(XDR *xdrs, void *first, u_int count, u_int stride, ez_xdrproc_t proc,
                  long user)
{
    char *p = static_cast<char *>(first);
    for (u_int i = 0; i < count; i++)
        if (!proc(xdrs, p + static_cast<size_t>(i) * stride, user))
            return 0;
    return 1;
}

// The slots belong to the caller; each one travels as a presence flag and, if set, its element, so
// null slots are allowed.
int xdr_ez_pvector(XDR *xdrs, void **array, u_int count, u_int elsize, ez_xdrproc_t proc,
                   long user)
{
    for (u_int i = 0; i < count; i++)
        if (!xdr_ez_pointer(xdrs, &array[i], elsize, proc, user))
            return 0;
    return 1;
}

int xdr_ez_array(XDR *xdrs, void **arrp, u_int *countp, u_int maxcount, u_int elsize,
                 ez_xdrproc_t proc, long user)
{
    return code_array(xdrs, arrp, countp, maxcount, elsize, proc, user, false,
                      "ez_xdr_array failed");
}

int xdr_ez_parray(XDR *xdrs, void ***arrp, u_int *countp, u_int maxcount, u_int elsize,
                  ez_xdrproc_t proc, long user)
{
    return code_array(xdrs, reinterpret_cast<void **>(arrp), countp, maxcount, elsize, proc,
                      user, true, "xdr_ez_parray failed");
}

// The wire form is the holder's flag, then the count and the elements. An absent holder sends the
// flag alone and leaves *countp untouched.
int xdr_ez_p2array(XDR *xdrs, void ***holderp, u_int *countp, u_int maxcount, u_int elsize,
                   ez_xdrproc_t proc, long user)
{
    bool_t present;
    if (!code_presence(xdrs, *holderp, &present))
        return 0;
    if (!present) {
        *holderp = nullptr;
        return 1;
    }
    void **holder = *holderp;
    if (holder == nullptr) {
        if (xdrs->x_op != XDR_DECODE)
            return xdrs->x_op == XDR_FREE ? 1 : 0;
        holder = static_cast<void **>(alloc_zeroed(1, sizeof(void *), "xdr_ez_p2array failed"));
        if (holder == nullptr)
            return 0;
        *holderp = holder;
    }
    int ok = xdr_ez_array(xdrs, holder, countp, maxcount, elsize, proc, user);
    // The holder goes last, since xdr_ez_array reads the array pointer from it and clears it
    // there.
    if (xdrs->x_op == XDR_FREE) {
        free(holder);
        *holderp = nullptr;
    }
    return ok;
}

// No flag travels, so a null element cannot be encoded. Decoding fills an object the caller
// already supplies, which must have room for size bytes, and allocates one only when *objp is
// null.
int xdr_ez_reference(XDR *xdrs, void **objp, u_int size, ez_xdrproc_t proc, long user)
{
    void *obj = *objp;
    if (obj == nullptr) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            return 1;
        case XDR_ENCODE:
            return 0;  // a required element is missing
        case XDR_DECODE:
            obj = alloc_zeroed(1, size, "xdr_ez_reference failed");
            if (obj == nullptr)
                return 0;
            *objp = obj;
            break;
        }
    }
    // A newly allocated object is already in *objp here, so a failed decode leaves it reachable
    // for release.
    int ok = proc(xdrs, obj, user);
    if (xdrs->x_op == XDR_FREE) {
        free(obj);
        *objp = nullptr;
    }
    return ok;
}

int xdr_ez_pointer(XDR *xdrs, void **objp, u_int size, ez_xdrproc_t proc, long user)
{
    bool_t present;
    if (!code_presence(xdrs, *objp, &present))
        return 0;
    if (!present) {
        *objp = nullptr;
        return 1;
    }
    return xdr_ez_reference(xdrs, objp, size, proc, user);
}

// The holder leaves no trace on the wire: a null holder and a holder of a null element both encode
// as one false flag. Decoding that flag gives a holder with a null element.
int xdr_ez_preference(XDR *xdrs, void ***holderp, u_int size, ez_xdrproc_t proc, long user)
{
    void **holder = *holderp;
    void *none = nullptr;
    if (holder == nullptr) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            return 1;
        case XDR_ENCODE:
            return xdr_ez_pointer(xdrs, &none, size, proc, user);  // an absent element
        case XDR_DECODE:
            holder = static_cast<void **>(
                alloc_zeroed(1, sizeof(void *), "xdr_ez_preference failed"));
            if (holder == nullptr)
                return 0;
            *holderp = holder;
            break;
        }
    }
    int ok = xdr_ez_pointer(xdrs, holder, size, proc, user);
    if (xdrs->x_op == XDR_FREE) {
        free(holder);
        *holderp = nullptr;
    }
    return ok;
}

// Two flags travel, the holder's and then the element's: a null holder sends 0, a holder of a null
// element sends 1, 0, and a full one sends 1, 1 and the element.
int xdr_ez_ppointer(XDR *xdrs, void ***holderp, u_int size, ez_xdrproc_t proc, long user)
{
    bool_t present;
    if (!code_presence(xdrs, *holderp, &present))
        return 0;
    if (!present) {
        *holderp = nullptr;
        return 1;
    }
    return xdr_ez_preference(xdrs, holderp, size, proc, user);
}

// ---- Release ----

int xdr_ez_free(void *obj, ez_xdrproc_t proc, long user)
{
    // Only what proc releases inside obj goes; obj itself stays with the caller.
    if (obj == nullptr)
        return 1;
    XDR x;
    ez_xdr_free_stream(&x);
    return proc(&x, obj, user);
}

int xdr_ez_free_vector(void *first, u_int count, u_int stride, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_vector(&x, first, count, stride, proc, user);
}

int xdr_ez_free_pvector(void **array, u_int count, u_int elsize, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_pvector(&x, array, count, elsize, proc, user);
}

// The count serves as its own limit and must match what the array holds. It is passed by value, so
// *arrp becomes null while the caller's own count keeps its value.
int xdr_ez_free_array(void **arrp, u_int count, u_int elsize, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_array(&x, arrp, &count, count, elsize, proc, user);
}

int xdr_ez_free_parray(void ***arrp, u_int count, u_int elsize, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_parray(&x, arrp, &count, count, elsize, proc, user);
}

// Releases from the inside out: the elements, the array, then the holder. A null holder is
// accepted and nothing is done.
int xdr_ez_free_p2array(void ***holderp, u_int count, u_int elsize, ez_xdrproc_t proc,
                        long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_p2array(&x, holderp, &count, count, elsize, proc, user);
}

int xdr_ez_free_pointer(void **objp, u_int size, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_pointer(&x, objp, size, proc, user);
}

// Clears *holderp after releasing the element, if there is one, and the holder.
int xdr_ez_free_ppointer(void ***holderp, u_int size, ez_xdrproc_t proc, long user)
{
    XDR x;
    ez_xdr_free_stream(&x);
    return xdr_ez_ppointer(&x, holderp, size, proc, user);
}
