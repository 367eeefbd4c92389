// Process and fault management: the unit's message table, assertion failure and panic.
// Both print one error message and abort the process. A failure met while one is being
// reported (the message system itself broken) is written straight to descriptor 2.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "pfm_int.h"

static const char *const pfm_msg_texts[] = {
    "***ABORT***  '%s':%d\n",
    "PFM_ASSERT:(%s) failed: '%s':%d\n",
};

static const int16_t pfm_msg_numbers[] = {1, 2};

static_assert(sizeof pfm_msg_texts / sizeof pfm_msg_texts[0] == 2, "text count");

extern "C" const imsg_msg_table_t _pfm_ks_msg_table = {
    "ks_lib", "pfm", 19, 2, pfm_msg_texts, pfm_msg_numbers,
};

// Set by the first thread that reports a fatal failure.
static int pfm_fatal_reporting;

static int pfm_first_fatal(void)
{
    return __atomic_exchange_n(&pfm_fatal_reporting, 1, __ATOMIC_ACQ_REL) == 0;
}

static void pfm_write_raw(const char *expression, const char *file, int line)
{
    char text[1024];
    int n = expression != nullptr
                ? snprintf(text, sizeof text, "PFM_ASSERT:(%s) failed: '%s':%d\n", expression,
                           file, line)
                : snprintf(text, sizeof text, "***ABORT***  '%s':%d\n", file, line);
    if (n > 0)
        (void)!write(2, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

void pfm_assert_fail(const char *expression, const char *file, int line)
{
    if (expression == nullptr)
        expression = "";
    if (file == nullptr)
        file = "";
    if (pfm_first_fatal())
        imsg_print(IMSG_ERROR, &_pfm_ks_msg_table, 1, expression, file, line);
    else
        pfm_write_raw(expression, file, line);
    abort();
}

void pfm_panic(const char *file, int line)
{
    if (file == nullptr)
        file = "";
    if (pfm_first_fatal())
        imsg_print(IMSG_ERROR, &_pfm_ks_msg_table, 0, file, line);
    else
        pfm_write_raw(nullptr, file, line);
    abort();
}
