// The ACL message catalog ("tbs_lib", component "tbs_acl", set 4): identity, permission, file
// and role-map complaints and the printing formats of ACLs and role maps.
#include "tbs/acl.h"

namespace {

// Messages are picked by their position here, so a new text belongs at the end; one put in between
// would shift all that follow. The conversions must fit the arguments of the imsg_print calls:
// text 9 takes a string, a line number and a string, in that order.
const char *const acl_msg_texts[] = {
    /*  0 */ "Unrecognized ACL identity type (%d).\n",
    /*  1 */ "Unrecognized ACL identity type \"%s\".\n",
    /*  2 */ "Unrecognized ACL permission: \"%s\".\n",
    /*  3 */ "ACL identity's domain must not be empty.\n",
    /*  4 */ "ACL identity's name must not be empty.\n",
    /*  5 */ "%s: Problem decoding (possibly corrupt) ACL at or around byte offset %d\n",
    /*  6 */ "Excluded ACL permission specified: \"%s\".\n",
    /*  7 */ "Syntax error on line %d.\n",
    /*  8 */ "Problem parsing identity \"%s\" on line %d.\n",
    /*  9 */ "Problem parsing permission set \"%s\" on line %d: %s.\n",
    /* 10 */ "Unable to set ACL entry for line %d: %s.\n",
    /* 11 */ "Empty permission set.\n",
    /* 12 */ "Each ACL entry has the form:\n    identity_type:identity access_type\n",
    /* 13 */ "Identity %s must be a role.\n",
    /* 14 */ "Role: %s is circularly defined.\n",
    /* 15 */ "Unable to set role-identity binding for line %d.\n",
    /* 16 */ "The role name \"%s\" is not defined in the specified policy.\n",
    /* 17 */ "# <empty acl>\n",
    /* 18 */ "    # <empty rolemap>\n",
    /* 19 */ "    %s %s\n",
    /* 20 */ "    %s\n",
    /* 21 */ "      %s\n",
    /* 22 */ "ACL identity's role name must not be empty.\n",
    /* 23 */ "Unknown ACL identity: %s%s%s.\n",
    /* 24 */ "Unable to convert identity \"%s\" to an account/group name.\n",
    /* 25 */ "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n",
    /* 26 */ "%s %s\n",
    /* 27 */ "%*s",
    /* 28 */ "      # <empty acl>\n",
    /* 29 */ "Invalid role name \"%s\".\n",
};

// The number of the text at the same position. The numbers have gaps, so the two differ: text 6
// has number 8, text 11 has 15 and text 29 has 40.
const int16_t acl_msg_numbers[] = {
    1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 15, 16, 21, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 35, 36, 37, 38, 39, 40,
};

// The arrays run in parallel, and these checks stop the build when only one of them grows. The
// same 30 stands in the table below and must change with them.
static_assert(sizeof acl_msg_texts / sizeof acl_msg_texts[0] == 30, "text count");
static_assert(sizeof acl_msg_numbers / sizeof acl_msg_numbers[0] == 30, "number count");

}  // namespace

const imsg_msg_table_t _tbs_acl_tbs_msg_table = {
    "tbs_lib", "tbs_acl", 4, 30, acl_msg_texts, acl_msg_numbers,
};
