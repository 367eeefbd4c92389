// Guarded environment access: private environments, environ-style arrays of "name=value"
// strings in a storage area (or the heap) with a lock of their own.
#include <string.h>

#include "evutl_int.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

// Keeps a private environment as a null-terminated array of "name=value" strings that can stand in
// for environ. Edits go through evutl_set_locked and evutl_unsetenv under the record's mutex, and
// both refuse once the array has been handed out, since an edit could move or free what its user
// is reading. items and count start at null and 0; after that, count includes the terminator. On
// the heap each string and array is freed singly, while memory from another area is left to that
// area.
#define EVUTL_FIRST_CAPACITY 32u

static int evutl_on_heap(const evutl_env_t *env) { return env->area == STG_AREA_HEAP; }

// A new array of `capacity` 8-byte slots from the area, or null.
static char **evutl_array_create(stg_area_t *area, uint64_t capacity)
{
    // Header and slots share one allocation, and callers hold a pointer to the slots;
    // KS_DYNARRAY_HDR leads back to the header. The slots are not cleared, so the caller must
    // write a terminator.
    ks_dynarray_t *header =
        (ks_dynarray_t *)stg_alloc(area, capacity * sizeof(char *) + sizeof(ks_dynarray_t) +
                                             KS_DYNARRAY_SPARE);
    if (header == nullptr)
        return nullptr;
    header->capacity = capacity;
    header->elem_size = sizeof(char *);
    header->area = area;
    return (char **)KS_DYNARRAY_ELEMS(header);
}

static void evutl_array_release(evutl_env_t *env, char **items)
{
    // Does nothing outside the heap, so arrays outgrown in another area stay there for the area's
    // lifetime.
    if (items != nullptr && evutl_on_heap(env))
        stg_free(KS_DYNARRAY_HDR(items));
}

// Makes room for slot `index`; 0, or 1 with the array unchanged.
static int evutl_array_reserve(evutl_env_t *env, uint64_t index)
{
    ks_dynarray_t *header = KS_DYNARRAY_HDR(env->items);
    if (index < header->capacity)
        return 0;
    // Doubles, or takes just enough when that is larger: capacity 32 and index 32 give 64.
    uint64_t capacity = header->capacity * 2 > index + 1 ? header->capacity * 2 : index + 1;
    char **grown = evutl_array_create(env->area, capacity);
    if (grown == nullptr)
        return 1;
    // The old array is released only after its slots are copied, and a failed allocation above
    // leaves it in place.
    memcpy(grown, env->items, header->capacity * sizeof(char *));
    evutl_array_release(env, env->items);
    env->items = grown;
    return 0;
}

static void evutl_string_release(evutl_env_t *env, char *text)
{
    if (evutl_on_heap(env))
        stg_free(text);
}

// The slot of the first entry for the name of length n, or null.
static char **evutl_find(evutl_env_t *env, const char *name, size_t n)
{
    if (env->items == nullptr)
        return nullptr;
    for (char **slot = env->items; *slot != nullptr; slot++)
        if (strncmp(*slot, name, n) == 0 && (*slot)[n] == '=')
            return slot;
    return nullptr;
}

int evutl_alloc(stg_area_t *area, evutl_env_t **env)
{
    evutl_env_t *record = (evutl_env_t *)stg_alloc(area, sizeof *record);
    if (record == nullptr) {
        *env = nullptr;
        return 1;
    }
    // Zeroing gives an empty, editable record, and must come before the mutex is initialized.
    memset((void *)record, 0, sizeof *record);
    record->area = area;
    kvthread_mutex_init(&record->mutex);
    *env = record;
    return 0;
}

int evutl_copy_environ(stg_area_t *area, char *const *strings, evutl_env_t **env)
{
    if (evutl_alloc(area, env) != 0)
        return 1;
    evutl_env_t *record = *env;
    uint64_t n = 0;
    while (strings[n] != nullptr)
        n++;
    // One slot more than the strings, for the terminator: three strings take four slots and give a
    // count of 4.
    record->items = evutl_array_create(area, n + 1);
    if (record->items == nullptr) {
        evutl_free(record);
        *env = nullptr;
        return 1;
    }
    // All slots are nulled first so that evutl_free, called after a failed copy, stops at the
    // first string not yet made.
    for (uint64_t i = 0; i <= n; i++)
        record->items[i] = nullptr;
    for (uint64_t i = 0; i < n; i++) {
        record->items[i] = stg_area_strdup(area, strings[i]);
        if (record->items[i] == nullptr) {
            evutl_free(record);
            *env = nullptr;
            return 1;
        }
    }
    record->count = (int32_t)(n + 1);
    return 0;
}

char *evutl_getenv(evutl_env_t *env, const char *name)
{
    kvthread_mutex_lock(&env->mutex);
    char **slot = evutl_find(env, name, strlen(name));
    // Points into the stored string, just past the "=". The lock covers only the lookup, so on the
    // heap the pointer is good until the entry is replaced or removed.
    char *value = slot != nullptr ? *slot + strlen(name) + 1 : nullptr;
    kvthread_mutex_unlock(&env->mutex);
    return value;
}

// Sets the entry for name (length n): to a copy of `string` when it is given, else to
// name "=" value. Called with the mutex held.
static int evutl_set_locked(evutl_env_t *env, const char *name, size_t n, const char *string,
                            const char *value)
{
    if (env->in_use)
        return 1;
    char **slot = evutl_find(env, name, n);
    if (slot != nullptr) {
        // An unchanged value returns early, with no allocation, and leaves pointers from
        // evutl_getenv valid.
        int same = string != nullptr ? strcmp(*slot, string) == 0
                                     : strcmp(*slot + n + 1, value) == 0;
        if (same)
            return 0;
    }
    // The new text is copied before anything old is released.
    char *copy = string != nullptr ? stg_area_strdup(env->area, string)
                                   : strutl_concat_area(env->area, 3, name, "=", value);
    if (copy == nullptr)
        return 1;
    if (slot != nullptr) {
        char *old = *slot;
        *slot = copy;
        evutl_string_release(env, old);
        return 0;
    }
    // The array is created at the first addition, holding only a terminator with count 1.
    if (env->items == nullptr) {
        env->items = evutl_array_create(env->area, EVUTL_FIRST_CAPACITY);
        if (env->items == nullptr) {
            evutl_string_release(env, copy);
            return 1;
        }
        env->items[0] = nullptr;
        env->count = 1;
    }
    int32_t count = env->count + 1;
    // Grows when the new count reaches the capacity, one slot before it is strictly needed. On
    // failure only the new copy is dropped and the entries remain as they were.
    if ((uint64_t)count >= KS_DYNARRAY_HDR(env->items)->capacity &&
        evutl_array_reserve(env, (uint64_t)count) != 0) {
        evutl_string_release(env, copy);
        return 1;
    }
    // The old terminator's slot takes the new string and the next one ends the array: from count
    // 1, the string goes to slot 0 and the null to slot 1.
    env->items[count - 2] = copy;
    env->items[count - 1] = nullptr;
    env->count = count;
    return 0;
}

int evutl_setenv(evutl_env_t *env, const char *string)
{
    size_t pos = 0;
    // Text without "=" is refused, so every string stored through here has a name part.
    if (!strutl_find_char(string, 0, '=', &pos))
        return 1;
    // The name is the text before the "=", matched by its length in place.
    kvthread_mutex_lock(&env->mutex);
    int result = evutl_set_locked(env, string, pos, string, nullptr);
    kvthread_mutex_unlock(&env->mutex);
    return result;
}

int evutl_setenv2(evutl_env_t *env, const char *name, const char *value)
{
    kvthread_mutex_lock(&env->mutex);
    int result = evutl_set_locked(env, name, strlen(name), nullptr, value);
    kvthread_mutex_unlock(&env->mutex);
    return result;
}

int evutl_unsetenv(evutl_env_t *env, const char *name)
{
    kvthread_mutex_lock(&env->mutex);
    if (env->in_use) {
        kvthread_mutex_unlock(&env->mutex);
        return 1;
    }
    char **slot = evutl_find(env, name, strlen(name));
    if (slot != nullptr) {
        evutl_string_release(env, *slot);
        // The freed pointer is only compared with null, not followed, and the first move
        // overwrites it.
        for (char **rest = slot; *rest != nullptr; rest++)
            rest[0] = rest[1];
        env->count--;
    }
    // A name that is not present also gives 0; 1 is returned only for a record in use.
    kvthread_mutex_unlock(&env->mutex);
    return 0;
}

// From here on edits fail until evutl_restore_default_environ clears the mark. The result is null
// if nothing was ever stored.
char **evutl_env2environ_locked(evutl_env_t *env)
{
    env->in_use = 1;
    return env->items;
}

char **evutl_env2environ(evutl_env_t *env)
{
    kvthread_mutex_lock(&env->mutex);
    char **items = evutl_env2environ_locked(env);
    kvthread_mutex_unlock(&env->mutex);
    return items;
}

// Counts the terminator too: 0 for a fresh record, 1 once its last entry is removed.
int evutl_env_count(evutl_env_t *env)
{
    kvthread_mutex_lock(&env->mutex);
    int count = env->count;
    kvthread_mutex_unlock(&env->mutex);
    return count;
}

void evutl_free(evutl_env_t *env)
{
    if (env == nullptr)
        return;
    kvthread_mutex_lock(&env->mutex);
    if (evutl_on_heap(env)) {
        if (env->items != nullptr)
            for (char **slot = env->items; *slot != nullptr; slot++)
                stg_free(*slot);
        evutl_array_release(env, env->items);
        env->items = nullptr;
    }
    kvthread_mutex_unlock(&env->mutex);
    kvthread_mutex_destroy(&env->mutex);
    // The record goes last, since the heap test itself reads its area field. Outside the heap only
    // the mutex is destroyed.
    if (evutl_on_heap(env))
        stg_free(env);
}
