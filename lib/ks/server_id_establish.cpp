// Taking on the identity of a storage directory for good: the identity read from its identity
// directory, completed by the group-list cache, becomes the process's real and effective
// credentials.
#include "server_id_int.h"

int server_establish_identity_substituted(const char *directory)
{
    if (server_id_undo_replacement(directory) != 0)
        return 1;
    credutl_sid_credentials_t ids;
    if (server_get_ids(directory, &ids) != 0)
        return 1;
    credutl_whole_credentials_t whole = {};
    if (credutl_interpret_local_sid_credentials(&ids, &whole) != 0) {
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_WHOLE_CREDS);
        credutl_free_whole_credentials(&whole);
        return 1;
    }
    credutl_full_credentials_t full = {};
    credutl_whole_credentials_to_kvnet(&whole, &full);
    int rc = credutl_set_credentials_kvnet(&full);
    credutl_free_credentials_kvnet(&full);
    credutl_free_whole_credentials(&whole);
    return rc == 0 ? 0 : 1;
}
