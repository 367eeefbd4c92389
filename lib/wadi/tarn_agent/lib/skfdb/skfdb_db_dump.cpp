// The dump request: the dumper of the database's own schema version run on the view as a child
// process, the completeness test of the dump series it leaves, and, once both have passed, the
// old database closed and moved aside under a ".dumped" name with the state letter 'd'.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ct/dio.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_dump_format.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "tbs/product.h"

// The suffix of the old database directory once it is set aside.
#define SKF_DB_DUMPED_SUFFIX ".dumped"

namespace {

// Texts of the base services' common catalog.
enum {
    TBS_MSG_OPEN_FILE = 18,  // "Unable to open file "%s": %s.\n"
    TBS_MSG_RENAME = 49,     // "Unable to rename "%s" to "%s": %s.\n"
};

const char kDumperName[] = "tarn_dumper";
const char kEofLine[] = "\nEof\n";

tbs_status_t string_too_small(int line)
{
    tbs_log_int_error(SKF_DB_COMPONENT, &_tbs_cmsg_tbs_msg_table, TBS_MSG_STRING_BUF_TOO_SMALL,
                      SKF_DB_SOURCE_UNIT, line, nullptr);
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

// Whether the file open at fd begins with the header of file number n; *stamp is the stamp it
// carries (for file 0), or must carry (for the others).
bool has_header(int fd, unsigned n, unsigned *stamp)
{
    char text[64];
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    char *end = strchr(text, '\n');
    if (end == nullptr)
        return false;
    int format = -1, number = -1;
    unsigned found = 0;
    if (sscanf(text, "Ver %d %d %x", &format, &number, &found) != 3)
        return false;
    // The header must be exactly what the writer writes.
    char expected[64];
    snprintf(expected, sizeof expected, SKF_DB_DUMP_HEADER_FORMAT, format, number, found);
    if (strncmp(text, expected, (size_t)(end - text) + 1) != 0 || format != SKF_DB_DUMP_FORMAT ||
        number != (int)n)
        return false;
    if (n == 0)
        *stamp = found;
    return found == *stamp;
}

// Whether the file open at fd ends with the line "Eof" (the header's newline may precede it).
bool ends_with_eof(int fd)
{
    struct stat status;
    size_t tail = sizeof kEofLine - 1;
    if (fstat(fd, &status) != 0 || status.st_size < (off_t)tail)
        return false;
    char text[sizeof kEofLine];
    if (pread(fd, text, tail, status.st_size - (off_t)tail) != (ssize_t)tail)
        return false;
    return memcmp(text, kEofLine, tail) == 0;
}

// Syncs what this process committed to the database files (nothing when it has no database
// open); the caller holds skiff_ostra_mutex.
tbs_status_t sync_database(void)
{
    if (!skf_db_open)
        return 0;
    int rc = dt_syncfiles(&view_db_task);
    return rc != 0 ? skf_ostra_err("D_SYNCFILES", SKF_DB_NAME, rc) : 0;
}

// Runs the dumper program on the view directory home: 0 only for exit status 0.
tbs_status_t run_dumper(const char *program, const char *home)
{
    char *argv[] = {const_cast<char *>(kDumperName), const_cast<char *>(home), nullptr};
    int error = 0;
    int result = sysutl_invoke_general_redirect(1, program, argv, &error);
    if (result != 0 || error != 0) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_EXITED, program, result);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

// Moves "db" aside under the first free ".dumped" name, left in name.
tbs_status_t move_aside(char *name, size_t size)
{
    errno = 0;
    if (fileutl_rename_unique(SKF_DB_DIR, SKF_DB_DUMPED_SUFFIX, size, name) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT) {
        name[0] = '\0';
        return 0;
    }
    imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_RENAME, SKF_DB_DIR,
               SKF_DB_DIR SKF_DB_DUMPED_SUFFIX, imsg_strerror(error));
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

tbs_status_t dump_db(char *name, size_t size)
{
    int version = 0;
    if (skf_db_read_schema(&version) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    char program[TBS_PATH_SIZE];
    if (tbs_product_server_dir(program, kDumperName) == nullptr)
        return TBS_ST_VIEW_UNKNOWN_ERR;  // the overflow is reported already
    size_t length = strlen(program);
    if (snprintf(program + length, sizeof program - length, "_%d", version) >=
        (int)(sizeof program - length))
        return string_too_small(__LINE__);
    if (access(program, X_OK) != 0) {
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, TBS_MSG_OPEN_FILE, program,
                   imsg_strerror(errno));
        return TBS_ST_ERR;
    }
    char home[TBS_PATH_SIZE];
    if (getcwd(home, sizeof home) == nullptr) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, ".", imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    skf_db_msg(IMSG_WARNING, SKF_MSG_DUMPING_DB, home);

    tbs_status_t st = sync_database();
    if (st == 0)
        st = run_dumper(program, home);
    if (st == 0)
        st = skf_db_dump_complete();
    if (st != 0)
        return st;

    // The dump is complete: from here on the database it came from is set aside.
    return skf_db_set_aside(name, size);
}

}  // namespace

tbs_status_t skf_db_set_aside(char *name, size_t size)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);
    name[0] = '\0';
    skf_db_close_db();
    tbs_status_t st = skf_db_state_file_open();
    if (st == 0)
        st = move_aside(name, size);
    return st != 0 ? st : skf_db_state_change('d');
}

tbs_status_t skf_db_dump_complete(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    unsigned stamp = 0;
    std::string last;
    bool eof = false;
    for (unsigned n = 0;; n++) {
        std::string file = skf_db_dump_file_name(n);
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (n > 0 && errno == ENOENT)
                break;
            skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, file.c_str(), imsg_strerror(errno));
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        bool member = has_header(fd, n, &stamp);
        bool ends = member && ends_with_eof(fd);
        close(fd);
        if (!member) {
            if (n > 0)
                break;  // left by another dump
            skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_NO_HEADER, file.c_str());
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        last = file;
        eof = ends;
    }
    if (eof)
        return 0;
    skf_db_msg(IMSG_ERROR, SKF_MSG_DUMP_NO_EOF, last.c_str());
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

tbs_status_t skf_db_dump_db(char *name, size_t size)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    char local[TBS_PATH_SIZE];
    if (name == nullptr || size == 0) {
        name = local;
        size = sizeof local;
    }
    name[0] = '\0';
    // No transaction of this process starts while the dumper reads the files, or before the
    // database is set aside.
    kvthread_mutex_lock(&skiff_ostra_mutex);
    Skiff_Subsys_Lock guard(&skiff_ostra_mutex);
    return dump_db(name, size);
}
