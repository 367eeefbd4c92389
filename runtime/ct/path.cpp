// Path routines: elements of the dictionary and file path lists, dictionary and file paths,
// and the working directory in front of a path.
#include "path_int.h"

#include <cstdlib>
#include <cstring>

#include "ct/dt.h"
#include "error_int.h"
#include "task_int.h"

void vpathcpy(char *dst, const char *src, size_t size)
{
    // With size 0 there is no room even for the NUL, and size - 1 below would wrap, so dst stays
    // untouched.
    if (size == 0) {
        return;
    }
    // The scan stops at size - 1, so a longer src is cut and the NUL still has its byte; src and
    // dst must not overlap.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// For "a;b/", index 0 gives "a/", index 1 gives "b/" and index 5 also "b/"; for "a;", index 1
// reaches the empty text after the ';' and gives null.
const char *get_element(const char *list, int index)
{
    static char element[DT_ELEMENT_CAP];
    if (list == nullptr || list[0] == '\0' || index < 0) {
        return nullptr;
    }
    // Walk to element index; when the list ends sooner, the last element read stands.
    const char *start = list;
    for (int i = 0; i < index; i++) {
        const char *semi = strchr(start, ';');
        if (semi == nullptr) {
            break;
        }
        start = semi + 1;
    }
    const char *end = strchr(start, ';');
    size_t len = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    if (len == 0) {
        return nullptr;
    }
    // Cut to 2049 characters, which leaves room in the 2051 bytes for the '/' and the NUL.
    if (len > sizeof element - 2) {
        len = sizeof element - 2;
    }
    memcpy(element, start, len);
    if (element[len - 1] != '/') {
        element[len++] = '/';
    }
    element[len] = '\0';
    return element;
}

// No separator is put between the two parts, so directory must bring its own '/', as the results
// of get_element do: "db/" and "x" give "db/x.dbd".
int con_dbd(char *out, const char *name, const char *directory)
{
    size_t dlen = directory != nullptr ? strlen(directory) : 0;
    size_t nlen = strlen(name);
    // 1020 plus the 4 characters of ".dbd" is DT_PATH_MAX; each length is tested alone first so
    // that the sum cannot wrap.
    if (dlen > 1020 || nlen > 1020 || dlen + nlen > 1020) {
        return DT_E_NAME_TOO_LONG;
    }
    if (dlen > 0) {
        memcpy(out, directory, dlen);
    }
    memcpy(out + dlen, name, nlen);
    memcpy(out + dlen + nlen, ".dbd", 5);
    return 0;
}

int dt_prefix_wdir(char *path)
{
    size_t wlen = strlen(db_global.work_dir);
    if (wlen == 0) {
        return 0;
    }
    size_t plen = strlen(path);
    if (wlen + plen > DT_PATH_MAX) {
        return DT_E_NAME_TOO_LONG;
    }
    // The text shifts within its own buffer, hence memmove; the + 1 takes the NUL along.
    memmove(path + wlen, path, plen + 1);
    memcpy(path, db_global.work_dir, wlen);
    return 0;
}

int prefix_dbwdir(char *path)
{
    int status = dt_prefix_wdir(path);
    if (status != 0) {
        return dberr_code(status, 350, "");
    }
    return 0;
}

// The path grows leftwards in a local buffer, so out is untouched on failure. With base "sub/db"
// and directory "/data", "a.dat" becomes "sub/a.dat" and then "/data/sub/a.dat"; with base "/x/db"
// it becomes "/x/a.dat" and directory is skipped.
int con_dbf(char *out, const char *file_name, const char *base, const char *directory)
{
    char path[DT_PATH_MAX + 1];
    size_t flen = strlen(file_name);
    if (flen > DT_PATH_MAX) {
        return DT_E_NAME_TOO_LONG;
    }
    if (file_name[0] == '/') {
        memcpy(out, file_name, flen + 1);
        return 0;
    }
    memcpy(path, file_name, flen + 1);
    bool absolute_dir = false;
    const char *slash = strrchr(base, '/');
    if (slash != nullptr) {
        size_t dlen = static_cast<size_t>(slash - base) + 1;
        if (dlen + flen > DT_PATH_MAX) {
            return DT_E_NAME_TOO_LONG;
        }
        memmove(path + dlen, path, flen + 1);
        memcpy(path, base, dlen);
        flen += dlen;
        absolute_dir = base[0] == '/';
    }
    if (!absolute_dir && directory != nullptr && directory[0] != '\0') {
        size_t dlen = strlen(directory);
        bool add_slash = directory[dlen - 1] != '/' && directory[dlen - 1] != ';';
        // flen already includes the directory taken from base, so the limit covers the whole path.
        if (dlen + (add_slash ? 1 : 0) + flen > DT_PATH_MAX) {
            return DT_E_NAME_TOO_LONG;
        }
        size_t shift = dlen + (add_slash ? 1 : 0);
        memmove(path + shift, path, flen + 1);
        memcpy(path, directory, dlen);
        if (add_slash) {
            path[dlen] = '/';
        }
    }
    int status = dt_prefix_wdir(path);
    if (status != 0) {
        return status;
    }
    memcpy(out, path, strlen(path) + 1);
    return 0;
}

const char *strip_dbwdir(const char *path)
{
    static char stripped[DT_TEXT_CAP];
    size_t wlen = strlen(db_global.work_dir);
    if (wlen == 0) {
        vpathcpy(stripped, path, sizeof stripped);
        return stripped;
    }
    if (strncmp(path, db_global.work_dir, wlen) != 0) {
        dberr_code(DT_E_SYSTEM, 351, "");
        abort();
    }
    vpathcpy(stripped, path + wlen, sizeof stripped);
    return stripped;
}
