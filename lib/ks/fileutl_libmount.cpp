// The libmount binding (loaded at run time, once per process) and the libmount step of where:
// the mount point of a path as the kernel sees it, and that mount's entry in the table.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "fileutl_mnt_int.h"
#include "ks/imsg.h"
#include "ks/strutl.h"

namespace {

// The library's objects stay opaque here.
typedef void *(*new_table_fn)(void);
typedef void (*free_table_fn)(void *table);
typedef int (*parse_file_fn)(void *table, const char *file);
typedef const char *(*fs_text_fn)(void *fs);
typedef char *(*get_mountpoint_fn)(const char *path);
typedef void *(*table_find_fn)(void *table, const char *path, int direction);
typedef void (*free_fs_fn)(void *fs);
typedef int (*fstype_is_netfs_fn)(const char *type);

// Once available() is true, every slot is set except the two optional ones, which must be tested
// for null before each use.
struct libmount_fns {
    new_table_fn new_table;
    free_table_fn free_table;
    parse_file_fn table_parse_file;
    fs_text_fn fs_get_root;
    fs_text_fn fs_get_srcpath;
    fs_text_fn fs_get_source;
    fs_text_fn fs_get_target;
    fs_text_fn fs_get_fstype;
    fs_text_fn fs_get_bindsrc;
    get_mountpoint_fn get_mountpoint;
    table_find_fn table_find_mountpoint;
    free_fs_fn free_fs;
    fstype_is_netfs_fn fstype_is_netfs;         // optional
    table_find_fn table_find_srcpath;          // optional
};

libmount_fns fns;
void *library;
// Only the pointer is kept, so a path given to fileutl_mnt_set_libmount has to outlive every later
// binding.
const char *library_path = "libmount.so.1";
// Says that the binding was tried, not that it worked; not_available holds the outcome.
std::atomic<int> initialised{0};
std::atomic<int> not_available{0};
kvthread_mutex_t fileutl_libmount_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

bool tracing(long level)
{
    return imsg_get_desired_verbosity() > 0 && imsg_should_trace("ks", level);
}

void *find(const char *name)
{
    return dlsym(library, name);
}

// The slot is overwritten even when the lookup fails, so a missing function leaves it null.
template <typename F> bool bind_fn(F &slot, const char *name)
{
    slot = reinterpret_cast<F>(find(name));
    if (slot != NULL)
        return true;
    if (tracing(5))
        imsg_print(IMSG_TRACE, "Can't get address of %s\n", -1, name);
    return false;
}

// The required functions, looked up in this order; the first missing one ends the binding.
bool bind_required(void)
{
    return bind_fn(fns.new_table, "mnt_new_table") &&
           bind_fn(fns.free_table, "mnt_free_table") &&
           bind_fn(fns.table_parse_file, "mnt_table_parse_file") &&
           bind_fn(fns.fs_get_root, "mnt_fs_get_root") &&
           bind_fn(fns.fs_get_srcpath, "mnt_fs_get_srcpath") &&
           bind_fn(fns.fs_get_source, "mnt_fs_get_source") &&
           bind_fn(fns.fs_get_target, "mnt_fs_get_target") &&
           bind_fn(fns.fs_get_fstype, "mnt_fs_get_fstype") &&
           bind_fn(fns.fs_get_bindsrc, "mnt_fs_get_bindsrc") &&
           bind_fn(fns.get_mountpoint, "mnt_get_mountpoint") &&
           bind_fn(fns.table_find_mountpoint, "mnt_table_find_mountpoint") &&
           bind_fn(fns.free_fs, "mnt_free_fs");
}

// TRUE when the binding can be used (made on the first call).
bool available(void)
{
    // This load pairs with the release store below: a thread that sees 1 also sees the filled
    // slots and the outcome, and needs no lock.
    if (!initialised.load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&fileutl_libmount_crit);
        // Another thread may have made the binding while this one waited for the mutex.
        if (!initialised.load(std::memory_order_relaxed)) {
            // After fileutl_mnt_set_libmount the slots can still hold functions of the library
            // bound before; clearing them keeps old and new from mixing.
            memset(&fns, 0, sizeof fns);
            library = dlopen(library_path, RTLD_NOW);
            if (library == NULL || !bind_required()) {
                not_available.store(1);
            } else {
                // A null result is accepted here: is_netfs and local_mount_form each have a way to
                // do without the function.
                fns.fstype_is_netfs = reinterpret_cast<fstype_is_netfs_fn>(
                    find("mnt_fstype_is_netfs"));
                fns.table_find_srcpath = reinterpret_cast<table_find_fn>(
                    find("mnt_table_find_srcpath"));
            }
            // Set last, and after a failure too, so a library that can't be loaded is not tried
            // again on each call, only after fileutl_mnt_set_libmount.
            initialised.store(1, std::memory_order_release);
        }
        kvthread_mutex_unlock(&fileutl_libmount_crit);
    }
    return !not_available.load();
}

void trace_unknown(const char *source, const char *type, const char *target)
{
    if (!tracing(2))
        return;
    imsg_print(IMSG_TRACE, "*** Unknown fs kind from libmount.\n", -1);
    if (source != NULL)
        imsg_print(IMSG_TRACE, "** mnt_src: \"%s\" \n", -1, source);
    if (type != NULL)
        imsg_print(IMSG_TRACE, "** fs_type: \"%s\" \n", -1, type);
    if (target != NULL)
        imsg_print(IMSG_TRACE, "** mnt_target: \"%s\" \n", -1, target);
}

bool is_netfs(const char *type)
{
    if (fns.fstype_is_netfs != NULL)
        return fns.fstype_is_netfs(type) != 0;
    // Without the library's own test, every type but "rootfs" counts as a network one. An "ext4"
    // mount then makes mount_form return -2, and the mount-table way answers instead of this step.
    return strcmp(type, "rootfs") != 0;
}

// A local mount: when another file system of the table has the same source and a shorter
// mount directory, the path is given below that one (one "/" of a leading "//" dropped).
int local_mount_form(void *table, const char *abs, const char *source, const char *type,
                     const char *target, char *buffer, size_t size, int host_only)
{
    // Several btrfs mounts can share one source and yet show different subvolumes, so an equal
    // source does not prove that the same tree lies below both directories.
    void *other = fns.table_find_srcpath != NULL && strcmp(type, "btrfs") != 0
                      ? fns.table_find_srcpath(table, source, 0)
                      : NULL;
    const char *shorter = other != NULL ? fns.fs_get_target(other) : NULL;
    // The search can also find the mount itself; its length is then equal, and the path stays as
    // it is.
    if (shorter == NULL || strlen(shorter) >= strlen(target))
        return fileutl_where_local_form(abs, buffer, size, host_only);
    char path[FILEUTL_MNT_PATH_SIZE];
    // Relies on target being a leading part of abs. With abs "/mnt/data/x", target "/mnt/data" and
    // shorter "/d", the tail "/x" gives "/d/x"; with shorter "/" the join gives "//x", which
    // becomes "/x" below.
    if (fileutl_hp_join(path, sizeof path, shorter, abs + strlen(target), NULL, NULL) != 0) {
        if (tracing(2))
            imsg_print(IMSG_TRACE, "mount point substitution failed: path=%s orig=%s new=%s\n",
                       -1, abs, target, shorter);
        return -1;
    }
    const char *result = path[0] == '/' && path[1] == '/' ? path + 1 : path;
    if (tracing(2))
        imsg_print(IMSG_TRACE,
                   "mount point substitution: path=%s origmount=%s newmount=%s result=%s\n", -1,
                   abs, target, shorter, result);
    return fileutl_where_local_form(result, buffer, size, host_only);
}

// The answer for the path's mount: 0 or -1 with errno; -2 when the kind of mount is unknown.
int mount_form(void *table, const char *abs, char *buffer, size_t size, int host_only)
{
    // The mount point is a heap string that this function must free; the texts read from fs
    // further down belong to the table and must not be freed here.
    char *mountpoint = fns.get_mountpoint(abs);
    if (mountpoint == NULL)
        return fileutl_has_lead_name(abs) ? fileutl_where_network_form(abs, buffer, size, host_only)
                                          : fileutl_where_local_form(abs, buffer, size, host_only);
    // The file systems found belong to the table and go with it.
    void *fs = fns.table_find_mountpoint(table, mountpoint, 0);
    free(mountpoint);
    if (fs == NULL)
        return fileutl_where_local_form(abs, buffer, size, host_only);
    const char *source = fns.fs_get_source(fs);
    const char *type = fns.fs_get_fstype(fs);
    const char *target = fns.fs_get_target(fs);
    // All three texts are needed below, where type goes to strcmp and target to strlen, so a null
    // one ends the step here.
    if (source == NULL || type == NULL || target == NULL) {
        trace_unknown(source, type, target);
        return -2;
    }
    // Must come before is_netfs: its fallback would count both types as network ones, and they
    // would end as unknown.
    if (strcmp(type, "autofs") == 0 || strcmp(type, "none") == 0)
        return fileutl_where_network_form(abs, buffer, size, host_only);
    if (is_netfs(type)) {
        // Only NFS sources are taken apart here; another network type, such as "cifs", is left to
        // the mount-table way.
        if (strcmp(type, "nfs") != 0 && strcmp(type, "nfs4") != 0) {
            trace_unknown(source, type, target);
            return -2;
        }
        if (fileutl_has_lead_name(abs))
            return fileutl_where_network_form(abs, buffer, size, host_only);
        return fileutl_where_source_form(source, target, abs, buffer, size, host_only);
    }
    return local_mount_form(table, abs, source, type, target, buffer, size, host_only);
}

}  // namespace

// Returns 1 with *rc set to 0 when buffer holds the answer. Returns 0 when the caller has to find
// it another way; *rc is then untouched, and the reason for the failure is not passed on.
int fileutl_libmount_where(const char *abs, char *buffer, size_t size, int host_only, int *rc)
{
    if (not_available.load() || !available())
        return 0;
    void *table = fns.new_table();
    if (table == NULL) {
        if (tracing(5))
            imsg_print(IMSG_TRACE, "Failed to init new table.\n", -1);
        return 0;
    }
    // The table is parsed anew on each call, so mounts made or removed since the last one are
    // seen.
    if (fns.table_parse_file(table, fileutl_mnt_table_path()) != 0) {
        if (tracing(5))
            imsg_print(IMSG_TRACE, "Failed to parese mnt file.\n", -1);
        fns.free_table(table);
        return 0;
    }
    int result = mount_form(table, abs, buffer, size, host_only);
    // Freed only after mount_form is done, since source, type and target point into the table
    // while the answer is being built.
    fns.free_table(table);
    if (result != 0)
        return 0;  // the mount-table way answers
    *rc = 0;
    return 1;
}

// Null restores the default library. Nothing is loaded here; the next call of available() makes
// the new binding, and clearing not_available lets fileutl_libmount_where get that far after an
// earlier failure.
void fileutl_mnt_set_libmount(const char *path)
{
    kvthread_mutex_lock(&fileutl_libmount_crit);
    library_path = path != NULL ? path : "libmount.so.1";
    initialised.store(0);
    not_available.store(0);
    kvthread_mutex_unlock(&fileutl_libmount_crit);
}
