// Closing all files of a task while its databases stay open (used when the open-file limit
// changes): database files, the overflow file and the activity file.
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "open_close_int.h"

int dt_closeall(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED)
        return 0;
    int first = 0;
    // Database files and the overflow file's row, which follows them.
    for (int file = 0; file <= db_global.file_count; file++) {
        int status = dio_close(file);
        if (status != 0 && first == 0)
            first = status;
    }
    if (db_global.taf_fd >= 0) {
        if (fos_close(db_global.taf_fd) != 0 && first == 0)
            first = dberr_code(DT_E_WRITE, 9, "activity file");
        db_global.taf_fd = -1;
    }
    db_status = first;
    return first;
}
