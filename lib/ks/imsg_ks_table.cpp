// The library-wide message table of the "ks" component (catalog "ks_lib", set 9), shared by
// the units that report under the plain library name. Entries whose text no unit of this
// build prints are empty; they keep their places so that indexes and catalog numbers stay
// stable.
#include "ks/imsg.h"

namespace {
const char *const ks_texts[] = {
    /* 0 */ "%s\n",
    /* 1 */ "\n",
    /* 2 */ "Operation %s: %s\n",
    /* 3 */ "Operation %s, %s: %s\n",
    /* 4 */ "Unable to open %s: %s\n",
    /* 5 */ "%s: %s\n",
    /* 6 */ "Unexpected error.\n",
    /* 7 */ "%s",
    /* 8 */ "\001\0011BThis product is not installed correctly.\001\0010B\n",
    /* 9 */ "Can\'t find host data directory, tried: \"%s\".\n",
    /* 10 */ "",
    /* 11 */ "",
    /* 12 */ "Protecting \"%s\"...\n",
    /* 13 */ "Bad format number for \"%s\"\n",
    /* 14 */ "Could not get an absolute pathname for \"%s\".\n",
    /* 15 */ "Unable to allocate storage.\n",
    /* 16 */ "",
    /* 17 */ "",
    /* 18 */ "Unable to read file \"%s\": %s.\n",
    /* 19 */ "",
    /* 20 */ "",
    /* 21 */ "",
    /* 22 */ "",
    /* 23 */ "Out of memory",
    /* 24 */ "Unexpected error in hash package.\n",
    /* 25 */ "hash_str_free on a hash table with copied keys. Memory leak.\n",
    /* 26 */ "Internal error: fileutl_make_unique_pn: bad suffix control value \'%d\'\n",
    /* 27 */ "The application will exit ... ",
    /* 28 */ "",
    /* 29 */ "",
    /* 30 */ "",
    /* 31 */ "",
    /* 32 */ "",
    /* 33 */ "File \"%s\" changed size during read.\n",
    /* 34 */ "",
    /* 35 */ "",
    /* 36 */ "",
    /* 37 */ "",
    /* 38 */ "",
    /* 39 */ "",
    /* 40 */ "",
    /* 41 */ "",
    /* 42 */ "File \"%s\" is larger than 2GB and cannot be handled by Kelmane.\n",
    /* 43 */ "",
};
const int16_t ks_numbers[] = {
    2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 26, 28, 29, 30, 31, 32, 33, 37, 39, 40,
    41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
};
static_assert(sizeof ks_texts / sizeof ks_texts[0] == 44);
static_assert(sizeof ks_numbers / sizeof ks_numbers[0] == 44);
}  // namespace

extern "C" const imsg_msg_table_t _ks_ks_msg_table = {
    "ks_lib", "ks", 9, 44, ks_texts, ks_numbers,
};
