// Engine test support: writing dictionaries with the dictionary writer and loading them
// into the active task the way an open in mode o does (settings, database names,
// dictionaries, renames), and removing them again the way a close does.
#pragma once

#include <string>

#include "ct/dictwriter.h"
#include "ct/dt.h"

namespace ct_test {

// Writes schema as the dictionary file path; an empty result on success, else the reason.
std::string write_dictionary(const std::string &path, const dt_schema &schema);

// Loads the ';'-separated databases into the active task (first call: settings from the
// environment, lock manager off). On failure the task is as it was before. Returns the status.
int load(const char *names);

// Removes database db (its number) or every database (-1) from the active task, with the
// renumbering of the databases that follow and the currency of a close.
void unload(int db);

// Back to a fresh built-in task: removes all databases, clears settings and options.
void reset_engine();

// A small schema for tests: a system record, people (unique name key, optional number key)
// and notes, in the files "<prefix>.dat" and "<prefix>.key".
dt_schema sample_schema(const char *prefix);

}  // namespace ct_test
