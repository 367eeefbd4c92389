// Trace decisions: the wanted level (TRACE_VERBOSITY) and the traced-subsystem list
// (TRACE_SUBSYS, elements separated by ':'), read once unless set before; and the
// IMSG_DUP_OUTPUT switch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imsg_int.h"
#include "ks/evutl.h"

// Decides whether a subsystem's trace output is wanted at a given level. The level is an atomic,
// so a call above it is refused without locking; the subsystem list and the duplication switch are
// read under the message lock. IMSG_NO_TRACE_LEVEL marks a level not yet chosen and makes
// imsg_should_trace consult the environment.
std::atomic<long> imsg_desired_verbosity{IMSG_NO_TRACE_LEVEL};

namespace {

const char *imsg_desired_tsubsys = NULL;  // under ks_product_crit
char *tsubsys_from_env = NULL;            // heap copy of TRACE_SUBSYS, kept for the process
int imsg_dup_output_set = 0;
int imsg_dup_output = 0;

// Whether name is one whole ':'-separated element of list.
bool in_list(const char *list, const char *name)
{
    size_t n = strlen(name);
    for (const char *p = list; (p = strstr(p, name)) != NULL; p++) {
        // A hit inside a longer element is skipped and the search goes on: for "pfm" in
        // "xpfm:pfm", the hit at offset 1 follows 'x' and fails, and the one at offset 5 follows
        // ':' and matches.
        bool starts = p == list || p[-1] == ':';
        bool ends = p[n] == '\0' || p[n] == ':';
        if (starts && ends)
            return true;
        // strstr finds an empty name at every position, so without this stop the loop could step
        // past the terminator.
        if (n == 0)
            break;
    }
    return false;
}

}  // namespace

void imsg_set_trace_verbosity(long level)
{
    imsg_desired_verbosity.store(level, std::memory_order_relaxed);
}

long imsg_get_desired_verbosity(void)
{
    return imsg_desired_verbosity.load(std::memory_order_relaxed);
}

void imsg_set_trace_subsys(const char *list)
{
    imsg_lock();
    // Only the pointer is kept, so the caller's string must stay valid while it is the list in
    // use.
    imsg_desired_tsubsys = list;
    imsg_unlock();
}

int imsg_get_verbosity_ev(void)
{
    char buf[1024];
    int value = 0;
    if (getenv_safe("TRACE_VERBOSITY", buf, (int)sizeof buf, NULL) == NULL ||
        sscanf(buf, "%d", &value) != 1)
        return 0;
    return value;
}

int imsg_should_trace(const char *subsystem, long level)
{
    long v = imsg_desired_verbosity.load(std::memory_order_relaxed);
    if (v < level)
        return 0;
    // A level set before the first read skips this whole block, TRACE_SUBSYS included; the list
    // must then come from imsg_set_trace_subsys.
    if (v == IMSG_NO_TRACE_LEVEL) {
        imsg_lock();
        if (imsg_desired_verbosity.load(std::memory_order_relaxed) == IMSG_NO_TRACE_LEVEL) {
            imsg_desired_verbosity.store(imsg_get_verbosity_ev(), std::memory_order_relaxed);
            if (imsg_desired_tsubsys == NULL) {
                char buf[1024];
                if (getenv_safe("TRACE_SUBSYS", buf, (int)sizeof buf, NULL) != NULL) {
                    // The block can run again if the level is put back to IMSG_NO_TRACE_LEVEL and
                    // the list to null; the old copy is then no longer in use as the list.
                    free(tsubsys_from_env);
                    tsubsys_from_env = strdup(buf);
                    imsg_desired_tsubsys = tsubsys_from_env;
                }
            }
        }
        v = imsg_desired_verbosity.load(std::memory_order_relaxed);
        imsg_unlock();
        if (v < level)
            return 0;
    }
    imsg_lock();
    const char *list = imsg_desired_tsubsys;
    int answer;
    if (list == NULL || list[0] == '\0')
        answer = 0;
    else if (strcmp(list, "*") == 0)
        answer = 1;
    else
        answer = subsystem != NULL && in_list(list, subsystem);
    imsg_unlock();
    return answer;
}

int imsg_should_dup_output(void)
{
    imsg_lock();
    if (!imsg_dup_output_set) {
        char buf[1024];
        int value = 0;
        // Any nonzero number counts as on, so "2" gives 1, while "0" and "yes" give 0.
        imsg_dup_output = getenv_safe("IMSG_DUP_OUTPUT", buf, (int)sizeof buf, NULL) != NULL &&
                          sscanf(buf, "%d", &value) == 1 && value != 0;
        imsg_dup_output_set = 1;
    }
    int dup = imsg_dup_output;
    imsg_unlock();
    return dup;
}
