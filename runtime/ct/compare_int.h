// Typed comparison of field values in key order, and the order of database addresses.
//
// Contract: every comparison returns a negative value, 0 or a positive value as a sorts
// before, with or after b. fldcmp reads at most the field's length from each value and works
// on the active task's dictionary tables (group elements and compound-key parts are rows of
// the task's field and key-part tables). Character strings compare through the task's
// country table when one is loaded, else by bounded byte-string comparison.
#pragma once

#include <cstdint>

#include "ct/dt.h"
#include "task_int.h"

// File parts first (their difference when they differ), then slot parts (-1, 0 or 1).
int ADDRcmp(const db_address *a, const db_address *b);
// a - b of two signed 16-bit values.
int SHORTcmp(const int16_t *a, const int16_t *b);
// Compares two values of the field in its key order. Values need no alignment.
int fldcmp(const dt_field_row *field, const void *a, const void *b);
// Number of elements of a field from its dimensions (1 when it has none).
int fld_elements(const dt_field_row *field);
// Collation of two character strings of at most len bytes through the loaded country table.
int ctb_strcmp(const unsigned char *a, const unsigned char *b, int len);
