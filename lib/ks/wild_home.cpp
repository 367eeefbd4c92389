// Home directories of "~" words: the named user's, or the login user's for an empty name.
#include "ks/sysutl_user.h"
#include "wild_int.h"

int wild_home_dir(const char *user, char *buffer, size_t size)
{
    if (user == NULL || user[0] == '\0') {
        user = sysutl_myloginname();
        if (user == NULL)
            return 1;
    }
    return sysutl_get_homedir(user, size, buffer) == 1 ? 0 : 1;
}
