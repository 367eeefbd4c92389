// The current directory, with and without the automounter's prefix, and the prefix itself
// (the first line of "automount_prefix", read once per process).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "fileutl_mnt_int.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"

namespace {

// Fetches the working directory and can cut the automounter's prefix off its front. The prefix
// sits in one process-wide buffer, filled on first use under the mutex and only read afterwards,
// so the returned pointer stays valid and later changes to the file go unnoticed.
char automount_prefix[FILEUTL_MNT_PATH_SIZE];
std::atomic<int> have_automount_prefix{0};
kvthread_mutex_t fileutl_autoprefix_crit =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

void load_prefix(void)
{
    char path[KS_PRODUCT_PATH_SIZE];
    ks_host_config_dir(path, "automount_prefix");
    FILE *stream = fopen(path, "re");
    if (stream == NULL) {
        strutl_cpy_buf(automount_prefix, "/tmp_mnt", sizeof automount_prefix);
        return;
    }
    // An empty file leaves an empty prefix, which turns stripping off; only a file that cannot be
    // opened selects the default.
    automount_prefix[0] = '\0';
    if (fgets(automount_prefix, (int)sizeof automount_prefix, stream) != NULL)
        automount_prefix[strcspn(automount_prefix, "\n")] = '\0';
    fclose(stream);
}

}  // namespace

const char *fileutl_automount_prefix(void)
{
    if (!have_automount_prefix.load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&fileutl_autoprefix_crit);
        // Checked again under the lock, since another thread may have loaded the prefix while this
        // one waited.
        if (!have_automount_prefix.load(std::memory_order_relaxed)) {
            load_prefix();
            have_automount_prefix.store(1, std::memory_order_release);
        }
        kvthread_mutex_unlock(&fileutl_autoprefix_crit);
    }
    return automount_prefix;
}

int fileutl_getcwd(char *buffer, size_t size)
{
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    return getcwd(buffer, size) != NULL ? 0 : -1;
}

int fileutl_getcwd_noauto(char *buffer, size_t size)
{
    if (fileutl_getcwd(buffer, size) != 0)
        return -1;
    const char *prefix = fileutl_automount_prefix();
    size_t n = strlen(prefix);
    // The prefix must end at a path component: with "/tmp_mnt", "/tmp_mnt/home" becomes "/home"
    // but "/tmp_mntx" stays.
    if (n > 0 && strncmp(buffer, prefix, n) == 0 && (buffer[n] == '/' || buffer[n] == '\0'))
        memmove(buffer, buffer + n, strlen(buffer + n) + 1);
    return 0;
}
