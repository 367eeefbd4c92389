// The view database as a set of files: the schema files installed into a new database
// directory, the dump request that turns the database into a dump with the dumper of its own
// schema version and moves the old database aside, and the completeness test of a dump series.
//
// Contract of this layer:
// - Each runs with the view directory as the working directory, outside any transaction, and
//   names the database directory by the relative name "db" (SKF_DB_DIR).
// - The schema files are the dictionary "tarn_db.dbd" and the schema-version file
//   "tarn_db_schema_version" of the product's server directory (tbs_product_server_dir).
// - The dumper of schema version v is "tarn_dumper_<v>" in the server directory. It is run
//   with an argument vector ("tarn_dumper", the view directory's absolute path), never through
//   a shell, and waited for.
// - A dump series is "tarn_db.dump_file" and its continuations ".1", ".2", ... in the view
//   directory; each file begins with "Ver 1 <number> <stamp>" with the stamp of file 0, and
//   the last one ends with the line "Eof". A continuation that does not carry the next number
//   and the stamp belongs to another dump and ends the series.
// - Statuses: 0; 1001 no dumper that can be run; 1008 any other failure. Every failure is
//   printed once, where it happens.
#pragma once

#include <stddef.h>

#include "tbs/status.h"

// Makes "db" when it is missing and copies the two schema files into it, replacing any there;
// the dictionary ends with the permissions 0640, the schema-version file keeps what the copy
// gives it.
tbs_status_t skf_db_init_schema(void);

// The dump request. Runs the dumper of the schema version stored in "db" on the view; only
// when it exits with status 0 and the dump series it leaves is complete, closes the database,
// renames "db" to "db.dumped" (or the first free of "db.dumped.1", ".2", ...), leaves that name
// in name (size bytes) and sets the state letter 'd'. Before the dumper runs, what the process
// committed is synced to the database files, and the layer's mutex is held until the end, so
// no transaction of this process runs meanwhile.
// - 1001 when the dumper is missing or cannot be executed (its path is printed); 1008 when it
//   fails, is killed or leaves an incomplete dump: the database stays open, "db" in place and
//   the letter as it was.
// - A failed rename leaves the database closed, "db" in place and the letter unchanged (1008);
//   a "db" that is missing is no failure (name is then empty).
tbs_status_t skf_db_dump_db(char *name, size_t size);

// The end of a dump request, also used by a forced load: closes the database, renames "db" as
// above (the name left in name, size bytes; empty when there is no "db") and sets the letter
// 'd', under the layer's mutex. A failed rename leaves "db" in place and the letter unchanged
// (1008).
tbs_status_t skf_db_set_aside(char *name, size_t size);

// 0 when the dump series in the working directory is complete; else 1008 with the file
// concerned printed ("Unable to open file", a missing or wrong header, no "Eof" at the end).
tbs_status_t skf_db_dump_complete(void);
