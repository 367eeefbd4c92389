// Host names: equality by name and by address, this host's alternate names (the
// "alternate_hostnames" file), whether a name is this host, and picking a path for this host.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "fileutl_mnt_int.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "ks/sysutl.h"

namespace {

// TRUE until the alternate-names file was once found missing.
std::atomic<int> alternate_hostfile_exists{1};

const size_t kAltLineSize = 4096;  // lines of up to 4,094 bytes, the newline and the NUL

// The lower-case form of a whole name, in small when it fits there, else in a heap block
// (*heap, released by the caller). Null when memory runs out.
char *lower_case(const char *name, char *small, size_t small_size, char **heap)
{
    *heap = NULL;
    size_t size = strlen(name) * (size_t)MB_CUR_MAX + 1;
    char *out = small;
    if (size > small_size) {
        *heap = (char *)stg_malloc(size);
        if (*heap == NULL)
            return NULL;
        out = *heap;
        small_size = size;
    }
    strutl_cvt_case_string(name, 0, small_size, out);
    return out;
}

int lower_equal(const char *a, const char *b)
{
    char sa[256], sb[256];
    char *ha, *hb;
    const char *la = lower_case(a, sa, sizeof sa, &ha);
    const char *lb = lower_case(b, sb, sizeof sb, &hb);
    int equal = la != NULL && lb != NULL && strcmp(la, lb) == 0;
    stg_free(ha);
    stg_free(hb);
    return equal;
}

}  // namespace

int fileutl_hostnames_equal(const char *a, const char *b)
{
    if (a == NULL || b == NULL)
        return FALSE;
    return strcmp(a, b) == 0 || lower_equal(a, b);
}

int fileutl_hosts_equal(const char *a, const char *b)
{
    if (a == NULL || b == NULL)
        return FALSE;
    if (lower_equal(a, b))
        return TRUE;
    struct addrinfo *la = NULL, *lb = NULL;
    int equal = FALSE;
    if (sysutl_host_addr(a, NULL, 0, &la) == 0 && sysutl_host_addr(b, NULL, 0, &lb) == 0) {
        for (struct addrinfo *x = la; x != NULL && !equal; x = x->ai_next)
            for (struct addrinfo *y = lb; y != NULL && !equal; y = y->ai_next)
                equal = x->ai_family == y->ai_family &&
                        sysutl_sockaddr_host_equal(x->ai_addr, y->ai_addr);
    }
    if (la != NULL)
        freeaddrinfo(la);
    if (lb != NULL)
        freeaddrinfo(lb);
    return equal;
}

FILE *fileutl_set_alt_hostname(void)
{
    if (!alternate_hostfile_exists.load())
        return NULL;
    char path[KS_PRODUCT_PATH_SIZE];
    ks_host_config_dir(path, "alternate_hostnames");
    FILE *stream = fopen(path, "re");
    if (stream == NULL)
        alternate_hostfile_exists.store(0);
    return stream;
}

char *fileutl_get_alt_hostname(FILE *stream, char *buffer, size_t size)
{
    if (stream == NULL || size < 2)
        return NULL;
    for (;;) {
        if (fgets(buffer, (int)size, stream) == NULL)
            return NULL;
        size_t n = strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n') {
            buffer[n - 1] = '\0';
            return buffer;
        }
        if (feof(stream))
            return buffer;  // a last line without its newline
        // Longer than the buffer: a piece of a name is no name, so skip the whole line.
        int c;
        while ((c = getc(stream)) != EOF && c != '\n') {
        }
    }
}

void fileutl_end_alt_hostname(FILE *stream)
{
    if (stream != NULL)
        fclose(stream);
}

int fileutl_is_localhost(const char *name)
{
    if (name == NULL)
        return FALSE;
    return fileutl_hosts_equal(name, sysutl_myhostname()) || fileutl_is_alt_hostname(name);
}

int fileutl_is_alt_hostname(const char *name)
{
    FILE *stream = fileutl_set_alt_hostname();
    if (stream == NULL)
        return FALSE;
    char line[kAltLineSize];
    int found = FALSE;
    while (!found && fileutl_get_alt_hostname(stream, line, sizeof line) != NULL)
        found = line[0] != '\0' && fileutl_hostnames_equal(name, line);
    fileutl_end_alt_hostname(stream);
    return found;
}

int fileutl_pick_path(const char *host, const char *path, char *buffer, size_t size)
{
    if (host == NULL || !fileutl_is_localhost(host))
        return 0;
    if (size == 0 || strutl_cpy_buf(buffer, path, size)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int fileutl_get_local_path(const char *name, int *found)
{
    (void)name;
    *found = 0;
    return 0;
}
