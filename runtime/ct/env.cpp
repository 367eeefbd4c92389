// Settings of a task from the environment. A setting that is already filled (set through
// the API or by an earlier open of the task) is kept for the task's life.
#include "env_int.h"


#include <cstdlib>
#include <cstring>

#include "ct/dt.h"
#include "error_int.h"
#include "file_os_int.h"
#include "path_int.h"
#include "task_int.h"

// Fills the active task's empty settings from environment variables, one after another, and stops
// at the first failure; what was stored before it stays in db_global. Path lists and the lock
// manager's name go through vpathcpy, directories get their closing separator here, and the user
// id and the activity and journal names have helpers of their own. Lengths are tested before each
// copy, because the copying helper for directories does no bounds check.
const char dt_taf_file[] = "nemba.taf";
const char dt_tcf_file[] = "nemba.tcf";
const char dt_tjf_file[] = "nemba.tjf";

namespace {

// Copies value and a '/' unless it is empty or already ends in one of the given characters.
void store_dir(char *field, const char *value, const char *enders)
{
    // The caller must have checked that value, a possible '/' and the terminator fit. The memory
    // of field and value must not overlap, since memcpy is used. With enders "/:", "tab" becomes
    // "tab/" while "tab:" is kept.
    size_t len = strlen(value);
    memcpy(field, value, len);
    if (len > 0 && strchr(enders, value[len - 1]) == nullptr) {
        field[len++] = '/';
    }
    field[len] = '\0';
}

int take_user_id()
{
    // An id that is already stored goes through the same character check below as one from the
    // environment.
    const char *value = db_global.user_id;
    const char *env = nullptr;
    if (value[0] == '\0') {
        env = getenv("DBUSERID");
        // An empty DBUSERID counts as unset: it is an error with the lock manager and otherwise
        // gives the default id.
        if (env != nullptr && env[0] != '\0') {
            if (strlen(env) > DT_TEXT_CAP - 1) {
                return dberr_code(DT_E_NAME_TOO_LONG, 700, "DBUSERID");
            }
            value = env;
        } else if (db_global.lockmgr_used) {
            return dberr_code(DT_E_USER_ID, 476, "");
        } else {
            value = "nemba";
        }
    }
    // Only ASCII letters, digits and '_'; a refused value is not kept.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; p++) {
        if (*p & 0x80) {
            return dberr_code(DT_E_USER_ID_CHARS, 478, "");
        }
        bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                  (*p >= '0' && *p <= '9') || *p == '_';
        if (!ok) {
            return dberr_code(DT_E_USER_ID_CHARS, 477, "");
        }
    }
    // The pointers are equal when the id was already in the field; copying it onto itself would be
    // an overlapping memcpy.
    if (value != db_global.user_id) {
        memcpy(db_global.user_id, value, strlen(value) + 1);
    }
    return 0;
}

int take_taf_dir()
{
    // The activity file's name stands for all three: they are filled together, so one test is
    // enough.
    if (db_global.taf_name[0] != '\0') {
        return 0;
    }
    const char *dir = getenv("DBTAF");
    if (dir == nullptr) {
        memcpy(db_global.taf_name, dt_taf_file, sizeof dt_taf_file);
        memcpy(db_global.tcf_name, dt_tcf_file, sizeof dt_tcf_file);
        memcpy(db_global.tjf_name, dt_tjf_file, sizeof dt_tjf_file);
        return 0;
    }
    size_t len = strlen(dir);
    // The file names have 9 characters, so a directory of 1015 gives at most 1024 characters plus
    // the terminator.
    if (len > 1015) {
        return dberr_code(DT_E_NAME_TOO_LONG, 701, "DBTAF");
    }
    fos_info st;
    // The length test comes first because dir[len - 1] would read before the string when it is
    // empty. A DBTAF that is set but empty is therefore an error, while an unset one gives bare
    // file names.
    if (len == 0 || dir[len - 1] != '/' || fos_path_stat(dir, true, &st) != 0 ||
        st.kind != FOS_DIRECTORY) {
        return dberr_code(DT_E_TAF_FILE, 702, "DBTAF %s is not a directory ending in '/'", dir);
    }
    memcpy(db_global.taf_name, dir, len);
    // The sizeof of each name array counts its terminator, so this copy also ends the string.
    memcpy(db_global.taf_name + len, dt_taf_file, sizeof dt_taf_file);
    memcpy(db_global.tcf_name, dir, len);
    memcpy(db_global.tcf_name + len, dt_tcf_file, sizeof dt_tcf_file);
    memcpy(db_global.tjf_name, dir, len);
    memcpy(db_global.tjf_name + len, dt_tjf_file, sizeof dt_tjf_file);
    return 0;
}

}  // namespace

int initenv()
{
    const char *value;
    // The environment is read only when the field is empty, so value is assigned just where the
    // body uses it.
    if (db_global.dict_path[0] == '\0' && (value = getenv("DBDPATH")) != nullptr) {
        if (strlen(value) > 2045) {
            return dberr_code(DT_E_NAME_TOO_LONG, 472, "");
        }
        vpathcpy(db_global.dict_path, value, sizeof db_global.dict_path);
    }
    if (db_global.file_path[0] == '\0' && (value = getenv("DBFPATH")) != nullptr) {
        if (strlen(value) > 2048) {
            return dberr_code(DT_E_NAME_TOO_LONG, 473, "");
        }
        vpathcpy(db_global.file_path, value, sizeof db_global.file_path);
    }
    if (db_global.work_dir[0] == '\0' && (value = getenv("DBWDIR")) != nullptr) {
        if (strlen(value) > 1023) {
            return dberr_code(DT_E_NAME_TOO_LONG, 474, "");
        }
        store_dir(db_global.work_dir, value, "/");
    }
    // CTBPATH: the value (from the environment or the API) ends in '/' or ':' and must fit.
    value = db_global.ctb_dir;
    if (value[0] == '\0' && getenv("CTBPATH") != nullptr) {
        value = getenv("CTBPATH");
    }
    // A directory set through the API is checked here too, not only one from CTBPATH. If both are
    // empty, the field stays empty.
    if (value[0] != '\0') {
        size_t len = strlen(value);
        bool add = value[len - 1] != '/' && value[len - 1] != ':';
        // The separator counts towards the limit: 1023 characters ending in '/' pass, but 1023
        // ending in a letter would become 1024 and are refused.
        if (len + (add ? 1 : 0) > 1023) {
            return dberr_code(DT_E_NAME_TOO_LONG, 475, "");
        }
        if (add || value != db_global.ctb_dir) {
            // value may point at ctb_dir itself, so store_dir gets a separate copy to keep its
            // memcpy from overlapping.
            char copy[DT_TEXT_CAP];
            memcpy(copy, value, len + 1);
            store_dir(db_global.ctb_dir, copy, "/:");
        }
    }
    int status = take_user_id();
    if (status != 0) {
        return status;
    }
    if (db_global.overflow_dir[0] == '\0' && (value = getenv("DBLOG")) != nullptr) {
        if (strlen(value) > DT_TEXT_CAP - 1) {
            return dberr_code(DT_E_NAME_TOO_LONG, 703, "DBLOG");
        }
        vpathcpy(db_global.overflow_dir, value, sizeof db_global.overflow_dir);
    }
    status = take_taf_dir();
    if (status != 0) {
        return status;
    }
    if (db_global.lockmgr_name[0] == '\0') {
        value = getenv("LOCKMGR");
        // Only an unset LOCKMGR gets the default name; a value that is set but empty is passed on
        // as it is.
        if (value == nullptr) {
            value = "lockmgr";
        } else if (strlen(value) >= 1024) {
            return dberr_code(DT_E_NAME_TOO_LONG, 479, "");
        }
        vpathcpy(db_global.lockmgr_name, value, sizeof db_global.lockmgr_name);
    }
    return db_status = 0;
}
