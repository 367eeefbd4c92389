// The user's shell (SHELL, else /bin/sh) kept for the process, the platform description, and
// the fsync wrappers.
#include <errno.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

#include "ks/evutl.h"
#include "ks/fileutl.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {
// The path, name and result are written once, by choose_shell under sysutl_crit, before
// shell_known becomes 1. After that they don't change, so sysutl_get_shell_info reads them without
// the mutex.
char shell_path[SYSUTL_SHELL_PATH_SIZE];
char shell_name[SYSUTL_SHELL_NAME_SIZE];
int shell_result;
std::atomic<int> shell_known;

// The caller holds sysutl_crit. An unset or empty SHELL gives /bin/sh with result 0; a SHELL that
// is too long or can't be split gives /bin/sh with result 1.
void choose_shell(int ignore_environment)
{
    char value[SYSUTL_SHELL_PATH_SIZE];
    int size = 0;
    int from_environment = 0;
    if (!ignore_environment &&
        getenv_safe("SHELL", value, (int)sizeof value, &size) != nullptr && value[0] != '\0') {
        if (size > (int)sizeof value) {
            shell_result = 1;  // too long: the default below
        } else {
            char directory[SYSUTL_SHELL_PATH_SIZE];
            if (fileutl_strip_leaf(value, sizeof directory, directory, sizeof shell_name,
                                   shell_name) != 0 ||
                shell_name[0] == '\0') {
                shell_result = 1;
            } else {
                strutl_cpy_buf(shell_path, value, sizeof shell_path);
                from_environment = 1;
            }
        }
    }
    // This also overwrites whatever a failed split left in shell_name, so path and name match.
    if (!from_environment) {
        strutl_cpy_buf(shell_name, "sh", sizeof shell_name);
        strutl_concat(shell_path, sizeof shell_path, 3, "/bin", "/", "sh");
    }
}
}  // namespace

// Only the first call in the process uses ignore_environment; later calls get the stored choice.
// path and name, when not null, must have room for the full SYSUTL_SHELL_*_SIZE.
int sysutl_get_shell_info(char *path, char *name, const char **option, int ignore_environment)
{
    if (!shell_known.load()) {
        kvthread_mutex_lock(&sysutl_crit);
        // Another thread may have chosen while this one waited for the mutex, hence the second
        // test.
        if (!shell_known.load()) {
            choose_shell(ignore_environment);
            shell_known.store(1);
        }
        kvthread_mutex_unlock(&sysutl_crit);
    }
    if (path != nullptr)
        strutl_cpy_buf(path, shell_path, SYSUTL_SHELL_PATH_SIZE);
    if (name != nullptr)
        strutl_cpy_buf(name, shell_name, SYSUTL_SHELL_NAME_SIZE);
    if (option != nullptr)
        *option = "-c";
    // A result of 1 still comes with a usable path and name, those of the default shell.
    return shell_result;
}

int sysutl_platform_description(char *buffer)
{
    struct utsname names;
    int result = uname(&names);
    if (result != 0) {
        strutl_cpy_buf(buffer, "UNKNOWN_HW_PLATFORM", SYSUTL_PLATFORM_SIZE);
        return result;
    }
    strutl_snprintf(buffer, SYSUTL_PLATFORM_SIZE, "%s %s (%s)", names.sysname, names.release,
                    names.machine);
    return 0;
}

int sysutl_fsync(int fd)
{
    return fsync(fd);
}

// fsync covers only what the kernel already has, so the stream's own buffer must be flushed first.
int sysutl_fsync_fptr(FILE *stream)
{
    int result = fflush(stream);
    if (result != 0)
        return result;
    return fsync(fileno(stream));
}
