// Internal interface of the server-identity and file-object-protection files: the indexes of
// their message table, and the path through which an object opened without following links is
// changed where the system offers no descriptor call.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#include "ks/credutl_client.h"
#include "ks/fileutl_mnt.h"
#include "ks/server_fsobj.h"
#include "ks/server_id.h"

// Indexes of _server_id_ks_msg_table.
enum {
    SERVER_MSG_ACCESS_FILE = 0,      // "unable to access file %s: %s\n"
    SERVER_MSG_NOT_REGULAR = 1,      // "file %s is not a regular file\n"
    SERVER_MSG_LINKS = 2,            // "file %s has more than one hard link\n"
    SERVER_MSG_NOT_SETID = 3,        // "file %s is not set-id\n"
    SERVER_MSG_OPEN_DIR = 4,         // "unable to open directory %s: %s\n"
    SERVER_MSG_TOO_MANY_GROUPS = 5,  // "too many groups in group list\n"
    SERVER_MSG_MKDIR = 6,            // "unable to create directory %s: %s\n"
    SERVER_MSG_CREATE = 7,           // "unable to create file %s: %s\n"
    SERVER_MSG_SETID = 8,            // "unable to set set-id on file %s: %s\n"
    SERVER_MSG_CHOWN = 9,            // "unable to set ownership of file %s: %s\n"
    SERVER_MSG_CHMOD = 10,           // "unable to chmod %s to %o: %s\n"
    SERVER_MSG_REMOVE = 11,          // "unable to remove %s: %s\n"
    SERVER_MSG_RENAME = 12,          // "unable to rename %s to %s: %s\n"
    SERVER_MSG_GROUP_ADDED = 13,     // "Group \"%s\"(%d) already added\n"
    SERVER_MSG_GROUP_MISSING = 14,   // "Group \"%s\"(%d) does not exist.\n"
    SERVER_MSG_WRONG = 16,           // "*WRONG*"
    SERVER_MSG_EXPECTED = 17,        // "Expected protections:\n"
    SERVER_MSG_ACTUAL = 18,          // "Actual protections:\n"
    SERVER_MSG_PROTECTIONS = 19,     // owner, group and mode lines
    SERVER_MSG_EXPECTED_OWNERSHIP = 20,
    SERVER_MSG_ACTUAL_OWNERSHIP = 21,
    SERVER_MSG_OWNERSHIP = 22,       // owner and group lines
    SERVER_MSG_SETEGID = 23,         // "unable to setegid to %d: %s\n"
    SERVER_MSG_SETEUID = 24,         // "unable to seteuid to %d: %s\n"
    SERVER_MSG_ACCESS_DIR = 25,      // "unable to access directory %s: %s\n"
    SERVER_MSG_NOT_DIR = 26,         // "object %s is not a directory.\n"
    SERVER_MSG_GET_ACL = 27,         // "unable to retrieve file system ACL for path '%s': %s\n"
    SERVER_MSG_SET_ACL = 28,         // "unable to set file system ACL for path '%s': %s\n"
    SERVER_MSG_SHOW_ACL = 29,        // "unable to show ACL: %s\n"
    SERVER_MSG_WHOLE_CREDS = 30,     // "Failure converting storage creds to whole creds\n"
};

// Indexes of the library table "ks" used here.
enum {
    SERVER_KS_MSG_LINE = 0,       // "%s\n"
    SERVER_KS_MSG_OPERATION = 3,  // "Operation %s, %s: %s\n"
    SERVER_KS_MSG_OPEN = 4,       // "Unable to open %s: %s\n"
    SERVER_KS_MSG_PATH_ERROR = 5, // "%s: %s\n"
    SERVER_KS_MSG_PROTECTING = 12,  // "Protecting \"%s\"...\n"
    SERVER_KS_MSG_ABSPN = 14,     // "Could not get an absolute pathname for \"%s\".\n"
    SERVER_KS_MSG_READ = 18,      // "Unable to read file \"%s\": %s.\n"
};

// The path of an open descriptor through /proc ("/proc/self/fd/N"), for the calls that take
// no descriptor (chmod, the ACL calls) on an object opened with O_PATH.
#define SERVER_FD_PATH_SIZE 32
void server_fd_path(int fd, char out[SERVER_FD_PATH_SIZE]);

// stat of the path (links followed): 0, or the error after "unable to access file".
struct stat;
int server_stat_reported(const char *path, struct stat *st);

// Whether an error number means that the file system keeps no ACLs.
static inline int server_no_acl_support(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP;
}

// server_set_effective_ids with the supplementary groups to take on when the switch leaves
// euid 0 given by the caller (count gids; a null list: uid's group list from the user
// database).
int server_switch_effective_ids(uid_t uid, gid_t gid, int count, const gid_t *groups,
                                uid_t *old_uid, gid_t *old_gid);

// Whether gid and group files are root-owned (read under server_id_mutex).
int server_root_owns_group_files(void);

// Undoes an interrupted replacement of the identity directory: when ".identity.old" exists,
// ".identity" is removed and the old directory renamed back. 0, or the error after its
// message.
int server_id_undo_replacement(const char *directory);
