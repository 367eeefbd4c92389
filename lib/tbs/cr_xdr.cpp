// XDR codec of configuration records: the record in formats 5 and 6, its sub-records and
// their optional-pointer forms, the format choice and the supported-format test.
#include <stdint.h>

#include "ez/ez_xdr.h"
#include "tbs/cr.h"
#include "tbs/xdr_tbs.h"

namespace {


// One path serves encoding, decoding and freeing of a record's strings; the stream's x_op decides
// which takes place.
int code_string(XDR *xdrs, char **sp) { return xdr_ez_string8(xdrs, sp, EZ_XDR_NO_MAX); }

int code_oid(XDR *xdrs, tbs_oid_t *oid, long user) { return xdr_tbs_oid_t(xdrs, oid, user); }

int code_u16(XDR *xdrs, uint16_t *v) { return xdr_u_short(xdrs, v) ? 1 : 0; }

// result_obj_flags in format 5: the low 16 bits (the format choice keeps the rest zero).
int code_narrow_flags(XDR *xdrs, tbs_cr_obj_flags_t *flags)
{
    // Refuses flags that do not fit instead of cutting them: 0x00010001 would otherwise be written
    // as 1 and read back as a different set.
    if (xdrs->x_op == XDR_ENCODE && (*flags & 0xffff0000u) != 0)
        return 0;
    uint16_t narrow = static_cast<uint16_t>(*flags);
    if (!xdr_u_short(xdrs, &narrow))
        return 0;
    // Only decoding writes back. In the other operations the caller's 32-bit value must stay
    // whole, and narrow holds just its low half.
    if (xdrs->x_op == XDR_DECODE)
        *flags = narrow;
    return 1;
}

// A string element of a string array (element user argument -1: no limit).
int code_string_elem(XDR *xdrs, char **sp, long user)
{
    return xdr_ez_string8(xdrs, sp, user);
}

// A counted array: the record's count, then the helper with a copy of the count as count and
// the count as maximum. After decoding (whole or in part) the record's count is the helper's,
// so that the count never claims more entries than the array holds.
int code_counted(XDR *xdrs, u_int *countp, void **arrp, bool pointers, u_int elsize,
                 ez_xdrproc_t elem, long user)
{
    if (!xdr_u_int(xdrs, countp))
        return 0;
    // The count comes from the stream, so it is bounded before the helper can allocate for it.
    // Setting it to 0 keeps a later release from walking entries that were never decoded.
    if (xdrs->x_op == XDR_DECODE && *countp > TBS_CR_MAX_ENTRIES) {
        *countp = 0;
        return 0;
    }
    // The helper works on its own copy, which leaves *countp available as the maximum and lets the
    // two be compared afterwards.
    u_int count = *countp;
    int ok = pointers
                 ? xdr_ez_parray(xdrs, reinterpret_cast<void ***>(arrp), &count, *countp, elsize,
                                 elem, user)
                 : xdr_ez_array(xdrs, arrp, &count, *countp, elsize, elem, user);
    // This runs even when ok is 0, because a partly decoded array still has to be released. With 5
    // in the stream and a helper that stops with count at 3, the record ends up with 3; with no
    // array at all it ends up with 0.
    if (xdrs->x_op == XDR_DECODE) {
        if (*arrp == nullptr)
            *countp = 0;
        else if (count < *countp)
            *countp = count;
    }
    if (xdrs->x_op == XDR_FREE)
        *countp = 0;
    return ok;
}

// The string pointers are themselves the elements, so the plain array helper is used with the size
// of a pointer. code_records differs: its slots point to separate records of sizeof(T) bytes.
template <typename T>
int code_strings(XDR *xdrs, u_int *countp, T ***arrp)
{
    return code_counted(xdrs, countp, reinterpret_cast<void **>(arrp), false, sizeof(char *),
                        ez_xdr_elem<code_string_elem>, EZ_XDR_NO_MAX);
}

// elem: the records' codec as an element codec (ez_xdr_elem of their typed codec).
template <typename T>
int code_records(XDR *xdrs, u_int *countp, T ***arrp, ez_xdrproc_t elem, long user)
{
    return code_counted(xdrs, countp, reinterpret_cast<void **>(arrp), true, sizeof(T), elem,
                        user);
}

// Codes a non-versioned input in either layout. wide selects 32-bit flags and a 64-bit size,
// otherwise both are halved; the other fields are the same. The order of the calls is the order in
// the stream, so moving one makes existing records unreadable.
int code_fs_predef(XDR *xdrs, tbs_cr_fs_predef_t *r, long user, bool wide)
{
    if (!code_string(xdrs, &r->pname) || !code_string(xdrs, &r->ident))
        return 0;
    if (wide ? !xdr_tbs_cr_obj_flags_t(xdrs, &r->result_obj_flags, user)
             : !code_narrow_flags(xdrs, &r->result_obj_flags))
        return 0;
    if (!xdr_tbs_cr_ftype_t(xdrs, &r->ftype, user) || !xdr_u_char(xdrs, &r->value8))
        return 0;
    if (wide) {
        if (!xdr_ks_off64_t(xdrs, &r->size, user))
            return 0;
    } else {
        // Checked before the cast, since 2147483648 would turn into -2147483648. Records encoded
        // through xdr_tbs_cr_t do not reach this refusal, because tbs_cr_get_fmt_vers has already
        // chosen format 6 for such sizes; it matters when the narrow codec is called directly.
        if (xdrs->x_op == XDR_ENCODE && (r->size < INT32_MIN || r->size > INT32_MAX))
            return 0;
        int32_t size32 = static_cast<int32_t>(r->size);
        if (!xdr_ks_off32_t(xdrs, &size32, user))
            return 0;
        // The signed 32-bit value is widened with its sign, so a stored -1 is read back as -1.
        if (xdrs->x_op == XDR_DECODE)
            r->size = size32;
    }
    return xdr_u_int(xdrs, &r->word) && xdr_time_t(xdrs, &r->time1, user) &&
                   xdr_time_t(xdrs, &r->time2, user)
               ? 1
               : 0;
}

// Only the width of the flags depends on wide here, as this record has no size field. The call
// order is the stream layout, as in code_fs_predef.
int code_mfs_obj_desc(XDR *xdrs, tbs_cr_mfs_obj_desc_t *r, long user, bool wide)
{
    if (!code_oid(xdrs, &r->oid1, user) || !xdr_time_t(xdrs, &r->time, user) ||
        !code_oid(xdrs, &r->oid2, user) || !code_u16(xdrs, &r->value16a))
        return 0;
    if (wide ? !xdr_tbs_cr_obj_flags_t(xdrs, &r->result_obj_flags, user)
             : !code_narrow_flags(xdrs, &r->result_obj_flags))
        return 0;
    return xdr_tbs_cr_ftype_t(xdrs, &r->ftype, user) && xdr_tbs_cr_mtype_t(xdrs, &r->mtype, user) &&
                   code_u16(xdrs, &r->value16b) && code_oid(xdrs, &r->oid3, user) &&
                   code_string(xdrs, &r->name)
               ? 1
               : 0;
}

// Uses the same mask as the refusal in code_narrow_flags, so a record for which format 5 is chosen
// cannot fail there. The two have to change together.
bool flags_fit_16(tbs_cr_obj_flags_t flags) { return (flags & 0xffff0000u) == 0; }

}  // namespace

extern "C" {

// Format 6 as soon as a non-versioned input reaches 2^31 bytes (as an unsigned size) or any
// input's flags need more than 16 bits; otherwise format 5.
int32_t tbs_cr_get_fmt_vers(const tbs_cr_t *record)
{
    // The null test in the loop condition makes a record with a count but no array count as empty.
    for (u_int i = 0; i < record->fs_predefs_count && record->fs_predefs != nullptr; i++) {
        const tbs_cr_fs_predef_t *p = record->fs_predefs[i];
        if (p == nullptr)
            continue;
        if (!flags_fit_16(p->result_obj_flags))
            return TBS_CR_FMT_VERS_6;
        // The cast sends negative sizes to format 6 as well: -1 becomes 2^64 - 1. A size of
        // 2147483647 still fits format 5, and one byte more does not.
        if (static_cast<uint64_t>(p->size) >= (1ull << 31))
            return TBS_CR_FMT_VERS_6;
    }
    for (u_int i = 0; i < record->mfs_objs_count && record->mfs_objs != nullptr; i++) {
        const tbs_cr_mfs_obj_desc_t *p = record->mfs_objs[i];
        if (p != nullptr && !flags_fit_16(p->result_obj_flags))
            return TBS_CR_FMT_VERS_6;
    }
    return TBS_CR_FMT_VERS_5;
}

int tbs_cr_is_supported_fmt(const int32_t *format_version)
{
    return *format_version >= TBS_CR_FMT_VERS_4 && *format_version <= TBS_CR_FMT_VERS_6 ? 1 : 0;
}

// The unnamed last argument is unused; it gives this codec the same signature as those that pass
// user on. The result is reduced to 1 or 0, as in the codecs below.
int xdr_tbs_cr_flags_t(XDR *xdrs, tbs_cr_flags_t *flags, long)
{
    return xdr_u_int(xdrs, flags) ? 1 : 0;
}

int xdr_tbs_cr_obj_flags_t(XDR *xdrs, tbs_cr_obj_flags_t *flags, long user)
{
    return xdr_ks_uint32_t(xdrs, flags, user);
}

int xdr_tbs_cr_ftype_t(XDR *xdrs, tbs_cr_ftype_t *ftype, long)
{
    return xdr_u_char(xdrs, ftype) ? 1 : 0;
}

int xdr_tbs_cr_mtype_t(XDR *xdrs, tbs_cr_mtype_t *mtype, long)
{
    return xdr_u_char(xdrs, mtype) ? 1 : 0;
}

// The second word is not touched when the first fails, so after a failed decode the hash may be
// half filled.
int xdr_tbs_cr_dep_hash_t(XDR *xdrs, tbs_cr_dep_hash_t *hash, long)
{
    return xdr_u_int(xdrs, &hash->word1) && xdr_u_int(xdrs, &hash->word2) ? 1 : 0;
}

int xdr_tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *rec, long)
{
    return code_string(xdrs, &rec->name) && code_string(xdrs, &rec->value) &&
                   xdr_u_int(xdrs, &rec->word)
               ? 1
               : 0;
}

int xdr_tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *rec, long user)
{
    return code_string(xdrs, &rec->name) && code_oid(xdrs, &rec->oid1, user) &&
                   code_oid(xdrs, &rec->oid2, user)
               ? 1
               : 0;
}

int xdr_tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *rec, long)
{
    return code_string(xdrs, &rec->text) && xdr_u_int(xdrs, &rec->word) ? 1 : 0;
}

// The suffix does not match the format number: this is the narrow layout, which xdr_tbs_cr_t uses
// for TBS_CR_FMT_VERS_5.
int xdr_tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user)
{
    return code_fs_predef(xdrs, rec, user, false);
}

// Also the narrow layout, used for format 5 despite its suffix; flags above 16 bits make encoding
// fail.
int xdr_tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user)
{
    return code_mfs_obj_desc(xdrs, rec, user, false);
}

int xdr__tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user)
{
    return code_fs_predef(xdrs, rec, user, true);
}

int xdr_tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *rec, long user)
{
    return xdr__tbs_cr_fs_predef_t(xdrs, rec, user) ? 1 : 0;
}

int xdr__tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user)
{
    return code_mfs_obj_desc(xdrs, rec, user, true);
}

int xdr_tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *rec, long user)
{
    return xdr__tbs_cr_mfs_obj_desc_t(xdrs, rec, user) ? 1 : 0;
}

// The pointer form goes through the wide codec whatever the format of the record it belongs to, so
// it cannot read an element written in the format 5 layout.
int xdr_tbs_cr_fs_predef_p_t(XDR *xdrs, tbs_cr_fs_predef_t **recp, long user)
{
    return xdr_ez_pointer(xdrs, reinterpret_cast<void **>(recp), sizeof(tbs_cr_fs_predef_t),
                          ez_xdr_elem<xdr_tbs_cr_fs_predef_t>, user);
}

int xdr_tbs_cr_mfs_obj_desc_p_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t **recp, long user)
{
    return xdr_ez_pointer(xdrs, reinterpret_cast<void **>(recp), sizeof(tbs_cr_mfs_obj_desc_t),
                          ez_xdr_elem<xdr_tbs_cr_mfs_obj_desc_t>, user);
}

// There is a single layout for this record, so the pointer form suits both formats.
int xdr_tbs_cr_vob_desc_p_t(XDR *xdrs, tbs_cr_vob_desc_t **recp, long user)
{
    return xdr_ez_pointer(xdrs, reinterpret_cast<void **>(recp), sizeof(tbs_cr_vob_desc_t),
                          ez_xdr_elem<xdr_tbs_cr_vob_desc_t>, user);
}

// Encodes, decodes or frees a whole record in stream order, returning 0 at the first failure. A
// failed decode leaves the earlier strings and arrays in the record, and the caller still has to
// release them, for instance with tbs_cr_free_cr_xdr.
int xdr_tbs_cr_t(XDR *xdrs, tbs_cr_t *r, long user)
{
    // Encoding overwrites the caller's format_version with the one its contents need. It must
    // happen before the field is written, because a reader picks the element codecs from it.
    if (xdrs->x_op == XDR_ENCODE)
        r->format_version = tbs_cr_get_fmt_vers(r);
    if (!xdr_int(xdrs, &r->format_version) || !xdr_time_t(xdrs, &r->time, user) ||
        !xdr_u_int(xdrs, &r->word1) || !xdr_u_int(xdrs, &r->word2))
        return 0;
    if (!code_string(xdrs, &r->str1) || !code_string(xdrs, &r->str2) ||
        !code_string(xdrs, &r->str3) || !code_string(xdrs, &r->str4) ||
        !code_string(xdrs, &r->str5))
        return 0;
    if (!code_oid(xdrs, &r->oid, user) || !xdr_tbs_uuid_t(xdrs, &r->uuid, user) ||
        !code_string(xdrs, &r->str6) || !xdr_timeval(xdrs, &r->tv, user) ||
        !code_string(xdrs, &r->str7) || !xdr_tbs_cr_flags_t(xdrs, &r->flags, user))
        return 0;
    // These two arrays have the same layout in both formats, so they can be coded before the
    // format is looked at.
    if (!code_strings(xdrs, &r->strs1_count, &r->strs1) ||
        !code_records(xdrs, &r->mfs_predefs_count, &r->mfs_predefs,
                      ez_xdr_elem<xdr_tbs_cr_mfs_predef_t>, user))
        return 0;

    // The elements of the non-versioned and versioned inputs are coded by format. In the free
    // operation either codec releases the same memory.
    bool wide;
    // Freeing must ignore the version: a decode that failed on an unknown version leaves that
    // value in the record, and returning 0 here would leave the arrays below unreleased. When
    // decoding, an unknown version is refused only at this point, after the strings and the first
    // two arrays have been read.
    if (r->format_version == TBS_CR_FMT_VERS_6 || xdrs->x_op == XDR_FREE)
        wide = true;
    else if (r->format_version == TBS_CR_FMT_VERS_5)
        wide = false;
    else
        return 0;
    if (!code_records(xdrs, &r->fs_predefs_count, &r->fs_predefs,
                      wide ? ez_xdr_elem<xdr_tbs_cr_fs_predef_t>
                           : ez_xdr_elem<xdr_tbs_cr_fs_predef_v6_t>,
                      user))
        return 0;
    if (!code_strings(xdrs, &r->strs2_count, &r->strs2) ||
        !code_records(xdrs, &r->vobs_count, &r->vobs, ez_xdr_elem<xdr_tbs_cr_vob_desc_t>, user))
        return 0;
    // Uses the choice made for fs_predefs, so one record never mixes narrow and wide elements.
    if (!code_records(xdrs, &r->mfs_objs_count, &r->mfs_objs,
                      wide ? ez_xdr_elem<xdr_tbs_cr_mfs_obj_desc_t>
                           : ez_xdr_elem<xdr_tbs_cr_mfs_obj_desc_v6_t>,
                      user))
        return 0;
    return code_records(xdrs, &r->slinks_count, &r->slinks, ez_xdr_elem<xdr_tbs_cr_slinktext_rec_t>,
                        user);
}

}  // extern "C"
