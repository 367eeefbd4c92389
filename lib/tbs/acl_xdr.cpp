// XDR codecs of the ACL types: kinds, permission sets, identities and entries of both forms,
// name ACL records and handles, SID entry lists whole and in fragments, SID ACL handles, role
// bindings, role maps, generic maps and generic child maps.
#include <string.h>

#include "acl_int.h"
#include "ez/ez_xdr.h"
#include "ez/xdrstg.h"
#include "ks/stg.h"
#include "tbs/acl_xdr.h"
#include "tbs/xdr_tbs.h"
#include "tbs_int.h"

namespace {

// The fewest wire bytes of one element of each kind: what a count is checked against.
const uint64_t kWireString = 4;
// Each part takes at least 4 bytes on the wire, an empty string being just its length, so 4 + 4 +
// 4 + 4 = 16. With 40 bytes left, a claimed count of 2 can pass and 3 cannot.
const uint64_t kWireAclEntry = 16;   // kind, two strings, perms
const uint64_t kWireSidId = 16;      // kind, two strings, an empty SID
const uint64_t kWireCookedEnt = 20;  // a SID identity and perms
// The 16 bytes of an empty role identity plus two 4-byte counts, since code_sized writes its own
// count ahead of the one code_elements writes.
const uint64_t kWireBinding = 24;    // a SID identity, the count and the array's count

// 1 when count elements of min_wire bytes each can still be read (always on a stream whose
// length is unknown) and the count is within the library's cap.
bool count_ok(XDR *xdrs, uint64_t count, uint64_t min_wire)
{
    if (count > TBS_XDR_MAX_ARRAY)
        return false;
    uint64_t left;
    // Callers pass counts that fit 32 bits, so the product cannot wrap in 64 bits. This bounds an
    // allocation by the bytes really present, before any memory is taken for it.
    return !xdrstg_bytes_left(xdrs, &left) || count * min_wire <= left;
}

typedef int (*elem_codec_t)(XDR *xdrs, void *elem);

// Adapts a typed codec to the untyped signature code_elements calls. T must be the type whose size
// is passed as elsize, or the cast reads the wrong memory.
template <typename T, int (*F)(XDR *, T *, long)>
int elem(XDR *xdrs, void *p)
{
    return F(xdrs, static_cast<T *>(p), 0);
}

// A string held in a heap block of the record: decoded through the ez codec (bounded) and
// moved into a heap copy; the free operation releases it.
int code_string(XDR *xdrs, char **sp)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return xdr_ez_string8(xdrs, sp, EZ_XDR_NO_MAX);
    case XDR_FREE:
        stg_free(*sp);
        *sp = nullptr;
        return 1;
    case XDR_DECODE:
        break;
    }
    char *decoded = nullptr;
    if (!xdr_ez_string8(xdrs, &decoded, TBS_XDR_MAX_STRING))
        return 0;
    // *sp is written only once the copy exists. A failed decode into a zero-filled record
    // therefore leaves a null pointer there, and the later free pass has nothing stale to release.
    char *copy = nullptr;
    bool ok = tbs_acl_dup(decoded, &copy) != 0;
    xdr_ez_free_string8(&decoded, TBS_XDR_MAX_STRING);
    if (!ok)
        return 0;
    *sp = copy;
    return 1;
}

int string_elem(XDR *xdrs, void *p) { return code_string(xdrs, static_cast<char **>(p)); }

// The elements of a counted array in a growable array: the element count *n (unsigned, at
// most max), then the elements. Decoding makes an array of exactly *n zero-filled elements;
// after a failure *n is the number of elements that hold decoded data (the free operation
// releases them). The free operation releases every element and the array.
int code_elements(XDR *xdrs, void **arr, u_int *n, uint64_t max, size_t elsize, uint64_t min_wire,
                  elem_codec_t codec)
{
    if (xdrs->x_op == XDR_FREE) {
        // Elements go before the array because their strings and nested arrays are reachable only
        // through it.
        for (u_int i = 0; *arr != nullptr && i < *n; i++)
            codec(xdrs, static_cast<char *>(*arr) + static_cast<size_t>(i) * elsize);
        tbs_dynarray_free(*arr);
        *arr = nullptr;
        *n = 0;
        return 1;
    }
    if (!xdr_u_int(xdrs, n))
        return 0;
    // When encoding, this also refuses a record whose count exceeds the bound. When decoding, the
    // count is cleared so that a later free pass does not walk elements that were never made.
    if (*n > max) {
        if (xdrs->x_op == XDR_DECODE)
            *n = 0;
        return 0;
    }
    if (xdrs->x_op == XDR_DECODE) {
        // The count stays 0 until the array exists, so a failure in between leaves a consistent
        // empty array. It is then restored to drive the element loop.
        u_int count = *n;
        *n = 0;
        if (!count_ok(xdrs, count, min_wire))
            return 0;
        *arr = tbs_dynarray_new(count, elsize);
        if (*arr == nullptr)
            return 0;
        *n = count;
    } else if (*n > 0 && *arr == nullptr) {
        // A null array is acceptable only for a count of 0, which encodes as an empty array.
        return 0;
    }
    for (u_int i = 0; i < *n; i++) {
        if (!codec(xdrs, static_cast<char *>(*arr) + static_cast<size_t>(i) * elsize)) {
            // If the second of three elements fails, i is 1 and *n becomes 2: the free pass visits
            // elements 0 and 1. The third holds nothing.
            if (xdrs->x_op == XDR_DECODE)
                *n = i + 1;  // the failed element may hold strings already
            return 0;
        }
    }
    return 1;
}

// A record's 64-bit count (a size on the wire), then its array (at most that many elements).
// After decoding the count is the number of elements the array holds.
int code_sized(XDR *xdrs, uint64_t *count, void **arr, size_t elsize, uint64_t min_wire,
               elem_codec_t codec)
{
    // Two counts travel: the record's own, then the array's, which may be smaller but not larger.
    // A record count of 5 with 3 elements decodes to a count of 3, while 2 with 3 elements fails
    // and leaves a count of 0.
    size_t c = static_cast<size_t>(*count);
    if (xdrs->x_op != XDR_FREE && !xdr_size_t(xdrs, &c, 0))
        return 0;
    u_int n = xdrs->x_op == XDR_DECODE ? 0 : static_cast<u_int>(*count);
    // The array's own count is a u_int, so a larger count would be cut by the cast above and the
    // two counts would disagree.
    if (xdrs->x_op == XDR_ENCODE && *count > UINT32_MAX)
        return 0;
    int ok = code_elements(xdrs, arr, &n, c, elsize, min_wire, codec);
    // Stored on failure as well, because the free pass relies on it to know how many elements may
    // hold data.
    if (xdrs->x_op != XDR_ENCODE)
        *count = n;
    return ok;
}

// The presence flag of a pointer.
int code_present(XDR *xdrs, bool_t *present) { return xdr_bool(xdrs, present) ? 1 : 0; }

int code_kind(XDR *xdrs, tbs_acl_id_kind_t *kind)
{
    return xdr_enum(xdrs, reinterpret_cast<enum_t *>(kind)) ? 1 : 0;
}

// ---- SID entry lists ----

int cooked_elem(XDR *xdrs, void *p)
{
    return xdr_tbs_acl_cooked_ent_t(xdrs, static_cast<tbs_acl_cooked_ent_t *>(p), 0);
}

// Empties the list but keeps the list block itself, so the same list can be filled again.
void release_list_entries(tbs_acl_cooked_info_t *list)
{
    if (list->entries != nullptr)
        tbs_acl_cooked_truncate(list, 0);
    tbs_dynarray_free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

// Decodes entries first .. first + n - 1 (zero-filled slots); on failure those are released
// and the count goes back to first.
int decode_entries(XDR *xdrs, tbs_acl_cooked_info_t *list, uint32_t first, uint32_t n)
{
    // Slots gained by growing the array may hold anything. Zeroing them means that truncating
    // after a failure meets null pointers in every field the decoder did not reach.
    memset(&list->entries[first], 0, static_cast<size_t>(n) * sizeof(tbs_acl_cooked_ent_t));
    // Raised before decoding so that the truncation below also covers the entry that failed
    // halfway.
    list->count = first + n;
    for (uint32_t i = first; i < first + n; i++) {
        if (!cooked_elem(xdrs, &list->entries[i])) {
            tbs_acl_cooked_truncate(list, first);
            return 0;
        }
    }
    return 1;
}

// Writes the fragment's size, the total and the entries from the cursor on, then moves the cursor.
// If the maximum were 100, a list of 250 would go out as 100, 100 and 50 entries, with the cursor
// going 0, 100, 200 and back to 0, which marks the end. A failed call leaves the cursor where it
// was.
int encode_fragment(XDR *xdrs, uint32_t *cursor, tbs_acl_cooked_info_t *list)
{
    uint32_t total = list->count;
    // Keeps the unsigned subtraction below from wrapping. A cursor equal to the total is accepted
    // and gives a fragment of no entries.
    if (*cursor > total)
        return 0;
    uint32_t n = total - *cursor < TBS_ACL_FRAGMENT_MAX ? total - *cursor : TBS_ACL_FRAGMENT_MAX;
    if (!xdr_u_int(xdrs, &n) || !xdr_u_int(xdrs, &total))
        return 0;
    for (uint32_t i = *cursor; i < *cursor + n; i++)
        if (!cooked_elem(xdrs, &list->entries[i]))
            return 0;
    *cursor = *cursor + n < total ? *cursor + n : 0;
    return 1;
}

// Reads the cursor without moving it. Before a following fragment is decoded, the cursor must
// equal the number of entries already in the list.
int decode_fragment(XDR *xdrs, uint32_t *cursor, tbs_acl_cooked_info_t *list)
{
    uint32_t n, total;
    if (!xdr_u_int(xdrs, &n) || !xdr_u_int(xdrs, &total))
        return 0;
    // Summed in 64 bits so that a large cursor and size cannot wrap past the checks. With cursor
    // 100, size 60 and total 150, the end is 160 and the fragment is refused.
    uint64_t end = static_cast<uint64_t>(*cursor) + n;
    if (n > total || end > total || total > TBS_XDR_MAX_ARRAY || !count_ok(xdrs, n, kWireCookedEnt))
        return 0;
    if (*cursor == 0) {
        // Room for the whole ACL, as far as these bytes could carry it; later fragments grow it.
        uint64_t capacity = TBS_ACL_FRAGMENT_MAX;
        uint64_t left;
        // The total is only the sender's claim, so the first allocation follows the bytes at hand.
        // With 2000 bytes left and a total of 1000, room is made for 2000 / 20 = 100 entries; with
        // 40000 bytes left, the 2000 computed is cut to 1000.
        if (xdrstg_bytes_left(xdrs, &left))
            capacity = left / kWireCookedEnt;
        if (capacity > total)
            capacity = total;
        // decode_entries writes n slots straight away. This matters when the stream's length is
        // unknown and the fragment is larger than the default capacity.
        if (capacity < n)
            capacity = n;
        // A cursor of 0 starts a new list, so entries from an earlier transfer are dropped rather
        // than appended to.
        release_list_entries(list);
        list->entries = static_cast<tbs_acl_cooked_ent_t *>(
            tbs_dynarray_new(capacity, sizeof(tbs_acl_cooked_ent_t)));
        if (list->entries == nullptr)
            return 0;
    } else {
        // Only an exact continuation is taken: a gap would leave undecoded slots, and an overlap
        // would overwrite entries without releasing their strings.
        if (list->entries == nullptr || *cursor != list->count)
            return 0;
        // Growing may move the array, which is why the address of the pointer is passed and no
        // entry pointer may be kept across this call.
        if (!tbs_dynarray_reserve(reinterpret_cast<void **>(&list->entries), end))
            return 0;
    }
    return decode_entries(xdrs, list, *cursor, n);
}

// ---- SID ACL handles ----

// A new SID ACL record whose list holds no array yet.
tbs_sid_acl_h_t new_sid_acl_shell(void)
{
    tbs_acl_pvt_t *acl = static_cast<tbs_acl_pvt_t *>(stg_malloc(sizeof(tbs_acl_pvt_t)));
    tbs_acl_cooked_info_t *list =
        static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
    // Both allocations are attempted first, so one check handles either failing and releases
    // whichever succeeded.
    if (acl == nullptr || list == nullptr) {
        stg_free(acl);
        stg_free(list);
        return nullptr;
    }
    memset(list, 0, sizeof *list);
    acl->count = 0;
    acl->entries = nullptr;
    acl->cooked = list;
    return acl;
}

// The handle of a decoded name ACL or role map: release what it held, take the new one.
template <typename H, void (*Free)(H *)>
void replace_handle(H *handle, H value)
{
    // Called only with a finished value or null, so a decode that fails earlier leaves the
    // caller's old handle in place.
    Free(handle);
    *handle = value;
}

// Gives tbs_sid_acl_free the exact function type that replace_handle takes as a template argument.
void free_sid_acl(tbs_sid_acl_h_t *acl) { tbs_sid_acl_free(acl); }

// Releases what a codec decoded into obj (the codec run with a free stream).
template <typename T, int (*F)(XDR *, T *, long)>
void release_decoded(T *obj)
{
    XDR x;
    (void)xdrstg_create(&x, 0, XDR_FREE);
    // Runs the codec's own free branches, so a partly decoded object is released through the same
    // counts and pointers the decoder left behind.
    F(&x, obj, 0);
}

// ---- Generic child maps ----

int child_set(XDR *xdrs, tbs_acl_child_set_t *set)
{
    // The wire form is the name, a signed count, and then an array with a count of its own that
    // may not exceed the first.
    if (!code_string(xdrs, &set->name))
        return 0;
    if (xdrs->x_op != XDR_FREE && !xdr_int(xdrs, &set->count))
        return 0;
    // A negative count must be stopped before it becomes the unsigned 64-bit bound below: -1 would
    // turn into the largest possible value and bound nothing. Zeroing it keeps the free pass away
    // from elements that do not exist.
    if (xdrs->x_op == XDR_DECODE && set->count < 0) {
        set->count = 0;
        return 0;
    }
    u_int n = xdrs->x_op == XDR_DECODE ? 0 : static_cast<u_int>(set->count);
    int ok = code_elements(xdrs, reinterpret_cast<void **>(&set->names), &n,
                           static_cast<uint64_t>(set->count), sizeof(char *), kWireString,
                           string_elem);
    if (xdrs->x_op != XDR_ENCODE)
        set->count = static_cast<int32_t>(n);
    return ok;
}

}  // namespace

int xdr_tbs_acl_id_kind(XDR *xdrs, tbs_acl_id_kind_t *kind, long) { return code_kind(xdrs, kind); }

int xdr_tbs_acl_id_kind_t(XDR *xdrs, tbs_acl_id_kind_t *kind, long)
{
    return code_kind(xdrs, kind);
}

int xdr_tbs_acl_permission_set_t(XDR *xdrs, tbs_acl_permission_set_t *perms, long)
{
    return xdr_u_int(xdrs, perms) ? 1 : 0;
}

// The chain also serves the free operation: the kind codec succeeds without doing anything and
// code_string returns 1, so both strings are reached.
int xdr_tbs_acl_id(XDR *xdrs, tbs_acl_id_t *id, long)
{
    return code_kind(xdrs, &id->kind) && code_string(xdrs, &id->domain) &&
           code_string(xdrs, &id->name);
}

int xdr_tbs_acl_id_t(XDR *xdrs, tbs_acl_id_t *id, long user) { return xdr_tbs_acl_id(xdrs, id, user); }

int xdr_tbs_acl_entry(XDR *xdrs, tbs_acl_entry_t *entry, long)
{
    return xdr_tbs_acl_id_t(xdrs, &entry->id, 0) && xdr_u_int(xdrs, &entry->perms);
}

int xdr_tbs_acl_entry_t(XDR *xdrs, tbs_acl_entry_t *entry, long user)
{
    return xdr_tbs_acl_entry(xdrs, entry, user);
}

// Sends both strings as they stand, whatever the kind, unlike xdr_tbs_sid_acl_id_t, which leaves
// out those the kind does not use.
int xdr_tbs_sid_acl_id(XDR *xdrs, tbs_sid_acl_id_t *id, long)
{
    return code_kind(xdrs, &id->kind) && code_string(xdrs, &id->domain) &&
           code_string(xdrs, &id->name) && xdr_credutl_sid_t(xdrs, &id->sid, 0);
}

// When encoding, at most one string is sent: the domain for a domain identity, the name for a role
// identity, and neither for other kinds. The SID always follows.
int xdr_tbs_sid_acl_id_t(XDR *xdrs, tbs_sid_acl_id_t *id, long)
{
    if (!code_kind(xdrs, &id->kind))
        return 0;
    if (xdrs->x_op == XDR_ENCODE) {
        // Local pointers let a null stand in for the unused string without changing the caller's
        // identity.
        char *domain = id->kind == TBS_ACL_ID_KIND_DOMAIN ? id->domain : nullptr;
        char *name = id->kind == TBS_ACL_ID_KIND_ROLE ? id->name : nullptr;
        if (!code_string(xdrs, &domain) || !code_string(xdrs, &name))
            return 0;
    } else if (!code_string(xdrs, &id->domain) || !code_string(xdrs, &id->name)) {
        return 0;
    }
    return xdr_credutl_sid_t(xdrs, &id->sid, 0);
}

int xdr_tbs_acl_cooked_ent_t(XDR *xdrs, tbs_acl_cooked_ent_t *entry, long)
{
    return xdr_tbs_sid_acl_id_t(xdrs, &entry->id, 0) && xdr_u_int(xdrs, &entry->perms);
}

int xdr_tbs_acl_pvt_t(XDR *xdrs, tbs_acl_pvt_t *record, long)
{
    if (!code_sized(xdrs, &record->count, reinterpret_cast<void **>(&record->entries),
                    sizeof(tbs_acl_entry_t), kWireAclEntry, elem<tbs_acl_entry_t, xdr_tbs_acl_entry_t>))
        return 0;
    // The flag and the character own no memory. The cooked list is not part of this form and is
    // not released here.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // An optional character the record never sends; one that comes is read and dropped.
    bool_t present = FALSE;
    if (!code_present(xdrs, &present))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        // The cooked list never travels in this form, so the pointer is set rather than left with
        // whatever the record held before.
        record->cooked = nullptr;
        if (present) {
            char c;
            return xdr_char(xdrs, &c) ? 1 : 0;
        }
    }
    return 1;
}

// A presence flag comes before the record, TRUE meaning that there is an ACL. Decoding goes
// through a temporary record and a copy, and the handle changes only after both succeed.
int xdr_tbs_acl_h_t(XDR *xdrs, tbs_acl_h_t *acl, long)
{
    if (xdrs->x_op == XDR_FREE) {
        tbs_acl_free(acl);
        return 1;
    }
    bool_t present = *acl != nullptr;
    if (!code_present(xdrs, &present))
        return 0;
    if (xdrs->x_op == XDR_ENCODE)
        return present ? xdr_tbs_acl_pvt_t(xdrs, *acl, 0) : 1;
    if (!present) {
        replace_handle<tbs_acl_h_t, tbs_acl_free>(acl, nullptr);
        return 1;
    }
    // Starts zeroed so that releasing it after an early failure finds no entries.
    tbs_acl_pvt_t decoded = {};
    int ok = xdr_tbs_acl_pvt_t(xdrs, &decoded, 0);
    tbs_acl_h_t copy = nullptr;
    if (ok)
        ok = tbs_acl_copy(&decoded, &copy) == TBS_ST_OK;
    // Runs on success and failure alike; the copy must therefore share no memory with the
    // temporary record.
    release_decoded<tbs_acl_pvt_t, xdr_tbs_acl_pvt_t>(&decoded);
    if (ok)
        replace_handle<tbs_acl_h_t, tbs_acl_free>(acl, copy);
    return ok;
}

int xdr_tbs_acl_stg_t(XDR *xdrs, tbs_acl_stg_t *stored, long)
{
    if (xdrs->x_op != XDR_FREE) {
        u_int version = stored->version;
        if (!xdr_u_int(xdrs, &version))
            return 0;
        if (xdrs->x_op == XDR_DECODE) {
            // Another version is refused before any count is read, since the layout after it is
            // known only for this one. Encoding writes the caller's version without checking it.
            stored->version = version;
            if (version != TBS_ACL_STG_VERSION)
                return 0;
        }
    }
    return code_sized(xdrs, &stored->count, reinterpret_cast<void **>(&stored->entries),
                      sizeof(tbs_acl_entry_t), kWireAclEntry,
                      elem<tbs_acl_entry_t, xdr_tbs_acl_entry_t>);
}

// The cursor selects the wire form: null means one count and all the entries, non-null means a
// fragment size, a total and part of them. Both ends must choose the same form, as nothing on the
// wire tells them apart. The free operation ignores the cursor.
int xdr_tbs_acl_cooked_info_block(XDR *xdrs, uint32_t *cursor, tbs_acl_cooked_info_t *list)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        release_list_entries(list);
        return 1;
    case XDR_ENCODE:
        if (cursor != nullptr)
            return encode_fragment(xdrs, cursor, list);
        if (!xdr_u_int(xdrs, &list->count))
            return 0;
        for (uint32_t i = 0; i < list->count; i++)
            if (!cooked_elem(xdrs, &list->entries[i]))
                return 0;
        return 1;
    case XDR_DECODE:
        break;
    }
    if (cursor != nullptr)
        return decode_fragment(xdrs, cursor, list);
    uint32_t count;
    if (!xdr_u_int(xdrs, &count) || !count_ok(xdrs, count, kWireCookedEnt))
        return 0;
    // The old entries go only after the new count has passed its checks, so a bad count leaves the
    // list untouched.
    release_list_entries(list);
    list->entries =
        static_cast<tbs_acl_cooked_ent_t *>(tbs_dynarray_new(count, sizeof(tbs_acl_cooked_ent_t)));
    // A null array counts as failure even for a count of 0, so a decoded empty list still has an
    // array.
    if (list->entries == nullptr)
        return 0;
    return decode_entries(xdrs, list, 0, count);
}

int xdr_tbs_acl_cooked_info_t(XDR *xdrs, tbs_acl_cooked_info_t *list, long)
{
    return xdr_tbs_acl_cooked_info_block(xdrs, nullptr, list);
}

// Here the flag is TRUE for a null ACL, the opposite of the name ACL's flag. A whole ACL or first
// fragment is decoded into a fresh handle; later fragments are appended to the one the caller
// holds.
int xdr_tbs_sid_acl_body(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl)
{
    if (xdrs->x_op == XDR_FREE) {
        tbs_sid_acl_free(acl);
        return 1;
    }
    bool continuing = cursor != nullptr && *cursor > 0;
    bool_t null_acl = *acl == nullptr;
    if (xdrs->x_op == XDR_ENCODE) {
        if (!code_present(xdrs, &null_acl))
            return 0;
        // A null ACL has no further fragments, so a cursor past 0 is an error.
        if (null_acl)
            return cursor == nullptr || *cursor == 0;
        // An ACL without a cooked list is sent as an empty list, so the receiver gets an ACL with
        // no entries and not a null one.
        tbs_acl_cooked_info_t empty = {0, nullptr};
        tbs_acl_cooked_info_t *list = (*acl)->cooked != nullptr ? (*acl)->cooked : &empty;
        return xdr_tbs_acl_cooked_info_block(xdrs, cursor, list);
    }
    if (!code_present(xdrs, &null_acl)) {
        // A broken continuation drops the whole partial ACL, so that it cannot be taken for a
        // complete one. A failed first read leaves the old handle alone.
        if (continuing)
            free_sid_acl(acl);
        return 0;
    }
    if (null_acl) {
        free_sid_acl(acl);
        return continuing ? 0 : 1;  // a further fragment without an ACL to continue
    }
    if (continuing) {
        if (*acl == nullptr || (*acl)->cooked == nullptr)
            return 0;
        // decode_entries has by now removed only this fragment's entries; the earlier ones would
        // remain, so the handle is released as a whole.
        if (!xdr_tbs_acl_cooked_info_block(xdrs, cursor, (*acl)->cooked)) {
            free_sid_acl(acl);
            return 0;
        }
        return 1;
    }
    tbs_sid_acl_h_t fresh = new_sid_acl_shell();
    if (fresh == nullptr)
        return 0;
    if (!xdr_tbs_acl_cooked_info_block(xdrs, cursor, fresh->cooked)) {
        free_sid_acl(&fresh);
        return 0;
    }
    // The old ACL is released only now that the new list, or its first fragment, is fully decoded.
    replace_handle<tbs_sid_acl_h_t, free_sid_acl>(acl, fresh);
    return 1;
}

int xdr_tbs_sid_acl_h_t(XDR *xdrs, tbs_sid_acl_h_t *acl, long)
{
    return xdr_tbs_sid_acl_body(xdrs, nullptr, acl);
}

int xdr_tbs_sid_acl_fragment_t(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl)
{
    // A fragment needs a position, so without a cursor only the free operation works.
    if (cursor == nullptr)
        return xdrs->x_op == XDR_FREE ? xdr_tbs_sid_acl_body(xdrs, nullptr, acl) : 0;
    return xdr_tbs_sid_acl_body(xdrs, cursor, acl);
}

int xdr_tbs_sid_acl_stg_t(XDR *xdrs, tbs_sid_acl_stg_t *stored, long)
{
    if (xdrs->x_op == XDR_FREE) {
        tbs_acl_cooked_free(&stored->list);
        return 1;
    }
    u_int version = stored->version;
    if (!xdr_u_int(xdrs, &version))
        return 0;
    bool_t present = stored->list != nullptr;
    if (xdrs->x_op == XDR_DECODE) {
        stored->version = version;
        if (version != TBS_ACL_STG_VERSION)
            return 0;
        // Cleared before anything else can fail, so that a free pass after a failed read does not
        // release a pointer the input never supplied.
        stored->list = nullptr;
    }
    if (!code_present(xdrs, &present))
        return 0;
    if (!present)
        return 1;
    if (xdrs->x_op == XDR_DECODE) {
        // The list is attached before its entries are decoded. If they fail, it stays in the
        // record for the caller's free pass to release.
        stored->list =
            static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
        if (stored->list == nullptr)
            return 0;
        // The block codec releases existing entries before decoding, so the new list must start
        // with a null array and a count of 0.
        memset(stored->list, 0, sizeof *stored->list);
    }
    return xdr_tbs_acl_cooked_info_block(xdrs, nullptr, stored->list);
}

int xdr_tbs_acl_role_binding(XDR *xdrs, tbs_acl_role_binding_t *binding, long)
{
    // Members are nested arrays: when a role map's bindings are freed, each binding's members are
    // released here before the array of bindings.
    return xdr_tbs_sid_acl_id_t(xdrs, &binding->role, 0) &&
           code_sized(xdrs, &binding->member_count, reinterpret_cast<void **>(&binding->members),
                      sizeof(tbs_sid_acl_id_t), kWireSidId,
                      elem<tbs_sid_acl_id_t, xdr_tbs_sid_acl_id_t>);
}

int xdr_tbs_acl_role_binding_t(XDR *xdrs, tbs_acl_role_binding_t *binding, long user)
{
    return xdr_tbs_acl_role_binding(xdrs, binding, user);
}

int xdr_tbs_rolemap_acl_pvt_t(XDR *xdrs, tbs_rolemap_acl_pvt_t *record, long)
{
    return code_sized(xdrs, &record->count, reinterpret_cast<void **>(&record->bindings),
                      sizeof(tbs_acl_role_binding_t), kWireBinding,
                      elem<tbs_acl_role_binding_t, xdr_tbs_acl_role_binding_t>);
}

// Has the same wire form as xdr_tbs_rolemap_acl_pvt_t, so bytes written by one can be read by the
// other.
int xdr_tbs_rolemap_acl_bindings_t(XDR *xdrs, tbs_rolemap_acl_bindings_t *list, long)
{
    return code_sized(xdrs, &list->count, reinterpret_cast<void **>(&list->bindings),
                      sizeof(tbs_acl_role_binding_t), kWireBinding,
                      elem<tbs_acl_role_binding_t, xdr_tbs_acl_role_binding_t>);
}

// Follows the same path as the name ACL handle: flag, temporary map, copy, release, and
// replacement only on success.
int xdr_tbs_rolemap_acl_h_t(XDR *xdrs, tbs_rolemap_acl_h_t *map, long)
{
    if (xdrs->x_op == XDR_FREE) {
        tbs_rolemap_acl_free(map);
        return 1;
    }
    bool_t present = *map != nullptr;
    if (!code_present(xdrs, &present))
        return 0;
    if (xdrs->x_op == XDR_ENCODE)
        return present ? xdr_tbs_rolemap_acl_pvt_t(xdrs, *map, 0) : 1;
    if (!present) {
        replace_handle<tbs_rolemap_acl_h_t, tbs_rolemap_acl_free>(map, nullptr);
        return 1;
    }
    tbs_rolemap_acl_pvt_t decoded = {};
    int ok = xdr_tbs_rolemap_acl_pvt_t(xdrs, &decoded, 0);
    tbs_rolemap_acl_h_t copy = nullptr;
    if (ok)
        ok = tbs_rolemap_acl_copy(&decoded, &copy) == TBS_ST_OK;
    // Releases the temporary bindings and their members even when decoding or copying failed; the
    // zeroed start makes this work at whatever point it stopped.
    release_decoded<tbs_rolemap_acl_pvt_t, xdr_tbs_rolemap_acl_pvt_t>(&decoded);
    if (ok)
        replace_handle<tbs_rolemap_acl_h_t, tbs_rolemap_acl_free>(map, copy);
    return ok;
}

int xdr_tbs_acl_generic_map(XDR *xdrs, tbs_acl_generic_map_t *map, long)
{
    // The order read, change, execute, full is the wire format and must be the same on both sides.
    return xdr_u_int(xdrs, &map->read) && xdr_u_int(xdrs, &map->change) &&
           xdr_u_int(xdrs, &map->execute) && xdr_u_int(xdrs, &map->full);
}

int xdr_tbs_acl_generic_map_t(XDR *xdrs, tbs_acl_generic_map_t *map, long user)
{
    return xdr_tbs_acl_generic_map(xdrs, map, user);
}

int xdr_tbs_acl_child_set(XDR *xdrs, tbs_acl_child_set_t *set, long) { return child_set(xdrs, set); }

int xdr_tbs_acl_child_set_t(XDR *xdrs, tbs_acl_child_set_t *set, long)
{
    return child_set(xdrs, set);
}

int xdr_tbs_acl_generic_child_map(XDR *xdrs, tbs_acl_generic_child_map_t *map, long)
{
    // Decoding stops at the first set that fails. The map should start zeroed, so that a free pass
    // over all four sets finds nulls in those not reached.
    return child_set(xdrs, &map->read) && child_set(xdrs, &map->change) &&
           child_set(xdrs, &map->execute) && child_set(xdrs, &map->full);
}

int xdr_tbs_acl_generic_child_map_t(XDR *xdrs, tbs_acl_generic_child_map_t *map, long user)
{
    return xdr_tbs_acl_generic_child_map(xdrs, map, user);
}

void tbs_acl_xdr_makeprocs(void) {}

void tbs_acl_xdr_freeprocs(void) {}
