// The command history log: one line per logged command (time, user, process, command text,
// directory, duration) and data-collection lines, appended to kelmane_history in the
// host-data log directory while the marker file collect_history exists. Every failure only
// leaves the line (or a part of it) out.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "clp_int.h"
#include "ks/credutl_sid.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/ks_product.h"
#include "ks/kvthread.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"

namespace {

#define LINE_SIZE 8192
#define DATA_TEXT_SIZE 1024
#define COMMAND_TEXT_MAX (CLP_COMMAND_SIZE - 1)

bool marker_exists(void)
{
    char path[KS_PRODUCT_PATH_SIZE];
    return ks_hostdata_dir_if_any(path, "config", "collect_history") != NULL &&
           fileutl_exists(path, TRUE);
}

// "%Y:%m:%d:%H:%M:%S." of now into text (32 bytes); the milliseconds in *ms.
void time_text(char *text, int *ms)
{
    struct timeval now;
    date_get_timeval(&now);
    struct tm tm;
    time_t t = now.tv_sec;
    text[0] = '\0';
    if (localtime_r(&t, &tm) != NULL)
        strftime(text, 32, "%Y:%m:%d:%H:%M:%S.", &tm);
    *ms = (int)(now.tv_usec / 1000);
}

// Appends the line to the log with an open of its own; 0, or the close's result.
int append_line(const char *line)
{
    char path[KS_PRODUCT_PATH_SIZE];
    if (ks_hostdata_dir_if_any(path, "log", "kelmane_history") == NULL)
        return 0;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return 0;
    size_t left = strlen(line);
    const char *p = line;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= (size_t)n;
    }
    return close(fd);
}

// The real user's number as text: its identifier's text after the first "-".
void uid_text(char *text)
{
    credutl_sid_t sid;
    char sid_text[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str(sysutl_myusid(&sid), sid_text);
    const char *dash = strchr(sid_text, '-');
    strutl_cpy_buf(text, dash != NULL ? dash + 1 : sid_text, CREDUTL_SID_STR_SIZE);
}

// The thread's command text: the name, then " '<argument>'" for each argument as long as the
// text stays within COMMAND_TEXT_MAX bytes.
const char *build_command_text(const char *name, int argc, char **argv)
{
    char *command = clp_tls_command();
    if (command == NULL)
        return name;
    strutl_cpy_buf(command, name != NULL ? name : "", CLP_COMMAND_SIZE);
    size_t length = strlen(command);
    for (int i = 0; i < argc && argv != NULL && argv[i] != NULL; i++) {
        size_t piece = strlen(argv[i]) + 3;
        if (length + piece > COMMAND_TEXT_MAX)
            break;
        strutl_concat(command, CLP_COMMAND_SIZE, 4, command, " '", argv[i], "'");
        length += piece;
    }
    return command;
}

// A remembered once-per-process decision of whether the marker exists.
struct switch_once {
    kvthread_mutex_t mutex;
    bool decided;
    bool on;
};
switch_once data_switch = {KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED), false,
                           false};
switch_once number_switch = {KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED), false,
                             false};

bool decide(switch_once *s)
{
    kvthread_mutex_lock(&s->mutex);
    if (!s->decided) {
        s->on = marker_exists();
        s->decided = true;
    }
    bool on = s->on;
    kvthread_mutex_unlock(&s->mutex);
    return on;
}

bool keeps_history(const char *app)
{
    return strcmp(app, "kvtool") == 0 || strcmp(app, "tandemtool") == 0 ||
           strncmp(app, "kvmake", 6) == 0;
}

}  // namespace

int clp_log_cl_args(const char *name, int argc, char **argv, const char *duration)
{
    const char *command = build_command_text(name, argc, argv);
    if (!marker_exists())
        return 0;
    char when[32], uid[CREDUTL_SID_STR_SIZE], line[LINE_SIZE], cwd[4096];
    int ms = 0;
    time_text(when, &ms);
    uid_text(uid);
    strutl_snprintf(line, sizeof line, "%s%03d (uid=%s) (pid=%d) %s ", when, ms, uid,
                    (int)getpid(), command);
    if (getcwd(cwd, sizeof cwd) != NULL)
        strutl_concat(line, sizeof line, 4, line, "in ", cwd, " ");
    if (duration != NULL)
        strutl_concat(line, sizeof line, 4, line, "took ", duration, " ");
    strutl_concat(line, sizeof line, 2, line, "\n");
    return append_line(line);
}

int clp_log_command(const char *name, clp_hdl_t *hdl, const char *duration)
{
    return clp_log_cl_args(name, hdl->argc, hdl->argv, duration);
}

void clp_exit_log_args(int argc, char **argv, const struct timeval *start)
{
    const char *app = imsg_get_app_name();
    if (!keeps_history(app))
        return;
    struct timeval now;
    date_get_timeval(&now);
    float seconds = (float)(now.tv_sec - start->tv_sec) +
                    (float)(now.tv_usec - start->tv_usec) * 1e-6f;
    char text[64];
    strutl_snprintf(text, sizeof text, " %f s", (double)seconds);
    clp_log_cl_args(app, argc, argv, text);
}

void clp_exit_log_command(clp_hdl_t *hdl, const struct timeval *start)
{
    clp_exit_log_args(hdl->argc, hdl->argv, start);
}

void clp_collectdata_init(void)
{
    decide(&data_switch);
}

void clp_collectdata(const char *text1, const char *text2)
{
    char when[32], line[LINE_SIZE];
    int ms = 0;
    time_text(when, &ms);
    strutl_snprintf(line, sizeof line, "%s%03u %s '%s': \n", when, (unsigned)ms,
                    text1 != NULL ? text1 : "", text2 != NULL ? text2 : "");
    append_line(line);
}

void clp_collectdatas(const char *text1, const char *text2)
{
    if (decide(&data_switch))
        clp_collectdata(text1, text2);
}

void clp_collectdatai(const char *text, int number)
{
    if (!decide(&number_switch))
        return;
    char second[DATA_TEXT_SIZE];
    if (number != 0)
        strutl_snprintf(second, sizeof second, "%.1000s %20d", text, number);
    else
        strutl_cpy_buf(second, text, sizeof second);
    clp_collectdata(text, second);
}

void clp_collectdata_cleanup(void)
{
}
