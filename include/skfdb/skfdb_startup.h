// Bringing a view database into service and repairing or converting it: start-up and its state
// machine over the state letter (tarn_db.state) and the marker ".new_db", re-initialisation,
// recovery and reformatting through a dump with the database's own dumper and a load into a
// fresh database followed by the consistency checks, and the dump and load requests of the
// agent's server.
//
// Contract of this layer:
// - Each runs with the view directory as the working directory, outside any transaction, and
//   returns a status (0 success; 1008 an internal failure, already printed; the statuses named
//   below). Messages of the operations called stand; these add only the ones named here.
// - The view directory's path in messages is the absolute path of the working directory.
// - Start-up by the letter:
//       none   without ".new_db", or beside an existing "db": 0, nothing opened (a database that
//              start-up did not create is never emptied; the marker is then left alone). Else
//              the marker is removed ("Unable to remove "%s": %s." and 1008 when that fails),
//              the letter becomes n and start-up goes on as for n.
//       n      a marker still there removed (as above), schema files installed, database
//              opened and emptied, *created 1, letter m, "Db initialized".
//       m      letter r, then as for r.
//       r, d   "Recovery needed for DB %s, auto recovery in progress", recovery without force;
//              its failure prints "Recovery failed for DB %s" and is returned; else "Recovery
//              succeeded for DB %s" and the database is opened as for i. (d: a dump that was
//              made, or a load that did not finish, is loaded: the dump is the view's data.)
//       i      the database is opened: build-session holds released, "Db initialized". An open
//              that gives 1023 (older schema) reformats: "Reformatting view DB %s to current
//              version", forced recovery, then the open again; a failed reformat prints "Reformat
//              failed for view DB %s" and returns 1023. After a recovery in the same call 1023
//              is returned as it stands.
//       other  "Unexpected DB state '%c'", 1008.
//   A missing state file beside an existing "db" is made empty (no letter), never n.
// - Recovery (tarn_db_recover_db) by the letter: m (database open) syncs it to i, m with the
//   database closed is taken as r; i and n give 1013 without force, with force as none; none
//   and r dump the database with the dumper of its schema version (skf_db_dump_db: "db" moved
//   aside under a ".dumped" name, letter d); d loads the dump into a fresh database and runs
//   consistency pass 1, pass 2 and the configuration-record check (in a write transaction of
//   its own). Only when all of them have succeeded is the letter set to m and the directory
//   that this call moved aside removed. Any other letter is an internal error (1008).
//   The first failure is returned and nothing after it runs.
// - Crashes: every step leaves a state from which the next start-up recovers without losing the
//   dump. A failed or killed dump leaves r and "db" in place (dumped again next time); from the
//   rename on the letter is d, and the dump (kept by the loader until a load has completed)
//   is loaded again; a load that completed leaves i (then m) and a complete database, which a
//   later recovery dumps again. A letter r or none with no "db" beside a complete dump (a crash
//   between the rename and the letter) is taken as d.
// - Locking: recovery and the load request hold skiff_ostra_mutex from their first step to
//   their last, so no transaction of another thread runs between the dump, the rename, the
//   load and the checks.
// - tarn_db_recover, tarn_db_dump and tarn_db_load do not authorise their caller, and the
//   server handle is not consulted: the agent must check that the caller is the view's owner
//   or root before it calls them.
#pragma once

#include <stdint.h>

#include "tbs/status.h"

struct tarn_server_handle;

// The marker file in the view directory that asks for a new database.
#define SKF_DB_NEW_DB_MARKER ".new_db"

// Start-up: tarn_db_init_int; when that succeeded with the database open, a read transaction in
// which the stranded-container scrubber is scheduled (its failure to start is returned). The
// exit hook that closes the database (tarn_db_on_exit) is registered on the first call, whatever
// the outcome. *created: 1 only when a new database was created.
tbs_status_t tarn_db_init(int32_t *created);
// The start-up state machine (above).
tbs_status_t tarn_db_init_int(int32_t *created);
// Closes the database (its failure is returned), then tarn_db_init_int.
tbs_status_t tarn_db_reset(void);

// The agent's requests. tarn_db_recover: drops the object cache, reads the state file, then
// tarn_db_recover_db.
tbs_status_t tarn_db_recover(struct tarn_server_handle *handle, int force);
// Dump request: 1067 in state d; without force 1008 when the schema version cannot be read and
// 1013 for a database of the current version; else skf_db_dump_db (its failure returned) and
// "Dump succeeded for DB %s, DB renamed to %s". The old directory stays where it was moved.
tbs_status_t tarn_db_dump(struct tarn_server_handle *handle, int force);
// Load request: drops the object cache, reads the state file; without force a letter other
// than d gives 1052. With force in another letter, the dump series must be complete (1052
// quietly without a dump, else the completeness failure), and the current "db", when there is
// one, is moved aside under a ".dumped" name with the letter d first, so that nothing is lost
// and a failed load is loaded again at the next start-up. Then the load, pass 1, pass 2 and the
// configuration-record check; on success "Load succeeded for DB %s".
tbs_status_t tarn_db_load(struct tarn_server_handle *handle, int force);

// Recovery and reformatting (above).
tbs_status_t tarn_db_recover_db(int force);
