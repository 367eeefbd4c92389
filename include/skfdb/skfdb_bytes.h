// Byte chains: the tail of a long name or text that does not fit inline in its record. A chain is
// a DB_BYTES head (the first 90 bytes) followed, through DB_BYTES_SET in value order, by
// DB_BYTES_SMALL (up to 90 bytes, only for a last chunk of at most 90) and DB_BYTES_MED (232)
// chunks. Every record of a chain carries its owner's plain address, which readers check.
//
// Contract of this layer:
// - The chain's length is kept by its owner, never by the chain; callers pass it on every read
//   and compare. Addresses here are plain engine addresses (no dbid bit), 0 for "no chain".
// - Create and delete need a write transaction, read and compare any transaction; a call outside
//   one ends the process (broken invariant), as does a create of length 0.
// - Statuses: 0; 1008 a failed engine call or an inconsistent chain (wrong owner, too short, too
//   long, head of another type); 1055 a chunk of another type met by a read; 1084 a directory
//   entry name that does not fit its buffer. Every failure is printed once, where it happens;
//   a damaged chain is reported, never repaired.
// - Currency: create leaves the owner current; compare leaves the owner current on success;
//   delete restores the caller's whole currency; after a read the currency is unspecified.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/status.h"

// Stores len (> 0) bytes of data as a chain owned by owner; *head is the head's address. The
// owner is the current record again on success.
tbs_status_t skf_db_bytes_create(db_address owner, const void *data, size_t len, db_address *head);

// Copies exactly len bytes of the chain at head into buf (no NUL added); len 0 does nothing.
// The chain must belong to owner and hold exactly the bytes its records are needed for.
tbs_status_t skf_db_bytes_read(db_address owner, db_address head, void *buf, size_t len);

// Compares the chain at head with len bytes of data, as unsigned bytes: *result is -1 when data
// sorts first, +1 when the chain does, 0 when equal. The owner must be the current record on
// entry; it is current again on success. Callers compare lengths first: a stored value longer
// than data fails as "extra" (1008) after an equal common part. *result is 0 on any failure.
tbs_status_t skf_db_bytes_cmp(db_address head, const void *data, size_t len, int32_t *result);

// A stored string of len bytes, the first inline_size of them inline in its owner's record (at
// inline_part) and the rest in the chain at head, copied into buf of size bufsize and
// NUL-terminated: 1084 unless len + 1 <= bufsize (buf untouched); else the statuses of
// skf_db_bytes_read. Any transaction.
tbs_status_t skf_db_bytes_string(db_address owner, const void *inline_part, size_t inline_size,
                                 db_address head, size_t len, char *buf, size_t bufsize);

// Deletes the head and every chunk of the chain at head; 0 does nothing. The caller's currency
// is restored.
tbs_status_t skf_db_bytes_delete(db_address head);

// The full name of the directory entry ent (its record as read; the entry must be the current
// record) into buf of size bufsize, NUL-terminated: 1084 unless name length + 1 <= bufsize. The
// entry is the current record again on success.
tbs_status_t skf_db_dir_string_read(const db_dir_ent *ent, char *buf, size_t bufsize);
