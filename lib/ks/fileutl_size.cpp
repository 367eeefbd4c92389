// The size limit of files the product handles: 2 GiB.
#include "ks/fileutl.h"
#include "ks/imsg.h"

int fileutl_chk_large_file_overflow(uint64_t size, const char *path)
{
    if (size < FILEUTL_LARGE_FILE_LIMIT)
        return 0;
    if (path != NULL && path[0] != '\0')
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 42, path);
    return 1;
}
