// Off path of the host-name test of the host:path mapping, until that unit is in this tree:
// a name is this host only when it is this host's own name (ignoring case); alternate names
// and addresses are not consulted. The host:path mapping replaces this file.
#include <strings.h>

#include "ks/sysutl.h"
#include "server_id_int.h"

int fileutl_is_localhost(const char *name)
{
    return name != nullptr && strcasecmp(name, sysutl_myhostname()) == 0;
}
