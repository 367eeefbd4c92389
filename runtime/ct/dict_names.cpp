// Database names of an open: one row of the database table (and one scan position) per
// ';'-separated name, with the name split into database directory and database name.
#include <cstring>

#include "dict_int.h"
#include "error_int.h"
#include "task_int.h"

// Appends rows to db_global.dbs and db_global.scans for the names in one string, behind the rows
// already there. It counts the names, grows both tables in step so that one index serves both,
// then splits each name into its row. db_count and new_db_first change only after every name has
// passed, so a name that is too long leaves the old count in force although the tables have
// already grown.
int initdbt(const char *names)
{
    if (names == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 708, "");
    }
    // One more than the separators: "a;b" gives 2, and an empty string still gives one row, with
    // an empty name.
    int added = 1;
    for (const char *p = names; *p; p++) {
        if (*p == ';') {
            added++;
        }
    }
    int old = db_global.db_count;
    // The total is stored in db_count as an int16_t, which ends at 32767.
    if (old + added > 32767) {
        return dberr_code(DT_E_BAD_DATABASE, 709, "");
    }
    int status = alloc_table(reinterpret_cast<void **>(&db_global.dbs),
                             static_cast<long>(sizeof(dt_db_row)) * (old + added),
                             static_cast<long>(sizeof(dt_db_row)) * old);
    if (status == 0) {
        status = alloc_table(reinterpret_cast<void **>(&db_global.scans),
                             static_cast<long>(sizeof(dt_scan_pos)) * (old + added),
                             static_cast<long>(sizeof(dt_scan_pos)) * old);
    }
    // The blocks moved: point the current row and scan position at them again.
    if (db_global.curr_db >= 0 && db_global.curr_db < old) {
        db_global.curr_db_row = &db_global.dbs[db_global.curr_db];
        db_global.curr_scan = &db_global.scans[db_global.curr_db];
    }
    // Tested only after the pointers are refreshed, because dbs may have moved even when growing
    // scans failed.
    if (status != 0) {
        return status;
    }
    const char *start = names;
    for (int i = 0; i < added; i++) {
        const char *end = strchr(start, ';');
        size_t len = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
        if (len > 1024) {
            return db_status = DT_E_NAME_TOO_LONG;
        }
        // The directory part runs up to the last '/', or else the last ':'.
        const char *sep = nullptr;
        for (const char *p = start; p < start + len; p++) {
            if (*p == '/') {
                sep = p;
            }
        }
        if (sep == nullptr) {
            for (const char *p = start; p < start + len; p++) {
                if (*p == ':') {
                    sep = p;
                }
            }
        }
        dt_db_row *row = &db_global.dbs[old + i];
        memset(row, 0, sizeof *row);
        // The separator stays with the directory: "/data/shop" gives dir "/data/" (6) and name
        // "shop" (4).
        const char *name = sep != nullptr ? sep + 1 : start;
        size_t name_len = static_cast<size_t>(start + len - name);
        size_t dir_len = static_cast<size_t>(name - start);
        if (name_len > DT_DB_NAME_MAX) {
            return dberr_code(DT_E_NAME_TOO_LONG, 95, "");
        }
        if (dir_len >= 1010) {
            return dberr_code(DT_E_NAME_TOO_LONG, 96, "");
        }
        memcpy(row->name, name, name_len);
        row->name[name_len] = '\0';
        memcpy(row->dir, start, dir_len);
        row->dir[dir_len] = '\0';
        db_global.scans[old + i].record = -1;
        db_global.scans[old + i].address = 0;
        // Steps past the ';', or to the terminator after the last name.
        start = end != nullptr ? end + 1 : start + len;
    }
    db_global.new_db_first = static_cast<int16_t>(old);
    db_global.db_count = static_cast<int16_t>(old + added);
    return db_status = 0;
}
