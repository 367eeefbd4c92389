// The host's NFSv4 id-mapping domain: the Domain line of the [General] section of the
// id-mapping configuration file, kept process-wide and read again when the file's
// modification time changes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/strutl.h"
#include "sysutl_acl_int.h"

kvthread_mutex_t nfs4_cache_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {

#define IDMAPD_CONF "/etc/idmapd.conf"
#define DOMAIN_MAX 256

const char *conf_path = IDMAPD_CONF;

// Guarded by nfs4_cache_mutex.
char cached_domain[DOMAIN_MAX + 1];
time_t cached_mtime;
bool cached_valid;

// The whole file as a new terminated heap block in *out, or an error number.
int read_whole(const char *path, char **out)
{
    *out = nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t size = 0, room = 4096;
    char *text = (char *)malloc(room);
    int err = text == nullptr ? ENOMEM : 0;
    while (err == 0) {
        if (room - size < 2) {
            char *bigger = (char *)realloc(text, room * 2);
            if (bigger == nullptr) {
                err = ENOMEM;
                break;
            }
            text = bigger;
            room *= 2;
        }
        ssize_t n = read(fd, text + size, room - size - 1);
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else
            size += (size_t)n;
    }
    close(fd);
    if (err != 0) {
        free(text);
        return err;
    }
    text[size] = '\0';
    *out = text;
    return 0;
}

// Strips blanks and tabs at both ends of a key or value in place.
char *strip(char *s)
{
    strutl_strip_whitespace(s, 1, 1);
    return s;
}

// Parses the configuration text (changed in place) into domain, left alone when the section
// has no Domain line.
int parse(char *text, char *domain)
{
    bool in_general = false;
    char *line = text;
    while (*line != '\0') {
        char *newline = strchr(line, '\n');
        char *next = newline != nullptr ? newline + 1 : line + strlen(line);
        if (newline != nullptr)
            *newline = '\0';
        strutl_strip_whitespace(line, 1, 0);
        char *open = strchr(line, '[');
        if (line[0] == '\0' || line[0] == '#') {
            // a comment or an empty line
        } else if (!in_general) {
            if (open != nullptr) {
                char *close = strchr(open + 1, ']');
                if (close == nullptr)
                    return EINVAL;
                if (close - open - 1 == 7 && strncasecmp(open + 1, "General", 7) == 0)
                    in_general = true;
            }
        } else if (open != nullptr) {
            return 0;  // the next section ends [General]
        } else {
            char *eq = strchr(line, '=');
            if (eq != nullptr) {
                *eq = '\0';
                if (strcasecmp(strip(line), "domain") == 0) {
                    char *value = strip(eq + 1);
                    if (strlen(value) > DOMAIN_MAX)
                        return EINVAL;
                    strutl_cpy_buf(domain, value, DOMAIN_MAX + 1);
                    return 0;
                }
            }
        }
        line = next;
    }
    return 0;
}

}  // namespace

void sysutl_nfs4_set_idmapd_path(const char *path)
{
    kvthread_mutex_lock(&nfs4_cache_mutex);
    conf_path = path != nullptr ? path : IDMAPD_CONF;
    cached_valid = false;
    cached_domain[0] = '\0';
    kvthread_mutex_unlock(&nfs4_cache_mutex);
}

int sysutl_get_host_nfs4_domain_name(char **domain_out)
{
    if (domain_out == nullptr)
        return EINVAL;
    *domain_out = nullptr;
    kvthread_mutex_lock(&nfs4_cache_mutex);
    struct stat status;
    int rc = stat(conf_path, &status) == 0 ? 0 : errno;
    if (rc == 0 && (!cached_valid || status.st_mtime != cached_mtime)) {
        char *text = nullptr;
        rc = read_whole(conf_path, &text);
        char domain[DOMAIN_MAX + 1] = "";
        if (rc == 0)
            rc = parse(text, domain);
        free(text);
        if (rc == 0) {
            memcpy(cached_domain, domain, sizeof domain);
            cached_mtime = status.st_mtime;
            cached_valid = true;
        }
    }
    if (rc == 0) {
        *domain_out = strdup(cached_domain);
        if (*domain_out == nullptr)
            rc = ENOMEM;
    }
    kvthread_mutex_unlock(&nfs4_cache_mutex);
    return rc;
}
