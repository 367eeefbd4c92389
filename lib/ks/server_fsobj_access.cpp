// Whether credentials may read or write a file: by the mode bits of the class they fall in, or
// by the file's access ACL in the POSIX.1e order (owner entry; named user under the mask; the
// union of the matching group entries under the mask; other entry).
#include <errno.h>
#include <sys/stat.h>

#include "server_id_int.h"
#include "sysutl_acl_int.h"

namespace {

// The three access bits together, so ANDing any rwx set with this changes nothing.
constexpr int kAll = SYSUTL_ACL_READ | SYSUTL_ACL_WRITE | SYSUTL_ACL_EXECUTE;

// What the entries of an ACL give the decision.
struct acl_view {
    int owner = 0;
    int other = 0;
    int mask = kAll;  // no MASK entry: the group class is not limited
    // Kept apart from the permissions because an entry with no bits still decides: a user named
    // with --- is refused and does not fall through to the group entries.
    bool named_user = false;
    int named_user_perms = 0;
    bool group_matched = false;
    int group_perms = 0;  // union over the matching group entries
};

// Folds one entry into v and decides nothing itself. The entries may arrive in any order, MASK
// after the groups for instance, so the mask is applied by the caller once the whole ACL has been
// seen.
int view_entry(sysutl_acl_t *entry, const credutl_sid_t *file_gsid,
               const credutl_whole_credentials_t *c, acl_view *v)
{
    int tag = 0, perms = 0;
    int rc = sysutl_acl_get_tag_type(entry, &tag);
    if (rc == 0)
        rc = sysutl_acl_entry_perms(entry, &perms);
    credutl_sid_t q;
    // The other tags have no qualifier. q stays unset for them, and the switch reads it just for
    // these two tags.
    if (rc == 0 && (tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP))
        rc = sysutl_acl_get_qualifier(entry, &q);
    if (rc != 0)
        return rc;
    switch (tag) {
    case SYSUTL_ACL_USER_OBJ:
        v->owner = perms;
        break;
    case SYSUTL_ACL_USER:
        // The first matching named-user entry wins; a later match is ignored rather than merged,
        // unlike the groups below.
        if (!v->named_user && credutl_sid_eq(&q, &c->usid)) {
            v->named_user = true;
            v->named_user_perms = perms;
        }
        break;
    case SYSUTL_ACL_GROUP_OBJ:
    case SYSUTL_ACL_GROUP:
        // The owning group's entry names no group of its own, so the file's gid stands in for it.
        if (credutl_has_group_whole(tag == SYSUTL_ACL_GROUP ? &q : file_gsid, c)) {
            v->group_matched = true;
            v->group_perms |= perms;
        }
        break;
    case SYSUTL_ACL_MASK:
        v->mask = perms;
        break;
    case SYSUTL_ACL_OTHER:
        v->other = perms;
        break;
    }
    return 0;
}

}  // namespace

// One class decides alone: an owner whose own bits refuse is refused, even if the group or other
// bits would grant. On success *allowed_out holds the tested mode bit, so callers must test for
// nonzero, not for 1.
int server_check_fsobj_access(const char *path, const credutl_whole_credentials_t *credentials,
                              int read, int *allowed_out)
{
    if (path == nullptr || credentials == nullptr || allowed_out == nullptr)
        return EINVAL;
    *allowed_out = 0;
    credutl_sid_credentials_t owner;
    mode_t mode = 0;
    int rc = server_get_fsobj_protections(path, 1, &owner, &mode);
    if (rc != 0)
        return rc > 0 ? rc : EACCES;
    // The distance of the class's digit within the mode. For mode 0640 and a group member the
    // shift is 3: reading tests 04 << 3 = 040, which is set; writing tests 020, which is not.
    int shift;
    if (credutl_sid_eq(&owner.usid, &credentials->usid))
        shift = 6;
    else if (credutl_has_group_whole(&owner.gsid, credentials))
        shift = 3;
    else
        shift = 0;
    *allowed_out = (int)(mode & ((read ? 04u : 02u) << shift));
    return 0;
}

// Unlike the mode-bit check, *allowed_out becomes exactly 0 or 1. If the ACL cannot be read, the
// error is returned with *allowed_out at 0; there is no falling back to the mode bits.
int server_check_fsobj_access_acl(const char *path,
                                  const credutl_whole_credentials_t *credentials, int read,
                                  int *allowed_out)
{
    if (path == nullptr || credentials == nullptr || allowed_out == nullptr)
        return EINVAL;
    *allowed_out = 0;
    struct stat st;
    int err = server_stat_reported(path, &st);
    if (err != 0)
        return err;
    sysutl_acl_t *acl = nullptr;
    int rc = sysutl_acl_get_file(path, SYSUTL_ACL_TYPE_ACCESS, &acl);
    if (rc != 0)
        return rc;
    credutl_sid_t file_usid, file_gsid;
    credutl_uid_to_sid(&file_usid, (uint32_t)st.st_uid);
    credutl_gid_to_sid(&file_gsid, (uint32_t)st.st_gid);
    acl_view v;
    sysutl_acl_t *entry = nullptr;
    for (rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry); rc == 0 && entry;
         rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_NEXT_ENTRY, &entry)) {
        rc = view_entry(entry, &file_gsid, credentials, &v);
        sysutl_acl_free(&entry);
        if (rc != 0)
            break;
    }
    sysutl_acl_free(&entry);
    sysutl_acl_free(&acl);
    if (rc != 0)
        return rc;

    // The mask limits named users and groups but not the owner or other. Group entries r-- and -w-
    // join to 6; with a mask of r-- (4) the result is 4, so reading is allowed and writing is not.
    int granted;
    if (credutl_sid_eq(&file_usid, &credentials->usid))
        granted = v.owner;
    else if (v.named_user)
        granted = v.named_user_perms & v.mask;
    else if (v.group_matched)
        granted = v.group_perms & v.mask;
    else
        granted = v.other;
    *allowed_out = (granted & (read ? SYSUTL_ACL_READ : SYSUTL_ACL_WRITE)) != 0;
    return 0;
}
