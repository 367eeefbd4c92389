// Log-file and daemon-logging state as the message system sees it while no log file and no
// daemon log can be started in this build: no log file is open, daemon logging is never
// active, and there are no pipes to drain. The log-file unit replaces this file with the
// functions that start and end logs.
#include "imsg_int.h"

imsg_log_info_t log_info = {0, 0, NULL, 0};
char *imsg_daemon_log_name = NULL;
FILE *suspended_real_stdout = NULL;
FILE *suspended_real_stderr = NULL;
time_t imsg_open_daemon_file_time = 0;

int imsg_open_daemon(const char *path)
{
    (void)path;
    return -1;
}

void imsg_drain_pipes(void)
{
}
