// The POSIX ACL of a file for a SID ACL: the entries that hold the required rights become
// owner, named-user, named-group, group-owner and other entries with the class bits of the
// file's mode, completed from the mode, with the mask computed.
#include <errno.h>
#include <string.h>

#include "acl_int.h"
#include "tbs/acl_check.h"

namespace {

// Prefix of the trace lines that name their source, shared by the walk's caller and its helpers so
// that a trace can be tied to one conversion step.
const char kWho[] = "tbs_sid_acl_convert_to_sysutl_acl";

// The verbosity is compared before the subsystem is asked, so a quiet process pays for one
// comparison. The final error of a conversion is traced at level 1, single entries and the
// finished ACL at level 3.
bool trace_on(long level)
{
    return imsg_get_desired_verbosity() >= level && imsg_should_trace(TBS_ACL_TRACE_SUBSYS, level);
}

// Read always, write and execute as the mode's two bits at shift give them.
int class_bits(uint32_t mode, int shift)
{
    // With mode 0640, shift 6 gives 6, hence read and write; shift 3 gives 4, hence read; shift 0
    // gives 0 and still yields read. An entry that held the required rights relies on that read,
    // while complete() strips it where nothing but the mode stands behind an entry.
    return SYSUTL_ACL_READ | ((mode >> shift & 02) != 0 ? SYSUTL_ACL_WRITE : 0) |
           ((mode >> shift & 01) != 0 ? SYSUTL_ACL_EXECUTE : 0);
}

// A remembered entry of the conversion and the bits it holds.
struct slot {
    // Handle owned by the slot until release_slot; null while nothing is remembered.
    sysutl_acl_t *entry;
    // Needed because rewriting an entry clears its permissions first: widen() has to hand over the
    // old bits together with the new ones.
    int bits;
};

// The ACL being built together with the handles that later steps may have to widen. It must be
// zeroed before use, since an empty slot is recognised by its null entry.
struct conversion {
    sysutl_acl_t *acl;
    slot owner_named;  // the named-user entry of the owner's SID
    slot group_named;  // the named-group entry of the object's group SID
    slot group_owner;  // the group-owner entry of an Owner-Group entry
    slot owner;        // the owner entry
    slot other;
};

// Lets go of the handle only; the entry itself stays in the ACL. An empty slot is left as it is
// apart from its bits.
void release_slot(slot *s)
{
    if (s->entry != nullptr)
        sysutl_acl_free(&s->entry);
    s->bits = 0;
}

// Entry handles go before the ACL they belong to. On success the caller has already taken the ACL
// out and set c->acl to null, so only the handles are dropped here.
void release(conversion *c)
{
    release_slot(&c->owner_named);
    release_slot(&c->group_named);
    release_slot(&c->group_owner);
    release_slot(&c->owner);
    release_slot(&c->other);
    sysutl_acl_free(&c->acl);
}

// Adds an entry whose handle is kept in *keep (replacing a kept one) or, with keep null, let go.
tbs_status_t add(conversion *c, slot *keep, int tag, const credutl_sid_t *sid, int bits)
{
    sysutl_acl_t *entry = nullptr;
    tbs_status_t status = tbs_acl_add_sysutl_ace(&c->acl, &entry, tag, sid, bits);
    // A second entry of the same sort replaces the remembered handle, so later widening touches
    // the newest one. When the call fails or there is nothing to keep, a handle that came back is
    // freed in the other branch.
    if (status == TBS_ST_OK && keep != nullptr) {
        release_slot(keep);
        keep->entry = entry;
        keep->bits = bits;
    } else if (entry != nullptr) {
        sysutl_acl_free(&entry);
    }
    return status;
}

// Adds bits to a kept entry.
tbs_status_t widen(conversion *c, slot *s, int tag, const credutl_sid_t *sid, int bits)
{
    // The union is passed because the call replaces the permissions of an existing entry: a slot
    // holding read that is widened by write must pass read and write, or the read would be lost.
    s->bits |= bits;
    return tbs_acl_add_sysutl_ace(&c->acl, &s->entry, tag, sid, s->bits);
}

void trace_entry_failure(tbs_status_t status, const credutl_sid_t *sid)
{
    // Tested first so that the SID is not formatted when nobody reads the trace. The SID is null
    // for Owner-Group and Everyone entries, which have no qualifier.
    if (!trace_on(3))
        return;
    char text[CREDUTL_SID_STR_SIZE];
    imsg_print(IMSG_TRACE, "%s: error from tbs_acl_add_sysutl_ace: \"%s\" for sid: \"%s\"\n", -1,
               kWho, tbs_strerror(status), sid != nullptr ? credutl_sid_to_str(sid, text) : "no sid");
}

void trace_result(sysutl_acl_t *acl)
{
    if (!trace_on(3))
        return;
    int valid = 0;
    int err = sysutl_acl_valid(acl, &valid);
    if (err != 0)
        imsg_print(IMSG_TRACE, "%s: error from sysutl_acl_valid: %s\n", -1, kWho,
                   imsg_strerror(err));
    else
        imsg_print(IMSG_TRACE, "sysutl_acl_valid says: %s\n", -1, valid ? "YES" : "NO");
    char *text = nullptr;
    err = sysutl_acl_to_text(acl, nullptr, &text);
    if (err != 0)
        imsg_print(IMSG_TRACE, "%s: error from sysutl_acl_to_text: %s\n", -1, kWho,
                   imsg_strerror(err));
    else
        imsg_print(IMSG_TRACE, "%s: SYSUTL ACL:\n%s\n", -1, kWho, text != nullptr ? text : "");
    sysutl_acl_free(&text);
}

// Steps after the walk: the owner, group-owner and other entries, the read for everyone, the
// mask. An error number, or 0.
int complete(conversion *c, const credutl_sid_credentials_t *owner, uint32_t mode,
             int owner_extra, bool group_owner_added, int group_total, bool other_added,
             int other_total)
{
    // The owner entry comes from the mode alone, whatever the SID ACL says about the owner.
    int owner_bits = class_bits(mode, 6);
    tbs_status_t status = add(c, &c->owner, SYSUTL_ACL_USER_OBJ, nullptr, owner_bits);
    // Nonzero only after a matching Owner-User entry. The bits go to a named-user entry for the
    // owner's SID; one made during the walk is widened, so that the same user is not named twice.
    if (status == TBS_ST_OK && owner_extra != 0)
        status = c->owner_named.entry != nullptr
                     ? widen(c, &c->owner_named, SYSUTL_ACL_USER, &owner->usid, owner_extra)
                     : add(c, nullptr, SYSUTL_ACL_USER, &owner->usid, owner_extra);
    // The flag is set only after the group-owner entry was added, so c->group_owner holds a handle
    // here. The object's group may also be named in the ACL; both entries then get the union in
    // group_total, otherwise a named entry for the group is added beside the group-owner entry.
    if (status == TBS_ST_OK && group_owner_added) {
        if (c->group_named.entry != nullptr) {
            status = widen(c, &c->group_named, SYSUTL_ACL_GROUP, &owner->gsid, group_total);
            if (status == TBS_ST_OK)
                status = widen(c, &c->group_owner, SYSUTL_ACL_GROUP_OBJ, nullptr, group_total);
        } else {
            status = add(c, nullptr, SYSUTL_ACL_GROUP, &owner->gsid, group_total);
        }
    } else if (status == TBS_ST_OK) {
        // Read comes only from group_total, that is, from a named entry of the object's group that
        // held the rights. With mode 0750 and group_total 0 the class gives read and execute, and
        // execute remains. With mode 0640 nothing remains, yet the entry is still made, because
        // zero bits are skipped for named tags only.
        int bits = group_total | (class_bits(mode, 3) & ~SYSUTL_ACL_READ);
        status = add(c, &c->group_owner, SYSUTL_ACL_GROUP_OBJ, nullptr, bits);
    }
    // Without an Everyone entry the mode supplies write and execute but no read: 0755 leaves
    // execute. The slot's total then lacks read, which also keeps the next permission step from
    // running.
    if (status == TBS_ST_OK && !other_added) {
        other_total = class_bits(mode, 0) & ~SYSUTL_ACL_READ;
        status = add(c, &c->other, SYSUTL_ACL_OTHER, nullptr, other_total);
    }
    if (status != TBS_ST_OK)
        return tbs_status2errno(status);
    int err = 0;
    // Read is present only when an Everyone entry brought it.
    if ((other_total & SYSUTL_ACL_READ) != 0)
        err = sysutl_acl_modify_perms(&c->acl, 0, 0440);
    // The mask follows every other change of permissions, because it is computed from the entries
    // as they stand at that moment.
    if (err == 0)
        err = sysutl_acl_calc_mask(&c->acl);
    if (err != 0)
        return err;
    trace_result(c->acl);
    int valid = 0;
    return sysutl_acl_valid(c->acl, &valid);
}

}  // namespace

// Adds an entry, or rewrites one. With entry null a new entry is made and its handle freed; with
// *entry null the new handle is passed to the caller, who must free it; with *entry set that entry
// gets the tag, qualifier and exactly the given bits. An error leaves *entry unchanged.
tbs_status_t tbs_acl_add_sysutl_ace(sysutl_acl_t **acl, sysutl_acl_t **entry, int tag,
                                    const credutl_sid_t *qualifier, int bits)
{
    // A named entry without bits would grant nothing, so none is made and *entry stays as it was.
    // The owner, group-owner and other entries are made even with zero bits.
    if ((tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP) && bits == 0)
        return TBS_ST_OK;
    sysutl_acl_t *e = entry != nullptr ? *entry : nullptr;
    bool created = false;
    int err = 0;
    if (e == nullptr) {
        err = sysutl_acl_create_entry(acl, &e);
        // Remembered apart from e, since only an entry made by this call may be deleted on
        // failure; one passed in belongs to the caller.
        created = err == 0;
    }
    sysutl_acl_t *permset = nullptr;
    if (err == 0)
        err = sysutl_acl_set_tag_type(e, tag);
    if (err == 0 && qualifier != nullptr)
        err = sysutl_acl_set_qualifier(e, qualifier);
    if (err == 0)
        err = sysutl_acl_get_permset(e, &permset);
    // Cleared before adding, so the entry ends up with exactly these bits rather than with a
    // union.
    if (err == 0)
        err = sysutl_acl_clear_perms(permset);
    if (err == 0)
        err = sysutl_acl_add_perm(permset, bits);
    // Freed ahead of the error test so that both outcomes pass here.
    sysutl_acl_free(&permset);
    if (err != 0) {
        // An entry left half made (a named entry without its qualifier) would name someone
        // else: it goes again.
        if (created)
            sysutl_acl_delete_entry(*acl, e);
        return tbs_errno2status(err);
    }
    if (created && entry != nullptr)
        *entry = e;
    else if (created)
        sysutl_acl_free(&e);
    return TBS_ST_OK;
}

// Walks the entries once, adding what can be added at once and noting what depends on other
// entries, then lets complete() merge those notes with the mode. *out is set only on full success;
// the caller then owns the ACL. An OK status can also come with a null *out, when the SID ACL is
// empty.
tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                               const credutl_sid_credentials_t *owner,
                                               uint32_t mode, tbs_acl_permission_set_t required,
                                               sysutl_acl_t **out)
{
    *out = nullptr;
    uint64_t count = tbs_sid_acl_num_entries(acl);
    if (count == 0)
        return TBS_ST_OK;
    conversion c;
    memset(&c, 0, sizeof c);
    // Room for every entry plus those complete() adds. The limit is compared before the addition,
    // so a huge count neither wraps nor overflows int.
    int err = sysutl_acl_init(count > INT32_MAX - 6 ? INT32_MAX : static_cast<int>(count + 6),
                              &c.acl);
    // The system has no ACL support: reported as a qualified success with *out null, not as an
    // error.
    if (err == ENOSYS)
        return TBS_ST_OK_WITH_EXCEPTION;
    if (err != 0)
        return tbs_errno2status(err);

    int owner_bits = class_bits(mode, 6);
    int group_bits = class_bits(mode, 3);
    int other_bits = class_bits(mode, 0);
    int owner_extra = 0, group_total = 0, other_total = 0;
    bool group_owner_added = false, other_added = false;
    for (uint64_t i = 0; i < count; i++) {
        const tbs_acl_cooked_ent_t *e = &acl->cooked->entries[i];
        // Every required right must be there: with required 5, permissions 4 are passed over and 7
        // are taken. A required set of 0 takes every entry.
        if ((e->perms & required) != required)
            continue;
        tbs_status_t status = TBS_ST_OK;
        const credutl_sid_t *sid = nullptr;
        switch (e->id.kind) {
        case TBS_ACL_ID_KIND_OWNER_USER:
            // Only noted, because a User entry for the same SID may still follow; complete() adds
            // or widens once the walk is over.
            owner_extra = owner_bits;
            break;
        case TBS_ACL_ID_KIND_USER: {
            sid = &e->id.sid;
            // The owner named by SID gets the owner class of the mode, anyone else the group
            // class: with mode 0640, read and write against read. Only the owner's handle is kept.
            bool is_owner = credutl_sid_eq(sid, &owner->usid);
            status = add(&c, is_owner ? &c.owner_named : nullptr, SYSUTL_ACL_USER, sid,
                         is_owner ? owner_bits : group_bits);
            break;
        }
        case TBS_ACL_ID_KIND_GROUP: {
            sid = &e->id.sid;
            bool is_group = credutl_sid_eq(sid, &owner->gsid);
            status = add(&c, is_group ? &c.group_named : nullptr, SYSUTL_ACL_GROUP, sid,
                         group_bits);
            // The bits are also counted for the group-owner entry, which complete() makes or
            // widens with the total.
            if (status == TBS_ST_OK && is_group)
                group_total |= group_bits;
            break;
        }
        case TBS_ACL_ID_KIND_OWNER_GROUP:
            status = add(&c, &c.group_owner, SYSUTL_ACL_GROUP_OBJ, nullptr, group_bits);
            if (status == TBS_ST_OK) {
                group_total |= group_bits;
                group_owner_added = true;
            }
            break;
        case TBS_ACL_ID_KIND_EVERYONE:
            status = add(&c, &c.other, SYSUTL_ACL_OTHER, nullptr, other_bits);
            if (status == TBS_ST_OK) {
                other_total = other_bits;
                other_added = true;
            }
            break;
        default:
            break;  // kind 0, Domain, Role and unknown kinds have no POSIX form
        }
        // A failed entry is traced and left out while the walk goes on. Totals and flags are set
        // only on success, so a failed Everyone entry, for instance, lets complete() build the
        // other entry from the mode.
        if (status != TBS_ST_OK)
            trace_entry_failure(status, sid);
    }

    err = complete(&c, owner, mode, owner_extra, group_owner_added, group_total, other_added,
                   other_total);
    if (err != 0) {
        tbs_status_t status = tbs_errno2status(err);
        if (trace_on(1))
            imsg_print(IMSG_TRACE, "%s: \"%s\"\n", -1, kWho, tbs_strerror(status));
        release(&c);
        return status;
    }
    // The ACL is moved out before the release, which would otherwise free what the caller
    // receives.
    sysutl_acl_t *result = c.acl;
    c.acl = nullptr;
    release(&c);
    *out = result;
    return TBS_ST_OK;
}
