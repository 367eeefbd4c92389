// Set maintenance and the set-key list inside the engine: the connect and disconnect that
// the public set calls and the record layer's field write share, the member row of a record
// type in a set, and the list of key values that dt_makenew uses.
//
// Contract: sets are task set indexes; every routine works on the active task and its
// current database through the set's current owner and current member, sets db_status and
// returns it. Every record read for update is released on each failure path.
#pragma once

#include <cstdint>

#include "ct/dt.h"
#include "record_int.h"
#include "task_int.h"

// The member row of a record type (task index) in a set, or null when it is no member type.
const dt_member_row *set_member_row(int set_index, int rec_index);
// True when the record type (task index) owns the set / is a member type of it.
bool set_is_owner_type(int set_index, int rec_index);

// Connects the current record to the set's current owner at its place by the set order and
// makes it the current member: 0 or a failure (-7, -8, -14, -19, -901).
int set_connect(int set_index);
// Disconnects the set's current member from the current owner; the member becomes the
// current record and its successor the current member: 0, 1 when it had no successor, or a
// failure (-8, -9, -16; -16 also when the member's owner is not the current owner, which
// leaves every chain untouched).
int set_discon(int set_index);

// Empties the task's set-key list (run when a database of the task is closed).
void sk_free();

// The value (the field's length plus one byte) that the set-key list holds for a field
// (task index), or null.
const char *sk_value(int field_index);

// Records read for update by one set operation, so that a failure releases every one.
struct set_holds {
    db_address address[6];
    int count;
};
// Reads a slot for update and records it: 0 or the read's failure (nothing recorded).
int set_hold(set_holds *holds, db_address address, char **slot);
// Writes a recorded slot back (releasing it) and forgets it: 0 or the write's failure.
int set_write(set_holds *holds, db_address address);
// Releases every recorded slot; db_status is kept.
void set_release_all(set_holds *holds);
