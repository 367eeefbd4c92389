// Links between the view database's open and the units it calls inside the layer.
#pragma once

#include "tbs/status.h"

// Stores the configuration-record file's free-space record {length 0xFFFFFFFF, offset 0} in the
// just-emptied database; 0 or 1008 (already reported).
tbs_status_t skf_db_cr_init_free(void);
