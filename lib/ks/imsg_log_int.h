// Internals shared by the log-file and daemon-logging sources.
#pragma once

#include "imsg_int.h"

// Opens a log path for appending without following a symbolic link, creating it with mode
// 0644 and setting that mode on the open descriptor. read_write opens it for reading too. A
// path that is a symbolic link is reported on the error stream (the process's own when
// real_stdout is not set) and gives -1 with errno ELOOP; other failures give -1 with errno.
int imsg_log_open_path(const char *path, int read_write);

// The prefix format of a message type (the message system's own).
const char *imsg_prefix_format(int type, int with_component);
