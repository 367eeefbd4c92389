// The destructor table of the foundation library's per-thread block: the units that keep heap
// memory in their slots release it here when a thread ends, in this order.
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/ks_tls.h"
#include "ks/sysutl_user.h"

void (*const ks_tls_dtors[])(void *block) = {
    date_token_tls_destructor,
    imsg_cat_str_tls_destructor,
    imsg_app_name_tls_destructor,
    sysutl_tls_destructor,
    NULL,
};
