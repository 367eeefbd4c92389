// Start-up of a program: the one call its main thread makes first. Every call initialises the
// thread library and takes the umask snapshot again; the first one also starts process and
// fault management, takes the locale from the environment, sets the open-file limit and
// attaches the calling thread to the library.
#define PFM_SOURCE_FILE "lib/ks/ks_product"
#include <locale.h>
#include <string.h>

#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

int ks_system_initialized = 0;

int ks_system_init(void)
{
    kvthread_init();
    kvthread_enter_critical_section();
    sysutl_umask_init();
    int first = !ks_system_initialized;
    if (first) {
        pfm_init();
        // A program that never chose a locale runs in "C" in every category: give it the
        // user's. A locale set on purpose before this call stays.
        const char *current = setlocale(LC_ALL, NULL);
        if (current != NULL && strcmp(current, "C") == 0)
            setlocale(LC_ALL, "");
        sysutl_get_max_fds();
        ks_system_initialized = 1;
    }
    kvthread_leave_critical_section();
    PFM_ASSERT(kvthread_try_attach_lib() == 0);
    return first ? TRUE : FALSE;
}
