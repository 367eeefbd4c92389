// The calling user: the login name of the real uid, its full name, the full name of any user,
// the name of the effective group, the Unix identifiers of the real ids and a user's home
// directory. Each answer is cached in the calling thread's state.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "sysutl_user_int.h"

namespace {

// Answers questions about the calling process from its ids and the passwd and group lookups. The
// four name functions compare a key kept in the thread's slots with the current id or name, and on
// a mismatch look up again and replace key and text. The pointers they return belong to those
// slots, so they last only until the slot is next replaced or the thread ends. The identifier and
// home directory functions write to the caller's storage instead.
constexpr size_t kFullNameSize = 257;  // at most 256 characters and the terminator
constexpr size_t kGroupNameSize = 256;

// The full name in a passwd comment field: up to its first comma, the first "&" replaced by
// the user's name, bounded to 256 characters. False when there is none.
bool full_name_of(const struct passwd *pw, char out[kFullNameSize])
{
    if (pw->pw_gecos == NULL || pw->pw_gecos[0] == '\0')
        return false;
    // A local copy is cut up, which leaves the passwd entry intact. For user bob, "& Smith,Room 4"
    // becomes "& Smith" and then "bob Smith".
    char field[kFullNameSize];
    strutl_cpy_buf(field, pw->pw_gecos, sizeof field);
    char *comma = strchr(field, ',');
    if (comma != NULL)
        *comma = '\0';
    char *amp = strchr(field, '&');
    if (amp == NULL) {
        strutl_cpy_buf(out, field, kFullNameSize);
    } else {
        *amp = '\0';
        strutl_concat(out, kFullNameSize, 3, field, pw->pw_name, amp + 1);
    }
    // A field such as ",Room 4" is empty once cut at the comma, which counts as having no name.
    return out[0] != '\0';
}

}  // namespace

const char *sysutl_myloginname(void)
{
    sysutl_user_tls_t *t = sysutl_user_tls();
    uid_t ruid = getuid();
    if (t->loginname != NULL && t->login_ruid == (uint32_t)ruid)
        return t->loginname;

    const char *answer = NULL;
    char *recorded = NULL;
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    // The recorded login name is accepted only if its passwd entry carries the real uid. Otherwise
    // the entry found by that uid supplies the name.
    if (sysutl_getlogin_r(&recorded) == 0 && recorded != NULL &&
        sysutl_getpwnam_r(recorded, &pwd, &buf, &pw) == 0 && pw != NULL && pw->pw_uid == ruid)
        answer = recorded;
    if (answer == NULL) {
        stg_free(buf);
        buf = NULL;
        if (sysutl_getpwuid_r(ruid, &pwd, &buf, &pw) == 0 && pw != NULL)
            answer = pw->pw_name;
    }
    // The answer points into recorded or buf, so it has to be copied before either is freed. A
    // null answer empties the slot, and the next call looks up again.
    sysutl_user_set_str(&t->loginname, answer);
    t->login_ruid = (uint32_t)ruid;
    stg_free(buf);
    stg_free(recorded);
    return t->loginname;
}

const char *sysutl_user_to_fullname(const char *name)
{
    if (name == NULL)
        return NULL;
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (t->fullname_user != NULL && strcmp(t->fullname_user, name) == 0)
        return t->fullname_text;

    char full[kFullNameSize];
    bool have = false;
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    if (sysutl_getpwnam_r(name, &pwd, &buf, &pw) == 0 && pw != NULL)
        have = full_name_of(pw, full);
    stg_free(buf);

    pfm_inhibit();
    // The old text goes before the key changes, so it can't be paired with the new user. A user
    // without a full name is remembered too, as a key with a null text.
    sysutl_user_set_str(&t->fullname_text, NULL);
    sysutl_user_set_str(&t->fullname_user, name);
    if (have && t->fullname_user != NULL)
        sysutl_user_set_str(&t->fullname_text, full);
    pfm_enable();
    return t->fullname_text;
}

const char *sysutl_myfullname(void)
{
    const char *login = sysutl_myloginname();
    if (login == NULL)
        return NULL;
    sysutl_user_tls_t *t = sysutl_user_tls();
    if (t->myfullname_login != NULL && strcmp(t->myfullname_login, login) == 0)
        return t->myfullname_text;
    const char *full = sysutl_user_to_fullname(login);
    pfm_inhibit();
    // The full name sits in the slot of the general lookup, which a query for another user
    // replaces, hence a second copy here. A user without one is shown by login name.
    sysutl_user_set_str(&t->myfullname_text, full != NULL ? full : login);
    // The key is set only once the text has been copied, so a failed copy is not taken for a
    // cached answer later.
    sysutl_user_set_str(&t->myfullname_login, t->myfullname_text != NULL ? login : NULL);
    pfm_enable();
    return t->myfullname_text;
}

const char *sysutl_mygroupname(void)
{
    sysutl_user_tls_t *t = sysutl_user_tls();
    gid_t egid = getegid();
    if (t->mygroupname != NULL && t->mygroup_gid == (uint32_t)egid)
        return t->mygroupname;
    char name[kGroupNameSize];
    struct group grp, *gr = NULL;
    char *buf = NULL;
    // A gid without a group entry is answered by its number, 1234 as "1234", and that text is
    // cached like a name.
    if (sysutl_getgrgid_r(egid, &grp, &buf, &gr) == 0 && gr != NULL)
        strutl_cpy_buf(name, gr->gr_name, sizeof name);
    else
        snprintf(name, sizeof name, "%u", (unsigned)egid);
    stg_free(buf);
    sysutl_user_set_str(&t->mygroupname, name);
    t->mygroup_gid = (uint32_t)egid;
    return t->mygroupname;
}

credutl_sid_t *sysutl_myusid(credutl_sid_t *sid_out)
{
    credutl_unix_uid_to_sid((uint32_t)getuid(), sid_out);
    return sid_out;
}

credutl_sid_t *sysutl_mygsid(credutl_sid_t *sid_out)
{
    credutl_unix_gid_to_sid((uint32_t)getgid(), sid_out);
    return sid_out;
}

// Returns 1 with the directory copied to buf, or 0 with buf untouched when the name is not found.
int sysutl_get_homedir(const char *name, size_t size, char *buf)
{
    const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
    if (pw == NULL)
        return 0;
    strutl_cpy_buf(buf, pw->homedir, size);
    return 1;
}
