// Engine error reporting: the fixed texts of the user codes (-1..-50) and the system codes
// (-900..-926), the numbered "KQDBM" lines on standard error or standard output, and the
// task's error callback.
#include "error_int.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "task_int.h"

namespace {

// Turns engine codes into texts, reports them and records them as the task's status. A negative
// code is looked up in the two tables and goes to the task's callback if there is one, otherwise
// to a printed line. The reporting functions store the code in db_status and return it, so callers
// can report and return in one statement; plain output and the auto-recovery notice leave the
// status as it was. The tables are indexed by code, so the order of their entries must not change.
const char *const user_texts[50] = {
    "database not opened",
    "invalid set",
    "invalid record",
    "invalid database",
    "invalid field name",
    "invalid db_address",
    "no current record",
    "set has no current owner",
    "set has no current member",
    "key value required",
    "invalid lock value",
    "record is owner of non-empty set(s)",
    "record is member of set(s)",
    "member already owned",
    "field is a compound key",
    "record not connected to set",
    "field is not a valid key",
    "record not legal owner of set",
    "record not legal member of set",
    "error in d_setpages (database open or bad param)",
    "incompatible dictionary file",
    "illegal attempt to delete system record",
    "illegal attempt to lock locked set/record",
    "attempt to access unlocked set/record",
    "transaction id not supplied",
    "transaction already active",
    "transaction not active",
    "transaction cannot begin due to locked files",
    "cannot free locks within a transaction",
    "too many changed database pages",
    "cannot update database outside a transaction",
    "exclusive access required",
    "write locks not allowed on static files",
    "unspecified or duplicate user id",
    "database, path or file name too long",
    "invalid file number was passed to d_renfile",
    "field is not an optional key field",
    "field is not defined in current record type",
    "record/field has/in a compound key",
    "invalid record or set number",
    "record/set not timestamped",
    "bad DBUSERID (contains non-alphanumeric)",
    "NetBIOS has not been installed on machine",
    "wrong # of elements in DBDPATH",
    "wrong # of elements in DBFPATH",
    "no current record type",
    "invalid country table sort string",
    "database not closed",
    "invalid pointer",
    "invalid internal ID",
};

const char *const system_texts[27] = {
    "no more space on file",
    "system error",
    "page fault",
    "no working file in dio",
    "unable to allocate sufficient memory",
    "error opening file",
    "unable to get access to database taf file",
    "database taf/log file error",
    "inconsistent database locks",
    "file record limit exceeded",
    "key file inconsistency",
    "maximum concurrent user limit exceeded",
    "error seeking in database file",
    "invalid file specified",
    "error reading from a database/overflow file",
    "lock manager synchronization error",
    "debug check interrupt",
    "network communications error",
    "auto-recovery in process",
    "error writing to a database/overflow file",
    "no lock manager is installed",
    "DBUSERID is already being used",
    "the lock manager is busy",
    "attempt to lock discarded memory",
    "db_NEMBA Semaphore error",
    "error in Transaction Journaling File",
    "problem in shared memory lock manager",
};

// Texts for codes that neither table covers.
const char read_only_text[] = "write refused under the read-only option";
const char unknown_text[] = "unrecognised error code";

const char *table_text(int code)
{
    // Code -1 is entry 0 and -50 entry 49. The bounds must match the array size when a text is
    // added.
    if (code <= -1 && code >= -50) {
        return user_texts[-code - 1];
    }
    // Code -900 is entry 0, so -905 gives entry 5, "error opening file", and -926 gives entry 26.
    if (code <= -900 && code >= -926) {
        return system_texts[-code - 900];
    }
    return nullptr;
}

// Hands a report to the active task's callback; true when there was one.
bool to_callback(int code, const char *text)
{
    // The callback replaces the printed line. It gets only the code and the fixed text, so the
    // message number and the detail do not reach it.
    if (db_global.errfn == nullptr) {
        return false;
    }
    db_global.errfn(code, text);
    return true;
}

}  // namespace

const char *dt_errtext(int code)
{
    // The result is never null: a code outside both tables gets the read-only text or the unknown
    // one.
    const char *text = table_text(code);
    if (text != nullptr) {
        return text;
    }
    return code == DT_E_READ_ONLY ? read_only_text : unknown_text;
}

// Reports a negative code and makes it the status; zero or a positive code is stored without a
// report. detail_format is a printf format, so text from outside must be passed as an argument to
// "%s", as the DBTAF message does. An empty format adds no detail.
int dberr_code(int code, int msgno, const char *detail_format, ...)
{
    // The callback and the stdio calls may change errno, so it is put back at the end for callers
    // that still examine it.
    int saved_errno = errno;
    if (code < 0) {
        const char *text = dt_errtext(code);
        if (!to_callback(code, text)) {
            // One line, built whole and written at once.
            char line[2048];
            int n = snprintf(line, sizeof line, "%s%04d%c *** db_NEMBA database error %d - %s",
                             "KQDBM", msgno, code == DT_E_AUTO_RECOVERY ? 'I' : 'E', code, text);
            if (n < 0) {
                n = 0;
            }
            // snprintf returns the length the whole text would have had, which can exceed the
            // buffer. The clamp keeps used at the characters really stored, at most 2047.
            size_t used = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                               : sizeof line - 1;
            // Two bytes for ": " and at least one for the terminator must be left. With used at
            // 2045 the separator still fits and the detail is cut to nothing; at 2046 it is left
            // out.
            if (detail_format != nullptr && detail_format[0] != '\0' && used + 2 < sizeof line) {
                memcpy(line + used, ": ", 2);
                used += 2;
                va_list ap;
                va_start(ap, detail_format);
                int d = vsnprintf(line + used, sizeof line - used, detail_format, ap);
                va_end(ap);
                if (d > 0) {
                    // The same clamp for the detail: when it was cut, used grows by the space left
                    // less the terminator.
                    used += static_cast<size_t>(d) < sizeof line - used ? static_cast<size_t>(d)
                                                                        : sizeof line - used - 1;
                }
            }
            // The precision limits output to the used bytes, so the line prints correctly even if
            // a failed vsnprintf left no terminator after the ": ".
            fprintf(stderr, "%.*s\n", static_cast<int>(used), line);
            fflush(stderr);
        }
    }
    // Set after the report, so anything a callback does to db_status is overwritten by the
    // reported code.
    db_status = code;
    errno = saved_errno;
    return code;
}

// Prints a numbered line on standard output without touching db_status or the callback. A type
// other than warning or information gets the letter E.
void dbout_code(int msgno, int type, const char *format, ...)
{
    int saved_errno = errno;
    char letter = type == DT_OUT_WARNING ? 'W' : type == DT_OUT_INFO ? 'I' : 'E';
    char text[2048];
    // Keeps the text a valid empty string when format is null; longer texts are cut at 2047
    // characters.
    text[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    fprintf(stdout, "%s%04d%c %s\n", "KQDBM", msgno, letter, text);
    fflush(stdout);
    errno = saved_errno;
}

int dberr(int code, const char *text)
{
    int saved_errno = errno;
    if (code < 0) {
        const char *t = table_text(code);
        if (t == nullptr) {
            // The caller's text is used only for a code outside both tables; for -905 it would be
            // ignored in favour of the table's entry.
            t = text != nullptr ? text : dt_errtext(code);
        }
        if (!to_callback(code, t)) {
            fprintf(stdout, "\n*** db_NEMBA database error %d - %s\n", code, t);
            fflush(stdout);
        }
    }
    db_status = code;
    errno = saved_errno;
    return code;
}

int dbautorec()
{
    // Informational: the line is printed, but the caller's status is left as it was.
    int before = db_status;
    // This call stores the auto-recovery code in db_status, which is why the old value is saved
    // before and restored after it.
    dberr_code(DT_E_AUTO_RECOVERY, 498, "");
    db_status = before;
    return before;
}

int dt_set_dberr(dt_errfn callback, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0) {
        return db_status;
    }
    // Kept per task. A null callback is accepted and brings back the printed lines.
    db_global.errfn = callback;
    return db_status = 0;
}
