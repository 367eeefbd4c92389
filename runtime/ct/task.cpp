// Engine tasks: the active state db_global, the task table, the defaults of a new task,
// switching the active task and opening and closing tasks.
#include "task_int.h"

#include <cstring>

#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"

dt_task_state db_global;
dt_task_state *Nembatask = nullptr;
dt_task_state *Orgtask = nullptr;
dt_task_state **Db_task_table = nullptr;
int32_t task_count = 0;
int32_t db_glob_init = 0;
int db_status = 0;

void taskinit(dt_task_state *task)
{
    memset(task, 0, sizeof *task);
    task->lockmap_fd = -1;
    task->ofile_limit = 8;
    task->ofile_last = 19;
    task->curr_db = -1;
    task->default_db = -1;
    task->lock_sleep = 1;
    task->lock_wait = 10;
    task->lockmgr_used = 1;
    task->options = DT_OPT_DEFAULT;
    task->taf_fd = -1;
    task->tjf_fd = -1;
    task->tcf_fd = -1;
    task->taf_retry_ms = 10;
    task->taf_tries = 50;
    task->db_count = 0;
}

bool dt_task_has_open(const dt_task_state *task)
{
    // The active task's own record is stale: its live state is db_global.
    const dt_task_state *live = (task == Nembatask) ? &db_global : task;
    return live->open_mode != DT_MODE_CLOSED || live->db_count > 0;
}

int task_switch(dt_task *task)
{
    if (*task == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 272, "");
    }
    if (*task != Nembatask) {
        dio_note_change();
        if (Nembatask != Orgtask && Nembatask != nullptr) {
            memcpy(static_cast<void *>(Nembatask), &db_global, sizeof db_global);
        }
        if (*task != &db_global) {
            memcpy(static_cast<void *>(&db_global), *task, sizeof db_global);
        }
        Nembatask = *task;
    }
    return db_status = 0;
}

int dt_opentask(dt_task *task)
{
    if (task == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 273, "");
    }
    dt_task_state *record = static_cast<dt_task_state *>(d_alloc(sizeof(dt_task_state)));
    if (record == nullptr) {
        return dberr_code(DT_E_NO_MEMORY, 273, "");
    }
    taskinit(record);
    dt_task_state **table = static_cast<dt_task_state **>(
        d_alloc(sizeof(dt_task_state *) * static_cast<size_t>(task_count + 1)));
    if (table == nullptr) {
        d_free(&record);
        return dberr_code(DT_E_NO_MEMORY, 274, "");
    }
    if (task_count > 0) {
        memcpy(table, Db_task_table, sizeof(dt_task_state *) * static_cast<size_t>(task_count));
    }
    table[task_count] = record;
    d_free(&Db_task_table);
    Db_task_table = table;
    task_count++;
    *task = record;
    return db_status = 0;
}

int dt_closetask(dt_task *task)
{
    if (task == nullptr || *task == nullptr) {
        return dberr_code(DT_E_NULL_POINTER, 275, "");
    }
    int index = -1;
    for (int i = 0; i < task_count; i++) {
        if (Db_task_table[i] == *task) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        // Not a task made by dt_opentask (the built-in task or a stray pointer).
        return dberr_code(DT_E_NULL_POINTER, 275, "");
    }
    if (dt_task_has_open(*task)) {
        return dberr_code(DT_E_NOT_CLOSED, 276, "");
    }
    dt_task_state **table = nullptr;
    if (task_count > 1) {
        table = static_cast<dt_task_state **>(
            d_alloc(sizeof(dt_task_state *) * static_cast<size_t>(task_count - 1)));
        if (table == nullptr) {
            return dberr_code(DT_E_NO_MEMORY, 277, "");
        }
        for (int i = 0, j = 0; i < task_count; i++) {
            if (i != index) {
                table[j++] = Db_task_table[i];
            }
        }
    }
    // What the closed task still owns goes with it: its rename list, its open-file table
    // (no file is open without a database) and a country table made by dt_mapchar or the
    // ignore-case option.
    dt_task_state *owner = (*task == Nembatask) ? &db_global : *task;
    dt_rename_free(&owner->renames);
    d_free(&owner->ofiles);
    d_free(&owner->country);
    owner->country_loaded = 0;
    if (*task == Nembatask) {
        // The active task goes: the built-in task takes over with fresh defaults.
        taskinit(&db_global);
        Nembatask = Orgtask;
    }
    d_free(&Db_task_table);
    Db_task_table = table;
    task_count--;
    d_free(task);
    return db_status = 0;
}
