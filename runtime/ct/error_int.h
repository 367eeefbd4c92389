// Engine error reporting: the two fixed text tables and the numbered "KQDBM" lines.
//
// Every failure point reports once through dberr_code with a message number of its own.
// Negative codes print one line on standard error (or go to the task's error callback);
// codes of 0 and above only become the status. errno is kept across every report.
#pragma once

// An empty detail format ("") is the normal way to report without a detail.
#pragma GCC diagnostic ignored "-Wformat-zero-length"

// Text of an error code: the user table (-1..-50), the system table (-900..-926), or a
// fallback text for any other code. Never null.
const char *dt_errtext(int code);

// Sets db_status to code and returns it; a negative code is reported with the message number
// and, when detail_format is not empty, ": " and the formatted detail.
int dberr_code(int code, int msgno, const char *detail_format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints "KQDBM<number><W|I|E> <text>\n" to standard output (type 1 W, 2 I, other E).
void dbout_code(int msgno, int type, const char *format, ...) __attribute__((format(printf, 3, 4)));
enum { DT_OUT_WARNING = 1, DT_OUT_INFO = 2, DT_OUT_ERROR = 3 };

// Older form used by the lock-manager client: text from the tables, or the given text for
// codes no table covers; printed to standard output when no callback is set.
int dberr(int code, const char *text);

// Reports that an automatic recovery runs (-918, message 498, letter I). The line is
// informational: db_status keeps the value it had before.
int dbautorec();
