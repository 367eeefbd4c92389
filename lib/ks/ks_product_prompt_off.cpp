// The closing notice of a missing host-data directory while no prompt unit is in this build:
// the messages have already gone to the front end's window, and no acknowledgement is asked
// for before the process ends. The prompt unit replaces this file with its proceed prompt.
#include "ks_product_int.h"

void ks_product_gui_exit_notice(const char *text)
{
    (void)text;
}
