// The product install directory and the host-data directory: each found once, kept as a heap
// copy under ks_product_crit, and handed out with names appended into the caller's buffer.
// Without a host-data directory the product is not installed correctly and the process ends.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ks/evutl.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

const char *const product_dir_evs[] = {"KELMANEHOME", "QUARROWHOME"};
const char kDefaultProductDir[] = "/opt/wendrel/kelmane";

const char *const hostdata_dirs[] = {"/var/adm/wendrel/kelmane", "/var/adm/quarrow"};
const char kHostdataEv[] = "KVNE_HOSTDATA_DIR";

// Both under ks_product_crit; null until found (or when the copy could not be made).
char *product_dir_cache = NULL;
char *hostdata_dir_cache = NULL;

// Ends the process after saying that no host-data directory was found.
[[noreturn]] void no_hostdata_dir(void)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 8);
    for (const char *candidate : hostdata_dirs)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 9, candidate);
    if (imsg_in_gui()) {
        // The front end shows the messages in a window: the user acknowledges before the end.
        char text[KS_PRODUCT_PATH_SIZE];
        imsg_snprintf(text, sizeof text, &_ks_ks_msg_table, 27);
        imsg_prompt_proceed(IMSG_ERROR, text, IMSG_PROMPT_PROCEED, IMSG_PROMPT_PROCEED);
    }
    kvthread_mutex_unlock(&ks_product_crit);
    pfm_exit(2);
    // pfm_exit returns only where it leaves the ending to its caller; the process ends anyway.
    exit(2);
}

// The host-data directory into found (KS_PRODUCT_PATH_SIZE bytes); false when there is none.
bool find_hostdata_dir(char *found)
{
    for (const char *candidate : hostdata_dirs) {
        if (fileutl_exists(candidate, TRUE)) {
            strutl_cpy_buf(found, candidate, KS_PRODUCT_PATH_SIZE);
            return true;
        }
    }
    return getenv_safe(kHostdataEv, found, KS_PRODUCT_PATH_SIZE, NULL) != NULL &&
           fileutl_exists(found, TRUE);
}

// The host-data directory with the names appended into buffer; false (buffer untouched) when
// there is none. Called with ks_product_crit held.
bool hostdata_dir_locked(char *buffer, const char *name, const char *name2)
{
    char found[KS_PRODUCT_PATH_SIZE];
    const char *base;
    if (hostdata_dir_cache != NULL) {
        base = hostdata_dir_cache;
    } else {
        if (!find_hostdata_dir(found))
            return false;
        base = found;
        hostdata_dir_cache = stg_strdup(found);
        if (hostdata_dir_cache == NULL)
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 2, "stg_strdup", imsg_strerror(errno));
        else
            base = hostdata_dir_cache;
    }
    strutl_concat(buffer, KS_PRODUCT_PATH_SIZE, 5, base, name != NULL ? "/" : NULL, name,
                  name2 != NULL ? "/" : NULL, name2);
    return true;
}

}  // namespace

char *ks_product_dir(char *buffer, const char *name)
{
    char found[KS_PRODUCT_PATH_SIZE];
    const char *base;
    kvthread_mutex_lock(&ks_product_crit);
    if (product_dir_cache != NULL) {
        base = product_dir_cache;
    } else {
        // The first variable that is set wins, even with an empty value.
        int set = FALSE;
        for (const char *ev : product_dir_evs) {
            if (getenv_safe(ev, found, (int)sizeof found, NULL) != NULL) {
                set = TRUE;
                break;
            }
        }
        if (!set)
            strutl_cpy_buf(found, kDefaultProductDir, sizeof found);
        base = found;
        product_dir_cache = stg_strdup(found);
        if (product_dir_cache == NULL)
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 15);
        else
            base = product_dir_cache;
    }
    strutl_concat(buffer, KS_PRODUCT_PATH_SIZE, 3, base, name != NULL ? "/" : NULL, name);
    kvthread_mutex_unlock(&ks_product_crit);
    return buffer;
}

char *ks_product_tool_dir(char *buffer, const char *name)
{
    ks_product_dir(buffer, "bin");
    if (name != NULL)
        strutl_concat(buffer, KS_PRODUCT_PATH_SIZE, 3, buffer, "/", name);
    return buffer;
}

char *ks_product_tool_dir_quoted(char *buffer, const char *name)
{
    return ks_product_tool_dir(buffer, name);
}

char *ks_hostdata_dir(char *buffer, const char *name, const char *name2)
{
    kvthread_mutex_lock(&ks_product_crit);
    if (!hostdata_dir_locked(buffer, name, name2))
        no_hostdata_dir();
    kvthread_mutex_unlock(&ks_product_crit);
    return buffer;
}

char *ks_hostdata_dir_if_any(char *buffer, const char *name, const char *name2)
{
    kvthread_mutex_lock(&ks_product_crit);
    bool found = hostdata_dir_locked(buffer, name, name2);
    kvthread_mutex_unlock(&ks_product_crit);
    return found ? buffer : NULL;
}

char *ks_host_config_dir(char *buffer, const char *name)
{
    return ks_hostdata_dir(buffer, "config", name);
}
