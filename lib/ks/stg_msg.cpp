// The message catalog of the storage unit ("ks/stg"): its texts and catalog numbers, and
// the helpers through which the unit prints them.
#include <errno.h>
#include <stdarg.h>

#include "stg_int.h"

// Indexed by the STG_MSG_ constants of stg_int.h, so the order here must follow that enum. The
// conversions in a text fix what a stg_report caller must pass: entry 3, for example, takes an
// unsigned long and then an unsigned.
static const char *const stg_msg_texts[] = {
    "Storage area 0x%08lX: corrupted at 0x%08lX.\n",
    "No more memory available.\n",
    "Heap block 0x%08lX: end overwritten at 0x%08lX.\n",
    "(stg) Heap block 0x%08lX: allocated (size %u).\n",
    "(stg) Heap block 0x%08lX: freeing block.\n",
    "(stg) Area 0x%08lX: allocated 0x%08lX (size %u).\n",
    "(stg) Area 0x%08lX: created chunk 0x%08lX (size %u).\n",
    "(stg) Area 0x%08lX: freeing chunk 0x%08lX.\n",
    "(stg) Area 0x%08lX: clearing area.\n",
    "(stg) Area 0x%08lX: created area.\n",
    "(stg) Area 0x%08lX: deleting area.\n",
    "(stg) area 0x%08lX: allocd=%lu used=%lu #chks=%d 1st=%lu base=%lu des=%lu gf=%.2f\n",
    "(stg)   chunk 0x%08lX: size=%lu avail=%lu data=0x%08lX prev=0x%08lX\n",
    "(stg) Heap block 0x%08lX: reallocated as 0x%08lX: (size %u).\n",
};

static const int16_t stg_msg_numbers[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The table below repeats this count as a literal, so a new message changes both arrays, both
// checks and that 14 together.
static_assert(sizeof stg_msg_texts / sizeof stg_msg_texts[0] == 14, "text count");
static_assert(sizeof stg_msg_numbers / sizeof stg_msg_numbers[0] == 14, "number count");

const imsg_msg_table_t _stg_ks_msg_table = {
    "ks_lib", "ks/stg", 6, 14, stg_msg_texts, stg_msg_numbers,
};

// Depth of storage reports and trace decisions on this thread.
static thread_local int stg_msg_depth;

int stg_trace_on(long level)
{
    if (stg_msg_depth > 0 || imsg_get_desired_verbosity() <= 0)
        return 0;
    // Raised around the question so that a heap call the message system makes on this thread gets
    // 0 from the test above instead of asking again.
    stg_msg_depth++;
    int on = imsg_should_trace("ks/stg", level);
    stg_msg_depth--;
    return on;
}

void stg_report(int type, int index, ...)
{
    // A nested report is dropped, not queued for later.
    if (stg_msg_depth > 0)
        return;
    stg_msg_depth++;
    va_list args;
    va_start(args, index);
    imsg_print_sharedv(type, nullptr, &_stg_ks_msg_table, index, args);
    va_end(args);
    stg_msg_depth--;
}

void stg_no_memory(int report)
{
    if (report)
        stg_report(IMSG_ERROR, STG_MSG_NO_MEMORY);
    // Set after the report, because printing may itself change errno and callers must find ENOMEM.
    errno = ENOMEM;
}
