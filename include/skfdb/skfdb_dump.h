// The dumper's side of the view database layer: the dump file state that main owns, the dump
// files of the series, the lines of each kind as text, the entry of the dump passes and the
// dumper's version line. The format itself is skfdb_dump_format.h.
//
// Contract:
// - The dump files lie in the working directory (the view directory): "tarn_db.dump_file" for
//   file 0, then ".1", ".2", ... appended. Each begins with "Ver %d %d %x\n" (format 1, the
//   file number, the dump's stamp).
// - Every failure is printed once where it happens; statuses are tbs_status_t (0 success).
// - A line is formatted whole, then written whole; the file switch is decided from the bytes
//   written to the current file (no line is split, a file exceeds the switch size by at most
//   one line).
// - skf_db_dump_passes runs the dump passes over an open database with its first dump file
//   open; 0 only when the dump is complete and ends with "Eof". The policy is best effort: a
//   record that cannot be read is reported and left out, the status unchanged; failures of the
//   dump files, of a pass's transaction and of memory stop the dump before "Eof"; failures of
//   the view-record, scope and element passes and of re-reading a VOB are kept and returned
//   once "Eof" is written.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "skfdb/skfdb_dump_format.h"
#include "tbs/status.h"

// The writer's dump file state, owned by main and handed to every writer function.
typedef struct dump_file_info {
    char name[1024];       // the current file's name
    uint32_t number;       // its number in the series, from 0
    FILE *stream;          // the open output stream, or null
    uint32_t stamp;        // the dump's start time in seconds, the same in every file
    uint64_t written;      // bytes written to the current file
    int eof_written;       // the line "Eof" was written
} dump_file_info;

// The absolute path of the view directory, set by the dumper after it entered it.
extern const char *view_home;

// One dumper per view: the lock file in the view directory, locked exclusively by the dumper for
// its whole run (the lock ends with the process).
#define SKF_DB_DUMP_LOCK_FILE "tarn_db.dump_lock"
// Takes the dump lock of the view directory (the working directory): 0; 1067 when another
// process holds it (told, with its process id, which is also left in *holder, 0 when it cannot
// be told); 1008 when the lock file cannot be opened or locked (told).
tbs_status_t skf_db_dump_lock(pid_t *holder);

// Names and creates file info->number of the series and writes its header line: 0; 1008 when
// the file cannot be created; the status of the errno when the header cannot be written.
tbs_status_t open_dump_file(dump_file_info *info);
// Flush, fsync and close of the current file, stopping at the first failure (1008).
tbs_status_t close_dump_file(dump_file_info *info);

// After each line: when the current file holds more than the switch size, closes it and opens
// the next file of the series with its header (the first failure is returned).
tbs_status_t cond_switch_dump_file(dump_file_info *info);
// Writes one whole line into the current file, then the switch test: 0; the status of the errno
// when the write fails ("Unable to write file ..." printed).
tbs_status_t skf_db_dump_put_line(dump_file_info *info, const std::string &line);
// The same without the switch test: for the last line ("Eof"), which ends the last file.
tbs_status_t skf_db_dump_write_line(dump_file_info *info, const std::string &line);
// Once the last file is written: removes the files of the series numbered above it, left by an
// earlier, longer dump. One that cannot be removed is told; the dump stays complete.
void skf_db_dump_remove_stale(const dump_file_info *info);
// Test seam: the switch size (SKF_DB_DUMP_SWITCH_SIZE unless a test lowers it); 0 restores it.
void skf_db_dump_set_switch_size(uint64_t size);

// ---- Lines as text, each ending with "\n" ----
// A string field: " <len>:" and the bytes.
void skf_db_dump_fmt_str(std::string *line, skf_dump_str value);
void skf_db_dump_fmt_vob(std::string *line, const skf_dump_vob *vob);
void skf_db_dump_fmt_inode(std::string *line, const skf_dump_inode *inode);
void skf_db_dump_fmt_name(std::string *line, const skf_dump_name *name);
void skf_db_dump_fmt_cr(std::string *line, const skf_dump_cr *cr);
void skf_db_dump_fmt_vns_view(std::string *line, const skf_dump_vns_view *view);
void skf_db_dump_fmt_lr_scope(std::string *line, const skf_dump_lr_scope *scope);
void skf_db_dump_fmt_vns_element(std::string *line, const skf_dump_vns_element *elem);
void skf_db_dump_fmt_vns_root_dir(std::string *line, const skf_dump_vns_root_dir *root);
void skf_db_dump_fmt_vns_version(std::string *line, const skf_dump_vns_version *ver);
void skf_db_dump_fmt_vns_slink(std::string *line, const skf_dump_vns_slink *slink);

// The dump passes, in their order, ending with the line "Eof" (info->eof_written then set).
tbs_status_t skf_db_dump_passes(dump_file_info *info);

// ---- The dumper's version line ----
#define TARN_DUMPER_PROGRAM "tarn_dumper_1"
#define TARN_DUMPER_NAME_WIDTH 33

void tarn_dumper_1_print_verid(void);
// Writes the line into buffer (no bound is applied: the caller gives room for it).
int tarn_dumper_1_sprintf_verid(char *buffer);
// The program's legal notice: text lines ending with a null pointer.
const char *const *tarn_dumper_1_copyright_array(void);
