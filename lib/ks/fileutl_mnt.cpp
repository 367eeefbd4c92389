// The mount-table cache: one process-wide copy of the table, shared by handles, replaced when
// the table changes, freed with its last handle; the option-word test; the test settings of
// the table's path.
#define PFM_SOURCE_FILE "lib/ks/fileutl_mnt"
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "fileutl_mnt_int.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"

kvthread_mutex_t fileutl_mnt_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {

const char kDefaultTable[] = "/etc/mtab";
const long kProcSuperMagic = 0x9fa0;

fileutl_mnt_cache_t *mntent_cache;  // the current copy, or null
const char *table_path = kDefaultTable;
bool table_path_changed;
int proc_life = FILEUTL_MNT_PROC_LIFE;

// One entry of a copy: its list node and the entry handed out.
typedef struct mnt_entry {
    llist_d_node_t node;
    struct mntent ent;
} mnt_entry_t;

[[noreturn]] void out_of_memory(int line)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 0, "malloc failed");
    pfm_panic(PFM_SOURCE_FILE, line);
}

char *copy_text(const char *text)
{
    char *copy = stg_strdup(text != NULL ? text : "");
    if (copy == NULL)
        out_of_memory(__LINE__);
    return copy;
}

void free_entries(fileutl_mnt_cache_t *cache)
{
    while (cache->mc_entries.next != NULL && cache->mc_entries.next != &cache->mc_entries) {
        llist_d_node_t *node = cache->mc_entries.next;
        llist_d_remove(node);
        mnt_entry_t *e = (mnt_entry_t *)node;  // the node is the entry's first member
        stg_free(e->ent.mnt_fsname);
        stg_free(e->ent.mnt_dir);
        stg_free(e->ent.mnt_type);
        stg_free(e->ent.mnt_opts);
        stg_free(e);
    }
}

void free_cache(fileutl_mnt_cache_t *cache)
{
    free_entries(cache);
    if (cache->mc_watch_fd >= 0)
        close(cache->mc_watch_fd);
    stg_free(cache);
}

fileutl_mnt_cache_t *new_cache(void)
{
    fileutl_mnt_cache_t *cache = (fileutl_mnt_cache_t *)stg_malloc(sizeof *cache);
    if (cache == NULL)
        out_of_memory(__LINE__);
    memset(cache, 0, sizeof *cache);
    cache->mc_watch_fd = -1;
    return cache;
}

// The whole content of fd in a heap block (NUL-terminated) and its longest line: 0, or -1.
int read_all(int fd, char **text_out, size_t *longest_out)
{
    size_t cap = 8192, len = 0;
    char *text = (char *)stg_malloc(cap);
    if (text == NULL)
        out_of_memory(__LINE__);
    for (;;) {
        if (cap - len < 4096) {
            char *grown = (char *)stg_realloc(text, cap * 2);
            if (grown == NULL)
                out_of_memory(__LINE__);
            text = grown;
            cap *= 2;
        }
        ssize_t n = read(fd, text + len, cap - len - 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            stg_free(text);
            errno = err;
            return -1;
        }
        if (n == 0)
            break;
        len += (size_t)n;
    }
    text[len] = '\0';
    size_t longest = 0, start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || text[i] == '\n') {
            if (i - start > longest)
                longest = i - start;
            start = i + 1;
        }
    }
    *text_out = text;
    *longest_out = longest;
    return 0;
}

// Appends the entries of the table text to the cache (the system's parser, with a line
// buffer that holds the longest line whole, so no long name is ever cut).
int parse_into(fileutl_mnt_cache_t *cache, char *text, size_t longest)
{
    size_t len = strlen(text);
    if (len == 0)
        return 0;
    FILE *stream = fmemopen(text, len, "r");
    if (stream == NULL)
        return -1;
    size_t size = longest + 2;
    char *line = (char *)stg_malloc(size);
    if (line == NULL)
        out_of_memory(__LINE__);
    struct mntent ent;
    while (getmntent_r(stream, &ent, line, (int)size) != NULL) {
        if (strcmp(ent.mnt_type, "ignore") == 0 || hasmntopt(&ent, "ignore") != NULL)
            continue;
        mnt_entry_t *e = (mnt_entry_t *)stg_malloc(sizeof *e);
        if (e == NULL)
            out_of_memory(__LINE__);
        memset(e, 0, sizeof *e);
        e->ent.mnt_fsname = copy_text(ent.mnt_fsname);
        e->ent.mnt_dir = copy_text(ent.mnt_dir);
        e->ent.mnt_type = copy_text(ent.mnt_type);
        e->ent.mnt_opts = copy_text(ent.mnt_opts);
        e->ent.mnt_freq = -1;
        e->ent.mnt_passno = -1;
        llist_d_insert(&cache->mc_entries, &e->ent, &e->node, NULL);
    }
    stg_free(line);
    return fclose(stream) == 0 ? 0 : -1;
}

// Reads the table into the (empty) cache: 0, or -1 with errno.
int load(fileutl_mnt_cache_t *cache)
{
    int fd = open(table_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    struct statfs sfs;
    char *text = NULL;
    size_t longest = 0;
    if (fstat(fd, &st) != 0 || fstatfs(fd, &sfs) != 0 || read_all(fd, &text, &longest) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    int rc = parse_into(cache, text, longest);
    int err = errno;
    stg_free(text);
    if (rc != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    cache->mc_load_time = time(NULL);
    cache->mc_mtab_time = st.st_mtime;
    cache->mc_mtim = st.st_mtim;
    cache->mc_size = st.st_size;
    cache->mc_dev = st.st_dev;
    cache->mc_ino = st.st_ino;
    if ((long)sfs.f_type == kProcSuperMagic) {
        cache->mc_watch_fd = fd;  // the kernel reports changes of the namespace on it
    } else {
        close(fd);
    }
    return 0;
}

// TRUE when the current copy may be used again.
bool still_current(const fileutl_mnt_cache_t *cache)
{
    if (table_path_changed)
        return false;
    if (cache->mc_watch_fd >= 0) {
        if (time(NULL) - cache->mc_load_time >= proc_life)
            return false;
        struct pollfd p = {cache->mc_watch_fd, POLLPRI, 0};
        return poll(&p, 1, 0) == 0 || (p.revents & (POLLPRI | POLLERR)) == 0;
    }
    // A table read in the second of its last change may have changed again unseen.
    if (cache->mc_load_time == cache->mc_mtab_time)
        return false;
    struct stat st;
    if (stat(table_path, &st) != 0)
        return false;
    return st.st_mtim.tv_sec == cache->mc_mtim.tv_sec &&
           st.st_mtim.tv_nsec == cache->mc_mtim.tv_nsec && st.st_size == cache->mc_size &&
           st.st_dev == cache->mc_dev && st.st_ino == cache->mc_ino;
}

// Frees the current copy when no handle reads it; with readers it goes with the last one.
// Called with the lock held.
void retire_current(void)
{
    if (mntent_cache == NULL)
        return;
    if (mntent_cache->mc_refcount == 0)
        free_cache(mntent_cache);
    mntent_cache = NULL;
}

}  // namespace

const char *fileutl_mnt_table_path(void)
{
    return table_path;
}

fileutl_mnt_hdl_t *fileutl_setmntent(void)
{
    kvthread_mutex_lock(&fileutl_mnt_crit);
    if (mntent_cache == NULL || !still_current(mntent_cache)) {
        retire_current();
        table_path_changed = false;
        mntent_cache = new_cache();
        if (load(mntent_cache) != 0) {
            // The empty copy stays current, so the next call tries again.
            int err = errno;
            free_entries(mntent_cache);
            mntent_cache->mc_load_time = 0;
            mntent_cache->mc_mtab_time = 0;
            kvthread_mutex_unlock(&fileutl_mnt_crit);
            errno = err;
            return NULL;
        }
    }
    fileutl_mnt_hdl_t *handle = (fileutl_mnt_hdl_t *)stg_malloc(sizeof *handle);
    if (handle == NULL)
        out_of_memory(__LINE__);
    handle->fm_cache = mntent_cache;
    llist_d_node_t *first = mntent_cache->mc_entries.next;
    handle->fm_next = first != NULL && first != &mntent_cache->mc_entries ? first : NULL;
    mntent_cache->mc_refcount++;
    kvthread_mutex_unlock(&fileutl_mnt_crit);
    return handle;
}

struct mntent *fileutl_getmntent(fileutl_mnt_hdl_t *handle)
{
    llist_d_node_t *node = handle->fm_next;
    if (node == NULL)
        return NULL;
    llist_d_node_t *next = node->next;
    handle->fm_next = next != &handle->fm_cache->mc_entries ? next : NULL;
    return (struct mntent *)node->data;
}

char *fileutl_hasmntopt(const struct mntent *entry, const char *option)
{
    return hasmntopt(entry, option);
}

void fileutl_endmntent(fileutl_mnt_hdl_t *handle)
{
    if (handle == NULL)
        return;
    kvthread_mutex_lock(&fileutl_mnt_crit);
    fileutl_mnt_cache_t *cache = handle->fm_cache;
    if (!(cache->mc_refcount > 0))
        pfm_assert_fail("handle->fm_cache->mc_refcount > 0", PFM_SOURCE_FILE, __LINE__);
    cache->mc_refcount--;
    if (cache->mc_refcount == 0 && cache != mntent_cache)
        free_cache(cache);
    kvthread_mutex_unlock(&fileutl_mnt_crit);
    stg_free(handle);
}

int fileutl_flushmntent(void)
{
    kvthread_mutex_lock(&fileutl_mnt_crit);
    int rc = 0;
    if (mntent_cache != NULL && mntent_cache->mc_refcount > 0)
        rc = -1;
    else
        retire_current();
    kvthread_mutex_unlock(&fileutl_mnt_crit);
    return rc;
}

void fileutl_mnt_report_unreadable(void)
{
    int err = errno;
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 4, "mount table", imsg_strerror(err));
    errno = err;
}

void fileutl_mnt_set_table(const char *path)
{
    kvthread_mutex_lock(&fileutl_mnt_crit);
    table_path = path != NULL ? path : kDefaultTable;
    table_path_changed = true;
    kvthread_mutex_unlock(&fileutl_mnt_crit);
}

void fileutl_mnt_set_proc_life(int seconds)
{
    proc_life = seconds >= 0 ? seconds : FILEUTL_MNT_PROC_LIFE;
}
