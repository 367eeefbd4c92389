// Users and groups looked up by name, id and security identifier, returned as records in the
// calling thread's buffers that carry the fully qualified name, the Unix id and the identifier
// together.
#define PFM_SOURCE_FILE "lib/ks/credutl_lookup"
#include <grp.h>
#include <pwd.h>
#include <string.h>

#include "credutl_int.h"
#include "ks/ks_tls.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"

namespace {

// Turns a name, a Unix id or an identifier into a record that the calling thread reuses. The name
// and id lookups fetch a database entry into a temporary buffer and hand it to fill_passwd or
// fill_group, which copy it out and free the buffer; the identifier lookups convert to an id
// first. The next user lookup on the same thread overwrites the previous user record, and likewise
// for groups, so callers must copy what they keep.
const char kPasswdText[] = "<credutl_fq_passwd unknown>";

credutl_passwd_sid_t *passwd_slot(void)
{
    return (credutl_passwd_sid_t *)credutl_tls_slot((void **)&ks_tls_get()->credutl.passwd,
                                                    sizeof(credutl_passwd_sid_t));
}

credutl_group_sid_t *group_slot(void)
{
    return (credutl_group_sid_t *)credutl_tls_slot((void **)&ks_tls_get()->credutl.group,
                                                   sizeof(credutl_group_sid_t));
}

// Takes over buf and frees it on both paths. The strings of pw live in it, so they are copied
// before the last free. The primary group goes into this record's own group part, not into
// group_slot, so it does not replace the thread's last group record.
const credutl_passwd_sid_t *fill_passwd(int rc, struct passwd *pw, char *buf)
{
    if (rc != 0 || pw == NULL) {
        stg_free(buf);
        return NULL;
    }
    credutl_passwd_sid_t *rec = passwd_slot();
    credutl_fq_name(pw->pw_name, rec->user.name);
    rec->user.uid = (credutl_uid_t)pw->pw_uid;
    credutl_unix_uid_to_sid((uint32_t)pw->pw_uid, &rec->user.sid);

    rec->group.gid = (credutl_gid_t)pw->pw_gid;
    credutl_unix_gid_to_sid((uint32_t)pw->pw_gid, &rec->group.sid);
    // The slot still holds the previous lookup's data. Clearing the name first means that a gid
    // without a group entry gives an empty name, not the last user's group.
    rec->group.name[0] = '\0';
    struct group grp, *gr = NULL;
    char *gbuf = NULL;
    if (sysutl_getgrgid_r(pw->pw_gid, &grp, &gbuf, &gr) == 0 && gr != NULL)
        credutl_fq_name(gr->gr_name, rec->group.name);
    stg_free(gbuf);

    rec->text = kPasswdText;
    strutl_cpy_buf(rec->homedir, pw->pw_dir != NULL ? pw->pw_dir : "", sizeof rec->homedir);
    stg_free(buf);
    return rec;
}

const credutl_group_sid_t *fill_group(int rc, struct group *gr, char *buf)
{
    if (rc != 0 || gr == NULL) {
        stg_free(buf);
        return NULL;
    }
    credutl_group_sid_t *rec = group_slot();
    credutl_fq_name(gr->gr_name, rec->name);
    rec->gid = (credutl_gid_t)gr->gr_gid;
    credutl_unix_gid_to_sid((uint32_t)gr->gr_gid, &rec->sid);
    stg_free(buf);
    return rec;
}

bool is_special_id(uint32_t id)
{
    return id == CREDUTL_ID_NOBODY || id == CREDUTL_ID_DONTCARE;
}

}  // namespace

void *credutl_tls_slot(void **slot, size_t size)
{
    // Only the first call allocates and zeroes; later calls ignore size and return the old
    // contents. Callers use the result unchecked because a failed allocation panics here.
    if (*slot == NULL) {
        *slot = stg_alloc(ks_tls_get()->area, size);
        if (*slot == NULL)
            PFM_PANIC();
        memset(*slot, 0, size);
    }
    return *slot;
}

const credutl_passwd_sid_t *credutl_getpwnam(const char *name)
{
    const char *local = name != NULL ? credutl_local_name(name) : NULL;
    if (local == NULL)
        return NULL;
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    int rc = sysutl_getpwnam_r(local, &pwd, &buf, &pw);
    return fill_passwd(rc, pw, buf);
}

const credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid)
{
    // Ids are wider than uid_t: without this test 4294967296 would narrow to 0 and return root's
    // record.
    if (uid > UINT32_MAX)
        return NULL;
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    int rc = sysutl_getpwuid_r((uid_t)uid, &pwd, &buf, &pw);
    return fill_passwd(rc, pw, buf);
}

const credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid)
{
    uint32_t uid = credutl_sid_to_uid(sid);
    // A group's identifier converts to the nobody id, so it gives null here instead of the user
    // with the same number.
    if (is_special_id(uid))
        return NULL;
    return credutl_getpwuid(uid);
}

const credutl_group_sid_t *credutl_getgrnam(const char *name)
{
    const char *local = name != NULL ? credutl_local_name(name) : NULL;
    if (local == NULL)
        return NULL;
    struct group grp, *gr = NULL;
    char *buf = NULL;
    int rc = sysutl_getgrnam_r(local, &grp, &buf, &gr);
    return fill_group(rc, gr, buf);
}

const credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid)
{
    if (gid > UINT32_MAX)
        return NULL;
    struct group grp, *gr = NULL;
    char *buf = NULL;
    int rc = sysutl_getgrgid_r((gid_t)gid, &grp, &buf, &gr);
    return fill_group(rc, gr, buf);
}

const credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid)
{
    uint32_t gid = credutl_sid_to_gid(sid);
    if (is_special_id(gid))
        return NULL;
    return credutl_getgrgid(gid);
}
