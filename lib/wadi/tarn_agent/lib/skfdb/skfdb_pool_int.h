// Inside the storage pool: the pool's descriptor, paths resolved component by component
// without following a symbolic link, renames that never replace, and trees removed through
// descriptors.
#pragma once

#include <dirent.h>
#include <stddef.h>

#include <string>

#include "tbs/fstat.h"
#include "tbs/status.h"

// The trace subsystem of the pool's refused removals.
#define SKF_POOL_TRACE_SUBSYS "skiff_db_utls"

// The pool's descriptor for the length of a scope: the one tarn_storage_init kept open, or
// ".s" opened for the scope (".s" itself may be a symbolic link).
class Pool_Dir {
public:
    Pool_Dir();
    ~Pool_Dir();
    Pool_Dir(const Pool_Dir &) = delete;
    Pool_Dir &operator=(const Pool_Dir &) = delete;
    // The descriptor, or -1 with error() telling why.
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    int fd_;
    bool owned_;
    int error_;
};

// A path resolved to the directory that holds its last component: every component before the
// last opened from a root descriptor without following a symbolic link. The directory's
// descriptor is the object's own (AT_FDCWD for a single component below the view directory).
class Pool_Path {
public:
    Pool_Path() = default;
    ~Pool_Path();
    Pool_Path(const Pool_Path &) = delete;
    Pool_Path &operator=(const Pool_Path &) = delete;
    // Resolves name below root (a descriptor or AT_FDCWD): 0, or the system error (EACCES for a
    // ".." component, EINVAL for a path without a component, ELOOP or ENOTDIR for a link).
    int resolve(int root, const char *name);
    // Resolves a path relative to the view directory: from the pool's descriptor when its first
    // component is the pool, else from the view directory.
    int resolve_view(const char *path);
    int dir() const { return dir_; }
    const char *leaf() const { return leaf_.c_str(); }
    // The object's status, not following a link: 0 or the system error.
    int stat(struct stat *st) const;

private:
    int dir_ = -1;
    bool owned_ = false;
    std::string leaf_;
};

// Whether name holds a component ".." (compared byte for byte).
bool skf_pool_has_dotdot(const char *name);

// The entries of the directory name below dir (other than "." and ".."), one by one; the
// directory itself is opened without following a link unless follow.
class Pool_Listing {
public:
    Pool_Listing(int dir, const char *name, bool follow = false);
    ~Pool_Listing();
    Pool_Listing(const Pool_Listing &) = delete;
    Pool_Listing &operator=(const Pool_Listing &) = delete;
    // 0, or the system error of the open or of the last read.
    int error() const { return error_; }
    // The listed directory's descriptor.
    int fd() const;
    // The next entry's name; null at the end or after a failure (error() tells).
    const char *next();

private:
    DIR *listing_ = nullptr;
    int error_ = 0;
};

// Removes the object name below the directory dir, a directory with its whole tree (each
// directory after its contents), never following a link: 0, or the system error of the first
// failure, where the removal stops.
int skf_pool_remove_tree(int dir, const char *name);

// Renames without replacing an existing object: 0 or the system error (EEXIST when to exists).
int skf_pool_rename_noreplace(int from_dir, const char *from, int to_dir, const char *to);

// Joins ".s", "/" and name into buf (TBS_PATH_SIZE bytes): false when it does not fit.
bool skf_pool_join(char *buf, const char *name);
