// Overflow file, transactions not built yet: no transaction can begin, so no file takes
// part in one and the log is never in use. The calls that only a running transaction
// makes refuse with a system error should they ever be reached.
#include "overflow.h"

#include "error.h"

int32_t trcommit = 0;

int o_fileinit(int)
{
    return 0;
}

int o_search(int, int32_t, int32_t *offset)
{
    *offset = 0;
    return 0;
}

int o_write(dio_page *, dio_lookup *)
{
    return dberr_code(-901, 364, "overflow file not available");
}

int o_pzwrite(int)
{
    return dberr_code(-901, 365, "overflow file not available");
}

int32_t o_pages(int)
{
    return 0;
}

bool o_in_use()
{
    return false;
}

void o_use()
{
}
