// Country table: allocation, the dt_mapchar entry call and loading the "nemba.ctb" file.
//
// File form: lines ended by a line feed (a carriage return is skipped). A line is either the
// word "ignorecase" or "%c,%c,%hd,%2s": input character, output character, sub-sort value and
// a sort string of one or two characters. At most 19 characters of a line are taken; the
// rest is read as the next line. The first empty line, or the end of the file, ends the
// table. Every byte value, 0xFF included, is an ordinary character.
#include "country_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "ct/record.h"
#include "error_int.h"
#include "file_os_int.h"
#include "memory_int.h"

const char dt_ctb_file[] = "nemba.ctb";

namespace {

// The table is kept in a block of 1025 bytes: 256 entries of 4 bytes and one spare byte.
const size_t CTB_BLOCK = 256 * sizeof(dt_country_entry) + 1;
const int CTB_LINE_MAX = 19;   // characters of a line that are taken
const int CTB_BUF = 30;        // read buffer

// Reader of the table file through a small buffer.
struct ctb_reader {
    int fd;
    unsigned char buf[CTB_BUF];
    int len;
    int pos;
    int failed;  // a read failed: errno kept in err
    int err;
};

// Next byte of the file: 0..255, or -1 at the end of the file or on a read error.
int ctb_getc(ctb_reader *r)
{
    if (r->pos >= r->len) {
        ssize_t n = fos_read(r->fd, r->buf, sizeof r->buf);
        if (n < 0) {
            r->failed = 1;
            r->err = errno;
            return -1;
        }
        if (n == 0)
            return -1;
        r->len = static_cast<int>(n);
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

// Reads one line of at most CTB_LINE_MAX characters into line (NUL-terminated). Returns
// the number of characters, or -1 at the end of the file (nothing read).
int ctb_getline(ctb_reader *r, char *line)
{
    int n = 0;
    int c = ctb_getc(r);
    if (c < 0)
        return -1;
    for (;;) {
        if (c == '\n')
            break;
        if (c != '\r') {
            line[n++] = static_cast<char>(c);
            if (n == CTB_LINE_MAX) {
                // A line feed right after the last character taken ends this line; any
                // other character starts the next line.
                int next;
                do {
                    next = ctb_getc(r);
                } while (next == '\r');
                if (next >= 0 && next != '\n')
                    r->pos--;  // the byte is still in the buffer: it starts the next line
                break;
            }
        }
        c = ctb_getc(r);
        if (c < 0)
            break;
    }
    line[n] = '\0';
    return n;
}

}  // namespace

int ctbl_alloc()
{
    void *block = d_calloc(1, CTB_BLOCK);
    if (block == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 392, "");
    db_global.country = static_cast<dt_country_entry *>(block);
    db_global.country_loaded = 1;
    return 0;
}

void ctbl_free()
{
    d_free(&db_global.country);
    db_global.country_loaded = 0;
}

int dt_mapchar(int in_char, int out_char, const char *sort, int sub_sort, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (in_char < 0 || in_char > 255)
        return dberr_code(DT_E_COUNTRY_SORT, 327, "input character %d", in_char);
    if (sort == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 330, "");
    size_t len = strnlen(sort, 3);
    if (len > 2)
        return dberr_code(DT_E_COUNTRY_SORT, 391, "");
    if (db_global.country == nullptr || !db_global.country_loaded) {
        if (db_global.country == nullptr && ctbl_alloc() != 0)
            return db_status;
        db_global.country_loaded = 1;
    }
    dt_country_entry *e = &db_global.country[in_char];
    e->out = static_cast<uint8_t>(out_char);
    e->sort1 = len > 0 ? static_cast<uint8_t>(sort[0]) : 0;
    e->sort2 = len > 1 ? static_cast<uint8_t>(sort[1]) : 0;
    e->sub = static_cast<uint8_t>(sub_sort);
    return db_status;
}

int ctb_init()
{
    char path[DT_TEXT_CAP + sizeof dt_ctb_file];
    int n = snprintf(path, sizeof path, "%s%s", db_global.ctb_dir, dt_ctb_file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return dberr_code(DT_E_NAME_TOO_LONG, 335, "");

    ctb_reader r{};
    r.fd = fos_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (r.fd < 0)
        return 0;  // no country table

    int status = 0;
    char line[CTB_LINE_MAX + 1];
    for (;;) {
        int len = ctb_getline(&r, line);
        if (r.failed) {
            errno = r.err;
            status = dberr_code(DT_E_READ, 329, "%s", path);
            break;
        }
        if (len <= 0)
            break;  // end of the file or an empty line
        if (strcmp(line, "ignorecase") == 0) {
            status = dt_on_opt(DT_OPT_IGNORE_CASE, nullptr);
            if (status != 0)
                break;
            continue;
        }
        char in_c = 0, out_c = 0;
        short sub = 0;
        char sort[3] = {0, 0, 0};
        // A line that does not have the form sets nothing.
        if (sscanf(line, "%c,%c,%hd,%2s", &in_c, &out_c, &sub, sort) != 4)
            continue;
        status = dt_mapchar(static_cast<unsigned char>(in_c), static_cast<unsigned char>(out_c),
                            sort, sub & 0xFF, nullptr);
        if (status != 0)
            break;
    }
    fos_close(r.fd);
    db_status = status;
    return status;
}
