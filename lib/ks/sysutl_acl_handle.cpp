// Handles of the POSIX ACL layer over the system's ACL library: ACLs made empty or from text,
// their text form, size and validity, releasing any handle, and the entries and permission
// sets of an ACL with their tags, qualifiers and permissions. Every change drops the cached
// NFSv4 lists of the ACL concerned.
#include <errno.h>
#include <string.h>
#include <sys/acl.h>

#include <acl/libacl.h>

#include "ks/stg.h"
#include "sysutl_acl_int.h"

// Wraps the library's ACLs, entries and permission sets in handles that carry a magic number, a
// kind and a body. Calls look up the body by kind first, so a handle of the wrong kind gives
// EINVAL, while a null handle is mostly a no-op that returns 0. Entry and permission-set handles
// point back to the ACL handle they came from, through which a change to them reaches the cached
// NFSv4 lists. That ACL handle must therefore outlive them. Errors are errno values, with errno
// cleared before most library calls so that a stale value is not reported.
static_assert(SYSUTL_ACL_USER_OBJ == ACL_USER_OBJ && SYSUTL_ACL_USER == ACL_USER &&
              SYSUTL_ACL_GROUP_OBJ == ACL_GROUP_OBJ && SYSUTL_ACL_GROUP == ACL_GROUP &&
              SYSUTL_ACL_MASK == ACL_MASK && SYSUTL_ACL_OTHER == ACL_OTHER);
// Permissions are cast straight to acl_perm_t in the calls below, and the bits are also combined
// in plain ints, so the values have to agree.
static_assert(SYSUTL_ACL_READ == ACL_READ && SYSUTL_ACL_WRITE == ACL_WRITE &&
              SYSUTL_ACL_EXECUTE == ACL_EXECUTE);
// The ACL type is passed to acl_get_file and acl_set_file by a plain cast.
static_assert(SYSUTL_ACL_TYPE_ACCESS == ACL_TYPE_ACCESS &&
              SYSUTL_ACL_TYPE_DEFAULT == ACL_TYPE_DEFAULT);
static_assert(SYSUTL_ACL_FIRST_ENTRY == ACL_FIRST_ENTRY &&
              SYSUTL_ACL_NEXT_ENTRY == ACL_NEXT_ENTRY);

namespace {

int error_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// A new handle of the kind around body, or null.
sysutl_acl_t *new_handle(uint32_t kind, void *body)
{
    sysutl_acl_t *h = (sysutl_acl_t *)stg_malloc(sizeof *h);
    if (h == nullptr)
        return nullptr;
    h->magic = SYSUTL_ACL_MAGIC;
    h->kind = kind;
    h->body = body;
    return h;
}

// Whether p starts with the magic; compared byte by byte so that a short text of the library
// is never read past its terminator.
bool has_magic(const void *p)
{
    uint32_t magic = SYSUTL_ACL_MAGIC;
    const unsigned char *want = (const unsigned char *)&magic;
    const unsigned char *have = (const unsigned char *)p;
    for (size_t i = 0; i < sizeof magic; i++)
        if (have[i] != want[i])
            return false;
    return true;
}

// Finds the ACL handle that a change belongs to: the handle itself, or the back pointer that
// make_child stored in an entry or permission-set body. An unknown kind gives null.
sysutl_acl_t *owner_of(sysutl_acl_t *handle)
{
    if (handle == nullptr || handle->magic != SYSUTL_ACL_MAGIC || handle->body == nullptr)
        return nullptr;
    switch (handle->kind) {
    case SYSUTL_ACL_KIND_ACL:
        return handle;
    case SYSUTL_ACL_KIND_ENTRY:
        return ((sysutl_acl_entry_body_t *)handle->body)->acl;
    case SYSUTL_ACL_KIND_PERMSET:
        return ((sysutl_acl_permset_body_t *)handle->body)->acl;
    default:
        return nullptr;
    }
}

// A new permission-set or entry handle; ENOMEM (and nothing made) when memory runs out.
template <typename Body>
int make_child(uint32_t kind, Body value, sysutl_acl_t *acl, sysutl_acl_t **out)
{
    Body *body = (Body *)stg_malloc(sizeof *body);
    if (body == nullptr)
        return ENOMEM;
    *body = value;
    // Callers pass null in this field of value, and it is filled in here. The pointer is borrowed:
    // freeing the child leaves the ACL alone, and freeing the ACL does not tell the child.
    body->acl = acl;
    *out = new_handle(kind, body);
    if (*out == nullptr) {
        stg_free(body);
        return ENOMEM;
    }
    return 0;
}

}  // namespace

// The kind is checked as well as the magic, since the three body types have different layouts and
// a cast of the wrong one would read unrelated memory as an ACL.
sysutl_acl_body_t *sysutl_acl_body(sysutl_acl_t *acl)
{
    if (acl == nullptr || acl->magic != SYSUTL_ACL_MAGIC || acl->kind != SYSUTL_ACL_KIND_ACL)
        return nullptr;
    return (sysutl_acl_body_t *)acl->body;
}

sysutl_acl_entry_body_t *sysutl_acl_entry_body(sysutl_acl_t *entry)
{
    if (entry == nullptr || entry->magic != SYSUTL_ACL_MAGIC ||
        entry->kind != SYSUTL_ACL_KIND_ENTRY)
        return nullptr;
    return (sysutl_acl_entry_body_t *)entry->body;
}

sysutl_acl_permset_body_t *sysutl_acl_permset_body(sysutl_acl_t *permset)
{
    if (permset == nullptr || permset->magic != SYSUTL_ACL_MAGIC ||
        permset->kind != SYSUTL_ACL_KIND_PERMSET)
        return nullptr;
    return (sysutl_acl_permset_body_t *)permset->body;
}

// Called ahead of each change, because a cached list would otherwise still be written to NFS in
// place of the changed ACL. The nfs4_lossy mark is left as it is: once a lossy ACL has lost its
// list, nfs4_convert_and_cache refuses to build a new one.
void sysutl_acl_drop_nfs4(sysutl_acl_t *handle)
{
    sysutl_acl_body_t *body = sysutl_acl_body(owner_of(handle));
    if (body == nullptr)
        return;
    nfs4_free_acl(body->nfs4_file);
    nfs4_free_acl(body->nfs4_dir);
    // Null makes the next NFS write build a new list, and keeps sysutl_acl_free from releasing the
    // old one again.
    body->nfs4_file = nullptr;
    body->nfs4_dir = nullptr;
}

// Ownership of acl passes in whatever the outcome. On ENOMEM it has already been freed, so callers
// return the result directly and must not free it themselves.
int sysutl_acl_wrap(acl_t acl, sysutl_acl_t **out)
{
    sysutl_acl_body_t *body = (sysutl_acl_body_t *)stg_malloc(sizeof *body);
    if (body != nullptr) {
        // Zeroing leaves both cached lists null and the lossy mark clear, the state of an ACL that
        // did not come from NFS.
        memset(body, 0, sizeof *body);
        body->acl = acl;
        *out = new_handle(SYSUTL_ACL_KIND_ACL, body);
        if (*out != nullptr)
            return 0;
        stg_free(body);
    }
    acl_free(acl);
    *out = nullptr;
    return ENOMEM;
}

// The count only sizes the first allocation of the library ACL. The new ACL has no entries until
// sysutl_acl_create_entry adds them.
int sysutl_acl_init(int count, sysutl_acl_t **out)
{
    if (out == nullptr)
        return 0;
    *out = nullptr;
    errno = 0;
    acl_t acl = acl_init(count);
    if (acl == nullptr)
        return error_or(ENOMEM);
    return sysutl_acl_wrap(acl, out);
}

int sysutl_acl_from_text(const char *text, sysutl_acl_t **out)
{
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (text == nullptr)
        return EINVAL;
    errno = 0;
    acl_t acl = acl_from_text(text);
    if (acl == nullptr)
        return error_or(EINVAL);
    return sysutl_acl_wrap(acl, out);
}

// The text is the library's own allocation and not a handle. The caller releases it with
// sysutl_acl_free, which finds no magic in it and passes it to acl_free.
int sysutl_acl_to_text(sysutl_acl_t *acl, ssize_t *length_out, char **text_out)
{
    if (text_out == nullptr)
        return EINVAL;
    *text_out = nullptr;
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    ssize_t length = 0;
    errno = 0;
    char *text = acl_to_text(body->acl, &length);
    if (text == nullptr)
        return error_or(ENOMEM);
    *text_out = text;
    if (length_out != nullptr)
        *length_out = length;
    return 0;
}

int sysutl_acl_size(sysutl_acl_t *acl, ssize_t *size_out)
{
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    errno = 0;
    ssize_t size = acl_size(body->acl);
    if (size < 0)
        return error_or(EINVAL);
    if (size_out != nullptr)
        *size_out = size;
    return 0;
}

// The return value tells only whether the handle could be examined; the verdict is in *valid_out.
// A null ACL returns 0 and leaves *valid_out untouched, so callers set it to 0 beforehand.
int sysutl_acl_valid(sysutl_acl_t *acl, int *valid_out)
{
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    if (valid_out != nullptr)
        *valid_out = acl_valid(body->acl) == 0 ? 1 : 0;
    return 0;
}

// Takes the address of the caller's pointer, not the pointer itself. It accepts handles of each
// kind as well as plain library memory, and the magic tells them apart. A null pointer in the slot
// is a no-op, which lets cleanup code call it without checking.
int sysutl_acl_free(void *handle_ptr)
{
    void **slot = (void **)handle_ptr;
    if (slot == nullptr || *slot == nullptr)
        return 0;
    if (!has_magic(*slot)) {
        if (acl_free(*slot) != 0)
            return error_or(EINVAL);
        return 0;
    }
    sysutl_acl_t *h = (sysutl_acl_t *)*slot;
    int result = 0;
    if (h->kind == SYSUTL_ACL_KIND_ACL) {
        sysutl_acl_body_t *body = (sysutl_acl_body_t *)h->body;
        if (body != nullptr) {
            // A failure is only noted in result, so that the cached lists, the body and the handle
            // are still released.
            if (body->acl != nullptr && acl_free(body->acl) != 0)
                result = error_or(EINVAL);
            nfs4_free_acl(body->nfs4_file);
            nfs4_free_acl(body->nfs4_dir);
            stg_free(body);
        }
    } else if (h->kind == SYSUTL_ACL_KIND_ENTRY || h->kind == SYSUTL_ACL_KIND_PERMSET) {
        // Only the wrapper is freed. The entry or permission set itself lives inside the library
        // ACL and goes away with it.
        stg_free(h->body);
    } else if (h->body != nullptr && acl_free(h->body) != 0) {
        result = error_or(EINVAL);
    }
    h->magic = 0;
    stg_free(h);
    *slot = nullptr;
    return result;
}

// Steps through the entries with the cursor the library keeps inside the ACL, so two loops over
// the same ACL at once disturb each other. The end of the list is 0 with *out null, which is why
// loops test both the result and the pointer. Each entry returned is a new handle that the caller
// frees.
int sysutl_acl_get_entry(sysutl_acl_t *acl, int which, sysutl_acl_t **out)
{
    if (out == nullptr)
        return EINVAL;
    *out = nullptr;
    if (which != SYSUTL_ACL_FIRST_ENTRY && which != SYSUTL_ACL_NEXT_ENTRY)
        return EINVAL;
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    acl_entry_t entry;
    errno = 0;
    int rc = acl_get_entry(body->acl, which, &entry);
    if (rc < 0)
        return error_or(EINVAL);
    if (rc == 0)
        return 0;
    return make_child(SYSUTL_ACL_KIND_ENTRY, sysutl_acl_entry_body_t{entry, nullptr}, acl, out);
}

// Adds a blank entry, which needs a tag before a qualifier can be set on it.
int sysutl_acl_create_entry(sysutl_acl_t **acl_ptr, sysutl_acl_t **out)
{
    if (acl_ptr == nullptr || out == nullptr)
        return EINVAL;
    *out = nullptr;
    sysutl_acl_body_t *body = sysutl_acl_body(*acl_ptr);
    if (body == nullptr)
        return *acl_ptr == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(*acl_ptr);
    acl_entry_t entry;
    errno = 0;
    // The library may move the ACL to make room, so it gets the address of body->acl and updates
    // it in place. The handle that callers hold stays the same.
    if (acl_create_entry(&body->acl, &entry) != 0)
        return error_or(ENOMEM);
    int rc = make_child(SYSUTL_ACL_KIND_ENTRY, sysutl_acl_entry_body_t{entry, nullptr}, *acl_ptr,
                        out);
    // Without a handle nobody could fill in the blank entry, so it is taken out again and the ACL
    // keeps its former entries.
    if (rc != 0)
        acl_delete_entry(body->acl, entry);
    return rc;
}

// Consumes the entry handle: once both handles have passed the checks it is freed even if the
// library refuses the deletion. The caller's own pointer is not cleared, so it must not be used or
// freed afterwards.
int sysutl_acl_delete_entry(sysutl_acl_t *acl, sysutl_acl_t *entry)
{
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    sysutl_acl_entry_body_t *e = sysutl_acl_entry_body(entry);
    if (acl == nullptr || entry == nullptr)
        return 0;
    if (body == nullptr || e == nullptr)
        return EINVAL;
    sysutl_acl_drop_nfs4(acl);
    errno = 0;
    int result = acl_delete_entry(body->acl, e->entry) == 0 ? 0 : error_or(EINVAL);
    sysutl_acl_free(&entry);
    return result;
}

int sysutl_acl_get_tag_type(sysutl_acl_t *entry, int *tag_out)
{
    sysutl_acl_entry_body_t *e = sysutl_acl_entry_body(entry);
    if (e == nullptr)
        return entry == nullptr ? 0 : EINVAL;
    if (tag_out == nullptr)
        return EINVAL;
    acl_tag_t tag;
    errno = 0;
    if (acl_get_tag_type(e->entry, &tag) != 0)
        return error_or(EINVAL);
    switch (tag) {
    case ACL_USER_OBJ:
    case ACL_USER:
    case ACL_GROUP_OBJ:
    case ACL_GROUP:
    case ACL_MASK:
    case ACL_OTHER:
        *tag_out = (int)tag;
        break;
    // A tag outside the six known ones is reported as undefined instead of as an error.
    default:
        *tag_out = SYSUTL_ACL_UNDEFINED_TAG;
    }
    return 0;
}

// Unlike the getter, this refuses an undefined tag with EINVAL, before the cached lists are
// dropped.
int sysutl_acl_set_tag_type(sysutl_acl_t *entry, int tag)
{
    sysutl_acl_entry_body_t *e = sysutl_acl_entry_body(entry);
    if (e == nullptr)
        return entry == nullptr ? 0 : EINVAL;
    switch (tag) {
    case SYSUTL_ACL_USER_OBJ:
    case SYSUTL_ACL_USER:
    case SYSUTL_ACL_GROUP_OBJ:
    case SYSUTL_ACL_GROUP:
    case SYSUTL_ACL_MASK:
    case SYSUTL_ACL_OTHER:
        break;
    default:
        return EINVAL;
    }
    sysutl_acl_drop_nfs4(entry);
    errno = 0;
    return acl_set_tag_type(e->entry, (acl_tag_t)tag) == 0 ? 0 : error_or(EINVAL);
}

int sysutl_acl_get_qualifier(sysutl_acl_t *entry, credutl_sid_t *sid_out)
{
    int tag = 0;
    int rc = sysutl_acl_get_tag_type(entry, &tag);
    // The null test is needed too: for a null entry the tag call returns 0 without reading a tag.
    if (rc != 0 || entry == nullptr)
        return rc;
    if (sid_out == nullptr)
        return EINVAL;
    // Only named users and groups carry an id. The other tags answer with the nobody SID and
    // success.
    if (tag != SYSUTL_ACL_USER && tag != SYSUTL_ACL_GROUP) {
        *sid_out = CREDUTL_SID_NOBODY;
        return 0;
    }
    errno = 0;
    void *q = acl_get_qualifier(sysutl_acl_entry_body(entry)->entry);
    if (q == nullptr)
        return error_or(EINVAL);
    if (tag == SYSUTL_ACL_USER)
        credutl_uid_to_sid(sid_out, (uint32_t)*(uid_t *)q);
    else
        credutl_gid_to_sid(sid_out, (uint32_t)*(gid_t *)q);
    // The library returns the qualifier as a separate allocation, and its id has been turned into
    // a SID by now.
    acl_free(q);
    return 0;
}

// The tag must be set first, since it decides whether the SID is read as a uid or a gid. For the
// owner and owning group the call does nothing and returns 0, while mask, other and undefined tags
// give EINVAL.
int sysutl_acl_set_qualifier(sysutl_acl_t *entry, const credutl_sid_t *sid)
{
    if (entry == nullptr)
        return 0;
    if (sid == nullptr || sid->type != CREDUTL_SID_TYPE_UNIX)
        return EINVAL;
    int tag = 0;
    int rc = sysutl_acl_get_tag_type(entry, &tag);
    if (rc != 0)
        return rc;
    if (tag == SYSUTL_ACL_USER_OBJ || tag == SYSUTL_ACL_GROUP_OBJ)
        return 0;
    uint32_t id;
    if (tag == SYSUTL_ACL_USER)
        id = credutl_sid_to_uid(sid);
    else if (tag == SYSUTL_ACL_GROUP)
        id = credutl_sid_to_gid(sid);
    else
        return EINVAL;
    // The converters return this value when they have no usable id, and it must not become a real
    // qualifier.
    if (id == CREDUTL_ID_NOBODY)
        return EINVAL;
    sysutl_acl_drop_nfs4(entry);
    errno = 0;
    if (tag == SYSUTL_ACL_USER) {
        uid_t uid = (uid_t)id;
        rc = acl_set_qualifier(sysutl_acl_entry_body(entry)->entry, &uid);
    } else {
        gid_t gid = (gid_t)id;
        rc = acl_set_qualifier(sysutl_acl_entry_body(entry)->entry, &gid);
    }
    return rc == 0 ? 0 : error_or(EINVAL);
}

// The permission set refers to the bits inside the entry, not to a copy. Adding or clearing
// permissions through the handle therefore changes the ACL at once, even without
// sysutl_acl_set_permset.
int sysutl_acl_get_permset(sysutl_acl_t *entry, sysutl_acl_t **out)
{
    if (out == nullptr)
        return EINVAL;
    *out = nullptr;
    sysutl_acl_entry_body_t *e = sysutl_acl_entry_body(entry);
    if (e == nullptr)
        return entry == nullptr ? 0 : EINVAL;
    acl_permset_t permset;
    errno = 0;
    if (acl_get_permset(e->entry, &permset) != 0)
        return error_or(EINVAL);
    // The new handle points to the ACL and not to the entry handle, so the entry handle may be
    // freed first.
    return make_child(SYSUTL_ACL_KIND_PERMSET, sysutl_acl_permset_body_t{permset, nullptr},
                      e->acl, out);
}

int sysutl_acl_set_permset(sysutl_acl_t *entry, sysutl_acl_t *permset)
{
    sysutl_acl_entry_body_t *e = sysutl_acl_entry_body(entry);
    sysutl_acl_permset_body_t *p = sysutl_acl_permset_body(permset);
    if (entry == nullptr || permset == nullptr)
        return 0;
    if (e == nullptr || p == nullptr)
        return EINVAL;
    sysutl_acl_drop_nfs4(entry);
    errno = 0;
    return acl_set_permset(e->entry, p->permset) == 0 ? 0 : error_or(EINVAL);
}

int sysutl_acl_add_perm(sysutl_acl_t *permset, int perm)
{
    sysutl_acl_permset_body_t *p = sysutl_acl_permset_body(permset);
    if (p == nullptr)
        return permset == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(permset);
    errno = 0;
    return acl_add_perm(p->permset, (acl_perm_t)perm) == 0 ? 0 : error_or(EINVAL);
}

int sysutl_acl_delete_perm(sysutl_acl_t *permset, int perm)
{
    sysutl_acl_permset_body_t *p = sysutl_acl_permset_body(permset);
    if (p == nullptr)
        return permset == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(permset);
    errno = 0;
    return acl_delete_perm(p->permset, (acl_perm_t)perm) == 0 ? 0 : error_or(EINVAL);
}

int sysutl_acl_clear_perms(sysutl_acl_t *permset)
{
    sysutl_acl_permset_body_t *p = sysutl_acl_permset_body(permset);
    if (p == nullptr)
        return permset == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(permset);
    errno = 0;
    return acl_clear_perms(p->permset) == 0 ? 0 : error_or(EINVAL);
}

// Only one permission can be asked for at a time: READ | WRITE gives EINVAL. The answer is set to
// 0 before the checks, so it reads as no on each error path that has somewhere to write.
int sysutl_acl_check_perm(sysutl_acl_t *permset, int perm, int *yes_out)
{
    if (yes_out != nullptr)
        *yes_out = 0;
    if (yes_out == nullptr ||
        (perm != SYSUTL_ACL_READ && perm != SYSUTL_ACL_WRITE && perm != SYSUTL_ACL_EXECUTE))
        return EINVAL;
    sysutl_acl_permset_body_t *p = sysutl_acl_permset_body(permset);
    if (p == nullptr)
        return permset == nullptr ? 0 : EINVAL;
    errno = 0;
    int rc = acl_get_perm(p->permset, (acl_perm_t)perm);
    if (rc < 0)
        return error_or(EINVAL);
    *yes_out = rc > 0 ? 1 : 0;
    return 0;
}

// Builds the mask one bit at a time, so an entry with r-x gives READ | EXECUTE, 4 | 1 = 5. A null
// entry gives 0 with no permissions, because the calls inside treat null handles as no-ops.
int sysutl_acl_entry_perms(sysutl_acl_t *entry, int *perms)
{
    *perms = 0;
    sysutl_acl_t *permset = nullptr;
    int rc = sysutl_acl_get_permset(entry, &permset);
    static const int bits[] = {SYSUTL_ACL_READ, SYSUTL_ACL_WRITE, SYSUTL_ACL_EXECUTE};
    for (int bit : bits) {
        int yes = 0;
        if (rc == 0)
            rc = sysutl_acl_check_perm(permset, bit, &yes);
        if (yes)
            *perms |= bit;
    }
    sysutl_acl_free(&permset);
    return rc;
}

// Clears the set before adding, so bits missing from perms are removed. Bits other than read,
// write and execute are ignored. If a step fails after the clearing, the entry can be left with
// fewer permissions than before.
int sysutl_acl_entry_set_perms(sysutl_acl_t *entry, int perms)
{
    sysutl_acl_t *permset = nullptr;
    int rc = sysutl_acl_get_permset(entry, &permset);
    if (rc == 0)
        rc = sysutl_acl_clear_perms(permset);
    static const int bits[] = {SYSUTL_ACL_READ, SYSUTL_ACL_WRITE, SYSUTL_ACL_EXECUTE};
    for (int bit : bits)
        if (rc == 0 && (perms & bit))
            rc = sysutl_acl_add_perm(permset, bit);
    if (rc == 0)
        rc = sysutl_acl_set_permset(entry, permset);
    sysutl_acl_free(&permset);
    return rc;
}

int sysutl_acl_find_tag(sysutl_acl_t *acl, int tag, sysutl_acl_t **entry_out)
{
    sysutl_acl_t *entry = nullptr;
    int rc;
    // Restarts the ACL's shared cursor, so this must not be called from inside another loop over
    // the same ACL.
    for (rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry); rc == 0 && entry;
         rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_NEXT_ENTRY, &entry)) {
        int have = 0;
        rc = sysutl_acl_get_tag_type(entry, &have);
        if (rc != 0 || have == tag)
            break;
        // Each handle passed over is freed here, because the next call overwrites the pointer. The
        // matching one leaves by the break and becomes the caller's.
        sysutl_acl_free(&entry);
    }
    if (rc != 0)
        sysutl_acl_free(&entry);
    *entry_out = entry;
    return rc;
}
