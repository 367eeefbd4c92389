// The password check: PAM first; the local password and shadow files (traditional hashes with
// a two-character salt, through crypt_r) only when PAM cannot be used at all.
#include <crypt.h>
#include <errno.h>
#include <pwd.h>
#include <shadow.h>
#include <string.h>
#include <time.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "sysutl_user_int.h"

namespace {

constexpr size_t kShadowBufSize = 2048;

void trace(const char *text)
{
    if (sysutl_user_tracing("ks/sysutl", 1, 2))
        imsg_print(IMSG_TRACE, text, -1);
}

// Whether the shadow entry's password has expired by today.
bool expired(const struct spwd *sp)
{
    if (sp->sp_max == -1 || sp->sp_lstchg == -1)
        return false;
    long today = (long)(time(NULL) / 86400);
    return today > sp->sp_lstchg + sp->sp_max;
}

// The local check against a stored hash; the given password is not empty.
int check_hash(const char *stored, const char *password)
{
    if (strlen(stored) < 2)
        return 0;
    char salt[3] = {stored[0], stored[1], '\0'};
    struct crypt_data *data = (struct crypt_data *)stg_malloc(sizeof(struct crypt_data));
    if (data == NULL)
        return 0;
    memset(data, 0, sizeof *data);
    const char *hash = crypt_r(password, salt, data);
    int match = hash != NULL && strcmp(hash, stored) == 0;
    explicit_bzero(data, sizeof *data);
    stg_free(data);
    trace(match ? "Passed on local auth!\n" : "Mismatched passwd on local auth!\n");
    return match;
}

int local_check(const char *name, const char *password)
{
    struct passwd pwd, *pw = NULL;
    char *buf = NULL;
    if (sysutl_getpwnam_r(name, &pwd, &buf, &pw) != 0 || pw == NULL)
        return 0;
    int answer = 0;
    const char *stored = pw->pw_passwd != NULL ? pw->pw_passwd : "";
    if (strcmp(stored, "x") != 0) {
        answer = check_hash(stored, password);
    } else {
        char *sbuf = (char *)stg_malloc(kShadowBufSize);
        struct spwd spbuf, *sp = NULL;
        if (sbuf != NULL) {
            errno = 0;
            int rc = getspnam_r(name, &spbuf, sbuf, kShadowBufSize, &sp);
            if (rc == 0 && sp != NULL) {
                if (expired(sp))
                    trace("Shadow password expired!\n");
                else
                    answer = check_hash(sp->sp_pwdp != NULL ? sp->sp_pwdp : "", password);
            } else if (rc == ENOENT || (rc == 0 && errno == ENOENT)) {
                // No shadow entry: the placeholder "x" is the stored hash, which never matches.
                answer = check_hash(stored, password);
            }
            explicit_bzero(sbuf, kShadowBufSize);
            stg_free(sbuf);
        }
    }
    stg_free(buf);
    return answer;
}

}  // namespace

int sysutl_check_password(const char *name, const char *password)
{
    // An empty password never authenticates, whatever PAM or the stored hash would say.
    if (name == NULL || name[0] == '\0' || password == NULL || password[0] == '\0')
        return 0;
    switch (sysutl_pam_ask(name, password)) {
    case SYSUTL_PAM_YES:
        trace("Passed on PAM auth!\n");
        return 1;
    case SYSUTL_PAM_NO:
        return 0;  // PAM has answered: its refusal stands
    default:
        return local_check(name, password);
    }
}
