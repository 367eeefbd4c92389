// The message table of the command-line unit (catalog "ks_lib", set 13, component "clp").
#include "clp_int.h"

namespace {
// The position of a text is its CLP_MSG_ index, so inserting or moving an entry means renumbering
// the defines. The conversions must agree with what callers pass: entry 6 takes two flag names,
// entry 17 an int.
const char *const clp_texts[] = {
    /* 0 */ "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs\n",
    /* 1 */ "Bad flag descriptors - CLP_END_MUTUAL_EXCLUSION without matching "
            "CLP_START_MUTUAL_EXCLUSION\n",
    /* 2 */ "Bad flag descriptors: \"%s\" and \"%s\" have the same value. Define one as "
            "CLP_ALIAS_FLAG\n",
    /* 3 */ "Bad flag descriptors - alias flag \"%s\" defined without a non-alias flag with the "
            "same value\n",
    /* 4 */ "Bad command line: unterminated quoted string\n",
    /* 5 */ "Illegal duplicate use of flag \"%s\"\n",
    /* 6 */ "Illegal use of mutually exclusive flags \"%s\" and \"%s\"\n",
    /* 7 */ "BAD MAGIC: Command line parsing handle\n",
    /* 8 */ "NULL HANDLE: Command line parsing handle\n",
    /* 9 */ "BAD FLAGS PTR: Command line parsing handle\n",
    /* 10 */ "BAD CONSTRAINTS PTR: Command line parsing handle\n",
    /* 11 */ "BAD ARGV PTR: Command line parsing handle\n",
    /* 12 */ "BAD ARGV ARRAY: Command line parsing handle\n",
    /* 13 */ "NULL STORAGE AREA: Cannot switch parsing flags\n",
    /* 14 */ "Unrecognized option \"%s\"\n",
    /* 15 */ "Obsolete command or flag: \"%s\"\n",
    /* 16 */ "Obsolete syntax was used.\n",
    /* 17 */ "Token buffer overflow, max size is %d.\n",
};
// Runs parallel to clp_texts, each number one above its index: CLP_MSG_DUPLICATE, index 5, has
// number 6.
const int16_t clp_numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
// The table below repeats the count 18 as a plain literal, so a new message needs a text, a
// number, both asserts and that literal changed together.
static_assert(sizeof clp_texts / sizeof clp_texts[0] == 18);
static_assert(sizeof clp_numbers / sizeof clp_numbers[0] == 18);
}  // namespace

extern "C" const imsg_msg_table_t _clp_ks_msg_table = {
    "ks_lib", "clp", 13, 18, clp_texts, clp_numbers,
};
