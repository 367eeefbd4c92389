// Names of users and groups for display (by id, cached per thread, and by security identifier
// in the display modes), and identifiers made from identifier texts, names and numbers.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "sysutl_user_int.h"

namespace {

// Returned when the cache slot is null because the name could not be copied, so the flag lookups
// never return null.
const char kNoText[] = "";

// Stores name (or the id in decimal) in a name-by-id cache.
void cache_name(char **slot, uint64_t *id_slot, uint64_t id, const char *name)
{
    // The largest 64-bit id, 18446744073709551615, has 20 digits and fits with its terminator.
    char number[24];
    if (name == NULL) {
        snprintf(number, sizeof number, "%llu", (unsigned long long)id);
        name = number;
    }
    // Name and id describe one entry and change together; a new name beside the old id would show
    // the wrong user or group on the next hit.
    pfm_inhibit();
    // The name is copied because it lies in the caller's lookup buffer or in number, and neither
    // outlives the call. If the copy fails the slot is null, which the lookups treat as an empty
    // cache.
    sysutl_user_set_str(slot, name);
    *id_slot = id;
    pfm_enable();
}

// Modes that show the system's account name. Modes 2 and 6 ask the credential unit instead, and 4
// is the user's full name.
bool is_name_mode(int mode)
{
    return mode == 1 || mode == 3 || mode == 5 || mode == 7;
}

// Copies a found name into the display buffer.
const char *found_text(char *buffer, const char *name, int *found)
{
    strutl_cpy_buf(buffer, name, SYSUTL_ID_TEXT_SIZE);
    if (found != NULL)
        *found = 1;
    return buffer;
}

// The identifier's text form for an identifier without a name, with the trace of the miss.
const char *unnamed_text(char *buffer, const credutl_sid_t *sid, int *found, int msg_index)
{
    credutl_sid_to_str(sid, buffer);
    if (found != NULL)
        *found = 0;
    if (sysutl_user_tracing("ks/sysutl", 3, 4))
        imsg_print(IMSG_TRACE, &_sysutl_ks_msg_table, msg_index, buffer);
    return buffer;
}

// Looks a name up through a one-entry cache of (name, identifier).
template <typename Resolve>
bool cached_resolve(char **name_slot, credutl_sid_t *sid_slot, const char *text,
                    credutl_sid_t *sid_out, Resolve resolve)
{
    // The match is exact and case-sensitive, and the cache holds only the last name resolved.
    if (*name_slot != NULL && strcmp(*name_slot, text) == 0) {
        *sid_out = *sid_slot;
        return true;
    }
    // Resolved into a local first, so a failure leaves both the cache and *sid_out as they were.
    // Failures aren't cached; the name is looked up again next time.
    credutl_sid_t sid;
    if (!resolve(text, &sid))
        return false;
    pfm_inhibit();
    sysutl_user_set_str(name_slot, text);
    *sid_slot = sid;
    pfm_enable();
    *sid_out = sid;
    return true;
}

bool decimal_id(const char *text, uint64_t *value)
{
    return strutl_strtoul(text, 10, value) == 0;
}

// Returns 2, the failure code of the three text-to-identifier functions; quiet suppresses only the
// message.
int unknown(const char *text, int quiet, int msg_index)
{
    if (!quiet)
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, msg_index, text != NULL ? text : "");
    return 2;
}

bool user_sid_of(const char *name, credutl_sid_t *sid)
{
    const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
    if (pw == NULL)
        return false;
    *sid = pw->user.sid;
    return true;
}

// Gives the user's own group rather than the user. It needs a cache apart from user_sid_of, since
// the same name leads to a different identifier.
bool user_group_sid_of(const char *name, credutl_sid_t *sid)
{
    const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
    if (pw == NULL)
        return false;
    *sid = pw->group.sid;
    return true;
}

bool group_sid_of(const char *name, credutl_sid_t *sid)
{
    const credutl_group_sid_t *gr = credutl_getgrnam(name);
    if (gr == NULL)
        return false;
    *sid = gr->sid;
    return true;
}

}  // namespace

// The text belongs to the calling thread's cache and lasts only until this thread asks for another
// uid. An unknown uid gives its decimal form with *found_out 0.
const char *sysutl_uid_to_user_flag(uint64_t uid, uint64_t *gid_out, int *found_out)
{
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (t->uid_cache_name == NULL || t->uid_cache_uid != uid) {
        struct passwd pwd, *pw = NULL;
        char *buf = NULL;
        // A larger value would be cut by the cast: 4294967296 would become uid 0 and show that
        // user's name. It is shown as a number instead.
        if (uid <= UINT32_MAX)
            sysutl_getpwuid_r((uid_t)uid, &pwd, &buf, &pw);
        cache_name(&t->uid_cache_name, &t->uid_cache_uid, uid, pw != NULL ? pw->pw_name : NULL);
        // Zero stands for no entry but is also a real group id, so callers need *found_out to tell
        // them apart.
        t->uid_cache_gid = pw != NULL ? (uint64_t)pw->pw_gid : 0;
        // A miss is cached as well, so a user added later stays unknown to this thread until
        // another uid replaces the entry.
        t->uid_cache_found = pw != NULL;
        // Freed only after cache_name has copied pw_name, which lies in this buffer.
        stg_free(buf);
    }
    if (gid_out != NULL)
        *gid_out = t->uid_cache_gid;
    if (found_out != NULL)
        *found_out = t->uid_cache_found;
    return t->uid_cache_name != NULL ? t->uid_cache_name : kNoText;
}

// Works like sysutl_uid_to_user_flag with a separate one-entry cache, so user and group lookups
// don't displace each other. The text lasts until this thread asks for another gid.
const char *sysutl_gid_to_group_flag(uint64_t gid, int *found_out)
{
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (t->gid_cache_name == NULL || t->gid_cache_gid != gid) {
        struct group grp, *gr = NULL;
        char *buf = NULL;
        // Ids beyond 32 bits skip the lookup, as the cast would turn them into some other group's
        // id.
        if (gid <= UINT32_MAX)
            sysutl_getgrgid_r((gid_t)gid, &grp, &buf, &gr);
        cache_name(&t->gid_cache_name, &t->gid_cache_gid, gid, gr != NULL ? gr->gr_name : NULL);
        t->gid_cache_found = gr != NULL;
        stg_free(buf);
    }
    if (found_out != NULL)
        *found_out = t->gid_cache_found;
    return t->gid_cache_name != NULL ? t->gid_cache_name : kNoText;
}

// The result is a per-thread buffer that the next call on this thread overwrites, so two users
// can't be shown in one print call without copying the first. Modes without a branch here give the
// identifier's text.
const char *sysutl_usid_to_user(const credutl_sid_t *sid, int mode, int *found)
{
    char *buffer = sysutl_user_tls()->usid_text;
    // These two types have no account behind them; their text form is their name and counts as
    // found.
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return found_text(buffer, credutl_sid_to_str(sid, buffer), found);
    if (sid->type == CREDUTL_SID_TYPE_UNIX) {
        if (is_name_mode(mode) || mode == 4) {
            int known = 0;
            const char *name = sysutl_uid_to_user_flag(credutl_sid_to_unix_uid(sid), NULL, &known);
            if (known && mode != 4)
                return found_text(buffer, name, found);
            if (known) {
                // A known user without a full name falls through to the identifier text with
                // *found 0, not to the account name.
                const char *full = sysutl_user_to_fullname(name);
                if (full != NULL)
                    return found_text(buffer, full, found);
            }
        } else if (mode == 2 || mode == 6) {
            const credutl_passwd_sid_t *pw = credutl_getpwsid(sid);
            if (pw != NULL)
                return found_text(buffer, pw->user.name, found);
        }
    }
    return unnamed_text(buffer, sid, found, SYSUTL_MSG_UNKNOWN_USER);
}

// Uses its own per-thread buffer, so a user text and a group text can be held at once. Groups have
// no full name, so mode 4 gives the identifier's text.
const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int mode, int *found)
{
    char *buffer = sysutl_user_tls()->gsid_text;
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return found_text(buffer, credutl_sid_to_str(sid, buffer), found);
    if (sid->type == CREDUTL_SID_TYPE_UNIX) {
        if (is_name_mode(mode)) {
            int known = 0;
            const char *name = sysutl_gid_to_group_flag(credutl_sid_to_unix_gid(sid), &known);
            if (known)
                return found_text(buffer, name, found);
        } else if (mode == 2 || mode == 6) {
            const credutl_group_sid_t *gr = credutl_getgrsid(sid);
            if (gr != NULL)
                return found_text(buffer, gr->name, found);
        }
    }
    return unnamed_text(buffer, sid, found, SYSUTL_MSG_UNKNOWN_GROUP);
}

// Tries an identifier's text, then a user name, then a decimal uid. A user whose name is "1000"
// therefore wins over uid 1000. Returns 0 with *sid_out set, or 2.
int sysutl_user_to_usid(const char *text, int quiet, credutl_sid_t *sid_out)
{
    if (text == NULL)
        return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_USER);
    if (credutl_str_to_sid(text, sid_out) == 0)
        return 0;
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (cached_resolve(&t->pwnam_name, &t->pwnam_sid, text, sid_out, user_sid_of))
        return 0;
    uint64_t id;
    if (decimal_id(text, &id)) {
        credutl_unix_uid_to_sid((uint32_t)id, sid_out);
        return 0;
    }
    return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_USER);
}

// Here the number comes before the name, unlike in sysutl_user_to_usid: "1000" is gid 1000 even if
// a group has that name.
int sysutl_group_to_gsid(const char *text, int quiet, credutl_sid_t *sid_out)
{
    if (text == NULL)
        return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_GROUP);
    if (credutl_str_to_sid(text, sid_out) == 0)
        return 0;
    uint64_t id;
    if (decimal_id(text, &id)) {
        credutl_unix_gid_to_sid((uint32_t)id, sid_out);
        return 0;
    }
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (cached_resolve(&t->grnam_name, &t->grnam_sid, text, sid_out, group_sid_of))
        return 0;
    return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_GROUP);
}

// Finds the group of a named user. A plain number isn't taken as a uid: "1000" resolves only as an
// identifier text or as a user's name. Failures are reported as an unknown user, since that is
// what was looked up.
int sysutl_user_to_gsid(const char *text, int quiet, credutl_sid_t *sid_out)
{
    if (text == NULL)
        return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_USER);
    if (credutl_str_to_sid(text, sid_out) == 0)
        return 0;
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (cached_resolve(&t->pwgnam_name, &t->pwgnam_sid, text, sid_out, user_group_sid_of))
        return 0;
    return unknown(text, quiet, SYSUTL_MSG_UNKNOWN_USER);
}
