// Directory handles and the reading of entries: open, read (plain or lower-cased names),
// close, and the listing of a whole directory into a growable array.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/strutl_mb.h"

// Wraps directory streams in handles and copies entries out of them one at a time, up to listing a
// whole directory. Both open functions end in this wrapper, which owns the stream from the call on
// and closes it if no handle can be allocated. The listing opens, reads and closes a directory
// through the same functions and collects the names in a growable array from the caller's area.
static fileutl_dir_t *fileutl_dir_wrap(DIR *stream)
{
    fileutl_dir_t *handle = (fileutl_dir_t *)stg_malloc(sizeof *handle);
    if (handle == NULL) {
        int saved = errno;
        closedir(stream);
        errno = saved;
        return NULL;
    }
    memset(handle, 0, sizeof *handle);
    handle->kind = FILEUTL_DIR_PLAIN;
    handle->dir = stream;
    return handle;
}

fileutl_dir_t *fileutl_opendir(const char *path)
{
    DIR *stream = opendir(path);
    if (stream == NULL)
        return NULL;
    return fileutl_dir_wrap(stream);
}

fileutl_dir_t *fileutl_opendir_at(int dirfd, const char *name, int follow)
{
    int oflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd;
    do
        fd = openat(dirfd, name, oflags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return NULL;
    DIR *stream = fdopendir(fd);
    // On success the stream owns the descriptor, so it is closed by hand only here, with errno
    // kept across the close.
    if (stream == NULL) {
        int saved = errno;
        close(fd);
        errno = saved;
        return NULL;
    }
    return fileutl_dir_wrap(stream);
}

int fileutl_readdir_r(fileutl_dir_t *handle, int fold, fileutl_dirent_t *entry,
                      fileutl_dirent_t **result)
{
    *result = NULL;
    // readdir on a stream of its own is reentrant here; the handle is not shared by threads.
    errno = 0;
    struct dirent *d = readdir(handle->dir);
    // NULL means either the end or a failure; as errno was cleared first, the end returns 0 with a
    // NULL result and a failure returns its error number.
    if (d == NULL)
        return errno;
    size_t length = strlen(d->d_name);
    if (length >= FILEUTL_NAME_MAX)
        return -8;
    // Both conditions are needed: handles start as FILEUTL_DIR_PLAIN, so fold alone leaves names
    // unchanged.
    if (fold && handle->kind == FILEUTL_DIR_FOLDING) {
        if (!strutl_cvt_case_string(d->d_name, 0, FILEUTL_NAME_MAX, entry->name))
            return -8;
        length = strlen(entry->name);
    } else {
        memcpy(entry->name, d->d_name, length + 1);
    }
    entry->ino = (uint64_t)d->d_ino;
    entry->namlen = (uint16_t)length;
    entry->reclen = (uint16_t)(length + 18);
    *result = entry;
    return 0;
}

fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *handle, int fold)
{
    fileutl_dirent_t *result;
    // The entry lives in the handle and is overwritten by the next call; NULL stands for the end
    // and for errors alike.
    if (fileutl_readdir_r(handle, fold, &handle->entry, &result) != 0)
        return NULL;
    return result;
}

int fileutl_closedir(fileutl_dir_t *handle)
{
    if (closedir(handle->dir) != 0)
        return 1;
    stg_free(handle);
    return 0;
}

int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names)
{
    *names = NULL;
    fileutl_dir_t *handle = fileutl_opendir(path);
    if (handle == NULL)
        return -1;
    char **array = fileutl_ptr_array_new(area, 512);
    int count = 0;
    if (array != NULL) {
        fileutl_dirent_t entry, *got;
        while (fileutl_readdir_r(handle, 0, &entry, &got) == 0 && got != NULL) {
            // Growing may already have freed the old block, so array must take the new pointer
            // even when copying the name fails.
            char **room = fileutl_ptr_array_room(array, (uint64_t)count);
            char *copy = room != NULL ? stg_area_strdup(area, got->name) : NULL;
            if (copy == NULL) {
                // Out of memory: the list ends with the names that could be kept.
                if (room != NULL)
                    array = room;
                break;
            }
            array = room;
            array[count++] = copy;
        }
    }
    if (fileutl_closedir(handle) != 0 || array == NULL) {
        // Only heap names and arrays are released one by one; in another area they stay with that
        // area.
        if (array != NULL && area == STG_AREA_HEAP) {
            for (int i = 0; i < count; i++)
                stg_free(array[i]);
            fileutl_ptr_array_free(array);
        }
        return -1;
    }
    *names = array;
    return count;
}
