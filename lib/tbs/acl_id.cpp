// ACL identities: their normalisation before they enter an ACL or a role map, the two forms of
// identity equality, and the string helpers and allocation report the ACL units share.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "ks/strutl_mb.h"

namespace {

// The identity check points unused strings at this constant. It is not heap memory, so whoever
// keeps such a string must copy it and must not pass it to stg_free.
const char kEmpty[] = "";

// Index of "Operation "%s" failed: %s." in the common catalog.
const int kMsgOperationFailed = 46;

// For these kinds the kind is the whole identity; domain and name play no part in equality.
bool owner_or_everyone(tbs_acl_id_kind_t kind)
{
    return kind == TBS_ACL_ID_KIND_EVERYONE || kind == TBS_ACL_ID_KIND_OWNER_USER ||
           kind == TBS_ACL_ID_KIND_OWNER_GROUP;
}

tbs_status_t refuse(int msg, tbs_status_t status)
{
    imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, msg);
    return status;
}

}  // namespace

tbs_status_t tbs_acl_op_failed(const char *what, tbs_status_t status)
{
    imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, kMsgOperationFailed, what,
               tbs_strerror(status));
    return status;
}

tbs_status_t tbs_acl_no_memory(void)
{
    return tbs_acl_op_failed(TBS_ACL_TRACE_SUBSYS, TBS_ST_ENOMEM);
}

int tbs_acl_dup(const char *s, char **out)
{
    if (s == nullptr) {
        *out = nullptr;
        return 1;
    }
    char *copy = stg_strdup(s);
    if (copy == nullptr)
        return 0;
    *out = copy;
    return 1;
}

int tbs_acl_replace_str(char **slot, const char *s)
{
    // The pointer test also covers two nulls. The comparison is exact, so "Joe" is still replaced
    // by "joe", although tbs_acl_str_eq holds them equal.
    if (*slot == s || (*slot != nullptr && s != nullptr && strcmp(*slot, s) == 0))
        return 1;
    char *copy;
    if (!tbs_acl_dup(s, &copy))
        return 0;
    // Freed only once the copy exists, so a failure keeps the old string and s may even point into
    // it.
    stg_free(*slot);
    *slot = copy;
    return 1;
}

int tbs_acl_str_eq(const char *a, const char *b)
{
    // With just one null this is false, so null and "" differ here, while tbs_acl_is_empty takes
    // both as empty.
    if (a == nullptr || b == nullptr)
        return a == b;
    return strutl_stricoll(a, b) == 0;
}

int tbs_acl_is_empty(const char *s) { return s == nullptr || s[0] == '\0'; }

int tbs_acl_id_eq(const tbs_acl_id_t *a, const tbs_acl_id_t *b)
{
    if (a->kind != b->kind)
        return 0;
    if (owner_or_everyone(a->kind))
        return 1;
    // A Domain identity is compared by name as well, so both sides need the normalised empty name:
    // a null name would not match "".
    return tbs_acl_str_eq(a->domain, b->domain) && tbs_acl_str_eq(a->name, b->name);
}

int tbs_sid_acl_id_eq(const tbs_sid_acl_id_t *a, const tbs_sid_acl_id_t *b)
{
    if (a->kind != b->kind)
        return 0;
    switch (a->kind) {
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP:
        return 1;
    case TBS_ACL_ID_KIND_DOMAIN:
        return tbs_acl_str_eq(a->domain, b->domain);
    case TBS_ACL_ID_KIND_ROLE:
        return tbs_acl_str_eq(a->name, b->name);
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
        // The SID alone decides; domain and name are ignored, so differing names with one SID are
        // the same identity.
        return credutl_sid_eq(&a->sid, &b->sid);
    default:
        // An unknown kind equals nothing, not even itself.
        return 0;
    }
}

// Checks that the parts a kind needs are there and points the parts it does not use at an empty
// string. Nothing is copied: the used parts still point at the caller's strings. On failure
// neither pointer has changed.
tbs_status_t tbs_acl_utl_sanity_check_id_info(tbs_acl_id_kind_t kind, const char **domain,
                                              const char **name, int sid_form)
{
    switch (kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
        // In this form the SID carries the identity, so domain and name may be null and are
        // dropped unchecked.
        if (sid_form) {
            *domain = kEmpty;
            *name = kEmpty;
            return TBS_ST_OK;
        }
        if (tbs_acl_is_empty(*domain))
            return refuse(TBS_ACL_MSG_EMPTY_DOMAIN, TBS_ST_ERR);
        if (tbs_acl_is_empty(*name))
            return refuse(TBS_ACL_MSG_EMPTY_NAME, TBS_ST_ERR);
        return TBS_ST_OK;
    case TBS_ACL_ID_KIND_DOMAIN:
        if (tbs_acl_is_empty(*domain))
            return refuse(TBS_ACL_MSG_EMPTY_DOMAIN, TBS_ST_ERR);
        *name = kEmpty;
        return TBS_ST_OK;
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP:
        *domain = kEmpty;
        *name = kEmpty;
        return TBS_ST_OK;
    case TBS_ACL_ID_KIND_ROLE:
        // A role in the name form needs only some text; in the SID form its name must also pass
        // the character check.
        if (!sid_form) {
            if (tbs_acl_is_empty(*name))
                return refuse(TBS_ACL_MSG_EMPTY_NAME, TBS_ST_ERR);
        } else if (tbs_acl_is_empty(*name)) {
            return refuse(TBS_ACL_MSG_EMPTY_ROLE_NAME, TBS_ST_ERR);
        } else if (!strutl_is_ok_name(*name, "-", "_-.")) {
            imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_ROLE_NAME, *name);
            return TBS_ST_ERR;
        }
        *domain = kEmpty;
        return TBS_ST_OK;
    default:
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_KIND_NUM, (int)kind);
        // Sets an unknown kind apart from a refused string, which gives TBS_ST_ERR.
        return TBS_ST_EINVAL;
    }
}
