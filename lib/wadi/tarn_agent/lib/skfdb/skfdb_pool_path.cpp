// Paths inside the storage pool: the pool's descriptor, the checks of container names, the
// resolution of a path component by component without following a symbolic link, renames that
// never replace an existing object, and trees removed through descriptors.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/strutl.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb_msg.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

// Container names become a directory descriptor plus a leaf name, so the final system call acts on
// the leaf within a directory already held open. Pool_Dir supplies the root, borrowed from
// storage_pool_fd or opened for its own lifetime, and Pool_Path walks down from it. Errors travel
// as errno values, returned directly or kept in Pool_Dir and Pool_Listing, with 0 for none. Tree
// removal and rename take descriptors and names from their caller and resolve nothing themselves.
const char storage_pool[] = SKF_DB_STORAGE_DIR;
int storage_pool_fd = -1;

namespace {

// O_PATH descriptors serve only as starting points for the *at calls; reading entries needs the
// O_RDONLY open in Pool_Listing.
const int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool is_dotdot(const char *component, size_t length)
{
    return length == 2 && component[0] == '.' && component[1] == '.';
}

}  // namespace

// Compares whole components: "a/../b" is caught, "a/..b" is not. The name must not be null.
bool skf_pool_has_dotdot(const char *name)
{
    const char *p = name;
    while (*p != '\0') {
        size_t length = strcspn(p, "/");
        if (is_dotdot(p, length))
            return true;
        p += length;
        while (*p == '/')
            ++p;
    }
    return false;
}

tbs_status_t tarn_storage_name_check(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || skf_pool_has_dotdot(name))
        return TBS_ST_EINVAL;
    return 0;
}

bool skf_pool_join(char *buf, const char *name)
{
    return strutl_concat(buf, TBS_PATH_SIZE, 3, storage_pool, "/", name) == 0;
}

// A borrowed descriptor is left open by the destructor; only one opened here is closed.
Pool_Dir::Pool_Dir() : fd_(storage_pool_fd), owned_(false), error_(0)
{
    if (fd_ >= 0)
        return;
    fd_ = open(storage_pool, kDirFlags);
    if (fd_ < 0)
        error_ = errno;
    else
        owned_ = true;
}

Pool_Dir::~Pool_Dir()
{
    if (owned_)
        close(fd_);
}

Pool_Path::~Pool_Path()
{
    if (owned_)
        close(dir_);
}

// For "a//./b/c" the components are a, b and c: a and b are opened in turn and c becomes the leaf,
// which is never opened and may itself be a symbolic link. On failure the leaf stays empty, and
// any directory already opened is closed by the destructor or the next resolve.
int Pool_Path::resolve(int root, const char *name)
{
    if (owned_)
        close(dir_);
    dir_ = root;
    owned_ = false;
    leaf_.clear();
    if (name == nullptr)
        return EINVAL;
    // openat ignores its directory argument for an absolute path, which would leave the root.
    if (name[0] == '/')
        return EACCES;
    std::vector<std::string> components;
    for (const char *p = name; *p != '\0';) {
        size_t length = strcspn(p, "/");
        if (is_dotdot(p, length))
            return EACCES;
        if (length > 0 && !(length == 1 && p[0] == '.'))
            components.emplace_back(p, length);
        p += length;
        while (*p == '/')
            ++p;
    }
    if (components.empty())
        return EINVAL;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        int next = openat(dir_, components[i].c_str(), kDirFlags | O_NOFOLLOW);
        if (next < 0)
            return errno;
        // Closed only after the next open, which starts from it; on the first round owned_ is
        // false, so the caller's root survives.
        if (owned_)
            close(dir_);
        dir_ = next;
        owned_ = true;
    }
    leaf_ = components.back();
    // The copy lets the path outlive the Pool_Dir it came from, as resolve_view needs. AT_FDCWD is
    // no real descriptor and cannot be duplicated.
    if (!owned_ && dir_ != AT_FDCWD) {
        // The object lies right below the root: hold a descriptor of the root's own.
        int copy = fcntl(dir_, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return errno;
        dir_ = copy;
        owned_ = true;
    }
    return 0;
}

int Pool_Path::resolve_view(const char *path)
{
    if (path == nullptr)
        return EINVAL;
    size_t pool_len = strlen(storage_pool);
    // The slash test keeps a pool at /a/pool from claiming /a/pool2/x.
    if (strncmp(path, storage_pool, pool_len) == 0 && path[pool_len] == '/') {
        Pool_Dir pool;
        if (pool.fd() < 0)
            return pool.error();
        // Leftover leading slashes would make resolve refuse the rest as absolute.
        const char *rest = path + pool_len;
        while (*rest == '/')
            ++rest;
        return resolve(pool.fd(), rest);
    }
    return resolve(AT_FDCWD, path);
}

int Pool_Path::stat(struct stat *st) const
{
    return fstatat(dir_, leaf_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Pool_Listing::Pool_Listing(int dir, const char *name, bool follow)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // On success the stream owns fd and closedir closes it.
    listing_ = fdopendir(fd);
    if (listing_ == nullptr) {
        error_ = errno;
        close(fd);
    }
}

Pool_Listing::~Pool_Listing()
{
    if (listing_ != nullptr)
        closedir(listing_);
}

int Pool_Listing::fd() const
{
    return listing_ != nullptr ? dirfd(listing_) : -1;
}

// Null means either the end or a failure, told apart by error(). The returned name belongs to the
// stream and may be overwritten by the following call.
const char *Pool_Listing::next()
{
    while (listing_ != nullptr && error_ == 0) {
        // readdir returns null in both cases and sets errno only on failure.
        errno = 0;
        struct dirent *entry = readdir(listing_);
        if (entry == nullptr) {
            error_ = errno;
            return nullptr;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            return entry->d_name;
    }
    return nullptr;
}

// Works depth first and stops at the first error, leaving the remainder in place. Symbolic links
// are unlinked, not followed.
int skf_pool_remove_tree(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir, name, 0) == 0 ? 0 : errno;
    int error = 0;
    {
        Pool_Listing listing(dir, name);
        for (const char *entry; (entry = listing.next()) != nullptr && error == 0;)
            error = skf_pool_remove_tree(listing.fd(), entry);
        if (error == 0)
            error = listing.error();
    }
    if (error == 0 && unlinkat(dir, name, AT_REMOVEDIR) != 0)
        error = errno;
    return error;
}

int skf_pool_rename_noreplace(int from_dir, const char *from, int to_dir, const char *to)
{
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // The file system cannot refuse a replacement itself: a link refuses an existing name.
    if (linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (unlinkat(from_dir, from, 0) == 0)
            return 0;
        error = errno;
        // Takes back the new link so the object keeps only its old name; the error was saved first
        // because this call may change errno.
        unlinkat(to_dir, to, 0);
        return error;
    }
    error = errno;
    if (error != EPERM)
        return error;
    // A directory cannot be linked: rename it once its new name is seen to be free.
    struct stat st;
    if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}
