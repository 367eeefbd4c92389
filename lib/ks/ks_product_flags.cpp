// The cached environment flags of the product unit and their setters. Each getter reads its
// variable once, under ks_product_crit, and answers the same for the life of the process; a
// setter changes only the environment (what child processes see).
#include <atomic>
#include <ctype.h>
#include <stdlib.h>

#include "ks/evutl.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"

namespace {

struct env_flag {
    const char *name;
    int empty_is_true;       // QUARROW_NO_BOLD: an empty value turns bold off
    int value;               // written before fetched
    std::atomic<int> fetched;
};

env_flag no_bold_flag = {"QUARROW_NO_BOLD", TRUE, FALSE, {0}};
env_flag web_kvprompt_flag = {"QUARROW_WEB_KVPROMPT", FALSE, FALSE, {0}};
env_flag vdx_dynamic_flag = {"QUARROW_VDX_DYNAMIC", FALSE, FALSE, {0}};
env_flag web_gui_flag = {"QUARROW_WEB_GUI", FALSE, FALSE, {0}};
env_flag force_gui_flag = {"QUARROW_FORCE_GUI", FALSE, FALSE, {0}};

// A value turns a flag on when it does not start with a decimal digit or its number is not 0.
int value_is_true(const char *value, int empty_is_true)
{
    if (value[0] == '\0')
        return empty_is_true;
    if (!isdigit((unsigned char)value[0]))
        return TRUE;
    return strtol(value, NULL, 10) != 0 ? TRUE : FALSE;
}

int get_flag(env_flag *flag)
{
    if (flag->fetched.load(std::memory_order_acquire))
        return flag->value;
    kvthread_mutex_lock(&ks_product_crit);
    if (!flag->fetched.load(std::memory_order_relaxed)) {
        char value[256];
        flag->value = getenv_safe(flag->name, value, (int)sizeof value, NULL) != NULL
                          ? value_is_true(value, flag->empty_is_true)
                          : FALSE;
        flag->fetched.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&ks_product_crit);
    return flag->value;
}

// Each setter's own environment entry: "NAME=1" or "NAME=". The entry stays in the
// environment, so it is rewritten only under the environment lock.
struct flag_entry {
    const char *name;
    char text[64];
};

flag_entry web_kvprompt_entry = {"QUARROW_WEB_KVPROMPT", {0}};
flag_entry vdx_dynamic_entry = {"QUARROW_VDX_DYNAMIC", {0}};
flag_entry web_gui_entry = {"QUARROW_WEB_GUI", {0}};
flag_entry force_gui_entry = {"QUARROW_FORCE_GUI", {0}};

int set_flag(flag_entry *entry, int flag)
{
    evutl_lock_environ();
    strutl_concat(entry->text, sizeof entry->text, 3, entry->name, "=", flag ? "1" : "");
    int failed = putenv_safe(entry->text) != 0;
    evutl_unlock_environ();
    return failed ? TRUE : FALSE;
}

}  // namespace

int ks_no_bold(void) { return get_flag(&no_bold_flag); }
int ks_web_kvprompt(void) { return get_flag(&web_kvprompt_flag); }
int ks_vdx_dynamic(void) { return get_flag(&vdx_dynamic_flag); }
int ks_web_gui(void) { return get_flag(&web_gui_flag); }
int ks_force_gui(void) { return get_flag(&force_gui_flag); }

int ks_set_web_kvprompt(int flag) { return set_flag(&web_kvprompt_entry, flag); }
int ks_set_vdx_dynamic(int flag) { return set_flag(&vdx_dynamic_entry, flag); }
int ks_set_web_gui(int flag) { return set_flag(&web_gui_entry, flag); }
int ks_set_force_gui(int flag) { return set_flag(&force_gui_entry, flag); }
