// Public interface of the record database engine: the task handle, the database address,
// status codes, the options word and the dt_ calls a caller of the engine makes.
//
// Contract: every dt_ call returns the engine status and also leaves it in db_status.
// 0 is success, positive values are outcomes (end of set, not found, ...), negative values
// are errors, each reported once as a "KQDBM" line on standard error or to the task's
// error callback. The engine keeps no locks: the caller serialises all calls of a process.
#pragma once

#include <cstdint>

// Record address: file number (from the database's first file) in bits 31-24, slot number
// (from 1) in bits 23-0; 0 is "no record".
typedef uint32_t db_address;

// Task handle: a pointer to a task's own state record. Callers keep one handle variable per
// task and pass its address; a null address in an ordinary call means the active task.
struct dt_task_state;
typedef struct dt_task_state *dt_task;

// Error callback of a task: called with the code and its text instead of printing.
typedef void (*dt_errfn)(int code, const char *text);

// Status of the last engine call.
extern int db_status;

// Database numbers.
enum {
    DT_DB_TASK = -2,                    // a task-level call that needs no open database
    DT_DB_DEFAULT = -1,                 // the default database (first of the latest open)
};

// Outcomes (not errors).
enum {
    DT_OK = 0,
    DT_END_OF_SET = 1,
    DT_NOT_FOUND = 2,
    DT_DUPLICATE = 3,
    DT_NO_KEY_POS = 4,
    DT_NOT_GRANTED = 5,
    DT_DELETED = 6,
    DT_LOCKBIT_SET = 8,
    DT_LOCKBIT_CLEAR = 9,
};

// Error codes of the user table (-1 to -50).
enum {
    DT_E_NOT_OPEN = -1,                 // database not opened
    DT_E_BAD_SET = -2,                  // invalid set
    DT_E_BAD_RECORD = -3,               // invalid record
    DT_E_BAD_DATABASE = -4,             // invalid database
    DT_E_BAD_FIELD = -5,                // invalid field name
    DT_E_BAD_ADDRESS = -6,              // invalid db_address
    DT_E_NO_CURRENT_RECORD = -7,        // no current record
    DT_E_NO_CURRENT_OWNER = -8,         // set has no current owner
    DT_E_NO_CURRENT_MEMBER = -9,        // set has no current member
    DT_E_KEY_REQUIRED = -10,            // key value required
    DT_E_BAD_LOCK_VALUE = -11,          // invalid lock value
    DT_E_OWNS_MEMBERS = -12,            // record is owner of non-empty set(s)
    DT_E_IS_MEMBER = -13,               // record is member of set(s)
    DT_E_ALREADY_OWNED = -14,           // member already owned
    DT_E_FIELD_IS_COMPOUND = -15,       // field is a compound key
    DT_E_NOT_CONNECTED = -16,           // record not connected to set
    DT_E_NOT_A_KEY = -17,               // field is not a valid key
    DT_E_NOT_OWNER_TYPE = -18,          // record not legal owner of set
    DT_E_NOT_MEMBER_TYPE = -19,         // record not legal member of set
    DT_E_PAGES_PARAM = -20,             // error in d_setpages
    DT_E_BAD_DICTIONARY = -21,          // incompatible dictionary file
    DT_E_DELETE_SYSTEM = -22,           // illegal attempt to delete system record
    DT_E_ALREADY_LOCKED = -23,          // illegal attempt to lock locked set/record
    DT_E_UNLOCKED_ACCESS = -24,         // attempt to access unlocked set/record
    DT_E_NO_TRANSACTION_ID = -25,       // transaction id not supplied
    DT_E_IN_TRANSACTION = -26,          // transaction already active
    DT_E_NO_TRANSACTION = -27,          // transaction not active
    DT_E_TRANSACTION_LOCKED = -28,      // transaction cannot begin due to locked files
    DT_E_FREE_IN_TRANSACTION = -29,     // cannot free locks within a transaction
    DT_E_TOO_MANY_CHANGES = -30,        // too many changed database pages
    DT_E_UPDATE_OUTSIDE = -31,          // cannot update database outside a transaction
    DT_E_NEED_EXCLUSIVE = -32,          // exclusive access required
    DT_E_STATIC_WRITE = -33,            // write locks not allowed on static files
    DT_E_USER_ID = -34,                 // unspecified or duplicate user id
    DT_E_NAME_TOO_LONG = -35,           // database, path or file name too long
    DT_E_BAD_RENAME_FILE = -36,         // invalid file number was passed to d_renfile
    DT_E_NOT_OPTIONAL_KEY = -37,        // field is not an optional key field
    DT_E_FIELD_NOT_IN_TYPE = -38,       // field is not defined in current record type
    DT_E_IN_COMPOUND = -39,             // record/field has/in a compound key
    DT_E_BAD_NUMBER = -40,              // invalid record or set number
    DT_E_NOT_STAMPED = -41,             // record/set not timestamped
    DT_E_USER_ID_CHARS = -42,           // bad DBUSERID (contains non-alphanumeric)
    DT_E_NO_NETBIOS = -43,              // NetBIOS has not been installed on machine
    DT_E_DICT_PATH_COUNT = -44,         // wrong # of elements in DBDPATH
    DT_E_FILE_PATH_COUNT = -45,         // wrong # of elements in DBFPATH
    DT_E_NO_CURRENT_TYPE = -46,         // no current record type
    DT_E_COUNTRY_SORT = -47,            // invalid country table sort string
    DT_E_NOT_CLOSED = -48,              // database not closed
    DT_E_NULL_POINTER = -49,            // invalid pointer
    DT_E_BAD_INTERNAL_ID = -50,         // invalid internal ID
};

// Error codes of the system table (-900 to -926) and the read-only refusal.
enum {
    DT_E_FILE_FULL = -900,              // no more space on file
    DT_E_SYSTEM = -901,                 // system error
    DT_E_PAGE_FAULT = -902,             // page fault
    DT_E_NO_WORKING_FILE = -903,        // no working file in dio
    DT_E_NO_MEMORY = -904,              // unable to allocate sufficient memory
    DT_E_OPEN_FILE = -905,              // error opening file
    DT_E_TAF_ACCESS = -906,             // unable to get access to database taf file
    DT_E_TAF_FILE = -907,               // database taf/log file error
    DT_E_LOCKS_INCONSISTENT = -908,     // inconsistent database locks
    DT_E_FILE_LIMIT = -909,             // file record limit exceeded
    DT_E_KEY_FILE = -910,               // key file inconsistency
    DT_E_USER_LIMIT = -911,             // maximum concurrent user limit exceeded
    DT_E_SEEK = -912,                   // error seeking in database file
    DT_E_BAD_FILE = -913,               // invalid file specified
    DT_E_READ = -914,                   // error reading from a database/overflow file
    DT_E_LOCK_SYNC = -915,              // lock manager synchronization error
    DT_E_DEBUG_CHECK = -916,            // debug check interrupt
    DT_E_COMMUNICATION = -917,          // network communications error
    DT_E_AUTO_RECOVERY = -918,          // auto-recovery in process (informational)
    DT_E_WRITE = -919,                  // error writing to a database/overflow file
    DT_E_NO_LOCK_MANAGER = -920,        // no lock manager is installed
    DT_E_USER_ID_IN_USE = -921,         // DBUSERID is already being used
    DT_E_LOCK_MANAGER_BUSY = -922,      // the lock manager is busy
    DT_E_DISCARDED_MEMORY = -923,       // attempt to lock discarded memory
    DT_E_SEMAPHORE = -924,              // semaphore error
    DT_E_JOURNAL = -925,                // error in the transaction journal file
    DT_E_SHARED_LOCKS = -926,           // problem in shared memory lock manager
    DT_E_READ_ONLY = -939,              // write attempted under the read-only option
};

// Options word bits (per task, default DT_OPT_DEFAULT).
enum {
    DT_OPT_REUSE_SLOTS = 0x1,           // new slots and key nodes reuse the delete chain
    DT_OPT_OVERFLOW = 0x2,              // overflow file during transactions
    DT_OPT_PAGE_TRACE = 0x4,            // page tracing
    DT_OPT_IGNORE_CASE = 0x8,           // letters a-z sort as A-Z
    DT_OPT_SYNC = 0x10,                 // sync written files on flush, close and commit
    DT_OPT_CLOSE_AFTER_IO = 0x20,       // close a database file after each read or write
    DT_OPT_JOURNAL = 0x100,             // transaction journal
    DT_OPT_READ_ONLY = 0x800,           // read-only: writes are refused with DT_E_READ_ONLY
    DT_OPT_DEFAULT = DT_OPT_REUSE_SLOTS | DT_OPT_OVERFLOW,
};

// Tasks.
int dt_opentask(dt_task *task);
int dt_closetask(dt_task *task);

// Options word.
int dt_on_opt(int bits, dt_task *task);
int dt_off_opt(int bits, dt_task *task);

// Error reporting: a callback replaces printing; null restores printing.
int dt_set_dberr(dt_errfn callback, dt_task *task);

// Settings (refused while a database of the task is open).
int dt_dbwdir(const char *dir, dt_task *task);
int dt_dbdpath(const char *path_list, dt_task *task);
int dt_ctbpath(const char *dir, dt_task *task);

// File renames applied by later opens of the named database.
int dt_renfile(const char *database, int file_number, const char *new_name, dt_task *task);
int dt_renclean(dt_task *task);
