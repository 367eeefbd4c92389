// Dictionary tables of a task: the rows read from each database's ".dbd" file (row layouts in
// ct/dictformat.h), combined over all open databases with task-wide indexes, and the
// per-database table.
//
// Contract: after loading, every index a row holds (file, record type, field, set, member
// row, sort row, key part, key number) is a task-wide index into the combined tables.
// The loader refuses any dictionary whose counts, indexes, offsets or geometry do not fit.
#pragma once

#include <cstdint>

#include "ct/dictformat.h"
#include "ct/dt.h"
#include "list_int.h"

enum {
    DT_DB_NAME_MAX = 11,    // characters of a database name
    DT_DB_DIR_MAX = 1009,   // characters of a database directory
};

// One row of the database table per open database, in open order.
struct dt_db_row {
    char name[DT_DB_NAME_MAX + 1];
    char dir[DT_DB_DIR_MAX + 1];  // ends in '/' or ':' when not empty
    db_address system_record;     // 0 when the database has no system record
    db_address saved_record;      // current record while another database is current
    int16_t page_size;
    int16_t file_count, first_file;
    int16_t record_count, first_record;
    int16_t field_count, first_field;
    int16_t set_count, first_set;
    int16_t member_count, first_member;
    int16_t sort_count, first_sort;
    int16_t keypart_count, first_keypart;
    int16_t key_base;  // key fields of the task's earlier databases
    int16_t key_count; // key fields of this database
};

// Scan position of one database: record type (within the database, -1 none) and address.
struct dt_scan_pos {
    int16_t record;
    db_address address;
};

// Adds one database row per ';'-separated name to the active task.
int initdbt(const char *names);
// Reads the dictionaries of the databases that the current open added.
int inittab();
// Applies the rename list to the databases that the current open added.
int renfiles();
// Frees a rename list with its entries.
void dt_rename_free(ll_list *list);
// Removes one database's rows (its number), or every database's (-1), from the task's
// dictionary tables, per-set currency and stamps, database table and scan positions, and
// renumbers what follows. With a number, the caller then lowers db_count and points the
// current row and scan position again (both are left null); -1 also sets db_count to 0.
// Files must be closed first; the page-zero table goes with dio_iclose.
int termfree(int db);

// Grows a table to new_size bytes, keeping old_size bytes and zeroing the rest:
// 0, or -904 (message 153) with the table unchanged.
int alloc_table(void **table, long new_size, long old_size);
// Cuts rows first..last out of a table of row_count rows of row_size bytes.
int free_table(void **table, int first, int last, int row_count, int row_size);
