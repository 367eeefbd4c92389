// Log files and daemon logging: the two ways of sending the message system's output to a file.
//
// Contract of this layer:
// - A log file (imsg_start_log ... imsg_end_log) receives every message of the process while it
//   is open, optionally after a header line ("\n", 67 asterisks, "\n", then the date and time,
//   host, process id and user). Starting while a log is open only adds a header; one end closes
//   it. The file is opened without following a symbolic link (a path that is one is refused with
//   a message), appended to, never truncated, created with mode 0644, and locked as a whole
//   without waiting (20 attempts); a log that cannot be opened or locked falls back to the
//   standard error stream.
// - Daemon logging (imsg_init_daemon) appends both output streams to a log file (opened as
//   above), connects descriptors 1 and 2 to pipes whose content reaches the log in order with
//   the messages, dates every message and keeps one message to a line; the log is reopened by
//   name once an hour has passed. Output written to descriptors 1 and 2 is never lost: a
//   relay thread keeps the pipes drained between messages.
// - All state is guarded by ks_product_crit.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE *imsg_start_log(const char *path, int ignored, int header);
FILE *imsg_start_log_file(const char *path);
FILE *imsg_start_log_file_int(const char *path, int header);
void imsg_end_log(void);
void imsg_end_log_file(void);

int imsg_init_daemon(const char *path);
int imsg_init_abe(const char *path);
int imsg_open_daemon(const char *path);
void imsg_starting_process(void);
void imsg_drain_pipes(void);
void imsg_suspend_daemon_logging(void);
void imsg_resume_daemon_logging(void);
// imsg_am_daemon is declared in ks/imsg.h.

#ifdef __cplusplus
}
#endif
