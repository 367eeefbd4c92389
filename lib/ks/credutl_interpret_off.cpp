// Off path of the group-list cache of the RPC client identity, until that unit is in this
// tree: with the cache off, local identifier credentials are taken as they are. The RPC
// client identity replaces this file.
#include "server_id_int.h"

int credutl_interpret_local_sid_credentials(const credutl_sid_credentials_t *c,
                                            credutl_whole_credentials_t *whole)
{
    return credutl_sid_credentials_to_whole(c, whole);
}
