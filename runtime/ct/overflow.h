// Overflow file (per-user recovery log) as the file and cache layers see it: whether a file
// takes part in the running transaction, where a page's copy lies in the log, and the
// writes of changed pages and page-zero entries to it during a transaction.
//
// Contract: every call works on the active task. Outside a transaction the log is never
// used: o_in_use() is false and o_search finds no copy.
#pragma once

#include <cstdint>

struct dio_page;
struct dio_lookup;

// 1 from the commit point of a commit until its end; flushes then write to the files.
extern int32_t trcommit;

// Records that a file takes part in the running transaction.
int o_fileinit(int file);
// Offset of the page's copy in the log, 0 when it has none.
int o_search(int file, int32_t page, int32_t *offset);
// Writes a changed database page to the log during a transaction.
int o_write(dio_page *pg, dio_lookup *lu);
// Writes a file's page-zero entry to its area of the log.
int o_pzwrite(int file);
// Pages the file had when it first took part in the transaction.
int32_t o_pages(int file);
// Whether changed pages go to the log in this transaction, and putting it in use.
bool o_in_use();
void o_use();
