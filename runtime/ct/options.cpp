// Options word of a task: dt_on_opt and dt_off_opt with the side effects of the page-trace
// and ignore-case bits.
#include "country_int.h"
#include "error_int.h"
#include "task_int.h"
#include "trace_int.h"

// Sets and clears bits in the active task's options word and carries out at once what two of them
// stand for: page tracing is switched, and the sort values of a to z in the country table are
// changed or put back. The word is touched only after db_enter has succeeded, so a failure there
// changes nothing.
int dt_on_opt(int bits, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    db_global.options |= bits;
    if (bits & DT_OPT_PAGE_TRACE) {
        d_tron();
    }
    if (bits & DT_OPT_IGNORE_CASE) {
        if (db_global.country == nullptr) {
            int status = ctbl_alloc();
            if (status != 0) {
                return status;
            }
            // Marks the table as allocated here; dt_off_opt restores the letters only when this
            // flag is set.
            db_global.country_loaded = 1;
        }
        for (int c = 'a'; c <= 'z'; c++) {
            // Makes 'a' (97) sort as 'A' (65).
            db_global.country[c].sort1 = static_cast<uint8_t>(c - 'a' + 'A');
        }
    }
    return db_status = 0;
}

int dt_off_opt(int bits, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    db_global.options &= ~bits;
    if (bits & DT_OPT_PAGE_TRACE) {
        d_troff();
    }
    if ((bits & DT_OPT_IGNORE_CASE) && db_global.country_loaded && db_global.country != nullptr) {
        for (int c = 'a'; c <= 'z'; c++) {
            db_global.country[c].sort1 = static_cast<uint8_t>(c);
        }
    }
    return db_status = 0;
}
