// NFSv4 lists and their entries in memory: making entries (with the mask adjustments of their
// type and kind of object), their who texts, iteration, insertion, replacement, removal and
// comparison. A list keeps its entries as a singly linked chain in which every entry also
// knows the link that points at it, so entries are unlinked without a search.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ks/nfs4_acl.h"

namespace {

// Builds entries and keeps them in order in a list that owns them once they are inserted. With
// entries A and B, A.prev_link points at acl->first, B.prev_link at A.next, and acl->last_link at
// B.next, so appending and unlinking need no walk. Every change of links goes through unlink_ace
// and link_ace, which keep these back pointers right but leave the count naces to their callers.
// Failures while making an entry or setting or reading its who text set errno; the list operations
// just return -1.
void unlink_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *ace)
{
    *ace->prev_link = ace->next;
    if (ace->next != nullptr)
        ace->next->prev_link = ace->prev_link;
    else
        acl->last_link = ace->prev_link;
    // A null prev_link marks an entry as belonging to no list; replacing and removing refuse such
    // an entry.
    ace->next = nullptr;
    ace->prev_link = nullptr;
}

// Links ace in at *link (the list's first pointer or an entry's next pointer).
void link_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t **link, nfs4_ace_rec_t *ace)
{
    // The old target of the link has to be picked up before the link is overwritten, or the rest
    // of the chain would be lost. The entry must not be in a list already, since its own links are
    // simply replaced.
    ace->next = *link;
    ace->prev_link = link;
    if (ace->next != nullptr)
        ace->next->prev_link = &ace->next;
    else
        acl->last_link = &ace->next;
    *link = ace;
}

}  // namespace

nfs4_acl_rec_t *nfs4_new_acl(uint32_t is_directory)
{
    nfs4_acl_rec_t *acl = (nfs4_acl_rec_t *)calloc(1, sizeof *acl);
    if (acl == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    acl->is_directory = is_directory;
    // In an empty list the last link is the first pointer itself, so an append needs no special
    // case.
    acl->last_link = &acl->first;
    return acl;
}

nfs4_ace_rec_t *nfs4_new_ace(uint32_t is_directory, uint32_t type, uint32_t flag, uint32_t mask,
                             int32_t whotype, const char *who)
{
    nfs4_ace_rec_t *ace = (nfs4_ace_rec_t *)calloc(1, sizeof *ace);
    if (ace == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // The mask is adjusted here, so entries parsed from text and entries loaded from an attribute
    // get the same treatment: a deny entry loses the NFS4_ACE_DENY_CLEARED bits, and an entry for
    // anything but a directory loses delete-child.
    if (type == NFS4_ACE_ACCESS_DENIED_ACE_TYPE)
        mask &= ~(uint32_t)NFS4_ACE_DENY_CLEARED;
    if (!is_directory)
        mask &= ~(uint32_t)NFS4_ACE_DELETE_CHILD;
    ace->type = type;
    ace->flag = flag;
    ace->access_mask = mask & NFS4_ACE_MASK_ALL;
    if (acl_nfs4_set_who(ace, whotype, who) != 0) {
        free(ace);
        errno = EINVAL;
        return nullptr;
    }
    return ace;
}

// The who argument counts only for a named principal; the three special kinds take their fixed
// text and ignore it. On failure the entry keeps its previous who and whotype, because all checks
// come before the first write.
int acl_nfs4_set_who(nfs4_ace_rec_t *ace, int32_t whotype, const char *who)
{
    const char *text;
    switch (whotype) {
    case NFS4_ACL_WHO_NAMED:
        if (who == nullptr) {
            fprintf(stderr, "ERROR: named user seems to have no name.\n");
            errno = EINVAL;
            return -1;
        }
        text = who;
        break;
    case NFS4_ACL_WHO_OWNER:
        text = NFS4_ACL_WHO_OWNER_STRING;
        break;
    case NFS4_ACL_WHO_GROUP:
        text = NFS4_ACL_WHO_GROUP_STRING;
        break;
    case NFS4_ACL_WHO_EVERYONE:
        text = NFS4_ACL_WHO_EVERYONE_STRING;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    size_t length = strlen(text);
    if (ace == nullptr || length == 0 || length > NFS4_MAX_PRINCIPAL_SIZE) {
        errno = EINVAL;
        return -1;
    }
    // Clearing the whole field first leaves no tail of a longer earlier name behind the new one.
    memset(ace->who, 0, sizeof ace->who);
    memcpy(ace->who, text, length);
    ace->whotype = whotype;
    return 0;
}

int32_t acl_nfs4_get_whotype(const char *who)
{
    if (who == nullptr)
        return NFS4_ACL_WHO_NAMED;
    if (strcmp(who, NFS4_ACL_WHO_OWNER_STRING) == 0)
        return NFS4_ACL_WHO_OWNER;
    if (strcmp(who, NFS4_ACL_WHO_GROUP_STRING) == 0)
        return NFS4_ACL_WHO_GROUP;
    if (strcmp(who, NFS4_ACL_WHO_EVERYONE_STRING) == 0)
        return NFS4_ACL_WHO_EVERYONE;
    return NFS4_ACL_WHO_NAMED;
}

// The stored whotype is only checked for range; the value handed out is worked out again from the
// text. Either output may be null, and the caller must free the returned text.
int acl_nfs4_get_who(const nfs4_ace_rec_t *ace, int32_t *whotype_out, char **text_out)
{
    if (ace == nullptr || ace->whotype < NFS4_ACL_WHO_NAMED ||
        ace->whotype > NFS4_ACL_WHO_EVERYONE) {
        errno = EINVAL;
        return -1;
    }
    if (whotype_out != nullptr)
        *whotype_out = acl_nfs4_get_whotype(ace->who);
    if (text_out != nullptr) {
        *text_out = strndup(ace->who, NFS4_MAX_PRINCIPAL_SIZE);
        if (*text_out == nullptr) {
            errno = ENOMEM;
            return -1;
        }
    }
    return 0;
}

nfs4_ace_rec_t *nfs4_get_first_ace(const nfs4_acl_rec_t *acl)
{
    return acl != nullptr ? acl->first : nullptr;
}

// Moves the cursor before returning, so a loop starts with the entry from nfs4_get_first_ace and
// calls this for the second one onwards. At the end both the cursor and the result are null.
nfs4_ace_rec_t *nfs4_get_next_ace(nfs4_ace_rec_t **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    *cursor = (*cursor)->next;
    return *cursor;
}

nfs4_ace_rec_t *nfs4_get_ace_at(const nfs4_acl_rec_t *acl, uint32_t index)
{
    if (acl == nullptr || index >= acl->naces)
        return nullptr;
    nfs4_ace_rec_t *ace = acl->first;
    for (uint32_t i = 0; ace != nullptr && i < index; i++)
        ace = ace->next;
    return ace;
}

// Index is the position the entry will have, from 0 up to and including naces: in a list of 3,
// index 3 appends through last_link and 4 is refused. On success the list owns the entry; on -1
// the caller still does.
int nfs4_insert_ace_at(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *ace, uint32_t index)
{
    if (acl == nullptr || ace == nullptr || index > acl->naces)
        return -1;
    nfs4_ace_rec_t **link;
    if (index == 0) {
        link = &acl->first;
    } else if (index == acl->naces) {
        link = acl->last_link;
    } else {
        nfs4_ace_rec_t *before = nfs4_get_ace_at(acl, index - 1);
        if (before == nullptr)
            return -1;
        link = &before->next;
    }
    link_ace(acl, link, ace);
    acl->naces++;
    return 0;
}

int nfs4_replace_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *old_ace, nfs4_ace_rec_t *new_ace)
{
    if (acl == nullptr || old_ace == nullptr || new_ace == nullptr || old_ace->prev_link == nullptr)
        return -1;
    // The link must be saved first, because unlinking clears prev_link. It stays valid afterwards,
    // as it lies in the list or in the preceding entry and not in the old one. The count is
    // unchanged, and the old entry is left for the caller to free.
    nfs4_ace_rec_t **link = old_ace->prev_link;
    unlink_ace(acl, old_ace);
    link_ace(acl, link, new_ace);
    return 0;
}

int nfs4_remove_ace(nfs4_acl_rec_t *acl, nfs4_ace_rec_t *ace)
{
    if (acl == nullptr || ace == nullptr || ace->prev_link == nullptr)
        return -1;
    unlink_ace(acl, ace);
    free(ace);
    acl->naces--;
    return 0;
}

int nfs4_remove_ace_at(nfs4_acl_rec_t *acl, uint32_t index)
{
    // An index out of range yields a null entry, which nfs4_remove_ace turns into -1.
    return nfs4_remove_ace(acl, nfs4_get_ace_at(acl, index));
}

void nfs4_free_acl(nfs4_acl_rec_t *acl)
{
    if (acl == nullptr)
        return;
    while (acl->first != nullptr)
        nfs4_remove_ace(acl, acl->first);
    free(acl);
}

// Tells only equal (0) from different (1) and gives no ordering. The whotype is not compared, and
// two null entries are equal.
int nfs4_ace_cmp(const nfs4_ace_rec_t *a, const nfs4_ace_rec_t *b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : 1;
    if (a->type != b->type || a->flag != b->flag || a->access_mask != b->access_mask)
        return 1;
    return strncmp(a->who, b->who, NFS4_MAX_PRINCIPAL_SIZE) == 0 ? 0 : 1;
}
