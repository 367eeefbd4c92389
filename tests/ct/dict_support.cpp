// Engine test support: dictionaries written with the writer, loaded and removed as the open
// and close of a database do.
#include "dict_support.h"

#include <cstdlib>
#include <cstring>
#include <deque>

#include "country_int.h"
#include "dict_int.h"
#include "env_int.h"
#include "task_int.h"

namespace ct_test {

std::string write_dictionary(const std::string &path, const dt_schema &schema)
{
    char err[256] = "";
    if (dt_dict_write_schema(path.c_str(), &schema, err, sizeof err) != 0) {
        // The fallback text keeps a failure without a message from looking like success, which is
        // the empty string.
        return err[0] ? err : "failed";
    }
    return "";
}

int load(const char *names)
{
    db_enter(DT_DB_TASK, nullptr);
    // Kept for the undo below: the rows from this number on are the ones this call adds.
    const int before = db_global.db_count;
    const int16_t max_page = db_global.max_page_size;
    // Only the first load reads the settings; later ones add databases to a task that already has
    // them.
    if (before == 0) {
        db_global.lockmgr_used = 0;
        db_global.mode_letter = 'x';
        int status = initenv();
        if (status != 0) {
            return status;
        }
    }
    // Each step needs the rows made by the one before, so the first failure skips the rest and its
    // status is what the caller gets.
    int status = initdbt(names);
    if (status == 0) {
        status = inittab();
    }
    if (status == 0) {
        status = renfiles();
    }
    if (status == 0) {
        db_global.open_mode = DT_MODE_EXCLUSIVE;
        return 0;
    }
    // Undo: the new rows go, the kept values come back.
    const int32_t curr = db_global.curr_db, deflt = db_global.default_db;
    const db_address rec = db_global.curr_rec;
    if (before == 0) {
        termfree(-1);
        db_global.curr_db = db_global.default_db = -1;
        db_global.curr_rec = 0;
    } else {
        // Goes from the last row down, so removing one does not renumber those still to go. With
        // before = 1 and db_count = 3 it frees 2, then 1.
        for (int db = db_global.db_count - 1; db >= before; db--) {
            termfree(db);
            db_global.db_count--;
        }
        // A number that pointed at one of the removed rows falls back to database 0; an older one
        // is kept.
        db_global.curr_db = curr < before ? curr : 0;
        db_global.default_db = deflt < before ? deflt : 0;
        db_global.curr_db_row = &db_global.dbs[db_global.curr_db];
        db_global.curr_scan = &db_global.scans[db_global.curr_db];
        db_global.curr_rec = rec;
    }
    db_global.db_count = static_cast<int16_t>(before);
    db_global.max_page_size = max_page;
    db_status = status;
    return status;
}

// Removing the only database takes the same path as -1, whatever its number, because no row is
// left to become current.
void unload(int db)
{
    if (db == -1 || db_global.db_count <= 1) {
        termfree(-1);
        db_global.curr_db = db_global.default_db = -1;
        db_global.db_count = 0;
        db_global.open_mode = DT_MODE_CLOSED;
        db_global.max_page_size = 0;
        db_global.curr_rec = 0;
        db_global.records_stamped = db_global.sets_stamped = 0;
        return;
    }
    if (db_global.curr_db >= 0) {
        // Stored in the row before anything moves, since the last line takes the current record
        // back from the row that is current by then.
        db_global.dbs[db_global.curr_db].saved_record = db_global.curr_rec;
    }
    termfree(db);
    db_global.db_count--;
    // Later rows move down by one. With curr_db = 2, removing 0 gives 1, removing 2 gives 0, and
    // removing 3 leaves 2.
    if (db < db_global.curr_db) {
        db_global.curr_db--;
    } else if (db == db_global.curr_db) {
        db_global.curr_db = 0;
    }
    if (db < db_global.default_db) {
        db_global.default_db--;
    } else if (db == db_global.default_db) {
        db_global.default_db = 0;
    }
    // Both pointers follow from curr_db, so they are set only after it has its new number.
    db_global.curr_db_row = &db_global.dbs[db_global.curr_db];
    db_global.curr_scan = &db_global.scans[db_global.curr_db];
    db_global.curr_rec = db_global.dbs[db_global.curr_db].saved_record;
}

void reset_engine()
{
    db_enter(DT_DB_TASK, nullptr);
    if (Nembatask != Orgtask) {
        // Another test left one of its tasks active: its state goes back into its own record
        // and the built-in task starts afresh (it must not share that task's tables).
        dt_task builtin = Orgtask;
        task_switch(&builtin);
        taskinit(&db_global);
    }
    unload(-1);
    // These tables hang off the task record, so they are released before taskinit starts the
    // record afresh and their pointers are lost.
    dt_rename_free(&db_global.renames);
    ctbl_free();
    free(db_global.ofiles);
    taskinit(&db_global);
    db_status = 0;
}

namespace {

// Storage for the schemas handed out: tables must outlive the call.
struct sample_tables {
    std::string dat, key;
    dt_schema_file files[2];
};
// A deque does not move its elements when one is added at the end, so the file names and rows of
// earlier schemas stay valid. A vector could move them and leave the returned pointers dangling.
std::deque<sample_tables> sample_store;

const dt_schema_field person_fields[] = {
    {'c', {32, 0, 0}, 'u', 1, false, false, nullptr, 0},
    {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    {'l', {0, 0, 0}, 'd', 1, true, true, nullptr, 0},
};
const dt_schema_field note_fields[] = {
    {'c', {64, 0, 0}, 'n', 0, false, false, nullptr, 0},
};
const dt_schema_record records[] = {
    {0, nullptr, 0, false, false, true},
    {0, person_fields, 3, true, false, false},
    {0, note_fields, 1, false, false, false},
};
// Field 0 of the person record, the name, by which the members of the first set are sorted.
const int16_t by_name[] = {0};
const dt_schema_member people[] = {{1, by_name, 1}};
const dt_schema_member notes[] = {{2, nullptr, 0}};
const dt_schema_set sets[] = {
    {'a', 0, people, 1, false},
    {'l', 1, notes, 1, true},
};

}  // namespace

dt_schema sample_schema(const char *prefix)
{
    sample_store.emplace_back();
    sample_tables &t = sample_store.back();
    t.dat = std::string(prefix) + ".dat";
    t.key = std::string(prefix) + ".key";
    // The rows point into the strings of the same element, so the names must be complete first;
    // changing them later could invalidate the pointers.
    t.files[0] = {t.dat.c_str(), 'd', 0, 0};
    t.files[1] = {t.key.c_str(), 'k', 0, 0};
    // Only the files differ between calls; the records and sets are shared static tables.
    return dt_schema{1024, t.files, 2, records, 3, sets, 2};
}

}  // namespace ct_test
