// Save and restore of the whole currency of a task in one buffer: the current record, the
// current owner and member of every set and, when they are kept, the stamps beside them.
// The buffer records the set count and stamp switches it was made with, and is only filled
// or restored into a task of the same shape.
#include "ct/currency.h"

#include <cstring>

#include "error_int.h"
#include "memory_int.h"
#include "task_int.h"

namespace {

enum { CURR_HEADER = 2, CURR_REC_STAMPS = 0x1, CURR_SET_STAMPS = 0x2 };

int32_t switches()
{
    return (db_global.records_stamped ? CURR_REC_STAMPS : 0) |
           (db_global.sets_stamped ? CURR_SET_STAMPS : 0);
}

// Words of a buffer for the task as it is now.
long buffer_words()
{
    long n = db_global.set_count;
    long words = CURR_HEADER + 1 + 2 * n;
    if (db_global.records_stamped)
        words += 1 + 2 * n;
    if (db_global.sets_stamped)
        words += n;
    return words;
}

bool same_shape(const int32_t *buffer)
{
    return buffer[0] == db_global.set_count && buffer[1] == switches();
}

// Copies n words between the buffer and a task table (to_task: buffer -> table).
void copy(int32_t **at, void *table, long n, bool to_task)
{
    size_t bytes = static_cast<size_t>(n) * sizeof(int32_t);
    if (n > 0 && table != nullptr) {
        if (to_task)
            memcpy(table, *at, bytes);
        else
            memcpy(*at, table, bytes);
    }
    *at += n;
}

void transfer(int32_t *buffer, bool to_task)
{
    long n = db_global.set_count;
    int32_t *at = buffer + CURR_HEADER;
    copy(&at, &db_global.curr_rec, 1, to_task);
    copy(&at, db_global.curr_owner, n, to_task);
    copy(&at, db_global.curr_member, n, to_task);
    if (db_global.records_stamped) {
        copy(&at, &db_global.curr_rec_stamp, 1, to_task);
        copy(&at, db_global.owner_stamps, n, to_task);
        copy(&at, db_global.member_stamps, n, to_task);
    }
    if (db_global.sets_stamped)
        copy(&at, db_global.set_stamps, n, to_task);
}

}  // namespace

int dt_rdcurr(int32_t **buffer, int *size, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (buffer == nullptr || size == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 830, "");
    long words = buffer_words();
    int32_t *b = static_cast<int32_t *>(d_calloc(static_cast<size_t>(words), sizeof(int32_t)));
    if (b == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 313, "");
    b[0] = db_global.set_count;
    b[1] = switches();
    transfer(b, false);
    *buffer = b;
    *size = static_cast<int>(words * static_cast<long>(sizeof(int32_t)));
    return db_status = 0;
}

int dt_rerdcurr(int32_t *buffer, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (buffer == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 830, "");
    if (!same_shape(buffer))
        return dberr_code(DT_E_NULL_POINTER, 823, "currency buffer of %d sets, switches %d",
                          buffer[0], buffer[1]);
    transfer(buffer, false);
    return db_status = 0;
}

int dt_wrcurr(int32_t *buffer, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (buffer == nullptr)
        return db_status = 0;
    if (!same_shape(buffer)) {
        dberr_code(DT_E_NULL_POINTER, 824, "currency buffer of %d sets, switches %d",
                   buffer[0], buffer[1]);
        d_free(&buffer);
        return db_status;
    }
    transfer(buffer, true);
    d_free(&buffer);
    return db_status = 0;
}
