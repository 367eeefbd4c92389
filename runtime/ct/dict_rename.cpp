// File renames: dt_renfile records a new name for one file of a database, renfiles applies
// the list to the databases of the running open, dt_renclean empties it. The list outlives
// the opens of its task.
#include <cstring>

#include "dict_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "path_int.h"
#include "task_int.h"

namespace {

// One recorded rename. The entry owns both strings, and file counts from 0 within its database,
// not within the task's file table.
struct rename_entry {
    char *database;
    char *new_name;
    int16_t file;
};

// Copies the terminating zero as well; returns null when there is no memory, which the callers
// turn into an error.
char *copy_text(const char *text)
{
    size_t len = strlen(text);
    char *copy = static_cast<char *>(d_alloc(len + 1));
    if (copy != nullptr) {
        memcpy(copy, text, len + 1);
    }
    return copy;
}

}  // namespace

// Frees the two strings of each entry before the entry that points to them, and the list itself
// last.
void dt_rename_free(ll_list *list)
{
    ll_access(list);
    for (void **item = ll_next(list); item != nullptr; item = ll_next(list)) {
        rename_entry *e = static_cast<rename_entry *>(*item);
        d_free(&e->database);
        d_free(&e->new_name);
        d_free(&e);
        *item = nullptr;
    }
    ll_free(list);
}

// Keeps at most one entry for a database name and file number in range: a second call for the same
// pair replaces the name in place. The file number is not checked against the database here,
// because the database is not open yet; renfiles does that.
int dt_renfile(const char *database, int file_number, const char *new_name, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    if (database == nullptr || new_name == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 739, "");
    }
    for (int i = 0; i < db_global.db_count; i++) {
        if (strcmp(db_global.dbs[i].name, database) == 0) {
            return -1;  // an open database's files are not renamed; nothing is reported
        }
    }
    ll_access(&db_global.renames);
    for (void **item = ll_next(&db_global.renames); item != nullptr;
         item = ll_next(&db_global.renames)) {
        rename_entry *e = static_cast<rename_entry *>(*item);
        if (e->file == file_number && strcmp(e->database, database) == 0) {
            // The new copy is made before the old name is freed, so running out of memory leaves
            // the earlier rename as it was.
            char *name = copy_text(new_name);
            if (name == nullptr) {
                return dberr_code(DT_E_NO_MEMORY, 314, "");
            }
            d_free(&e->new_name);
            e->new_name = name;
            return db_status = 0;
        }
    }
    rename_entry *e = static_cast<rename_entry *>(d_calloc(1, sizeof(rename_entry)));
    if (e == nullptr) {
        return dberr_code(DT_E_NO_MEMORY, 315, "");
    }
    e->database = copy_text(database);
    e->new_name = copy_text(new_name);
    // Clamped rather than just cast, since a cast could wrap: 65537 would become 1 and name a real
    // file. Clamped to 32767, or to -32768 from below, it stays a number for renfiles to check.
    e->file = static_cast<int16_t>(file_number < -32768 ? -32768
                                   : file_number > 32767 ? 32767
                                                         : file_number);
    if (e->database == nullptr || e->new_name == nullptr) {
        d_free(&e->database);
        d_free(&e->new_name);
        d_free(&e);
        return dberr_code(DT_E_NO_MEMORY, 316, "");
    }
    // Only a successful append hands the entry to the list; until then it has to be freed here.
    if (ll_append(&db_global.renames, e) != 0) {
        d_free(&e->database);
        d_free(&e->new_name);
        d_free(&e);
        return db_status;
    }
    return db_status = 0;
}

int dt_renclean(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    dt_rename_free(&db_global.renames);
    return db_status = 0;
}

// An entry whose database is not among those being opened is skipped without error and stays in
// the list for a later open.
int renfiles()
{
    ll_access(&db_global.renames);
    for (void **item = ll_next(&db_global.renames); item != nullptr;
         item = ll_next(&db_global.renames)) {
        const rename_entry *e = static_cast<const rename_entry *>(*item);
        // Starts at the first database of the running open, so databases opened earlier keep their
        // file names.
        for (int db = db_global.new_db_first; db < db_global.db_count; db++) {
            const dt_db_row *r = &db_global.dbs[db];
            if (strcmp(r->name, e->database) != 0) {
                continue;
            }
            if (e->file < 0 || e->file >= r->file_count) {
                return dberr_code(DT_E_BAD_RENAME_FILE, 317, "");
            }
            char path[DT_PATH_MAX + 1];
            // Checked before the copy because path has room for DT_PATH_MAX characters and the
            // ending zero. The copy lets prefix_dbwdir work on the path without changing the name
            // kept in the list.
            if (strlen(e->new_name) > DT_PATH_MAX) {
                return dberr_code(DT_E_NAME_TOO_LONG, 350, "");
            }
            memcpy(path, e->new_name, strlen(e->new_name) + 1);
            int status = prefix_dbwdir(path);
            if (status != 0) {
                return status;
            }
            // Turns the database's file number into a row of the task's table: with first_file 4,
            // file 2 is row 6.
            memcpy(db_global.files[r->first_file + e->file].name, path, strlen(path) + 1);
            break;
        }
    }
    return db_status = 0;
}
