// The message table of the strutl unit (catalog "ks_lib", set 8, component "ks/strutl").
#include "strutl_int.h"

namespace {
const char *const strutl_texts[] = {
    "",  // 0: retired, kept so that indexes and catalog numbers stay stable
    "Supplied buffer too small.\n",
    "No memory available for storage allocation.\n",
    "The string to be converted is null.\n",
    "Invalid multibyte character: %s\n",
    "Error converting string to wide char string: %s\n",
    "Error converting wide char string to string.\n",
};
const int16_t strutl_numbers[] = {1, 2, 3, 4, 5, 6, 7};
static_assert(sizeof strutl_texts / sizeof strutl_texts[0] == 7);
static_assert(sizeof strutl_numbers / sizeof strutl_numbers[0] == 7);
}  // namespace

extern "C" const imsg_msg_table_t _strutl_ks_msg_table = {
    "ks_lib", "ks/strutl", 8, 7, strutl_texts, strutl_numbers,
};
