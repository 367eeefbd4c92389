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

#include <string>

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

// The whole file, or an error number.
int read_whole(const char *path, std::string *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out->append(buf, (size_t)n);
    int err = n < 0 ? errno : 0;
    close(fd);
    return err;
}

// Parses the configuration text into domain (left alone when the section has no Domain line).
int parse(const std::string &text, char *domain)
{
    bool in_general = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        strutl_strip_whitespace(&line[0], 1, 0);
        line.resize(strlen(line.c_str()));
        if (line.empty() || line[0] == '#')
            continue;
        size_t open = line.find('[');
        if (!in_general) {
            if (open == std::string::npos)
                continue;
            size_t close = line.find(']', open + 1);
            if (close == std::string::npos)
                return EINVAL;
            if (close - open - 1 == 7 && strncasecmp(line.c_str() + open + 1, "General", 7) == 0)
                in_general = true;
            continue;
        }
        if (open != std::string::npos)
            return 0;  // the next section ends [General]
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        strutl_strip_whitespace(&key[0], 1, 1);
        if (strcasecmp(key.c_str(), "domain") != 0)
            continue;
        if (!value.empty())
            strutl_strip_whitespace(&value[0], 1, 1);
        if (strlen(value.c_str()) > DOMAIN_MAX)
            return EINVAL;
        strutl_cpy_buf(domain, value.c_str(), DOMAIN_MAX + 1);
        return 0;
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
        std::string text;
        rc = read_whole(conf_path, &text);
        char domain[DOMAIN_MAX + 1] = "";
        if (rc == 0)
            rc = parse(text, domain);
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
