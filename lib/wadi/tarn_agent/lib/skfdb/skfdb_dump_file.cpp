// The dump files of one dump: naming and creating file n of the series with its "Ver" header
// line, and flushing, syncing and closing the current file.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb_msg.h"

const char *view_home;

tbs_status_t open_dump_file(dump_file_info *info)
{
    char suffix[32] = "";
    if (info->number > 0)
        snprintf(suffix, sizeof suffix, ".%u", (unsigned)info->number);
    snprintf(info->name, sizeof info->name, "%s%s", SKF_DB_DUMP_FILE, suffix);

    info->stream = fopen(info->name, "w");
    if (info->stream == NULL) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, info->name, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (fprintf(info->stream, "Ver %d %d %x\n", SKF_DB_DUMP_FORMAT, (int)info->number,
                (unsigned)info->stamp) < 0) {
        int error = errno;
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, info->name, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    return 0;
}

tbs_status_t close_dump_file(dump_file_info *info)
{
    if (info->stream == NULL)
        return 0;
    if (fflush(info->stream) != 0 || fsync(fileno(info->stream)) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CLOSE_FILE, info->name, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    FILE *stream = info->stream;
    info->stream = NULL;
    if (fclose(stream) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CLOSE_FILE, info->name, imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}
