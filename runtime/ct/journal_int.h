// Transaction journal as the file and cache layers see it: the change entries for bytes
// changed inside a cached page and for page-zero entries.
//
// Contract: nothing is journalled unless the journal option (0x100) is on and a transaction
// is active.
#pragma once

// Change inside a cached page: offset page_no x page size + (bytes - page).
int tjf_journal_pg(int file, const void *page, const void *bytes, unsigned n, int page_no, int tag);
// Change of n bytes at a file offset.
int tjf_journal(int file, unsigned offset, const void *bytes, unsigned n, int tag);

// --- the journal's part in open, transactions and recovery ---
#include <cstdint>

// At a full open: prepares the journal.
int tjf_init();
// At close: closes the journal.
int tjf_close();
// Transaction begin, the record of the transaction's files before the commit point, commit
// and abort.
int tjf_begin();
int tjf_save_files();
int tjf_commit();
int tjf_abort();
// The journal's number of the running transaction (0 when none is journalled).
int32_t tjf_tid();
// Whether the transaction of that number committed: 0 yes, 2 no (0 counts as committed).
int tjf_recover_commit(int32_t tid);
// The journal's checkpoint limit.
int tjf_set_checkpoint_limit(long size);
// Starts the journal transaction of the running transaction (after its first granted lock
// request in the shared mode); 0 when there is nothing to start.
int tjf_start();
// A journal checkpoint, when the lock manager asks for one: 0 or the failure.
int tjf_chkpoint();
// Roll-forward recovery at open (apply 1: the changes are written): 0 or the failure.
int tjf_roll_forward(int apply);
