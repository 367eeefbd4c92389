// Global path location: the host and host path of a path and a path to the same object that
// works from other hosts (KVNE_GPATH_HINTS, the automounter directories, the home directory);
// and the host and exported directory that serve a path.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "fileutl_mnt_int.h"
#include "ks/evutl.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

const size_t kWhereSize = 1024;  // the where-text of a location
const uint64_t kAreaSize = 1000;
const uint64_t kPrefixCapacity = 20;

struct outputs {
    char *host;
    size_t host_size;
    char *host_path;
    size_t host_path_size;
    char *global;
    size_t global_size;
};

void clear(char *buffer, size_t size)
{
    if (buffer != NULL && size > 0)
        buffer[0] = '\0';
}

void clear_all(const outputs *o)
{
    clear(o->host, o->host_size);
    clear(o->host_path, o->host_path_size);
    clear(o->global, o->global_size);
}

// -1 with errno err and every output empty.
int fail(const outputs *o, int err)
{
    clear_all(o);
    errno = err;
    return -1;
}

// n bytes of text into buffer, terminated: 0, or -1 (ENAMETOOLONG) when they do not fit.
int copy_bytes(char *buffer, size_t size, const char *text, size_t n)
{
    if (buffer == NULL || n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

int copy_text(char *buffer, size_t size, const char *text)
{
    return copy_bytes(buffer, size, text, strlen(text));
}

// The prefixes to try: the elements of KVNE_GPATH_HINTS (when set), then the lead names, as a
// growable array in area; *count their number. Null when memory runs out.
char **prefix_list(stg_area_t *area, size_t *count)
{
    *count = 0;
    int n = 0;
    getenv_safe("KVNE_GPATH_HINTS", NULL, 0, &n);
    char *hints = NULL;
    if (n > 0) {
        hints = (char *)stg_alloc(area, (uint64_t)n);
        if (hints == NULL)
            return NULL;
        getenv_safe("KVNE_GPATH_HINTS", hints, n, NULL);
    }
    char **list = fileutl_ptr_array_new(area, kPrefixCapacity);
    if (list == NULL)
        return NULL;
    for (char *p = hints; p != NULL;) {
        char *colon = strchr(p, ':');
        if (colon != NULL)
            *colon = '\0';
        if ((list = fileutl_ptr_array_room(list, *count)) == NULL)
            return NULL;
        list[(*count)++] = p;
        p = colon != NULL ? colon + 1 : NULL;
    }
    for (const char *lead : fileutl_lead_names) {
        if ((list = fileutl_ptr_array_room(list, *count)) == NULL)
            return NULL;
        list[(*count)++] = (char *)lead;
    }
    return list;
}

// TRUE when where of the candidate shows that it reaches the object of the where-text w whose
// host is host.
bool candidate_taken(const char *candidate, const char *w, const char *host)
{
    char wc[FILEUTL_MNT_PATH_SIZE];
    if (fileutl_where(candidate, wc, sizeof wc) != 0)
        return false;
    if (strcmp(fileutl_hp_path(wc), fileutl_hp_path(w)) == 0 && fileutl_hp_hosts_equal(wc, w))
        return true;
    char named[FILEUTL_MNT_PATH_SIZE];
    return fileutl_hp_join(named, sizeof named, host, ":", candidate, NULL) == 0 &&
           strcmp(fileutl_hp_path(wc), candidate) == 0 && fileutl_hp_hosts_equal(named, wc);
}

// Steps after the mount table: the remote path itself, the prefixes, the home directory.
// 0 with the global path, else -1.
int search(const outputs *o, const char *w, const char *host, const char *remote)
{
    char w2[FILEUTL_MNT_PATH_SIZE];
    if (!fileutl_is_localhost(host) && fileutl_where(remote, w2, sizeof w2) == 0 &&
        strcmp(fileutl_hp_path(w2), fileutl_hp_path(w)) == 0 && fileutl_hp_hosts_equal(w2, w))
        return copy_text(o->global, o->global_size, remote);

    stg_area_t *area = stg_create_area(kAreaSize);
    size_t count = 0;
    char **prefixes = area != NULL ? prefix_list(area, &count) : NULL;
    if (prefixes == NULL) {
        if (area != NULL)
            stg_delete_area(&area);
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 15);
        return -1;
    }
    const char *tail = strcmp(remote, "/") == 0 ? "" : remote;
    int rc = -1;
    for (size_t i = 0; i < count && rc != 0; i++) {
        if (access(prefixes[i], X_OK) != 0)
            continue;
        if (fileutl_hp_join(o->global, o->global_size, prefixes[i], "/", host, tail) == 0 &&
            candidate_taken(o->global, w, host))
            rc = 0;
        else
            clear(o->global, o->global_size);
    }
    stg_delete_area(&area);
    if (rc == 0)
        return 0;
    if (fileutl_home_unwhere(w, o->global, o->global_size) == 0)
        return 0;
    clear(o->global, o->global_size);
    return -1;
}

}  // namespace

int fileutl_path_locate(const char *path, char *host, size_t host_size, char *host_path,
                        size_t host_path_size, char *global, size_t global_size)
{
    const outputs o = {host, host_size, host_path, host_path_size, global, global_size};
    clear_all(&o);
    char w[kWhereSize];
    if (fileutl_where(path, w, sizeof w) != 0)
        return fail(&o, errno);
    long hl = fileutl_hp_host_len(w);
    if (hl < 0)
        return 1;
    const char *remote = w + hl + 1;
    if (copy_bytes(host, host_size, w, (size_t)hl) != 0 ||
        copy_text(host_path, host_path_size, remote) != 0)
        return fail(&o, ENAMETOOLONG);

    int n = 0;
    getenv_safe("KVNE_GPATH_HINTS", NULL, 0, &n);
    if (n == 1)  // set and empty: the path as given
        return copy_text(global, global_size, path) == 0 ? 0 : fail(&o, ENAMETOOLONG);

    char local[FILEUTL_MNT_PATH_SIZE];
    bool have_fallback = false;
    if (fileutl_mtab_unwhere(w, local, sizeof local) == 0) {
        if (!fileutl_is_localhost(host))
            return copy_text(global, global_size, local) == 0 ? 0 : fail(&o, ENAMETOOLONG);
        have_fallback = true;
    }
    errno = 0;
    if (search(&o, w, host, remote) == 0)
        return 0;
    int err = errno;
    if (have_fallback)
        return copy_text(global, global_size, local) == 0 ? 0 : fail(&o, ENAMETOOLONG);
    return fail(&o, err == ENAMETOOLONG ? ENAMETOOLONG : ENOENT);
}

int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                         size_t mount_size)
{
    char abs[kWhereSize];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    clear(host, host_size);
    char host_path[kWhereSize], global[kWhereSize];
    if (fileutl_path_locate(abs, host, host_size, host_path, sizeof host_path, global,
                            sizeof global) != 0) {
        fileutl_mount_pname(path, mount, mount_size);
        return 0;
    }
    if (fileutl_is_localhost(host)) {
        clear(host, host_size);
        fileutl_mount_pname(host_path, mount, mount_size);
        return 0;
    }
    if (mount_size == 0) {
        errno = EINVAL;
        return -1;
    }
    fileutl_mnt_hdl_t *handle;
    struct mntent *winner;
    if (fileutl_mnt_cover(abs, &handle, &winner) == 0) {
        int rc = winner != NULL ? copy_text(mount, mount_size, fileutl_hp_path(winner->mnt_fsname))
                                : -1;
        fileutl_endmntent(handle);
        if (rc == 0)
            return 0;
    }
    fileutl_mount_pname(global, mount, mount_size);
    return 0;
}
