// Conversions between NFSv4 lists and POSIX ACLs, and the NFSv4 lists an ACL keeps for writing
// back. A POSIX entry's read becomes READ_DATA and READ_NAMED_ATTRS, write WRITE_DATA,
// APPEND_DATA and DELETE_CHILD, execute EXECUTE; every entry also carries READ_ATTRIBUTES,
// READ_ACL and SYNCHRONIZE, the owner's WRITE_ATTRIBUTES and WRITE_ACL as well.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks/sysutl_user.h"
#include "sysutl_acl_int.h"

namespace {

// Translates ACLs between the NFSv4 and POSIX forms entry by entry. Reading walks the list in
// canonical order, builds a POSIX ACL through the handle calls and keeps the original list in that
// ACL's cache. Writing goes through nfs4_convert_and_cache, which hands out the cached list while
// the ACL is unchanged and builds a new one otherwise. A list that lost something on reading is
// marked lossy and is never rebuilt from the POSIX form, so an edit cannot silently discard what
// was lost.
constexpr uint32_t kRead = NFS4_ACE_READ_DATA | NFS4_ACE_READ_NAMED_ATTRS;                   // 0x9
constexpr uint32_t kWrite = NFS4_ACE_WRITE_DATA | NFS4_ACE_APPEND_DATA | NFS4_ACE_DELETE_CHILD;  // 0x46
constexpr uint32_t kExecute = NFS4_ACE_EXECUTE;                                               // 0x20
constexpr uint32_t kBase = NFS4_ACE_READ_ATTRIBUTES | NFS4_ACE_READ_ACL | NFS4_ACE_SYNCHRONIZE;
constexpr uint32_t kOwnerBase = kBase | NFS4_ACE_WRITE_ATTRIBUTES | NFS4_ACE_WRITE_ACL;
static_assert(kBase == 0x120080 && kOwnerBase == 0x160180);

// The NFSv4 rights of POSIX permission bits.
uint32_t rights_of(int perms)
{
    // For example r-x becomes 0x9 | 0x20 = 0x29, and rw- becomes 0x9 | 0x46 = 0x4f.
    return ((perms & SYSUTL_ACL_READ) ? kRead : 0) | ((perms & SYSUTL_ACL_WRITE) ? kWrite : 0) |
           ((perms & SYSUTL_ACL_EXECUTE) ? kExecute : 0);
}

// The POSIX permission bits of NFSv4 rights.
int perms_of(uint32_t mask)
{
    // Read depends on READ_DATA alone, so a mask of 0x8 gives no read. One of the three write bits
    // is enough for write, so 0x4 gives it.
    return ((mask & NFS4_ACE_READ_DATA) ? SYSUTL_ACL_READ : 0) |
           ((mask & kWrite) ? SYSUTL_ACL_WRITE : 0) |
           ((mask & NFS4_ACE_EXECUTE) ? SYSUTL_ACL_EXECUTE : 0);
}

// The id-mapping domain, read once per conversion and only when a named entry needs it.
struct domain_cache {
    char *text = nullptr;
    int error = -1;  // -1 not read yet
    ~domain_cache() { free(text); }
    // The text belongs to the cache and is valid only as long as the cache object lives. A
    // positive error is remembered like a success, so the lookup is not repeated for each named
    // entry.
    int get(const char **out)
    {
        if (error < 0)
            error = sysutl_get_host_nfs4_domain_name(&text);
        *out = text;
        return error;
    }
};

// Appends one POSIX entry of the tag, qualifier (null for none) and permissions.
int add_entry(sysutl_acl_t **acl, int tag, const credutl_sid_t *qualifier, int perms)
{
    // The order matters: sysutl_acl_set_qualifier reads the tag to choose between uid and gid, and
    // refuses an entry whose tag is still undefined.
    sysutl_acl_t *entry = nullptr;
    int rc = sysutl_acl_create_entry(acl, &entry);
    if (rc == 0)
        rc = sysutl_acl_set_tag_type(entry, tag);
    if (rc == 0 && qualifier != nullptr)
        rc = sysutl_acl_set_qualifier(entry, qualifier);
    if (rc == 0)
        rc = sysutl_acl_entry_set_perms(entry, perms);
    if (rc != 0 && entry != nullptr)
        sysutl_acl_delete_entry(*acl, entry);
    else
        sysutl_acl_free(&entry);
    return rc;
}

// The places of the canonical order; a named entry may stand at either named place.
const int32_t canonical[] = {NFS4_ACL_WHO_OWNER, NFS4_ACL_WHO_NAMED, NFS4_ACL_WHO_GROUP,
                             NFS4_ACL_WHO_NAMED, NFS4_ACL_WHO_EVERYONE};
constexpr int kPlaces = 5;

// Converts one NFSv4 entry and appends it; *dropped is set when it is skipped instead.
int convert_ace(const nfs4_ace_rec_t *ace, uint32_t is_directory, domain_cache *domain,
                sysutl_acl_t **acl, bool *dropped, bool *narrowed)
{
    int perms = perms_of(ace->access_mask);
    int tag;
    credutl_sid_t sid;
    const credutl_sid_t *qualifier = nullptr;
    // The rights that writing this entry back would produce. They are compared with the real mask
    // below to see whether anything gets lost.
    uint32_t back = kBase | rights_of(perms);
    switch (ace->whotype) {
    case NFS4_ACL_WHO_OWNER:
        tag = SYSUTL_ACL_USER_OBJ;
        back = kOwnerBase | rights_of(perms);
        break;
    case NFS4_ACL_WHO_GROUP:
        tag = SYSUTL_ACL_GROUP_OBJ;
        break;
    case NFS4_ACL_WHO_EVERYONE:
        tag = SYSUTL_ACL_OTHER;
        break;
    default: {
        char principal[NFS4_MAX_PRINCIPAL_SIZE + 1];
        strutl_cpy_buf(principal, ace->who, sizeof principal);
        char *at = strchr(principal, '@');
        // Requires text on both sides of the "@". The buffer is then cut there, so "user1@dom"
        // leaves name as "user1" and at + 1 as "dom".
        if (at == nullptr || at == principal || at[1] == '\0')
            return EINVAL;
        *at = '\0';
        const char *name = principal, *own = nullptr;
        int rc = domain->get(&own);
        if (rc != 0)
            return rc;
        // Names of another domain have no local id. The entry is skipped with a warning and the
        // conversion goes on, but the ACL ends up marked lossy.
        if (strcmp(at + 1, own) != 0) {
            imsg_print(IMSG_WARNING, &_sysutl_ks_msg_table, SYSUTL_MSG_NFS4_DOMAIN, at + 1);
            *dropped = true;
            return 0;
        }
        if (ace->flag & NFS4_ACE_IDENTIFIER_GROUP) {
            tag = SYSUTL_ACL_GROUP;
            if (sysutl_group_to_gsid(name, 1, &sid) != 0) {
                imsg_print(IMSG_WARNING, &_sysutl_ks_msg_table, SYSUTL_MSG_NFS4_GROUP, name);
                *dropped = true;
                return 0;
            }
        } else {
            tag = SYSUTL_ACL_USER;
            if (sysutl_user_to_usid(name, 1, &sid) != 0) {
                imsg_print(IMSG_WARNING, &_sysutl_ks_msg_table, SYSUTL_MSG_NFS4_USER, name);
                *dropped = true;
                return 0;
            }
        }
        qualifier = &sid;
    }
    }
    // On a file DELETE_CHILD is not counted as a right that can be given back, so an entry that
    // has it is reported as narrowed.
    if (!is_directory)
        back &= ~(uint32_t)NFS4_ACE_DELETE_CHILD;
    // What the POSIX form cannot give back: flags beyond the group marker, rights beyond the
    // entry's read, write and execute.
    if ((ace->flag & ~(uint32_t)NFS4_ACE_IDENTIFIER_GROUP) != 0 || (ace->access_mask & ~back) != 0)
        *narrowed = true;
    return add_entry(acl, tag, qualifier, perms);
}

// The principal of a USER or GROUP entry's qualifier: name "@" domain.
int principal_of(sysutl_acl_t *entry, int tag, domain_cache *domain, char *out, size_t size)
{
    credutl_sid_t sid;
    int rc = sysutl_acl_get_qualifier(entry, &sid);
    if (rc != 0)
        return rc;
    int found = 0;
    const char *name = tag == SYSUTL_ACL_USER ? sysutl_usid_to_user(&sid, 1, &found)
                                              : sysutl_gsid_to_group(&sid, 1, &found);
    // An id without a name fails the whole conversion. Skipping the entry, as reading does, would
    // write an ACL with one entry fewer than the caller set.
    if (!found || name == nullptr)
        return EINVAL;
    const char *own = nullptr;
    rc = domain->get(&own);
    if (rc != 0)
        return rc;
    if (strutl_concat(out, size, 3, name, "@", own) != 0)
        return EINVAL;
    return 0;
}

}  // namespace

// On success the new ACL owns nfs4 and frees it with its cache; on failure the list still belongs
// to the caller. A null list gives 0 and no ACL.
int sysutl_acl_from_nfs4acl(nfs4_acl_rec_t *nfs4, int dir_flag, sysutl_acl_t **out)
{
    if (out == nullptr)
        return EINVAL;
    *out = nullptr;
    if (nfs4 == nullptr)
        return 0;
    // The owner, the group and everyone already make three entries, so a shorter list cannot be
    // complete.
    if (nfs4->naces <= 2)
        return EINVAL;
    sysutl_acl_t *acl = nullptr;
    int rc = sysutl_acl_init((int)nfs4->naces, &acl);
    if (rc != 0)
        return rc;
    domain_cache domain;
    bool dropped = false, narrowed = false;
    int place = 0;
    for (const nfs4_ace_rec_t *ace = nfs4->first; rc == 0 && ace != nullptr; ace = ace->next) {
        // Moves forward only. For owner, named, group, everyone the place goes 0, 1, 2, 4, and
        // ends at 5. An entry out of order, such as a second owner, finds no place left and gives
        // EINVAL, as does an entry that is not an allow entry.
        while (place < kPlaces && canonical[place] != ace->whotype)
            place++;
        if (place == kPlaces || ace->type != NFS4_ACE_ACCESS_ALLOWED_ACE_TYPE) {
            rc = EINVAL;
            break;
        }
        if (ace->whotype != NFS4_ACL_WHO_NAMED)
            place++;  // only named entries repeat
        rc = convert_ace(ace, nfs4->is_directory, &domain, &acl, &dropped, &narrowed);
    }
    // NFSv4 has no mask entry, but a POSIX ACL with named entries needs one.
    if (rc == 0)
        rc = sysutl_acl_calc_mask(&acl);
    if (rc == 0) {
        int valid = 0;
        sysutl_acl_valid(acl, &valid);
        sysutl_acl_body_t *body = sysutl_acl_body(acl);
        // The list is attached only after the last entry was added. Creating an entry drops the
        // cached lists, so attaching it earlier would free the list while the loop walks it.
        if (dir_flag)
            body->nfs4_dir = nfs4;
        else
            body->nfs4_file = nfs4;
        body->nfs4_lossy = dropped || narrowed;
        *out = acl;
        return 0;
    }
    sysutl_acl_free(&acl);
    return rc;
}

// Builds a new list that the caller owns. A failure at any entry discards the whole list, so a
// partial ACL is never returned.
int sysutl_acl_to_nfs4acl(sysutl_acl_t *acl, int type, int dir_flag, nfs4_acl_rec_t **nfs4_out)
{
    if (nfs4_out != nullptr)
        *nfs4_out = nullptr;
    if (sysutl_acl_body(acl) == nullptr || nfs4_out == nullptr)
        return EINVAL;
    int valid = 0;
    if (sysutl_acl_valid(acl, &valid) != 0 || !valid)
        return EINVAL;
    // Only access ACLs are converted; a default ACL gives ENOSYS.
    if (type != SYSUTL_ACL_TYPE_ACCESS)
        return ENOSYS;

    // The mask limits the group class; without one the group class is not limited.
    int mask = SYSUTL_ACL_READ | SYSUTL_ACL_WRITE | SYSUTL_ACL_EXECUTE;
    sysutl_acl_t *entry = nullptr;
    // Looked up before the main loop starts, because the search moves the same cursor the loop
    // uses.
    int rc = sysutl_acl_find_tag(acl, SYSUTL_ACL_MASK, &entry);
    if (rc == 0 && entry != nullptr)
        rc = sysutl_acl_entry_perms(entry, &mask);
    sysutl_acl_free(&entry);
    if (rc != 0)
        return rc;

    nfs4_acl_rec_t *list = nfs4_new_acl(dir_flag ? 1 : 0);
    if (list == nullptr)
        return ENOMEM;
    domain_cache domain;
    for (rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry); rc == 0 && entry;
         rc = sysutl_acl_get_entry(acl, SYSUTL_ACL_NEXT_ENTRY, &entry)) {
        int tag = 0, perms = 0;
        rc = sysutl_acl_get_tag_type(entry, &tag);
        if (rc == 0)
            rc = sysutl_acl_entry_perms(entry, &perms);
        uint32_t flag = 0, rights = 0;
        int32_t whotype = NFS4_ACL_WHO_NAMED;
        char principal[NFS4_MAX_PRINCIPAL_SIZE + 1] = "";
        if (rc == 0) {
            switch (tag) {
            case SYSUTL_ACL_USER_OBJ:
                whotype = NFS4_ACL_WHO_OWNER;
                rights = kOwnerBase | rights_of(perms);
                break;
            case SYSUTL_ACL_GROUP_OBJ:
                whotype = NFS4_ACL_WHO_GROUP;
                flag = NFS4_ACE_IDENTIFIER_GROUP;
                // NFSv4 has no mask to limit the entry later, so it is applied now. With rw- and a
                // mask of r-- only read is left: 0x120080 | 0x9 = 0x120089. The owner and other
                // entries are not limited by it.
                rights = kBase | rights_of(perms & mask);
                break;
            case SYSUTL_ACL_USER:
            case SYSUTL_ACL_GROUP:
                rc = principal_of(entry, tag, &domain, principal, sizeof principal);
                flag = tag == SYSUTL_ACL_GROUP ? NFS4_ACE_IDENTIFIER_GROUP : 0;
                rights = kBase | rights_of(perms & mask);
                break;
            case SYSUTL_ACL_OTHER:
                whotype = NFS4_ACL_WHO_EVERYONE;
                rights = kBase | rights_of(perms);
                break;
            case SYSUTL_ACL_MASK:
                // The mask is already worked into the group class and gets no entry of its own.
                // The handle is freed here because continue skips the release at the end of the
                // loop.
                sysutl_acl_free(&entry);
                continue;
            default:
                rc = EINVAL;
            }
        }
        if (rc == 0) {
            // Inserting at naces appends, so the list keeps the order in which the library returns
            // the entries.
            nfs4_ace_rec_t *ace = nfs4_new_ace(dir_flag ? 1 : 0, NFS4_ACE_ACCESS_ALLOWED_ACE_TYPE,
                                               flag, rights, whotype, principal);
            if (ace == nullptr)
                rc = errno != 0 ? errno : ENOMEM;
            else
                nfs4_insert_ace_at(list, ace, list->naces);
        }
        sysutl_acl_free(&entry);
        if (rc != 0)
            break;
    }
    sysutl_acl_free(&entry);
    if (rc != 0) {
        nfs4_free_acl(list);
        return rc;
    }
    *nfs4_out = list;
    return 0;
}

// The returned list still belongs to the ACL: the caller must not free it, and the next change to
// the ACL releases it.
int nfs4_convert_and_cache(sysutl_acl_t *acl, int type, int dir_flag, nfs4_acl_rec_t **out)
{
    if (out == nullptr)
        return EINVAL;
    *out = nullptr;
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return EINVAL;
    if (type != SYSUTL_ACL_TYPE_ACCESS)
        return ENOSYS;
    nfs4_acl_rec_t **slot = dir_flag ? &body->nfs4_dir : &body->nfs4_file;
    if (*slot == nullptr) {
        // An unchanged lossy ACL never gets here for the kind of object it was read from, as its
        // original list is still cached. After an edit, or for the other kind, for example a
        // file's ACL set on a directory, the write is refused.
        if (body->nfs4_lossy)
            return SYSUTL_ACL_ELOSSY;
        // Writes straight into the cache slot, which stays null on failure, so a later call tries
        // the conversion again.
        int rc = sysutl_acl_to_nfs4acl(acl, type, dir_flag, slot);
        if (rc != 0)
            return rc;
    }
    *out = *slot;
    return 0;
}
