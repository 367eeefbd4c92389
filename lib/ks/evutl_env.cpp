// Guarded environment access: every read and change of the process environment made by the
// library, under the process-wide lock environ_crit, and the installing of a private
// environment in place of the process environment.
#include <stdlib.h>
#include <string.h>

#include "evutl_int.h"
#include "ks/pfm.h"

// Serializes work on the process environment through one lock, environ_crit. Readers get a copy
// made under the lock, because another thread could change the original as soon as it is released.
// evutl_override_default_environ points environ at a private record's array and marks that record
// in use; evutl_restore_default_environ undoes both. Where both locks are needed, environ_crit is
// taken before the record's mutex.
extern char **environ;

kvthread_mutex_t environ_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

// While a private environment is installed: the saved process environment and the record.
static char **evutl_saved_environ;
// Non-null exactly while a private environment is in place; both fields change together under
// environ_crit.
static evutl_env_t *evutl_installed_env;

void evutl_lock_environ(void) { kvthread_mutex_lock(&environ_crit); }

void evutl_unlock_environ(void) { kvthread_mutex_unlock(&environ_crit); }

// A value that does not fit is cut but its full size is reported: "abcdef" with length 4 stores
// "abc" and sets *size to 7.
char *getenv_safe(const char *name, char *buffer, int length, int *size)
{
    char *result = nullptr;
    kvthread_mutex_lock(&environ_crit);
    const char *value = name != nullptr ? getenv(name) : nullptr;
    if (value != nullptr) {
        size_t n = strlen(value);
        if (buffer != nullptr && length > 0) {
            size_t room = (size_t)length - 1;
            size_t copy = n < room ? n : room;
            memcpy(buffer, value, copy);
            buffer[copy] = '\0';
        }
        if (size != nullptr)
            *size = (int)(n + 1);
        // With a null buffer the result is null even for a set variable; *size, which is 0 only
        // for an unset one, tells the cases apart.
        result = buffer;
    } else if (size != nullptr) {
        *size = 0;
    }
    kvthread_mutex_unlock(&environ_crit);
    return result;
}

int putenv_safe(char *string)
{
    kvthread_mutex_lock(&environ_crit);
    // putenv keeps the pointer itself, so the string must outlive its use in the environment.
    int result = putenv(string);
    kvthread_mutex_unlock(&environ_crit);
    return result;
}

int evutl_unsetenv_default_environ(const char *name)
{
    size_t n = strlen(name);
    kvthread_mutex_lock(&environ_crit);
    pfm_inhibit();
    if (environ != nullptr) {
        for (char **slot = environ; *slot != nullptr; slot++) {
            if (strncmp(*slot, name, n) == 0 && (*slot)[n] == '=') {
                // Moves the later pointers down one slot, the terminator included; the removed
                // string is not freed.
                for (char **rest = slot; *rest != nullptr; rest++)
                    rest[0] = rest[1];
                break;
            }
        }
    }
    pfm_enable();
    kvthread_mutex_unlock(&environ_crit);
    return 0;
}

int evutl_copy_default_environ(stg_area_t *area, evutl_env_t **env)
{
    kvthread_mutex_lock(&environ_crit);
    // A null environ is copied as an empty environment.
    static char *const no_strings[] = {nullptr};
    int result = evutl_copy_environ(area, environ != nullptr ? environ : no_strings, env);
    kvthread_mutex_unlock(&environ_crit);
    return result;
}

int evutl_override_default_environ(evutl_env_t *env)
{
    kvthread_mutex_lock(&environ_crit);
    // While one environment is installed, a further call changes nothing and still returns 0.
    if (evutl_installed_env == nullptr) {
        evutl_saved_environ = environ;
        kvthread_mutex_lock(&env->mutex);
        environ = evutl_env2environ_locked(env);
        kvthread_mutex_unlock(&env->mutex);
        evutl_installed_env = env;
    }
    kvthread_mutex_unlock(&environ_crit);
    return 0;
}

int evutl_restore_default_environ(void)
{
    kvthread_mutex_lock(&environ_crit);
    if (evutl_installed_env != nullptr) {
        // environ is switched back before in_use is cleared, so the record becomes editable only
        // once nothing here points at its array.
        environ = evutl_saved_environ;
        kvthread_mutex_lock(&evutl_installed_env->mutex);
        evutl_installed_env->in_use = 0;
        kvthread_mutex_unlock(&evutl_installed_env->mutex);
        evutl_installed_env = nullptr;
        evutl_saved_environ = nullptr;
    }
    kvthread_mutex_unlock(&environ_crit);
    return 0;
}
