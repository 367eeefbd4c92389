// Lock state of the task's files as the file and cache layers ask for it (shared mode s).
//
// Contract: in the exclusive modes no locks exist; callers ask only in the shared mode.
#pragma once

// The task holds some lock (read, write, intent or exclusive) on the file.
bool lmc_holds_any(int file);
// The task holds an exclusive lock on the file.
bool lmc_holds_excl(int file);
// The task holds a write or intent lock on the file.
bool lmc_holds_write(int file);
