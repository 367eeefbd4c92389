// The message table of the system-utility unit ("ks/sysutl", catalog "ks_lib", set 14), shared
// by its host, child-process, user, group and access-control-list files. Entries whose text no unit of this build
// prints are empty; they keep their places so that indexes and catalog numbers stay stable.
#include "ks/sysutl.h"

namespace {
const char *const sysutl_texts[] = {
    /* 0 */ "Can't exec \"%s\": %s\n",
    /* 1 */ "Unable to change process signal mask: %s\n",
    /* 2 */ "Unable to change signal set: %s\n",
    /* 3 */ "Wait for child process failed: %s\n",
    /* 4 */ "Child process exited unexpectedly.\n",
    /* 5 */ "Child process aborted with signal %d\n",
    /* 6 */ "Unknown user name: \"%s\".\n",
    /* 7 */ "Unknown group name: \"%s\".\n",
    /* 8 */ "",
    /* 9 */ "",
    /* 10 */ "",
    /* 11 */ "",
    /* 12 */ "",
    /* 13 */ "",
    /* 14 */ "",
    /* 15 */ "",
    /* 16 */ "",
    /* 17 */ "",
    /* 18 */ "",
    /* 19 */ "",
    /* 20 */ "",
    /* 21 */ "",
    /* 22 */ "",
    /* 23 */ "",
    /* 24 */ "sysutl_socket returned %d\n",
    /* 25 */ "Connect failed.\n",
    /* 26 */ "clnttcp_create returned NULL.\n",
    /* 27 */ "",
    /* 28 */ "",
    /* 29 */ "",
    /* 30 */ "Running editor \"%s\" resulted in exit status: %d.\n",
    /* 31 */ "Unable to create temporary file: %s.\n",
    /* 32 */ "",
    /* 33 */ "Skipping NFS4 ACL entry with unrecognized domain '%s'\n",
    /* 34 */ "Skipping NFS4 ACL entry with unrecognized user '%s'\n",
    /* 35 */ "Skipping NFS4 ACL entry with unrecognized group '%s'\n",
    /* 36 */ "Unable to prepare or create thread to wait for child: %s\n",
    /* 37 */ "Unable to wait for thread to check child process: %s\n",
    /* 38 */ "Internal error: improper use of sysutl_get_umask()\n",
    /* 39 */ "Internal error: improper use of sysutl_set_umask()\n",
    /* 40 */ "Kelmane configured to use getgrouplist() but it is not available\n",
    /* 41 */ "getgrouplist() failure: ngroups=%d required=%d\n",
    /* 42 */ "%s buffer overflow.\n",
};
const int16_t sysutl_numbers[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
};
static_assert(sizeof sysutl_texts / sizeof sysutl_texts[0] == 43);
static_assert(sizeof sysutl_numbers / sizeof sysutl_numbers[0] == 43);
}  // namespace

extern "C" const imsg_msg_table_t _sysutl_ks_msg_table = {
    "ks_lib", "ks/sysutl", 14, 43, sysutl_texts, sysutl_numbers,
};
