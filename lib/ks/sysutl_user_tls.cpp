// The per-thread state of the users-and-groups files: access to the thread's slots, the
// replacement of their heap strings, and their release when a thread ends.
#include <errno.h>
#include <string.h>

#include "ks/ks_tls.h"
#include "ks/stg.h"
#include "sysutl_user_int.h"

sysutl_user_tls_t *sysutl_user_tls(void)
{
    return &ks_tls_get()->sysutl_user;
}

int sysutl_user_set_str(char **slot, const char *text)
{
    stg_free(*slot);
    *slot = NULL;
    if (text == NULL)
        return 0;
    *slot = stg_strdup(text);
    return *slot == NULL ? ENOMEM : 0;
}

void sysutl_tls_destructor(void *block)
{
    sysutl_user_tls_t *t = &((ks_tls_block_t *)block)->sysutl_user;
    char **slots[] = {
        &t->gid_cache_name,  &t->uid_cache_name,   &t->grnam_name,      &t->pwgnam_name,
        &t->pwnam_name,      &t->fullname_user,    &t->fullname_text,   &t->myfullname_text,
        &t->myfullname_login, &t->mygroupname,     &t->loginname,
    };
    for (char **s : slots) {
        stg_free(*s);
        *s = NULL;
    }
}
