// API entry of the engine: the first-call set-up of the built-in task, the task switch and
// the resolution of the database number that a call names.
#include "error_int.h"
#include "task_int.h"

int db_enter_call(int db, dt_task *task)
{
    if (db_glob_init == 0) {
        Nembatask = &db_global;
        Orgtask = &db_global;
        taskinit(&db_global);
        db_glob_init = 1;
    }
    db_status = 0;
    if (task != nullptr && task_switch(task) != 0) {
        return db_status;
    }
    if (db == DT_DB_TASK) {
        return 0;
    }
    if (db_global.db_count <= 0) {
        return dberr_code(DT_E_NOT_OPEN, 496, "");
    }
    if (db == DT_DB_DEFAULT) {
        db = db_global.default_db;
    }
    if (db < 0 || db >= db_global.db_count) {
        return dberr_code(DT_E_BAD_DATABASE, 497, "");
    }
    if (db != db_global.curr_db) {
        // Each database keeps its own current record while another one is current.
        if (db_global.curr_db >= 0 && db_global.curr_db < db_global.db_count) {
            db_global.dbs[db_global.curr_db].saved_record = db_global.curr_rec;
        }
        db_global.curr_db = db;
        db_global.curr_db_row = &db_global.dbs[db];
        db_global.curr_scan = &db_global.scans[db];
        db_global.curr_rec = db_global.dbs[db].saved_record;
    }
    return db_status;
}
