// Copies every record of an open engine database into a new SQLite file, driven by the
// database's dictionary: one table per record type ("r<record number>") with the record's
// address as its row id and one column per field ("f<field number>"; a structured field by its
// components) and, for every set it is a member type of, a column "o<set number>" with its
// owner's address (null when it is not connected), indexed as the set; an index per key: unique
// keys unique, compound keys over their parts, optional keys plain. Character fields become
// text when they read as a terminated printable ASCII string, else blobs of their bytes;
// numbers become integers or reals; arrays become blobs.
#pragma once

#include <cstdint>
#include <string>

#include "ct/dt.h"
#include "dict_read.h"

namespace bench {

// Copies the database db of task into sqlite_path (which must not exist); rows receives the
// number of records copied. "" or the reason it failed.
std::string copy_to_sqlite(const dictionary &dict, dt_task *task, int db,
                           const std::string &sqlite_path, int64_t *rows);

}  // namespace bench
