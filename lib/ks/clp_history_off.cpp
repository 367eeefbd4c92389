// The command-history logger as seen while the history log is not collected in this build
// (as when the collect_history marker is absent): nothing is written. The command-line unit
// replaces this file with the logger.
#include "imsg_int.h"

extern "C" int clp_log_cl_args(const char *name, int argc, char **argv, const char *duration)
{
    (void)name;
    (void)argc;
    (void)argv;
    (void)duration;
    return 0;
}
