// The dump loader: a fresh view database rebuilt from the dump in the view directory
// ("tarn_db.dump_file" and its continuations, skfdb_dump_format.h), in one write transaction,
// through the layer's own create operations.
//
// Contract:
// - skf_db_load_db works in the current working directory, the view directory. It closes the
//   database the process holds, installs the schema files of a new database in "db", opens and
//   empties it, and creates the records of every line of every dump file. The caller has moved
//   the old database aside; whatever "db" holds is emptied.
// - Each file is checked by its header: its number in the series and the stamp of file 0
//   ("Load file number mismatch, ..."); a file must begin with its header. A line that cannot be
//   decoded (its message gives the line's number in its file), a stream that fails, a missing
//   continuation, and a failure that would leave the database inconsistent stop the load (fatal).
//   A line that the layer refuses is skipped with a warning and the load goes on.
// - At the end the write transaction is committed, also after a fatal stop: the records loaded
//   so far are kept. The database files and the configuration-record file are synced.
// - Outcome, with the state letter and the dump files:
//     no dump file                        1052 quietly, letter unchanged
//     a preparation step fails            its status (already printed), dump kept
//     fatal stop, read failure, missing
//       continuation, commit or sync fails 1008, letter unchanged, dump kept
//     complete with warnings              0, letter 'i', dump kept
//     complete without warnings           0, letter 'i', dump files removed
//   After a fatal stop the database is partial and its letter is the one before the load: it
//   must never be dumped over the dump that was kept, which is the only whole copy of the view.
//   The caller (start-up and recovery) loads that dump again or keeps the view for repair.
// - Lines are loaded as the writer writes them: one "Vns-Version" or "Vns-Slink" line per name of
//   a version or link, each with the scope and validated mark of its own name; the members of a
//   stale directory version load under it like any others.
// - The checks that follow a load (the consistency checks of the database and of its
//   configuration records) are the caller's.
// - The database is left open (or as the failed step left it); no transaction is active.
#pragma once

#include <stdint.h>

#include "ks/credutl.h"
#include "skfdb/skfdb_schema.h"
#include "tbs/status.h"

// The process's credentials as security identifiers, filled at the start of every load for the
// rest of the agent.
extern credutl_sid_credentials_t creds;

tbs_status_t skf_db_load_db(void);

// Restores the marks of a loaded version or directory version of the VOB vob_dbid (inside a write
// transaction): validated 0 clears the validated mark of the version's name entry (the first one
// found by its node id), a readdir-done mark or saved readdir state other than 0 is written into
// its directory-version record, and a stale mark other than 0 into its version record. The first
// failed engine call is reported and returned (1008).
tbs_status_t skf_db_update_vns_ver_flags(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t validated,
                                         uint32_t rddir_done, uint32_t stale, uint32_t saved);
