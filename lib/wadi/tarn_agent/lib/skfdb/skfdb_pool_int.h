// Inside the storage pool: the texts its units print, the pool's descriptor, paths resolved
// component by component without following a symbolic link, and renames that never replace.
#pragma once

#include <stddef.h>

#include <string>

#include "tbs/fstat.h"
#include "tbs/status.h"

// Texts of the base services' common catalog.
enum skf_pool_cmsg {
    SKF_POOL_MSG_OPEN_FILE = 18,    // "Unable to open file "%s": %s.\n"
    SKF_POOL_MSG_UNLINK = 22,       // "Unable to unlink file "%s": %s.\n"
    SKF_POOL_MSG_REMOVE = 23,       // "Unable to remove "%s": %s.\n"
    SKF_POOL_MSG_ACCESS = 25,       // "Unable to access "%s": %s.\n"
    SKF_POOL_MSG_CREATE_DIR = 26,   // "Unable to create directory "%s": %s.\n"
    SKF_POOL_MSG_OP_FAILED = 46,    // "Operation "%s" failed: %s.\n"
    SKF_POOL_MSG_OP_FAILED_ON = 47, // "Operation "%s" failed ("%s"): %s.\n"
    SKF_POOL_MSG_RENAME = 49,       // "Unable to rename "%s" to "%s": %s.\n"
    SKF_POOL_MSG_CHMOD = 50,        // "Unable to change permissions of "%s": %s.\n"
    SKF_POOL_MSG_LINK = 51,         // "Unable to link file "%s": %s.\n"
    SKF_POOL_MSG_OPEN_DIR = 73,     // "Unable to open directory "%s": %s.\n"
    SKF_POOL_MSG_READ_DIR = 75,     // "Unable to read directory "%s": %s.\n"
    SKF_POOL_MSG_CREATE_FILE = 93,  // "Unable to create file "%s": %s.\n"
};

// The pool's own texts.
#define SKF_POOL_TXT_NO_MEMORY "Unable to malloc storage.\n"
#define SKF_POOL_TXT_FILE_TYPE "Unexpected file type(%ld) on %s\n"
#define SKF_POOL_TXT_SCRUB_FAILED "Stranded container lookup failed.\n"

// The trace subsystem of the pool's refused removals.
#define SKF_POOL_TRACE_SUBSYS "skiff_db_utls"

// Prints a common-catalog text as the imsg type with its arguments.
void skf_pool_msg(int type, int index, ...);
// Logs the internal error "Unable to malloc storage." at line of the pool's source.
void skf_pool_no_memory(int line);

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

// Removes the object name below the directory dir, a directory with its whole tree (each
// directory after its contents), never following a link: 0, or the system error of the first
// failure, where the removal stops.
int skf_pool_remove_tree(int dir, const char *name);

// Renames without replacing an existing object: 0 or the system error (EEXIST when to exists).
int skf_pool_rename_noreplace(int from_dir, const char *from, int to_dir, const char *to);

// Joins ".s", "/" and name into buf (TBS_PATH_SIZE bytes): false when it does not fit.
bool skf_pool_join(char *buf, const char *name);
