// Settings of a task set through the API: working directory, dictionary path list and
// country table directory. Refused while the task has a database open.
#include <cstring>

#include "ct/dt.h"
#include "error_int.h"
#include "task_int.h"

namespace {

bool db_open()
{
    return db_global.open_mode != DT_MODE_CLOSED || db_global.db_count > 0;
}

// Stores value with a '/' appended unless it is empty or ends in '/'.
void store_dir(char *field, const char *value)
{
    size_t len = strlen(value);
    memcpy(field, value, len);
    if (len > 0 && value[len - 1] != '/') {
        field[len++] = '/';
    }
    field[len] = '\0';
}

}  // namespace

int dt_dbwdir(const char *dir, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    if (db_open()) {
        return dberr_code(DT_E_NOT_OPEN, 165, "");
    }
    if (dir == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 704, "");
    }
    if (strlen(dir) > 1023) {
        return dberr_code(DT_E_NAME_TOO_LONG, 166, "");
    }
    store_dir(db_global.work_dir, dir);
    return db_status = 0;
}

int dt_dbdpath(const char *path_list, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    if (db_open()) {
        return dberr_code(DT_E_NOT_OPEN, 163, "");
    }
    if (path_list == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 705, "");
    }
    size_t len = strlen(path_list);
    if (len > 1020) {
        return dberr_code(DT_E_NAME_TOO_LONG, 164, "");
    }
    memcpy(db_global.dict_path, path_list, len + 1);
    return db_status = 0;
}

int dt_ctbpath(const char *dir, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    if (db_open()) {
        return dberr_code(DT_E_NOT_OPEN, 352, "");
    }
    if (dir == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 706, "");
    }
    size_t len = strlen(dir);
    if (len > 1024 || (len == 1024 && dir[len - 1] != '/')) {
        return dberr_code(DT_E_NAME_TOO_LONG, 353, "");
    }
    store_dir(db_global.ctb_dir, dir);
    return db_status = 0;
}
