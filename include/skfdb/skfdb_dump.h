// The dumper's side of the view database layer: the dump file state that main owns, the dump
// files of the series, the entry of the dump passes and the dumper's version line.
//
// Contract:
// - The dump files lie in the working directory (the view directory): "tarn_db.dump_file" for
//   file 0, then ".1", ".2", ... appended. Each begins with "Ver %d %d %x\n" (format 1, the
//   file number, the dump's stamp).
// - Every failure is printed once where it happens; statuses are tbs_status_t (0 success).
// - skf_db_dump_passes runs the dump passes over an open database with its first dump file
//   open; 0 only when the dump is complete and ends with "Eof".
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "tbs/status.h"

#define SKF_DB_DUMP_FILE "tarn_db.dump_file"
#define SKF_DB_DUMP_FORMAT 1

// The writer's dump file state, owned by main and handed to every writer function.
typedef struct dump_file_info {
    char name[1024];       // the current file's name
    uint32_t number;       // its number in the series, from 0
    FILE *stream;          // the open output stream, or null
    uint32_t stamp;        // the dump's start time in seconds, the same in every file
} dump_file_info;

// The absolute path of the view directory, set by the dumper after it entered it.
extern const char *view_home;

// Names and creates file info->number of the series and writes its header line: 0; 1008 when
// the file cannot be created; the status of the errno when the header cannot be written.
tbs_status_t open_dump_file(dump_file_info *info);
// Flush, fsync and close of the current file, stopping at the first failure (1008).
tbs_status_t close_dump_file(dump_file_info *info);

// The dump passes, in their order, ending with the line "Eof".
tbs_status_t skf_db_dump_passes(dump_file_info *info);

// ---- The dumper's version line ----
#define TARN_DUMPER_PROGRAM "tarn_dumper_1"
#define TARN_DUMPER_NAME_WIDTH 33

void tarn_dumper_1_print_verid(void);
// Writes the line into buffer (no bound is applied: the caller gives room for it).
int tarn_dumper_1_sprintf_verid(char *buffer);
// The program's legal notice: text lines ending with a null pointer.
const char *const *tarn_dumper_1_copyright_array(void);
