// Whole-ACL operations of the POSIX ACL layer: recomputing the mask, changing permissions
// class by class with mode bits, and comparing two ACLs entry by entry.
#include <errno.h>
#include <sys/acl.h>

#include "ks/imsg.h"
#include "sysutl_acl_int.h"

namespace {

// Removes the remove digit's permissions and adds the add digit's on one entry.
int apply_digits(sysutl_acl_t *entry, uint32_t remove, uint32_t add)
{
    sysutl_acl_t *permset = nullptr;
    // The first failure is kept in rc and turns the remaining steps into no-ops, so a partly
    // edited permission set is not written back to the entry.
    int rc = sysutl_acl_get_permset(entry, &permset);
    static const int bits[] = {SYSUTL_ACL_READ, SYSUTL_ACL_WRITE, SYSUTL_ACL_EXECUTE};
    for (int bit : bits)
        if (rc == 0 && (remove & (uint32_t)bit))
            rc = sysutl_acl_delete_perm(permset, bit);
    // Adding comes after removing, so a bit in both digits ends up set: remove 7 with add 5 leaves
    // read and execute.
    for (int bit : bits)
        if (rc == 0 && (add & (uint32_t)bit))
            rc = sysutl_acl_add_perm(permset, bit);
    if (rc == 0)
        rc = sysutl_acl_set_permset(entry, permset);
    sysutl_acl_free(&permset);
    return rc;
}

void trace_digits(const char *what, uint32_t value)
{
    imsg_print(IMSG_TRACE, "sysutl_acl_modify_perms: %s %0o is now %0o, %0o, %0o\n", -1, what,
               value, (value >> 6) & 7, (value >> 3) & 7, value & 7);
}

}  // namespace

// A null ACL succeeds with nothing to do, whereas a non-null handle without a body is EINVAL.
int sysutl_acl_calc_mask(sysutl_acl_t **acl_ptr)
{
    if (acl_ptr == nullptr)
        return EINVAL;
    sysutl_acl_body_t *body = sysutl_acl_body(*acl_ptr);
    if (body == nullptr)
        return *acl_ptr == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(*acl_ptr);
    // Cleared so that a failure below cannot report a stale errno; EINVAL stands in when the call
    // sets none.
    errno = 0;
    // The address is passed because the library may replace the ACL object when it has to add a
    // mask entry.
    if (acl_calc_mask(&body->acl) != 0)
        return errno != 0 ? errno : EINVAL;
    return 0;
}

// remove and add are read as octal mode bits, one digit per class. With remove 027, the owner
// loses nothing, the group class loses write and others lose everything.
int sysutl_acl_modify_perms(sysutl_acl_t **acl_ptr, uint32_t remove, uint32_t add)
{
    if (acl_ptr == nullptr)
        return EINVAL;
    sysutl_acl_t *acl = *acl_ptr;
    if (sysutl_acl_body(acl) == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    sysutl_acl_drop_nfs4(acl);
    if (imsg_get_desired_verbosity() > 2 && imsg_should_trace("ks", 3)) {
        trace_digits("remove", remove);
        trace_digits("add", add);
    }
    int rc = 0;
    sysutl_acl_t *entry = nullptr;
    for (rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry); rc == 0 && entry;
         rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_NEXT_ENTRY, &entry)) {
        int tag = 0;
        // Stays -1 for a mask entry or an unreadable tag, and such entries are left unchanged.
        int shift = -1;
        if (sysutl_acl_get_tag_type(entry, &tag) == 0) {
            // Named users take the group digit along with the groups, because POSIX ACLs put them
            // in the group class that the mask limits.
            if (tag == SYSUTL_ACL_USER_OBJ)
                shift = 6;
            else if (tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP_OBJ ||
                     tag == SYSUTL_ACL_GROUP)
                shift = 3;
            else if (tag == SYSUTL_ACL_OTHER)
                shift = 0;
        }
        if (shift >= 0)
            apply_digits(entry, (remove >> shift) & 7, (add >> shift) & 7);
        // Each entry handle is released before the next one is fetched into the same variable.
        sysutl_acl_free(&entry);
    }
    sysutl_acl_free(&entry);
    if (rc != 0)
        return rc;
    // The loop passes over the mask entry, so the mask is recomputed last, from the permissions
    // the group class now has.
    return sysutl_acl_calc_mask(acl_ptr);
}

// Walks both ACLs in step, so the same entries in a different order compare as unequal. equal_out
// is meaningful only when 0 is returned, since an error can leave it at 1.
int sysutl_acl_eq(sysutl_acl_t *a, sysutl_acl_t *b, int *equal_out)
{
    if (equal_out == nullptr)
        return EINVAL;
    *equal_out = 1;
    // A null ACL equals only another null one, not an ACL without entries.
    if (a == nullptr || b == nullptr) {
        *equal_out = a == b;
        return 0;
    }
    sysutl_acl_t *ea = nullptr, *eb = nullptr;
    int rc = sysutl_acl_get_entry(a, SYSUTL_ACL_FIRST_ENTRY, &ea);
    if (rc == 0)
        rc = sysutl_acl_get_entry(b, SYSUTL_ACL_FIRST_ENTRY, &eb);
    while (rc == 0 && *equal_out) {
        // Both walks ending together means equal; if only one has ended, the other ACL has more
        // entries.
        if (ea == nullptr || eb == nullptr) {
            *equal_out = ea == eb;
            break;
        }
        int ta = 0, tb = 0;
        rc = sysutl_acl_get_tag_type(ea, &ta);
        if (rc == 0)
            rc = sysutl_acl_get_tag_type(eb, &tb);
        if (rc != 0)
            break;
        if (ta != tb) {
            *equal_out = 0;
            break;
        }
        // Only named user and group entries carry a qualifier; for other tags, the tag and
        // permissions decide.
        if (ta == SYSUTL_ACL_USER || ta == SYSUTL_ACL_GROUP) {
            credutl_sid_t qa, qb;
            rc = sysutl_acl_get_qualifier(ea, &qa);
            if (rc == 0)
                rc = sysutl_acl_get_qualifier(eb, &qb);
            if (rc != 0)
                break;
            if (!credutl_sid_eq(&qa, &qb)) {
                *equal_out = 0;
                break;
            }
        }
        int pa = 0, pb = 0;
        rc = sysutl_acl_entry_perms(ea, &pa);
        if (rc == 0)
            rc = sysutl_acl_entry_perms(eb, &pb);
        if (rc != 0)
            break;
        if (pa != pb) {
            *equal_out = 0;
            break;
        }
        sysutl_acl_free(&ea);
        sysutl_acl_free(&eb);
        rc = sysutl_acl_get_entry(a, SYSUTL_ACL_NEXT_ENTRY, &ea);
        if (rc == 0)
            rc = sysutl_acl_get_entry(b, SYSUTL_ACL_NEXT_ENTRY, &eb);
    }
    // The breaks above leave the loop with entries still held, so they are released here for every
    // outcome.
    sysutl_acl_free(&ea);
    sysutl_acl_free(&eb);
    return rc;
}
