// The key work that record writes and deletions need: entries inserted into and removed from
// key files, unique values looked up, and compound key values built in their stored form.
//
// Contract: fields are task field indexes; values of plain fields are the field's bytes,
// compound keys come in the form named. The work is the key layer's (key_int.h): every key
// operation moves the field's key position, as the key calls do.
#pragma once

#include "ct/dt.h"

// Inserts / removes the entry (field, value, address): 0, 2 when a removal finds no entry,
// or the key layer's failure.
int r_key_insert(int field_index, const void *value, db_address address);
int r_key_delete(int field_index, const void *value, db_address address);
// Looks a value (natural form) up on the field's key, keeping the current record: 0 found,
// 2 not found, or a failure.
int r_key_find(int field_index, const void *value);
// Builds a compound key from a record's data part: stored (1) or natural (0) form.
void r_key_build(int key_field, const char *data, void *out, int stored);
