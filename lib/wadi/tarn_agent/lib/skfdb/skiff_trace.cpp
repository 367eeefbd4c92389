// The agent's trace objects: entry and exit lines, level tests, line format and the per-process
// trace file.
#include "skfdb/skiff_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "skfdb/skiff_util.h"

// Writes trace lines for the code that creates these objects: one on entry, one on exit and any
// number in between. Entry, exit and levelled messages first pass a level and subsystem test, are
// then formatted into a heap line, and are appended to one file shared by the whole process. The
// level, subsystem list, file name and descriptor are static, so set_trace and setup_trace_file
// act on all trace objects at once. setup_trace_file has to run before lines can reach a file, and
// the file is opened only when the first line is written.
const char *const Skiff_Trace::SKIFF = "SKIFF";
const char *const Skiff_Trace::SKIFF_DB = "SKIFF_DB";
const char *const Skiff_Trace::SKIFF_LYFS = "SKIFF_LYFS";
const char *const Skiff_Trace::TARNCLI = "TARNCLI";

int Skiff_Trace::trace_level = 0;
char Skiff_Trace::trace_subsys[Skiff_Trace::PATH_SIZE];
bool Skiff_Trace::tracing_on = false;
char Skiff_Trace::trace_file[Skiff_Trace::PATH_SIZE];
// A value of -1 means not open, and the next line written then tries to open the file.
int Skiff_Trace::trace_fd = -1;
char Skiff_Trace::trace_username[Skiff_Trace::PATH_SIZE];
int Skiff_Trace::trace_pid = 0;
// Held while trace_fd is opened, written or closed; the level and the file name are set without
// it.
kvthread_mutex_t Skiff_Trace::g_trace_lock = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

Skiff_Trace::Skiff_Trace(const char *subsystem, const char *class_name)
    : subsystem_(subsystem), class_(class_name), function_("UNKNOWN")
{
}

// An object at the top of a function writes the entry line here and the exit line from its
// destructor, so each return path is covered without code of its own.
Skiff_Trace::Skiff_Trace(const char *subsystem, const char *class_name, const char *function)
    : subsystem_(subsystem), class_(class_name), function_(function)
{
    if (shouldTraceEntryExit())
        traceEntry();
}

Skiff_Trace::~Skiff_Trace()
{
    // The level is tested again rather than remembered, so a change during the call can give an
    // entry line without its exit line, or the reverse.
    if (function_ != nullptr && shouldTraceEntryExit())
        traceExit();
}

// The demo level is exclusive: while it is set, only demo messages pass. Otherwise the message
// system's verbosity must reach the level and the subsystem must be selected: verbosity 3 lets
// level 3 through to the subsystem test but stops level 4.
bool Skiff_Trace::shouldTrace(int level) const
{
    if (trace_level == TRACE_LEVEL_DEMO)
        return level == TRACE_LEVEL_DEMO;
    return imsg_get_desired_verbosity() >= level && imsg_should_trace(subsystem_, level) != 0;
}

bool Skiff_Trace::shouldTraceEntryExit() const
{
    return shouldTrace(TRACE_LEVEL_3);
}

// The message is formatted in a heap buffer: traced calls may run on small thread stacks.
void Skiff_Trace::send_formatted(const char *function, const char *format, va_list args) const
{
    char *message = static_cast<char *>(stg_malloc(MESSAGE_SIZE));
    if (message == nullptr)
        return;
    // A format that fails still gives a line, with an empty message.
    if (strutl_vsnprintf(message, MESSAGE_SIZE, format, args) < 0)
        message[0] = '\0';
    sendTrace(function, message);
    stg_free(message);
}

void Skiff_Trace::writeTrace(int level, const char *format, ...) const
{
    if (!shouldTrace(level))
        return;
    va_list args;
    va_start(args, format);
    send_formatted(function_, format, args);
    va_end(args);
}

// Has no level and makes no test, so the caller decides whether the line is wanted.
void Skiff_Trace::writeTrace(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    send_formatted(function_, format, args);
    va_end(args);
}

void Skiff_Trace::writeTrace_m(const char *function, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    send_formatted(function, format, args);
    va_end(args);
}

void Skiff_Trace::traceEntry() const
{
    sendTrace(function_, "Entering");
}

void Skiff_Trace::traceExit() const
{
    sendTrace(function_, "Exiting");
}

// Owns the line that formatTraceLine returns and frees it after the write; with no memory for it
// the message is dropped.
void Skiff_Trace::sendTrace(const char *function, const char *message) const
{
    char *line = formatTraceLine(function, message);
    if (line == nullptr)
        return;
    write_to_trace_file(line);
    stg_free(line);
}

char *Skiff_Trace::formatTraceLine(const char *function, const char *message) const
{
    struct timeval now;
    date_get_timeval(&now);
    time_t seconds = now.tv_sec;
    struct tm local;
    char date_text[64] = "";
    if (localtime_r(&seconds, &local) != nullptr)
        strftime(date_text, sizeof date_text, "%Y-%m-%dT%H:%M:%S", &local);
    // The microseconds are padded to six digits, so 42 is written as .000042 and the times line
    // up.
    char time_text[96];
    ::snprintf(time_text, sizeof time_text, "%s.%.6d", date_text, static_cast<int>(now.tv_usec));
    char pid_text[32];
    ::snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(getpid()));
    char thread_text[32];
    ::snprintf(thread_text, sizeof thread_text, "%lx",
               static_cast<unsigned long>(pthread_self()));
    const char *fn = function != nullptr ? function : "";
    const char *msg = message != nullptr ? message : "";

    int length;
    // The first pass only measures and the second writes into a buffer of exactly that size. Both
    // must use the same format and arguments, or the line would be cut.
    if (trace_level == TRACE_LEVEL_DEMO)
        length = ::snprintf(nullptr, 0, "%s::%s\n", time_text, msg);
    else
        length = ::snprintf(nullptr, 0, "%s::%s::%s::%s::%s::%s::%s::%s\n", time_text, "TRACE",
                            subsystem_, class_, fn, pid_text, thread_text, msg);
    if (length < 0)
        return nullptr;
    char *line = static_cast<char *>(stg_malloc(static_cast<size_t>(length) + 1));
    if (line == nullptr)
        return nullptr;
    if (trace_level == TRACE_LEVEL_DEMO)
        ::snprintf(line, static_cast<size_t>(length) + 1, "%s::%s\n", time_text, msg);
    else
        ::snprintf(line, static_cast<size_t>(length) + 1, "%s::%s::%s::%s::%s::%s::%s::%s\n",
                   time_text, "TRACE", subsystem_, class_, fn, pid_text, thread_text, msg);
    return line;
}

void Skiff_Trace::set_trace(const char *subsys_list, int level)
{
    trace_level = level;
    if (subsys_list != nullptr)
        strutl_cpy_buf(trace_subsys, subsys_list, sizeof trace_subsys);
    else
        trace_subsys[0] = '\0';
    // Tracing counts as on only with both a level above 0 and a list that is not empty: level 2
    // with a null list leaves it off.
    tracing_on = level > 0 && trace_subsys[0] != '\0';
    // The message system keeps the list's pointer, so it gets the stable copy.
    imsg_set_trace_subsys(subsys_list != nullptr ? trace_subsys : nullptr);
    imsg_set_trace_verbosity(level);
}

bool Skiff_Trace::tracing_enabled()
{
    return tracing_on;
}

// A user name that could leave the trace directory or hide the file never becomes part of the
// path.
static bool trace_name_usable(const char *name)
{
    // The name build is used, while an empty name, .build and a/b are left out of the file name.
    return name != nullptr && name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr;
}

// Only chooses the file's name and makes its directory; the file itself is opened by the first
// line written.
void Skiff_Trace::setup_trace_file(const char *username, int pid)
{
    if (username != nullptr)
        strutl_cpy_buf(trace_username, username, sizeof trace_username);
    else
        trace_username[0] = '\0';
    trace_pid = pid;
    // Emptied first, so that an early return below means no trace file instead of an earlier name.
    trace_file[0] = '\0';

    std::string home = Skiff_Util::get_user_home();
    if (home.empty() || home == "/")
        return;
    std::string dir = home + "/skiff_trace";
    // The directory is made for its owner alone, like the file, since traces can hold names and
    // paths.
    if (!fileutl_exists(dir.c_str(), 1))
        fileutl_mkpath(dir.c_str(), 0700, 1);

    char pid_text[32];
    ::snprintf(pid_text, sizeof pid_text, "p%d", pid);
    char time_text[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(time_text, sizeof time_text, "d%Y%m%d_t%H%M%S", &local);

    // User build and process 812 give skiff_build_, the local date and time, then _p812.log;
    // without a usable user name the time follows skiff_ directly.
    std::string path = dir + "/skiff_";
    if (trace_name_usable(trace_username))
        path += std::string(trace_username) + "_";
    path += std::string(time_text) + "_" + pid_text + ".log";
    // A path that does not fit is not cut into another name: there is no trace file then.
    if (path.size() < sizeof trace_file)
        strutl_cpy_buf(trace_file, path.c_str(), sizeof trace_file);
}

void Skiff_Trace::open_trace_file()
{
    if (trace_file[0] == '\0')
        return;
    // Appending keeps what an earlier opening wrote, and close-on-exec keeps the descriptor from
    // programs the process starts. If the open fails, trace_fd stays negative and the next line
    // tries again.
    trace_fd = open(trace_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void Skiff_Trace::close_trace_file()
{
    kvthread_mutex_lock(&g_trace_lock);
    if (trace_fd >= 0) {
        close(trace_fd);
        // Set back to -1 so that a later line reopens the same file and goes on at its end,
        // instead of writing to a closed descriptor.
        trace_fd = -1;
    }
    kvthread_mutex_unlock(&g_trace_lock);
}

void Skiff_Trace::write_to_trace_file(const char *text)
{
    // The lock covers opening and writing together, so two threads cannot both open the file, nor
    // can close_trace_file close it between the test and the write.
    kvthread_mutex_lock(&g_trace_lock);
    if (trace_fd < 0)
        open_trace_file();
    if (trace_fd >= 0) {
        // A line that cannot be written is dropped: tracing never fails the traced call.
        ssize_t written = write(trace_fd, text, strlen(text));
        (void)written;
    }
    kvthread_mutex_unlock(&g_trace_lock);
}
