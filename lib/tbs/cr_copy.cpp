// Copies and releases of configuration records: the deep copy into a storage area, the
// release of records built from heap blocks, and the release of decoded records.
#include <string.h>

#include "ez/xdrstg.h"
#include "ks/stg.h"
#include "tbs/cr.h"

namespace {

// A copy of s in the area; a null string stays null. False when the area is out of memory.
bool dup_string(stg_area_t *area, const char *s, char **out)
{
    *out = nullptr;
    if (s == nullptr)
        return true;
    *out = stg_area_strdup(area, s);
    // The null source has already returned true above, so a null here can only mean that the area
    // gave no memory. Callers can therefore tell an absent string from a failed copy.
    return *out != nullptr;
}

// Copies a string array in two steps: the pointer array first, then each string through
// dup_string. A zero count or a null source array is a success that leaves *out null; null entries
// inside the array stay null at the same index.
bool dup_strings(stg_area_t *area, u_int count, char *const *src, char ***out)
{
    *out = nullptr;
    if (count == 0 || src == nullptr)
        return true;
    // The count is widened before the multiplication, so the product is formed in 64 bits even
    // where size_t has 32. There, 0x40000000 entries of 4 bytes would otherwise wrap to a request
    // for 0 bytes.
    char **dst = static_cast<char **>(stg_alloc(area, static_cast<uint64_t>(count) * sizeof(char *)));
    if (dst == nullptr)
        return false;
    *out = dst;
    for (u_int i = 0; i < count; i++)
        if (!dup_string(area, src[i], &dst[i]))
            return false;
    return true;
}

// Copies an array of record pointers: each record's fields, then its strings through fix.
template <typename T, typename Fix>
bool dup_records(stg_area_t *area, u_int count, T *const *src, T ***out, Fix fix)
{
    *out = nullptr;
    if (count == 0 || src == nullptr)
        return true;
    T **dst = static_cast<T **>(stg_alloc(area, static_cast<uint64_t>(count) * sizeof(T *)));
    if (dst == nullptr)
        return false;
    *out = dst;
    for (u_int i = 0; i < count; i++) {
        // The slot is cleared before anything can fail or be skipped. A null source record thus
        // stays null at its own index, and a failed allocation leaves a null slot instead of an
        // unset one.
        dst[i] = nullptr;
        if (src[i] == nullptr)
            continue;
        T *rec = static_cast<T *>(stg_alloc(area, sizeof(T)));
        if (rec == nullptr)
            return false;
        *rec = *src[i];
        dst[i] = rec;
        // The structure assignment also brought over the source's string pointers. fix has to
        // replace every one of them with a copy in the area; a string field added to a record type
        // but not to its fix would go on pointing into the source.
        if (!fix(rec, src[i]))
            return false;
    }
    return true;
}

// Releases the strings before the array, because the array holds the pointers to them. A null
// array returns at once whatever the count says.
void free_strings(u_int count, char **arr)
{
    if (arr == nullptr)
        return;
    for (u_int i = 0; i < count; i++)
        stg_free(arr[i]);
    stg_free(arr);
}

// own releases what a record points to and must not release the record itself: the loop does that
// right after, while the slot still holds the pointer.
template <typename T, typename Own>
void free_records(u_int count, T **arr, Own own)
{
    if (arr == nullptr)
        return;
    for (u_int i = 0; i < count; i++) {
        if (arr[i] == nullptr)
            continue;
        own(arr[i]);
        stg_free(arr[i]);
    }
    stg_free(arr);
}

}  // namespace

extern "C" {

// Copies the plain fields by structure assignment, then rebuilds each string and array in the
// area. src and dst must be different records: the pointers of dst are cleared before src is read,
// so copying a record onto itself would lose its contents. Memory taken before a failure is not
// given back here; it stays with the area.
tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *src, stg_area_t *area, tbs_cr_t *dst)
{
    *dst = *src;
    // Until each pointer is copied it must not refer to the source's memory.
    dst->str1 = dst->str2 = dst->str3 = dst->str4 = dst->str5 = dst->str6 = dst->str7 = nullptr;
    dst->strs1 = dst->strs2 = nullptr;
    dst->mfs_predefs = nullptr;
    dst->fs_predefs = nullptr;
    dst->vobs = nullptr;
    dst->mfs_objs = nullptr;
    dst->slinks = nullptr;

    // The && chain stops at the first failure, and ok carries that result through the record
    // arrays below, so nothing more is allocated once the area has run out.
    bool ok = dup_string(area, src->str1, &dst->str1) && dup_string(area, src->str2, &dst->str2) &&
              dup_string(area, src->str3, &dst->str3) && dup_string(area, src->str4, &dst->str4) &&
              dup_string(area, src->str5, &dst->str5) && dup_string(area, src->str6, &dst->str6) &&
              dup_string(area, src->str7, &dst->str7) &&
              dup_strings(area, src->strs1_count, src->strs1, &dst->strs1) &&
              dup_strings(area, src->strs2_count, src->strs2, &dst->strs2);
    ok = ok && dup_records(area, src->mfs_predefs_count, src->mfs_predefs, &dst->mfs_predefs,
                           [area](tbs_cr_mfs_predef_t *d, const tbs_cr_mfs_predef_t *s) {
                               return dup_string(area, s->name, &d->name) &&
                                      dup_string(area, s->value, &d->value);
                           });
    ok = ok && dup_records(area, src->fs_predefs_count, src->fs_predefs, &dst->fs_predefs,
                           [area](tbs_cr_fs_predef_t *d, const tbs_cr_fs_predef_t *s) {
                               return dup_string(area, s->pname, &d->pname) &&
                                      dup_string(area, s->ident, &d->ident);
                           });
    ok = ok && dup_records(area, src->vobs_count, src->vobs, &dst->vobs,
                           [area](tbs_cr_vob_desc_t *d, const tbs_cr_vob_desc_t *s) {
                               return dup_string(area, s->name, &d->name);
                           });
    ok = ok && dup_records(area, src->mfs_objs_count, src->mfs_objs, &dst->mfs_objs,
                           [area](tbs_cr_mfs_obj_desc_t *d, const tbs_cr_mfs_obj_desc_t *s) {
                               return dup_string(area, s->name, &d->name);
                           });
    ok = ok && dup_records(area, src->slinks_count, src->slinks, &dst->slinks,
                           [area](tbs_cr_slinktext_rec_t *d, const tbs_cr_slinktext_rec_t *s) {
                               return dup_string(area, s->text, &d->text);
                           });
    // Arrays after the failing step were skipped, yet their counts came over with the structure
    // assignment. If the pointer array for vobs cannot be allocated, vobs, mfs_objs and slinks are
    // all null and their counts become 0, while fs_predefs keeps its array and count.
    if (!ok) {
        // Null any array still unset so that the counts never outrun what the copy holds.
        if (dst->strs1 == nullptr) dst->strs1_count = 0;
        if (dst->strs2 == nullptr) dst->strs2_count = 0;
        if (dst->mfs_predefs == nullptr) dst->mfs_predefs_count = 0;
        if (dst->fs_predefs == nullptr) dst->fs_predefs_count = 0;
        if (dst->vobs == nullptr) dst->vobs_count = 0;
        if (dst->mfs_objs == nullptr) dst->mfs_objs_count = 0;
        if (dst->slinks == nullptr) dst->slinks_count = 0;
        return TBS_ST_ERR;
    }
    return TBS_ST_OK;
}

// Releases what the record points to, each piece as a block of its own, but not the record. The
// pointers and counts are left as they were, so the record must not be read or released again
// until it is refilled.
void tbs_cr_free_cr_stg(tbs_cr_t *r)
{
    stg_free(r->str1);
    stg_free(r->str2);
    stg_free(r->str3);
    stg_free(r->str4);
    stg_free(r->str5);
    stg_free(r->str6);
    stg_free(r->str7);
    free_strings(r->strs1_count, r->strs1);
    free_records(r->mfs_predefs_count, r->mfs_predefs, [](tbs_cr_mfs_predef_t *p) {
        stg_free(p->name);
        stg_free(p->value);
    });
    free_records(r->fs_predefs_count, r->fs_predefs, [](tbs_cr_fs_predef_t *p) {
        stg_free(p->pname);
        stg_free(p->ident);
    });
    free_strings(r->strs2_count, r->strs2);
    free_records(r->vobs_count, r->vobs, [](tbs_cr_vob_desc_t *p) { stg_free(p->name); });
    free_records(r->mfs_objs_count, r->mfs_objs, [](tbs_cr_mfs_obj_desc_t *p) { stg_free(p->name); });
    free_records(r->slinks_count, r->slinks, [](tbs_cr_slinktext_rec_t *p) { stg_free(p->text); });
}

// Releases a record by running xdr_tbs_cr_t in the free operation, so that the codec which
// allocated the strings and arrays also walks them for release. A result of 0 can also mean that
// the stream could not be set up, in which case nothing was released.
int tbs_cr_free_cr_xdr(tbs_cr_t *record)
{
    XDR xdrs;
    if (xdrstg_create(&xdrs, 0, XDR_FREE) != 0)
        return 0;
    int ok = xdr_tbs_cr_t(&xdrs, record, 0);
    xdrstg_destroy(&xdrs);
    return ok;
}

}  // extern "C"
