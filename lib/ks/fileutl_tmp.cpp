// Temporary names: the choice of the temporary directory (kept for the process), and new
// uniquely named temporary directories and files made from it with a prefix and a five-digit
// number. Directories and files have counters of their own, both started from the process id.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/evutl.h"
#include "ks/strutl.h"

#define TMP_NUMBERS 100000  // five digits
#define TMP_BUF 1024

kvthread_mutex_t fileutl_name_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

// The default directory (heap copy) and its length; set once under fileutl_name_crit.
static std::atomic<char *> tmp_default;
static size_t tmp_default_len;
// The counters, -1 until first use; read and changed under fileutl_name_crit.
static int32_t tmp_dir_counter = -1;
static int32_t tmp_file_counter = -1;

static void tmp_choose_default(void)
{
    char env[TMP_BUF];
    int size = 0;
    const char *chosen = ".";
    if (getenv_safe("TMPDIR", env, sizeof env, &size) != NULL && size > 0 &&
        (size_t)(size - 1) + FILEUTL_TMPDIR_RESERVE <= 1022 && access(env, W_OK) == 0)
        chosen = env;
    else if (access("/tmp", W_OK) == 0)
        chosen = "/tmp";
    char *copy = stg_strdup(chosen);
    if (copy == NULL)
        return;  // tried again at the next use
    fileutl_strip_pname_sep(copy);
    tmp_default_len = strlen(copy);
    tmp_default.store(copy, std::memory_order_release);
}

int fileutl_get_tmpdir(const char *preferred, char *buffer, size_t size, size_t *length)
{
    if (tmp_default.load(std::memory_order_acquire) == NULL) {
        kvthread_mutex_lock(&fileutl_name_crit);
        if (tmp_default.load(std::memory_order_relaxed) == NULL)
            tmp_choose_default();
        kvthread_mutex_unlock(&fileutl_name_crit);
    }
    if (preferred != NULL && preferred[0] != '\0' &&
        strlen(preferred) + FILEUTL_TMPDIR_RESERVE < size && access(preferred, W_OK) == 0) {
        strcpy(buffer, preferred);
        fileutl_strip_pname_sep(buffer);
        if (length != NULL)
            *length = strlen(buffer);
        return 0;
    }
    const char *dflt = tmp_default.load(std::memory_order_acquire);
    if (dflt == NULL) {
        errno = ENOMEM;
        return 2;
    }
    if (tmp_default_len + FILEUTL_TMPDIR_RESERVE >= size) {
        errno = ENAMETOOLONG;
        return 2;
    }
    memcpy(buffer, dflt, tmp_default_len + 1);
    if (length != NULL)
        *length = tmp_default_len;
    return 0;
}

// Makes a new temporary directory (extension null and is_file 0) or file. On success the
// name is in name (TMP_BUF bytes) and, for a file, the open descriptor in *fd.
static int tmp_create(const char *preferred, const char *prefix, const char *extension,
                      size_t limit, int is_file, int mode, char *name, int *fd)
{
    char dir[TMP_BUF];
    size_t dlen;
    if (fileutl_get_tmpdir(preferred, dir, TMP_BUF - 1, &dlen) != 0)
        return 1;
    if (prefix == NULL)
        prefix = "tmp";
    if (extension != NULL && extension[0] == '\0')
        extension = NULL;
    const char *sep = dlen > 0 && dir[dlen - 1] == '/' ? "" : "/";
    size_t fixed = dlen + strlen(sep) + 5 + (extension ? 1 + strlen(extension) : 0) + 1;
    if (limit > TMP_BUF)
        limit = TMP_BUF;
    if (fixed > limit) {
        errno = ENAMETOOLONG;
        return 1;
    }
    size_t plen = strlen(prefix);
    if (fixed + plen > limit)
        plen = limit - fixed;  // the prefix is cut to its first bytes

    kvthread_mutex_lock(&fileutl_name_crit);
    int32_t *counter = is_file ? &tmp_file_counter : &tmp_dir_counter;
    if (*counter < 0) {
        srand((unsigned)getpid());
        *counter = rand() % TMP_NUMBERS;
    }
    int32_t start = *counter;
    int result = 1;
    for (;;) {
        if (++*counter >= TMP_NUMBERS)
            *counter -= TMP_NUMBERS;
        if (*counter == start) {
            errno = EEXIST;  // every other number is taken
            break;
        }
        // Fits: fixed + plen <= limit <= TMP_BUF.
        char digits[12];  // room for any int, though the counter stays below TMP_NUMBERS
        snprintf(digits, sizeof digits, "%5.5d", (int)*counter);
        char *p = name;
        memcpy(p, dir, dlen);
        p += dlen;
        memcpy(p, sep, strlen(sep));
        p += strlen(sep);
        memcpy(p, prefix, plen);
        p += plen;
        memcpy(p, digits, 5);
        p += 5;
        if (extension != NULL) {
            *p++ = '.';
            memcpy(p, extension, strlen(extension));
            p += strlen(extension);
        }
        *p = '\0';
        int rc;
        do {
            if (is_file) {
                *fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
                rc = *fd < 0 ? -1 : 0;
            } else {
                rc = mkdir(name, (mode_t)mode);
            }
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            result = 0;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    int saved = errno;
    kvthread_mutex_unlock(&fileutl_name_crit);
    errno = saved;
    return result;
}

int fileutl_tmpdir(const char *preferred, const char *prefix, char *result, size_t size,
                   int mode)
{
    char name[TMP_BUF];
    if (mode == -1)
        mode = 0777;
    if (tmp_create(preferred, prefix, NULL, size, 0, mode, name, NULL) != 0)
        return 1;
    strcpy(result, name);
    return 0;
}

FILE *fileutl_tmpfile_ext_opt(const char *preferred, const char *prefix,
                              const char *extension, char *result, size_t size, int binary,
                              int mode)
{
    (void)binary;  // text and binary streams are the same here
    char name[TMP_BUF];
    int fd = -1;
    if (mode == -1)
        mode = 0600;
    if (tmp_create(preferred, prefix, extension, result != NULL ? size : TMP_BUF, 1, mode, name,
                   &fd) != 0)
        return NULL;
    FILE *stream = fdopen(fd, "w+");
    if (stream == NULL) {
        int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
        return NULL;
    }
    if (result != NULL)
        strcpy(result, name);
    else
        unlink(name);
    return stream;
}

FILE *fileutl_tmpfile_ext(const char *preferred, const char *prefix, const char *extension,
                          char *result, size_t size)
{
    return fileutl_tmpfile_ext_opt(preferred, prefix, extension, result, size, 0, -1);
}

FILE *fileutl_tmpfile_ext_binary(const char *preferred, const char *prefix,
                                 const char *extension, char *result, size_t size)
{
    return fileutl_tmpfile_ext_opt(preferred, prefix, extension, result, size, 1, -1);
}
