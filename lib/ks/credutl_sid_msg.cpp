// The message catalog of the credential unit ("credutl"): its texts and catalog numbers.
#include "ks/credutl_sid.h"
#include "ks/imsg.h"

namespace {
// Supplies the credential unit's format strings by array position, so callers that pass a fixed
// index with matching arguments, such as 4 with two ids, depend on both the order and the
// conversions.
const char *const credutl_texts[] = {
    /* 0 */ "setgroups failed: %s\n",
    /* 1 */ "setgid %d failed: %s\n",
    /* 2 */ "setuid %d failed: %s\n",
    /* 3 */ "getgroups failed: %s\n",
    /* 4 */ "UID: %d GID: %d ",
    /* 5 */ "Groups: ",
    /* 6 */ "%d ",
    /* 7 */ ("Combined domain name \"%s\" and host name \"%s\" exceed %d bytes.  Using bogus "
             "string \"%s\".\n"),
    /* 8 */ "UID: %s GID: %s ",
    /* 9 */ "%s ",
    /* 10 */ "No group list for uid %ld, using gid=NOBODY and empty group list\n",
};
const int16_t credutl_numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// A text added without a number, or the reverse, stops the build here; the table below states the
// same 11 by hand.
static_assert(sizeof credutl_texts / sizeof credutl_texts[0] == 11);
static_assert(sizeof credutl_numbers / sizeof credutl_numbers[0] == 11);
}  // namespace

extern "C" const imsg_msg_table_t _credutl_ks_msg_table = {
    "ks_lib", "credutl", 18, 11, credutl_texts, credutl_numbers,
};
