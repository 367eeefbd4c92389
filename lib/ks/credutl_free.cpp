// Releases of credential records. Every freed pointer and count is cleared, so releasing a
// record twice does nothing the second time.
#include <stdlib.h>

#include "credutl_int.h"
#include "ks/stg.h"

void credutl_free_whole_credentials(credutl_whole_credentials_t *c)
{
    stg_free(c->groups);
    c->groups = NULL;
    c->count = 0;
}

void credutl_free_credentials_kvnet(credutl_full_credentials_t *c)
{
    stg_free(c->gids);
    c->gids = NULL;
    c->count = 0;
}

void credutl_free_string_credentials(credutl_string_credentials_t *c)
{
    free(c->user);
    c->user = NULL;
    free(c->group);
    c->group = NULL;
    int32_t n = c->count < CREDUTL_MAX_GROUPS ? c->count : CREDUTL_MAX_GROUPS;
    for (int32_t i = 0; i < n; i++) {
        free(c->groups[i]);
        c->groups[i] = NULL;
    }
    c->count = 0;
}

void credutl_free_whole_string_credentials(credutl_whole_string_credentials_t *c)
{
    free(c->user);
    c->user = NULL;
    free(c->group);
    c->group = NULL;
    if (c->groups != NULL) {
        for (int32_t i = 0; i < c->count; i++)
            free(c->groups[i]);
        free(c->groups);
    }
    c->groups = NULL;
    c->count = 0;
}
