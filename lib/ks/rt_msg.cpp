// The message catalog of the event loop ("rt").
#include "rt_int.h"

// Holds the texts that the event loop's sources print through imsg_print, bundled into one table
// with the catalog names, the counts and a parallel array of numbers. The RT_MSG_ constants match
// the positions here, and the arguments callers pass must fit the format at that position.
static const char *const rt_msg_texts[] = {
    /* 0 */ "",
    /* 1 */ "",
    /* 2 */ "Malloc failed at \"%s\":%d\n",
    /* 3 */ "",
    /* 4 */ "",
    /* 5 */ "",
    /* 6 */ "",
    /* 7 */ "File descriptor (%d) too large for rt\n",
    /* 8 */ "File descriptor (%d) was closed while registered with rt; its handler is dropped\n",
    // 9 to 12: the worker-thread setting of the RPC server (rt_set_worker_threads).
    /* 9 */ "Unable to set multithread mode\n",
    /* 10 */ "Unable to set worker threads number\n",
    /* 11 */ "Unable to get current multithread mode\n",
    /* 12 */ "Unable to get current worker threads number\n",
};

static const int16_t rt_msg_numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The table below repeats 13 as a literal, so adding a text means changing it there too.
static_assert(sizeof rt_msg_texts / sizeof rt_msg_texts[0] == 13, "text count");
static_assert(sizeof rt_msg_numbers / sizeof rt_msg_numbers[0] == 13, "number count");

const imsg_msg_table_t _rt_ks_msg_table = {
    "ks_lib", "rt", 15, 13, rt_msg_texts, rt_msg_numbers,
};
