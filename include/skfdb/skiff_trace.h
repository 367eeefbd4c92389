// The agent's trace facility: a Skiff_Trace object made on entry to a traced call writes an
// "Entering" line when built and an "Exiting" line when destroyed (level 3), and carries the
// call's own trace messages.
// - Whether a line is written follows the trace verbosity and subsystem list of the message
//   system; set_trace replaces the environment's settings.
// - Lines go to one trace file per process, <home>/skiff_trace/skiff_<user>_d<date>_t<time>_p<pid>.log,
//   opened (0600, append) on the first line after setup_trace_file. Without a set-up file (the
//   dump program never sets one up) lines are formatted and dropped.
// - A user name containing "/" or starting with "." never becomes part of the path (the file
//   name then has no user part); without a home directory (or with "/") there is no trace file.
// - Messages are cut to 2047 bytes. Each line is one write under g_trace_lock, so lines of
//   different threads never interleave. The statics are meant to be set at start-up.
#pragma once

#include <stdarg.h>

#include "ks/kvthread.h"

class Skiff_Trace {
public:
    static const char *const SKIFF;
    static const char *const SKIFF_DB;
    static const char *const SKIFF_LYFS;
    static const char *const TARNCLI;
    static const int TRACE_LEVEL_0 = 0;
    static const int TRACE_LEVEL_1 = 1;
    static const int TRACE_LEVEL_2 = 2;
    static const int TRACE_LEVEL_3 = 3;
    static const int TRACE_LEVEL_4 = 4;
    static const int TRACE_LEVEL_5 = 5;
    static const int TRACE_LEVEL_DEMO = 10;
    static const int MESSAGE_SIZE = 2048;  // a message's buffer; longer ones are cut
    static const int PATH_SIZE = 1024;

    // Function "UNKNOWN"; writes no "Entering" line (but "Exiting" on destruction).
    Skiff_Trace(const char *subsystem, const char *class_name);
    // Writes "Entering" when shouldTraceEntryExit.
    Skiff_Trace(const char *subsystem, const char *class_name, const char *function);
    ~Skiff_Trace();
    Skiff_Trace(const Skiff_Trace &) = delete;
    Skiff_Trace &operator=(const Skiff_Trace &) = delete;

    // At trace_level 10 exactly the level 10; else the verbosity reaches the level and the
    // subsystem is traced at it.
    bool shouldTrace(int level) const;
    bool shouldTraceEntryExit() const;
    // With a level: only when shouldTrace accepts it; without one (and _m): always sent.
    void writeTrace(int level, const char *format, ...) const __attribute__((format(printf, 3, 4)));
    void writeTrace(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void writeTrace_m(const char *function, const char *format, ...) const
        __attribute__((format(printf, 3, 4)));
    void traceEntry() const;
    void traceExit() const;
    // Formats one line and writes it to the trace file.
    void sendTrace(const char *function, const char *message) const;
    // One line as a new heap text (release with stg_free), or null when memory runs out.
    char *formatTraceLine(const char *function, const char *message) const;

    static void set_trace(const char *subsys_list, int level);
    static bool tracing_enabled();
    static void setup_trace_file(const char *username, int pid);
    static void open_trace_file();
    static void close_trace_file();
    static void write_to_trace_file(const char *text);

    // Process-wide state.
    static int trace_level;
    static char trace_subsys[PATH_SIZE];
    static bool tracing_on;
    static char trace_file[PATH_SIZE];  // empty: no trace file
    static int trace_fd;
    static char trace_username[PATH_SIZE];
    static int trace_pid;
    static kvthread_mutex_t g_trace_lock;

private:
    void send_formatted(const char *function, const char *format, va_list args) const
        __attribute__((format(printf, 3, 0)));

    const char *subsystem_;
    const char *class_;
    const char *function_;
};
