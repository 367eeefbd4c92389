// The application name shown in every prefix, the prefix switches, the clock callback and
// the daemon question.
#include <stdlib.h>
#include <string.h>

#include "imsg_int.h"
#include "ks/ks_tls.h"

// Keeps the application name, the prefix switches and the clock callback, all changed under the
// message-system lock. The name is handed out either as the shared string, valid only while the
// lock is held, or as a copy owned by the calling thread's block.
char *app_name_current = NULL;
const char app_name_default[] = "noname";

namespace {
imsg_clock_proc_t clock_procedure = NULL;
void *clock_user_data = NULL;
}  // namespace

const char *imsg_app_name_locked(void)
{
    return app_name_current != NULL ? app_name_current : app_name_default;
}

void imsg_set_app_name(const char *name)
{
    imsg_ensure_init();
    char *history_name = NULL;
    imsg_lock();
    char *previous = app_name_current;
    if (name == NULL) {
        app_name_current = NULL;
    } else {
        // Only the part after the last slash is kept: "/usr/bin/prog" gives "prog", and a name
        // ending in a slash gives an empty one.
        const char *slash = strrchr(name, '/');
        char *copy = strdup(slash != NULL ? slash + 1 : name);
        if (copy == NULL) {
            // Out of memory leaves the old name in place.
            imsg_unlock();
            return;
        }
        app_name_current = copy;
    }
    free(previous);
    // A copy is taken so that clp_log_cl_args can run after the lock is released.
    if (imsg_get_desired_verbosity() > 0 && imsg_should_trace("ks/imsg", 1))
        history_name = strdup(imsg_app_name_locked());
    imsg_unlock();
    if (history_name != NULL) {
        clp_log_cl_args(history_name, 0, NULL, NULL);
        free(history_name);
    }
}

// The result stays valid until the same thread calls again or its block is destroyed. If memory
// runs out, the thread's previous copy or the default is returned.
const char *imsg_get_app_name(void)
{
    imsg_ensure_init();
    ks_tls_block_t *tls = ks_tls_get();
    imsg_lock();
    char *copy = strdup(imsg_app_name_locked());
    imsg_unlock();
    if (copy == NULL)
        return tls->imsg_app_name != NULL ? tls->imsg_app_name : app_name_default;
    free(tls->imsg_app_name);
    tls->imsg_app_name = copy;
    return copy;
}

void imsg_app_name_tls_destructor(void *block)
{
    ks_tls_block_t *tls = (ks_tls_block_t *)block;
    free(tls->imsg_app_name);
    tls->imsg_app_name = NULL;
}

int imsg_output_subsys(int on)
{
    imsg_ensure_init();
    imsg_lock();
    int previous = imsg_output_subsys_flag;
    imsg_output_subsys_flag = on;
    imsg_unlock();
    return previous;
}

int imsg_suppress_prefix(int on)
{
    imsg_ensure_init();
    imsg_lock();
    int previous = imsg_suppress_prefix_flag;
    imsg_suppress_prefix_flag = on;
    imsg_unlock();
    return previous;
}

int imsg_am_daemon(void)
{
    imsg_lock();
    int daemon = imsg_daemon_active();
    imsg_unlock();
    return daemon;
}

void imsg_set_clock_callback(imsg_clock_proc_t procedure, void *user_data)
{
    imsg_ensure_init();
    imsg_lock();
    clock_procedure = procedure;
    clock_user_data = user_data;
    imsg_unlock();
}

void imsg_clock(void)
{
    imsg_lock();
    // Procedure and data are copied as a pair, then used after unlocking.
    imsg_clock_proc_t procedure = clock_procedure;
    void *user_data = clock_user_data;
    imsg_unlock();
    if (procedure != NULL)
        procedure(user_data);
}
