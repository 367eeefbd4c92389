// Currency moves inside the engine: a record made the current member of a set together
// with its owner, and the clearing of every currency item that names a deleted record.
//
// Contract: sets are task set indexes; the routines work on the active task, set db_status
// and return it.
#pragma once

#include "ct/dt.h"
#include "task_int.h"

// The record is read (with the shared-mode lock check); its member pointer of the set
// (-19 when its type is no member type; -16 (346) when it has no owner) gives the owner,
// which becomes the set's current owner, and the record the set's current member. With
// record stamps both stamps are read from the records, with set stamps the set's stamp
// from the owner.
int r_smem(const db_address *address, int set_index);
// Clears the current record and every current owner and member (with their stamps) that
// name the address, in every set of the current database.
void curr_forget(db_address address);
