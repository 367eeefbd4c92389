// Off form of the configuration-record store's part in re-initialising a database: until the
// store and its record types are in the view database's dictionary, there is no free-space
// record to store, and a freshly emptied database needs none.
#include "skfdb_open_int.h"

tbs_status_t skf_db_cr_init_free(void)
{
    return 0;
}
