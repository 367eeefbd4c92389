// Text forms of identity kinds and identities: the kind names, the parsers of the name and SID
// forms, the account lookups behind the SID form, and the qualifier and identity texts.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "ks/sysutl_user.h"
#include "tbs/tbs_tls.h"

namespace {

// Indexed by the kind's number, so the order has to follow the enumeration. The names are also
// what the parser accepts, except the first, at which it never looks.
const char *const kKindNames[] = {
    "<id-kind-none>", "User", "Group", "Domain", "Everyone", "Owner-User", "Owner-Group", "Role",
};

const char kSeparators[] = "/\\";

// Guards the index into kKindNames at both ends.
bool known_kind(tbs_acl_id_kind_t kind)
{
    return kind >= TBS_ACL_ID_KIND_NONE && kind <= TBS_ACL_ID_KIND_MAX;
}

// A heap copy of the first n bytes of s.
char *copy_n(const char *s, size_t n)
{
    // One byte more for the terminator, so n = 0 gives an empty heap string and not null. Null
    // means that memory ran out; the caller frees the copy with stg_free.
    char *p = static_cast<char *>(stg_malloc(n + 1));
    if (p != nullptr) {
        memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// The parts of an identity text: the kind text, what follows the first ":" (empty without
// one), and in it the part before and after the first "/" or "\".
struct parts {
    // Used only inside split(), which frees it and leaves null behind on every return.
    char *kind;
    const char *rest;  // into the caller's text
    // Length of the whole rest when there is no separator.
    size_t before_len;
    const char *after;  // null when the rest has no separator
};

// For "User:dom/ann" the colon is at 4, the rest is "dom/ann", before_len is 3 and after is "ann".
// Only the first separator counts: "a/b/c" splits into "a" and "b/c". The pointers lead into text,
// which must outlive the parts.
tbs_status_t split(const char *text, int sid_form, parts *p, tbs_acl_id_kind_t *kind)
{
    p->kind = nullptr;
    // A null text is handed to the kind parser so that it is reported like any other bad kind; an
    // overlong one is refused before anything is copied.
    if (text == nullptr || strlen(text) > TBS_ACL_MAX_ID_TEXT)
        return text == nullptr ? tbs_acl_utl_id_kind_from_str(nullptr, sid_form, kind)
                               : TBS_ST_EINVAL;
    size_t colon;
    bool has_colon = strutl_find_char(text, 0, ':', &colon) != 0;
    p->kind = copy_n(text, colon);
    if (p->kind == nullptr)
        return tbs_acl_no_memory();
    // Without a colon the index is the text's length, so rest points at the terminator and reads
    // as empty.
    p->rest = has_colon ? text + colon + 1 : text + colon;
    size_t sep, which;
    if (strutl_find_char_from(p->rest, 0, kSeparators, &sep, &which)) {
        p->before_len = sep;
        p->after = p->rest + sep + 1;
    } else {
        p->before_len = sep;
        p->after = nullptr;
    }
    // The kind is checked last, but its copy is freed before the status is looked at, so no caller
    // has to clean up after a failed split.
    tbs_status_t status = tbs_acl_utl_id_kind_from_str(p->kind, sid_form, kind);
    stg_free(p->kind);
    p->kind = nullptr;
    return status;
}

// what is the whole message format and must take exactly two strings, the domain and then the
// name.
void trace_no_account(const char *domain, const char *name, const char *what)
{
    if (imsg_get_desired_verbosity() > 0 && imsg_should_trace(TBS_ACL_TRACE_SUBSYS, 1))
        imsg_print(IMSG_TRACE, what, -1, domain != nullptr ? domain : "",
                   name != nullptr ? name : "");
}

// Joins the parts to "dom/ann", or just "ann" for an empty domain, and hands that to the lookup,
// which returns 0 on success. On failure *sid is the nobody SID and the status is TBS_ST_ERR, by
// which the SID parser recognises an unknown account.
tbs_status_t account_to_sid(const char *domain, const char *name, credutl_sid_t *sid,
                            int (*lookup)(const char *, int, credutl_sid_t *), const char *trace)
{
    char account[TBS_ACL_ACCOUNT_SIZE];
    int cut = tbs_acl_is_empty(domain)
                  ? strutl_cpy_buf(account, name != nullptr ? name : "", sizeof account)
                  : strutl_concat(account, sizeof account, 3, domain, "/",
                                  name != nullptr ? name : "");
    // A name that was cut to the buffer is never looked up, since the shortened form could belong
    // to a different account.
    if (!cut && lookup(account, 1, sid) == 0)
        return TBS_ST_OK;
    *sid = CREDUTL_SID_NOBODY;
    trace_no_account(domain, name, trace);
    return TBS_ST_ERR;
}

// Copies text into buf (size bytes) when it fits the formatting buffer and buf.
tbs_status_t deliver(const char *text, size_t size, char *buf)
{
    size_t len = strlen(text);
    // Both limits count the terminator: a text of 7 characters needs a size of at least 8. A text
    // that does not fit is not cut; buf becomes empty, provided it has a byte for that.
    if (len >= TBS_ACL_ID_TEXT_SIZE || len >= size) {
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_STRING_BUF_TOO_SMALL);
        if (size > 0)
            buf[0] = '\0';
        return TBS_ST_ENAMETOOLONG;
    }
    memcpy(buf, text, len + 1);
    return TBS_ST_OK;
}

// Returns the status as well, so that a switch branch can report and leave in one statement.
tbs_status_t bad_kind(tbs_acl_id_kind_t kind)
{
    imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_KIND_NUM, (int)kind);
    return TBS_ST_EINVAL;
}

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// The qualifier of either form into a heap text (*out), or a status.
tbs_status_t qualifier(tbs_acl_id_kind_t kind, const char *domain, const char *name,
                       const credutl_sid_t *sid, char **out)
{
    const char *text;
    char *joined = nullptr;
    switch (kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
        // A SID marks the SID form: the account text is looked up from it, and the identity's own
        // domain and name are ignored.
        if (sid != nullptr) {
            text = kind == TBS_ACL_ID_KIND_USER ? sysutl_usid_to_user(sid, 2, nullptr)
                                                : sysutl_gsid_to_group(sid, 2, nullptr);
        } else {
            // The slash is written even for an empty domain, so name "ann" alone becomes "/ann".
            // The text is already on the heap and needs no further copy.
            joined = strutl_concat_heap(3, or_empty(domain), "/", or_empty(name));
            if (joined == nullptr)
                return tbs_acl_no_memory();
            *out = joined;
            return TBS_ST_OK;
        }
        break;
    case TBS_ACL_ID_KIND_DOMAIN:
        // Domain exists in the name form only, matching the kind parser, which skips it for the
        // SID form.
        if (sid != nullptr)
            return bad_kind(kind);
        text = or_empty(domain);
        break;
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP:
        text = "";
        break;
    case TBS_ACL_ID_KIND_ROLE:
        text = or_empty(name);
        break;
    default:
        return bad_kind(kind);
    }
    // Looked-up texts, literals and the identity's own strings are all copied, so whole_text() can
    // free the result without knowing where it came from.
    if (!tbs_acl_dup(text, out))
        return tbs_acl_no_memory();
    return TBS_ST_OK;
}

// Shared by the four public formatters: builds the qualifier, puts the kind in front if asked
// ("User:dom/ann", or "Everyone:" with nothing after the colon), then copies it out. A null sid
// chooses the name form.
tbs_status_t whole_text(tbs_acl_id_kind_t kind, const char *domain, const char *name,
                        const credutl_sid_t *sid, bool with_kind, size_t size, char *buf)
{
    char *q = nullptr;
    tbs_status_t status = qualifier(kind, domain, name, sid, &q);
    if (status != TBS_ST_OK) {
        if (size > 0)
            buf[0] = '\0';
        return status;
    }
    if (with_kind) {
        char *all = strutl_concat_heap(3, tbs_acl_utl_id_kind_to_str(kind), ":", q);
        // Freed before the test, as the joined text no longer needs it and the error return would
        // otherwise leak it.
        stg_free(q);
        if (all == nullptr)
            return tbs_acl_no_memory();
        q = all;
    }
    status = deliver(q, size, buf);
    stg_free(q);
    return status;
}

}  // namespace

// Known kinds give a static name. Any other gives a message in a per-thread buffer, which is
// allocated on first use and overwritten by the thread's next unknown kind, so callers must not
// keep the pointer.
const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind)
{
    if (known_kind(kind))
        return kKindNames[kind];
    tbs_tls_block_t *tls = tbs_tls_get();
    if (tls->acl_id_kind_buf == nullptr)
        tls->acl_id_kind_buf = static_cast<char *>(stg_alloc(tls->area, TBS_ACL_ID_KIND_BUF_SIZE));
    if (tls->acl_id_kind_buf == nullptr)
        return "";
    imsg_snprintf(tls->acl_id_kind_buf, TBS_ACL_ID_KIND_BUF_SIZE, &_tbs_acl_tbs_msg_table,
                  TBS_ACL_MSG_BAD_KIND_NUM, (int)kind);
    // The catalogued text ends the message line; the kind text goes inside other texts.
    size_t len = strlen(tls->acl_id_kind_buf);
    if (len > 0 && tls->acl_id_kind_buf[len - 1] == '\n')
        tls->acl_id_kind_buf[len - 1] = '\0';
    return tls->acl_id_kind_buf;
}

tbs_status_t tbs_acl_utl_id_kind_from_str(const char *text, int sid_form,
                                          tbs_acl_id_kind_t *kind)
{
    // Starts at User, so the text of the none kind is not accepted. A null text skips the loop and
    // ends in the error below, where it is printed as empty. *kind is written only on a match.
    for (tbs_acl_id_kind_t k = TBS_ACL_ID_KIND_USER; text != nullptr && k <= TBS_ACL_ID_KIND_MAX;
         k++) {
        if (k == TBS_ACL_ID_KIND_DOMAIN && sid_form)
            continue;
        if (strutl_stricoll(text, kKindNames[k]) == 0) {
            *kind = k;
            return TBS_ST_OK;
        }
    }
    imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_KIND_STR, or_empty(text));
    return TBS_ST_EINVAL;
}

tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *out)
{
    // Cleared first, so that a failed parse leaves an identity without a kind or strings that are
    // still to be freed.
    out->kind = TBS_ACL_ID_KIND_NONE;
    out->domain = nullptr;
    out->name = nullptr;
    parts p;
    tbs_acl_id_kind_t kind;
    tbs_status_t status = split(text, 0, &p, &kind);
    if (status != TBS_ST_OK)
        return status;
    // A role has no domain: its name ends at the first separator, so "Role:admin/x" gives "admin",
    // and the domain is an empty string.
    if (kind == TBS_ACL_ID_KIND_ROLE) {
        out->name = copy_n(p.rest, p.before_len);
        out->domain = copy_n("", 0);
    } else if (p.after != nullptr) {
        out->domain = copy_n(p.rest, p.before_len);
        out->name = copy_n(p.after, strlen(p.after));
    } else {
        // Without a separator the whole rest is the domain, so "Domain:sales" gives domain "sales"
        // and an empty name. The SID form takes such a rest as the name instead.
        out->domain = copy_n(p.rest, strlen(p.rest));
        out->name = copy_n("", 0);
    }
    // One copy may have succeeded, so the identity is released as a whole.
    if (out->domain == nullptr || out->name == nullptr) {
        tbs_acl_free_id(out);
        return tbs_acl_no_memory();
    }
    // Set last: a kind other than none means that both strings are present.
    out->kind = kind;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *out)
{
    // Zeroed so that the release on a later error meets null pointers for whatever was not yet
    // set.
    memset(out, 0, sizeof *out);
    parts p;
    tbs_acl_id_kind_t kind;
    tbs_status_t status = split(text, 1, &p, &kind);
    if (status != TBS_ST_OK)
        return status;
    if (kind == TBS_ACL_ID_KIND_ROLE) {
        // A role is kept by name, since no SID is looked up for it; its domain stays null.
        out->name = copy_n(p.rest, p.before_len);
        if (out->name == nullptr)
            return tbs_acl_no_memory();
        out->kind = kind;
        return TBS_ST_OK;
    }
    // The text's parts serve only the lookup and the error message. For User and Group the SID
    // carries the identity, and the stored domain and name are empty strings.
    char *domain = p.after != nullptr ? copy_n(p.rest, p.before_len) : copy_n("", 0);
    char *name = p.after != nullptr ? copy_n(p.after, strlen(p.after)) : copy_n(p.rest, strlen(p.rest));
    out->domain = copy_n("", 0);
    out->name = copy_n("", 0);
    if (domain == nullptr || name == nullptr || out->domain == nullptr || out->name == nullptr)
        status = tbs_acl_no_memory();
    else if (kind == TBS_ACL_ID_KIND_USER)
        status = tbs_acl_user_to_usid(domain, name, &out->sid);
    else if (kind == TBS_ACL_ID_KIND_GROUP)
        status = tbs_acl_group_to_gsid(domain, name, &out->sid);
    else
        out->sid = CREDUTL_SID_NOBODY;
    // Printed while domain and name are still allocated. The separator is left out for an empty
    // domain, so the message shows "ann" and not "/ann".
    if (status == TBS_ST_ERR)
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_UNKNOWN_IDENTITY, domain,
                   tbs_acl_is_empty(domain) ? "" : "/", name);
    stg_free(domain);
    stg_free(name);
    if (status != TBS_ST_OK) {
        tbs_acl_sid_id_release(out);
        return status;
    }
    out->kind = kind;
    return TBS_ST_OK;
}

// Fills *sid on every return: with the user's SID, or with the nobody SID and TBS_ST_ERR.
tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name, credutl_sid_t *sid)
{
    return account_to_sid(domain, name, sid, sysutl_user_to_usid,
                          "Unable to convert \"%s\",\"%s\" to user SID.\n");
}

tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name, credutl_sid_t *sid)
{
    return account_to_sid(domain, name, sid, sysutl_group_to_gsid,
                          "Unable to convert \"%s\",\"%s\" to group SID.\n");
}

tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, size_t size, char *buf)
{
    // The null SID selects the name form, whose text comes from the identity's domain and name.
    return whole_text(id->kind, id->domain, id->name, nullptr, false, size, buf);
}

tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buf)
{
    // The SID's address is never null, so User and Group are resolved through the account lookup.
    return whole_text(id->kind, id->domain, id->name, &id->sid, false, size, buf);
}

tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, size_t size, char *buf)
{
    return whole_text(id->kind, id->domain, id->name, nullptr, true, size, buf);
}

tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buf)
{
    return whole_text(id->kind, id->domain, id->name, &id->sid, true, size, buf);
}
