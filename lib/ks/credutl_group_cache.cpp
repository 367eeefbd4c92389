// The group-list cache of RPC callers: a user's groups from the local group database, kept for
// a lifetime, at most a fixed number of users (the oldest entry goes first), local and remote
// answers apart, failures never kept.
#include <atomic>

#include <string.h>
#include <sys/time.h>

#include "credutl_int.h"
#include "ks/date.h"
#include "ks/hash.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/sysutl_user.h"

int32_t credutl_server_group_life = 0;

namespace {

const int kMsgNoGroupList = 10;
const uint64_t kBuckets = 257;

// One cached user: when it was entered and the credentials it owns.
typedef struct group_entry {
    struct timeval stamp;
    credutl_whole_credentials_t creds;
} group_entry_t;

hash_ht_t *group_list_hash;  // keyed by uid, and the local flag above it
std::atomic<bool> table_made{false};
kvthread_mutex_t group_list_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
int32_t max_entries = CREDUTL_GROUP_CACHE_MAX;

int64_t key_of(uint32_t uid, int local)
{
    return (int64_t)uid | (local ? (int64_t)1 << 32 : 0);
}

// Whole seconds from then to now, microseconds borrowed.
long age_of(const struct timeval *then, const struct timeval *now)
{
    long seconds = (long)(now->tv_sec - then->tv_sec);
    if (now->tv_usec < then->tv_usec)
        seconds--;
    return seconds;
}

void make_table(void)
{
    if (table_made.load(std::memory_order_acquire))
        return;
    kvthread_mutex_lock(&group_list_mutex);
    if (group_list_hash == NULL) {
        group_list_hash = hash_int_create(kBuckets, sizeof(group_entry_t));
        if (group_list_hash != NULL) {
            hash_set_order(group_list_hash);  // the oldest entry is the first in order
            table_made.store(true, std::memory_order_release);
        }
    }
    kvthread_mutex_unlock(&group_list_mutex);
}

void drop(int64_t key)
{
    group_entry_t *entry;
    if (hash_int_lookup(group_list_hash, key, NULL, (void **)&entry)) {
        credutl_free_whole_credentials(&entry->creds);
        hash_int_free(group_list_hash, key, NULL, NULL);
    }
}

// A cached copy of the key's credentials when the entry is young enough (an old one goes).
// Called with the mutex held.
bool lookup(int64_t key, credutl_whole_credentials_t *whole)
{
    group_entry_t *entry;
    if (!hash_int_lookup(group_list_hash, key, NULL, (void **)&entry))
        return false;
    struct timeval now;
    date_get_timeval(&now);
    if (age_of(&entry->stamp, &now) < credutl_server_group_life) {
        credutl_copy_whole_credentials(&entry->creds, whole);
        return true;
    }
    drop(key);
    return false;
}

// Enters a copy of the credentials; when the cache is full the oldest entries go first. Called
// with the mutex held.
void enter(int64_t key, const credutl_whole_credentials_t *whole)
{
    int64_t *keyp;
    group_entry_t *entry;
    if (hash_int_lookup(group_list_hash, key, NULL, NULL)) {
        if (imsg_get_desired_verbosity() > 3 && imsg_should_trace("credutl", 4))
            imsg_print(IMSG_TRACE, "enter/enter race\n", -1);
        return;
    }
    while (group_list_hash->ncells >= (uint64_t)max_entries && group_list_hash->first_cell)
        drop(*hash_cell_key(group_list_hash->first_cell));
    hash_int_enter(group_list_hash, key, &keyp, (void **)&entry);
    if (entry == NULL)
        return;  // no memory for the cell: nothing is kept
    date_get_timeval(&entry->stamp);
    credutl_copy_whole_credentials(whole, &entry->creds);
}

// The credentials of uid from the group database: 0, or 1 when it has no answer.
int build(uint32_t uid, credutl_whole_credentials_t *whole)
{
    memset(whole, 0, sizeof *whole);
    credutl_uid_to_sid(&whole->usid, uid);
    gid_t primary = 0;
    int count = 0;
    gid_t *list = NULL;
    if (sysutl_getgrouplist_byuid(STG_AREA_HEAP, (uid_t)uid, &primary, &count, &list) != 0) {
        stg_free(list);
        return 1;
    }
    credutl_gid_to_sid(&whole->gsid, (uint32_t)primary);
    if (count > 0) {
        whole->groups = (credutl_sid_t *)stg_malloc((uint64_t)count * sizeof(credutl_sid_t));
        for (int i = 0; whole->groups != NULL && i < count; i++)
            if (list[i] != primary)
                credutl_gid_to_sid(&whole->groups[whole->count++], (uint32_t)list[i]);
        if (whole->count == 0) {
            stg_free(whole->groups);
            whole->groups = NULL;
        }
    }
    stg_free(list);
    return 0;
}

}  // namespace

int credutl_set_server_group_lifetime(int32_t seconds)
{
    credutl_server_group_life = seconds;
    return 0;
}

void credutl_group_cache_set_max(int32_t entries)
{
    max_entries = entries > 0 ? entries : CREDUTL_GROUP_CACHE_MAX;
}

int credutl_interpret_client_uid(uint32_t uid, int local, credutl_whole_credentials_t *whole,
                                 int *found)
{
    *found = 0;
    if (credutl_server_group_life <= 0)
        return 0;
    make_table();
    int64_t key = key_of(uid, local);
    if (group_list_hash != NULL) {
        kvthread_mutex_lock(&group_list_mutex);
        bool hit = lookup(key, whole);
        kvthread_mutex_unlock(&group_list_mutex);
        if (hit) {
            *found = 1;
            return 0;
        }
    }
    if (build(uid, whole) != 0) {
        if (local)
            return 1;
        imsg_print(IMSG_WARNING, &_credutl_ks_msg_table, kMsgNoGroupList, (long)uid);
        credutl_gid_to_sid(&whole->gsid, CREDUTL_ID_NOBODY);
        *found = 1;
        return 0;  // not kept: the database may answer next time
    }
    *found = 1;
    if (group_list_hash != NULL) {
        kvthread_mutex_lock(&group_list_mutex);
        enter(key, whole);
        kvthread_mutex_unlock(&group_list_mutex);
    }
    return 0;
}

static int interpret_sid_credentials(const credutl_sid_credentials_t *c, int local,
                                     credutl_whole_credentials_t *whole)
{
    int found = 0;
    int rc = credutl_interpret_client_uid(credutl_sid_to_uid(&c->usid), local, whole, &found);
    if (rc == 0 && !found)
        credutl_sid_credentials_to_whole(c, whole);
    return rc;
}

int credutl_interpret_client_sid_credentials(const credutl_sid_credentials_t *c,
                                             credutl_whole_credentials_t *whole)
{
    return interpret_sid_credentials(c, 0, whole);
}

int credutl_interpret_local_sid_credentials(const credutl_sid_credentials_t *c,
                                            credutl_whole_credentials_t *whole)
{
    return interpret_sid_credentials(c, 1, whole);
}
