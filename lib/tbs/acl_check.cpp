// Permission checks: a name ACL for a client with string or identifier credentials (the latter
// through the ACL's SID cache, built on first use), a SID ACL for a client or for given
// credentials, and the trace that explains a decision.
#include <string.h>

#include "acl_int.h"
#include "tbs/acl_check.h"

namespace {

// Decides whether the permissions an ACL gives a client cover a requested mask. The masks of
// matching entries are ORed into an allowed set, and the search ends once that set holds the whole
// request; no entry can take a permission away. For a name ACL the client's identities are looked
// up one after another, sharing one lookup state, whereas for a SID ACL the entries are walked and
// each is tested against the credentials. A refusal is not an error: it comes back through
// *granted with an OK status.
const char kNoDomain[] = "<<no domain>>";

bool trace_on(long level)
{
    return imsg_get_desired_verbosity() >= level && imsg_should_trace(TBS_ACL_TRACE_SUBSYS, level);
}

void trace_decision(tbs_acl_permission_set_t requested, tbs_acl_permission_set_t allowed,
                    int granted, const char *domain, const char *user, const char *group,
                    int32_t count, char *const *groups)
{
    // Refusals are explained in full from level 2. A granted request gets just the first line
    // unless level 3 is traced too.
    if (!trace_on(2))
        return;
    imsg_print(IMSG_TRACE, "ACL permission is %sgranted.\n", -1, granted ? "" : "NOT ");
    if (granted && !imsg_should_trace(TBS_ACL_TRACE_SUBSYS, 3))
        return;
    // The bits that kept the request from being granted: with 0x5 requested and 0x4 allowed, this
    // prints 0x00000001.
    imsg_print(IMSG_TRACE, "Missing:   0x%.8x.\n", -1, requested & ~allowed);
    imsg_print(IMSG_TRACE, "Requested: 0x%.8x.\n", -1, requested);
    imsg_print(IMSG_TRACE, "Allowed:   0x%.8x.\n", -1, allowed);
    imsg_print(IMSG_TRACE, "Client: %s %s,%s", -1, domain != nullptr ? domain : kNoDomain,
               user != nullptr ? user : "", group != nullptr ? group : "");
    for (int32_t i = 0; groups != nullptr && i < count; i++)
        imsg_print(IMSG_TRACE_CONT, ",%s", -1, groups[i] != nullptr ? groups[i] : "");
    imsg_print(IMSG_TRACE_CONT, &_tbs_cmsg_tbs_msg_table, 1);
}

// The SID cache of a name ACL: one SID entry per name entry. 0, or 1062 with no cache built.
tbs_status_t build_cache(tbs_acl_h_t acl)
{
    tbs_acl_cooked_info_t *list = tbs_acl_cooked_new(acl->count);
    if (list == nullptr)
        return TBS_ST_ENOMEM;
    for (uint64_t i = 0; i < acl->count; i++) {
        const tbs_acl_entry_t *src = &acl->entries[i];
        tbs_acl_cooked_ent_t *e = &list->entries[i];  // the array is zero-filled
        e->perms = src->perms;
        e->id.kind = src->id.kind;
        // by_sid puts the same value in its key when it has no SID, so for kinds without one the
        // entry and the key carry equal identifiers.
        e->id.sid = CREDUTL_SID_NOBODY;
        const char *keep = nullptr;
        switch (src->id.kind) {
        case TBS_ACL_ID_KIND_USER:
        case TBS_ACL_ID_KIND_GROUP: {
            tbs_status_t found =
                src->id.kind == TBS_ACL_ID_KIND_USER
                    ? tbs_acl_user_to_usid(src->id.domain, src->id.name, &e->id.sid)
                    : tbs_acl_group_to_gsid(src->id.domain, src->id.name, &e->id.sid);
            // An account that cannot be resolved does not fail the build; its entry just stops
            // matching. As the cache is built once, the entry stays that way for as long as this
            // cache is kept.
            if (found != TBS_ST_OK) {
                e->id.kind = TBS_ACL_ID_KIND_NONE;  // never matches
                e->id.sid = CREDUTL_SID_NOBODY;
            }
            break;
        }
        case TBS_ACL_ID_KIND_DOMAIN:
            keep = src->id.domain;
            break;
        case TBS_ACL_ID_KIND_ROLE:
            keep = src->id.name;
            break;
        default:
            // In-range kinds without a SID or string, such as EVERYONE, keep their kind and are
            // matched by it. Out-of-range values are turned into the kind that matches nothing.
            if (src->id.kind < TBS_ACL_ID_KIND_NONE || src->id.kind > TBS_ACL_ID_KIND_MAX)
                e->id.kind = TBS_ACL_ID_KIND_NONE;
            break;
        }
        char **slot = src->id.kind == TBS_ACL_ID_KIND_DOMAIN ? &e->id.domain : &e->id.name;
        if (keep != nullptr && !tbs_acl_dup(keep, slot))
            tbs_acl_no_memory();  // the string stays null
        // The count rises only after the entry is filled, because releasing the list frees the
        // strings of the first count entries.
        list->count = static_cast<uint32_t>(i + 1);
    }
    acl->cooked = list;
    return TBS_ST_OK;
}

// The lookups of a check in their order; stops as soon as the request is granted.
struct lookup {
    tbs_acl_permission_set_t requested;
    // Union of the masks found so far. The lookups stop at the first success, so this can be less
    // than all the client holds.
    tbs_acl_permission_set_t allowed;
    // Once nonzero, the remaining by_name and by_sid calls return at once, which lets the callers
    // list their lookups without testing in between.
    int granted;
};

void by_name(tbs_acl_h_t acl, lookup *l, tbs_acl_id_kind_t kind, const char *domain,
             const char *name)
{
    if (l->granted)
        return;
    // The key borrows the caller's strings for this one search; the casts only satisfy the field
    // types.
    tbs_acl_id_t key = {kind, const_cast<char *>(domain), const_cast<char *>(name)};
    const tbs_acl_entry_t *e = tbs_acl_find_entry(acl, &key);
    // A missing entry adds 0 but still goes through the test, so a request for no permissions is
    // granted by the first lookup.
    l->granted = tbs_acl_add_and_check_perms(l->requested, e != nullptr ? e->perms : 0, &l->allowed);
}

void by_sid(tbs_acl_h_t acl, lookup *l, tbs_acl_id_kind_t kind, const char *domain,
            const credutl_sid_t *sid)
{
    if (l->granted)
        return;
    // Only the SID and the domain can tell entries of one kind apart here, since the key never
    // carries a name.
    tbs_sid_acl_id_t key = {kind, const_cast<char *>(domain), nullptr, CREDUTL_SID_NOBODY};
    if (sid != nullptr)
        key.sid = *sid;
    l->granted = tbs_acl_add_and_check_perms_cooked(acl, l->requested, &key, &l->allowed);
}

// Runs the lookups from the general identities to the particular ones. Masks only add up, so the
// order cannot change the verdict, only how early the search ends and which bits the trace shows
// as allowed.
void check_by_names(tbs_acl_h_t acl, lookup *l, const credutl_string_credentials_t *c,
                    const char *domain, int owner_flag, int group_flag)
{
    // Both buffers are overwritten for each identity. That works because by_name finishes with its
    // key before the next name is split.
    char d[CREDUTL_NAME_SIZE], n[CREDUTL_NAME_SIZE];
    by_name(acl, l, TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
    if (owner_flag)
        by_name(acl, l, TBS_ACL_ID_KIND_OWNER_USER, nullptr, nullptr);
    if (group_flag)
        by_name(acl, l, TBS_ACL_ID_KIND_OWNER_GROUP, nullptr, nullptr);
    by_name(acl, l, TBS_ACL_ID_KIND_DOMAIN, domain, "");
    credutl_crack_fq_name(c->user != nullptr ? c->user : "", d, sizeof d, n, sizeof n);
    by_name(acl, l, TBS_ACL_ID_KIND_USER, d, n);
    credutl_crack_fq_name(c->group != nullptr ? c->group : "", d, sizeof d, n, sizeof n);
    by_name(acl, l, TBS_ACL_ID_KIND_GROUP, d, n);
    // The loop is bounded by the group limit as well as by count, so a larger count does not lead
    // past the array.
    for (int32_t i = 0; i < c->count && i < CREDUTL_MAX_GROUPS; i++) {
        credutl_crack_fq_name(c->groups[i] != nullptr ? c->groups[i] : "", d, sizeof d, n,
                              sizeof n);
        by_name(acl, l, TBS_ACL_ID_KIND_GROUP, d, n);
    }
}

// Follows the order of check_by_names. User and group keys have no domain, because the cache keeps
// a domain string for DOMAIN entries alone and identifies accounts by SID.
void check_by_sids(tbs_acl_h_t acl, lookup *l, const credutl_sid_credentials_t *c,
                   const char *domain, int owner_flag, int group_flag)
{
    by_sid(acl, l, TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
    if (owner_flag)
        by_sid(acl, l, TBS_ACL_ID_KIND_OWNER_USER, nullptr, nullptr);
    if (group_flag)
        by_sid(acl, l, TBS_ACL_ID_KIND_OWNER_GROUP, nullptr, nullptr);
    by_sid(acl, l, TBS_ACL_ID_KIND_DOMAIN, domain, nullptr);
    by_sid(acl, l, TBS_ACL_ID_KIND_USER, nullptr, &c->usid);
    by_sid(acl, l, TBS_ACL_ID_KIND_GROUP, nullptr, &c->gsid);
    for (int32_t i = 0; i < c->count && i < CREDUTL_MAX_GROUPS; i++)
        by_sid(acl, l, TBS_ACL_ID_KIND_GROUP, nullptr, &c->groups[i]);
}

}  // namespace

int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t requested,
                                tbs_acl_permission_set_t perms,
                                tbs_acl_permission_set_t *allowed)
{
    *allowed |= perms;
    // Every requested bit must be present, possibly from several entries. For a request of 0x6, an
    // entry with 0x2 leaves allowed at 0x2 and fails; a later one with 0x4 brings it to 0x6 and
    // succeeds.
    return (requested & *allowed) == requested;
}

int tbs_acl_add_and_check_perms_cooked(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                       const tbs_sid_acl_id_t *key,
                                       tbs_acl_permission_set_t *allowed)
{
    // A null ACL, an ACL without a cache and a key without a match all end the same way: nothing
    // is added to allowed.
    const tbs_acl_cooked_ent_t *e =
        acl != nullptr ? tbs_acl_cooked_find(acl->cooked, key) : nullptr;
    return tbs_acl_add_and_check_perms(requested, e != nullptr ? e->perms : 0, allowed);
}

void tbs_acl_trace_check_permission_screds(tbs_acl_permission_set_t requested,
                                           tbs_acl_permission_set_t allowed, int granted,
                                           const char *domain,
                                           const credutl_string_credentials_t *creds)
{
    // The trace is held to the same group limit as the lookups, so it lists no group that the
    // check did not consider.
    int32_t count = creds->count < CREDUTL_MAX_GROUPS ? creds->count : CREDUTL_MAX_GROUPS;
    trace_decision(requested, allowed, granted, domain, creds->user, creds->group, count,
                   creds->groups);
}

tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                      const credutl_client_t *client, int owner_flag,
                                      int group_flag, int *granted)
{
    int sid_valid = 0, string_valid = 0;
    credutl_sid_credentials_t sid_creds;
    credutl_string_credentials_t string_creds;
    memset(&string_creds, 0, sizeof string_creds);
    char domain[CREDUTL_CLIENT_NAME_SIZE];
    int rc = credutl_crack_client(client, &sid_valid, &string_valid, &sid_creds, &string_creds,
                                  sizeof domain, domain, 0, nullptr);
    // On this and the other error return *granted is not written, so callers must look at the
    // status first.
    if (rc != 0)
        return rc;
    lookup l = {requested, 0, 0};
    // String credentials take precedence and are compared by name, without touching the SID cache.
    if (string_valid) {
        check_by_names(acl, &l, &string_creds, domain, owner_flag, group_flag);
        tbs_acl_trace_check_permission_screds(requested, l.allowed, l.granted, domain,
                                              &string_creds);
        credutl_free_string_credentials(&string_creds);
    } else {
        // Built only while the ACL has no cache, so later checks reuse the resolved SIDs instead
        // of looking the accounts up again.
        if (acl != nullptr && acl->cooked == nullptr && build_cache(acl) != TBS_ST_OK)
            return TBS_ST_ENOMEM;  // reported by the allocation
        check_by_sids(acl, &l, &sid_creds, domain, owner_flag, group_flag);
        // The SIDs are turned back into names for the trace alone, so that work is skipped when
        // nothing would be printed.
        if (trace_on(2)) {
            credutl_string_credentials_t names;
            memset(&names, 0, sizeof names);
            credutl_sid_credentials_to_string_credentials(&sid_creds, &names);
            tbs_acl_trace_check_permission_screds(requested, l.allowed, l.granted, domain,
                                                  &names);
            credutl_free_string_credentials(&names);
        }
    }
    *granted = l.granted;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_check_permission_creds(tbs_sid_acl_h_t acl,
                                                tbs_acl_permission_set_t requested,
                                                const credutl_whole_credentials_t *creds,
                                                const credutl_sid_t *owner,
                                                const credutl_sid_t *group, int *granted)
{
    tbs_acl_permission_set_t allowed = 0;
    int ok = 0;
    const tbs_acl_cooked_info_t *list = acl != nullptr ? acl->cooked : nullptr;
    // Unlike the keyed lookups, this adds the masks of all applicable entries, duplicates
    // included, until the request is covered. With a null or empty list, or no applicable entry,
    // ok stays 0, so even a request for no permissions is refused.
    for (uint32_t i = 0; list != nullptr && i < list->count && !ok; i++) {
        const tbs_acl_cooked_ent_t *e = &list->entries[i];
        bool applies;
        switch (e->id.kind) {
        case TBS_ACL_ID_KIND_USER:
            applies = credutl_sid_eq(&e->id.sid, &creds->usid);
            break;
        case TBS_ACL_ID_KIND_GROUP:
            applies = credutl_has_group_whole(&e->id.sid, creds);
            break;
        case TBS_ACL_ID_KIND_EVERYONE:
            applies = true;
            break;
        case TBS_ACL_ID_KIND_OWNER_USER:
            // Owner entries take their meaning from the object being checked. Without an owner
            // they do not apply; the group case below works likewise.
            applies = owner != nullptr && credutl_sid_eq(owner, &creds->usid);
            break;
        case TBS_ACL_ID_KIND_OWNER_GROUP:
            applies = group != nullptr && credutl_has_group_whole(group, creds);
            break;
        default:
            applies = false;  // Domain, Role and kind 0 entries never apply here
            break;
        }
        if (applies)
            ok = tbs_acl_add_and_check_perms(requested, e->perms, &allowed);
    }
    *granted = ok;
    if (trace_on(2)) {
        credutl_whole_string_credentials_t names;
        memset(&names, 0, sizeof names);
        credutl_whole_credentials_to_whole_string_credentials(creds, &names);
        trace_decision(requested, allowed, ok, kNoDomain, names.user, names.group, names.count,
                       names.groups);
        credutl_free_whole_string_credentials(&names);
    }
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl,
                                          tbs_acl_permission_set_t requested,
                                          const credutl_client_t *client,
                                          const credutl_sid_t *owner, const credutl_sid_t *group,
                                          int *granted)
{
    int sid_valid = 0, string_valid = 0;
    credutl_sid_credentials_t sid_creds;
    credutl_string_credentials_t string_creds;
    // Cleared up front because the release at the end also runs when the client supplied only
    // SIDs.
    memset(&string_creds, 0, sizeof string_creds);
    // No domain name is asked for, since DOMAIN entries do not apply in this kind of check.
    int rc = credutl_crack_client(client, &sid_valid, &string_valid, &sid_creds, &string_creds, 0,
                                  nullptr, 0, nullptr);
    if (rc != 0)
        return rc;
    // The entries are compared by SID, so names must be converted first; a failed conversion ends
    // the check without a decision.
    if (string_valid) {
        rc = credutl_string_credentials_to_sid_credentials(&string_creds, &sid_creds);
        if (rc != 0) {
            credutl_free_string_credentials(&string_creds);
            return rc;
        }
    }
    credutl_whole_credentials_t whole;
    memset(&whole, 0, sizeof whole);
    rc = credutl_sid_credentials_to_whole(&sid_creds, &whole);
    // If the expansion fails, *granted stays unwritten and rc carries the error, but the string
    // credentials are still released below.
    if (rc == 0) {
        tbs_sid_acl_check_permission_creds(acl, requested, &whole, owner, group, granted);
        credutl_free_whole_credentials(&whole);
    }
    credutl_free_string_credentials(&string_creds);
    return rc;
}
