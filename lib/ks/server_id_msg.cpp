// The message table of the server-identity unit ("server_id", catalog "ks_lib", set 17),
// shared with the protection checks of single objects and trees.
#include "ks/imsg.h"

namespace {
// Callers select a text by its position here, through the SERVER_MSG_ constants, and the number at
// the same position in server_id_numbers belongs to it. A text inserted in the middle would
// therefore shift the later constants, and a changed conversion needs the same change in the
// arguments of its callers.
const char *const server_id_texts[] = {
    /* 0 */ "unable to access file %s: %s\n",
    /* 1 */ "file %s is not a regular file\n",
    /* 2 */ "file %s has more than one hard link\n",
    /* 3 */ "file %s is not set-id\n",
    /* 4 */ "unable to open directory %s: %s\n",
    /* 5 */ "too many groups in group list\n",
    /* 6 */ "unable to create directory %s: %s\n",
    /* 7 */ "unable to create file %s: %s\n",
    /* 8 */ "unable to set set-id on file %s: %s\n",
    /* 9 */ "unable to set ownership of file %s: %s\n",
    /* 10 */ "unable to chmod %s to %o: %s\n",
    /* 11 */ "unable to remove %s: %s\n",
    /* 12 */ "unable to rename %s to %s: %s\n",
    /* 13 */ "Group \"%s\"(%d) already added\n",
    /* 14 */ "Group \"%s\"(%d) does not exist.\n",
    /* 15 */ "file or directory \"%s\" does not exist.\n",
    /* 16 */ "*WRONG*",
    /* 17 */ "Expected protections:\n",
    /* 18 */ "Actual protections:\n",
    /* 19 */ "    owner: %s  %s\n    group: %s  %s\n    mode:  0%.3o  %s\n",
    /* 20 */ "Expected ownership:\n",
    /* 21 */ "Actual ownership:\n",
    /* 22 */ "    owner: %s  %s\n    group: %s  %s\n",
    /* 23 */ "unable to setegid to %d: %s\n",
    /* 24 */ "unable to seteuid to %d: %s\n",
    /* 25 */ "unable to access directory %s: %s\n",
    /* 26 */ "object %s is not a directory.\n",
    /* 27 */ "unable to retrieve file system ACL for path '%s': %s\n",
    /* 28 */ "unable to set file system ACL for path '%s': %s\n",
    /* 29 */ "unable to show ACL: %s\n",
    /* 30 */ "Failure converting storage creds to whole creds\n",
};
// A number is not simply index plus one: that holds up to index 26 (27), but index 27 has 47 and
// index 30 has 52.
const int16_t server_id_numbers[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 47, 48, 49, 52,
};
// Both lengths are tied to the 31 written in the table below, so an entry added to just one array
// does not compile.
static_assert(sizeof server_id_texts / sizeof server_id_texts[0] == 31);
static_assert(sizeof server_id_numbers / sizeof server_id_numbers[0] == 31);
}  // namespace

// The extern also gives the const object external linkage, so other source files can refer to it.
extern "C" const imsg_msg_table_t _server_id_ks_msg_table = {
    "ks_lib", "server_id", 17, 31, server_id_texts, server_id_numbers,
};
