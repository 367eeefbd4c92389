// Page-trace hooks: a process-wide flag and the no-op points a tracer would attach to.
#include "trace_int.h"

int trlog_flag = 0;

int d_tron()
{
    trlog_flag = 1;
    return 0;
}

int d_troff()
{
    trlog_flag = 0;
    return 0;
}

int d_trmark()
{
    return 0;
}

int d_trbound()
{
    return 0;
}

int d_trlog(int, long, const char *)
{
    return 0;
}
