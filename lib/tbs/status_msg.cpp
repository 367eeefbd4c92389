// The second message catalog of the base object services ("tbs_lib", component "tbs", set 3):
// installation complaints, file-type names, the identifier generator's complaint and the test-fix
// listing heading.
#include "tbs/status.h"

namespace {

// Supplies message texts that callers select by position, not by message number. The position is
// the index shown beside each text; tbs_product_list_hotfixes, for example, passes 35 for its
// heading. Inserting or removing an entry would therefore shift every later message, and the empty
// texts at 26 to 28 keep their places for that reason. The conversions in a text must match the
// arguments its callers pass, in type and order.
const char *const tbs_msg_texts[] = {
    /*   0 */ IMSG_BOLD_ON "This product is not installed correctly." IMSG_BOLD_OFF "\n",
    /*   1 */ "Can't find logfile directory, tried: \"%s\".\n",
    /*   2 */ "%s on line %d in type file \"%s\".\n",
    /*   3 */ "Bad format output from '%s' command:\n\t%s.\n",
    /*   4 */ "Magic value beyond %d bytes on line %d in type file \"%s\".\n",
    /*   5 */ "block device",
    /*   6 */ "character device",
    /*   7 */ "directory",
    /*   8 */ "named pipe",
    /*   9 */ "symbolic link",
    /*  10 */ "null",
    /*  11 */ "file",
    /*  12 */ "type %u",
    /*  13 */ "Profile file syntax error at line %d in %s.\n",
    /*  14 */ "The LYFS file system is not installed or not loaded,\nor the 'viewroot' is not mounted or is inaccessible: %s.\n",
    /*  15 */ "Unable to resolve magic (file typing) names:  %s\n",
    /*  16 */ "Couldn't start the help system.  NT Error %d\n",
    /*  17 */ "INTERNAL ERROR detected and logged with the NT Event Service.\nSee the Event Viewer for the error message.\n",
    /*  18 */ "Search path buffer for default file typing path too small.\n",
    /*  19 */ "Unable to get domain: %s.\n",
    /*  20 */ "Operation \"%s\" unavailable for manager \"%s\"\n",
    /*  21 */ "\t(Operation pathname was: \"%s\")\n",
    /*  22 */ "Unable to invoke operation \"%s\" for manager \"%s\": %s\n",
    /*  23 */ "Usage: %s <mgr name> <op name> <mgr args> ...\n",
    /*  24 */ "Can't generate a UUID (possible network/adapter configuration problem) - UuidCreate error %d\n",
    /*  25 */ "The UUID generator can't get the IEEE 802 (ethernet) address for this computer\n",
    /*  26 */ "",
    /*  27 */ "",
    /*  28 */ "",
    /*  29 */ "Web browser \"%s\" failed with exit status %d.\n",
    /*  30 */ "Web browser \"%s\" terminated by signal %d.\n",
    /*  31 */ "Unable to start Web browser \"%s\":  %s\n",
    /*  32 */ "Unable to determine view root directory:  %s\n",
    /*  33 */ "Unable to start Web browser \"%s\":  %s\n",
    /*  34 */ "URL too long for buffer (size = %d):  %s\n",
    /*  35 */ "Testfixes detected:\n",
};

// Runs parallel to the texts: position 0 has number 1, position 34 has number 35, and the last
// one, position 35, jumps to 39.
const int16_t tbs_msg_numbers[] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 39
};

// These catch an entry added to or dropped from one array alone, but not two entries that changed
// places.
static_assert(sizeof tbs_msg_texts / sizeof tbs_msg_texts[0] == 36, "text count");
static_assert(sizeof tbs_msg_numbers / sizeof tbs_msg_numbers[0] == 36, "number count");

}  // namespace

// The 36 here is written by hand and has to change together with both arrays and their checks.
const imsg_msg_table_t _tbs_tbs_msg_table = {
    "tbs_lib", "tbs", 3, 36, tbs_msg_texts, tbs_msg_numbers,
};
