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
