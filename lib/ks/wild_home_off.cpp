// Home directories for "~" words while the user and group unit is not in this build: no home
// directory can be found, so every "~" word ends its globbing with WILD_NO_HOME. That unit's
// issue replaces this file with the look-up of the login name and the user's home directory.
#include "wild_int.h"

int wild_home_dir(const char *user, char *buffer, size_t size)
{
    (void)user;
    if (size > 0)
        buffer[0] = '\0';
    return 1;
}
