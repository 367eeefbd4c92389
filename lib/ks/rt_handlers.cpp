// The event loop's state and its registrations: limits, descriptor handlers and
// descriptor-set handlers.
#include <string.h>

#include "rt_int.h"

// Keeps the linked lists of handlers that the wait loop turns into select sets and dispatches
// from. Registration puts a new record at the head of its list; removal unlinks it, raises
// rt_fd_removed so that a dispatch in progress restarts its walk, and frees the record. The lists
// are touched under rt_crit, a counted mutex that its holder may take again. Registering one
// descriptor or one set pointer twice in the same list ends in pfm_assert_fail.
kvthread_mutex_t rt_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
int rt_inited = 0;
int rt_shutdown_flag = 0;
int rt_fd_removed = 0;
int rt_num_fds = 0;
int rt_fd_set_num = 0;
int rt_fd_set_size = 0;
rt_fd_handler_t *rt_fd_lists[3] = {NULL, NULL, NULL};
int rt_fd_counts[3] = {0, 0, 0};
rt_fd_set_handler_t *rt_fd_set_lists[3] = {NULL, NULL, NULL};

void rt_init(void)
{
    kvthread_mutex_lock(&rt_crit);
    if (!rt_inited) {
        rt_num_fds = RT_NUM_FDS;
        rt_fd_set_num = RT_FD_SET_NUM;
        rt_fd_set_size = RT_FD_SET_SIZE;
        rt_inited = 1;
    }
    kvthread_mutex_unlock(&rt_crit);
}

int rt_fd_validate_max_fd(int fd)
{
    // The limit itself is refused: the accepted range is 0 to RT_NUM_FDS - 1, because the number
    // later serves as a bit index in the fixed-size working sets.
    if (fd >= 0 && fd < RT_NUM_FDS)
        return TRUE;
    imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_FD_TOO_LARGE, fd);
    return FALSE;
}

// The list of a descriptor-handler kind: 0 read, 1 write, 2 exception, -1 for the ignored
// kind 5; a kind out of range ends the process.
static int rt_fd_list_of(int kind)
{
    switch (kind) {
    case 0:
    // Kinds 3 and 4 share the lists of 0 and 1, so one descriptor registered as kind 0 and again
    // as kind 3 counts as a duplicate.
    case 3: return 0;
    case 1:
    case 4: return 1;
    case 2: return 2;
    case 5: return -1;
    default: pfm_panic(RT_SOURCE, __LINE__);
    }
}

static int rt_set_list_of(int kind)
{
    if (kind < 0 || kind > 2)
        pfm_panic(RT_SOURCE, __LINE__);
    return kind;
}

int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *argument)
{
    int which = rt_fd_list_of(kind);
    // The ignored kind reports success with nothing stored, even for a descriptor that the range
    // check below would refuse.
    if (which < 0)
        return TRUE;
    if (!rt_fd_validate_max_fd(fd))
        return FALSE;
    rt_init();
    kvthread_mutex_lock(&rt_crit);
    for (rt_fd_handler_t *elem = rt_fd_lists[which]; elem != NULL; elem = elem->next) {
        if (elem->fd == fd) {
            kvthread_mutex_unlock(&rt_crit);
            pfm_assert_fail("elem->fd != fd", RT_SOURCE, __LINE__);
        }
    }
    if (rt_fd_counts[which] >= RT_MAX_HANDLERS) {
        kvthread_mutex_unlock(&rt_crit);
        return FALSE;
    }
    rt_fd_handler_t *handler = (rt_fd_handler_t *)stg_malloc(sizeof(rt_fd_handler_t));
    if (handler == NULL) {
        kvthread_mutex_unlock(&rt_crit);
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_MALLOC_FAILED, RT_SOURCE, __LINE__);
        return FALSE;
    }
    handler->callback = callback;
    handler->fd = fd;
    handler->argument = argument;
    handler->next = rt_fd_lists[which];
    rt_fd_lists[which] = handler;
    rt_fd_counts[which]++;
    kvthread_mutex_unlock(&rt_crit);
    return TRUE;
}

int rt_unhandle_fd(int kind, int fd)
{
    int which = rt_fd_list_of(kind);
    if (which < 0)
        return TRUE;
    rt_init();
    kvthread_mutex_lock(&rt_crit);
    // link addresses the pointer that leads to the current record, so unlinking the head and
    // unlinking a later record are the same store. Without a match it stops at the NULL tail,
    // nothing is changed and the result is FALSE.
    rt_fd_handler_t **link = &rt_fd_lists[which];
    while (*link != NULL && (*link)->fd != fd)
        link = &(*link)->next;
    rt_fd_handler_t *handler = *link;
    if (handler != NULL) {
        *link = handler->next;
        rt_fd_counts[which]--;
        rt_fd_removed = 1;
    }
    kvthread_mutex_unlock(&rt_crit);
    stg_free(handler);
    return handler != NULL;
}

int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, rt_fd_set_t *set, void *argument)
{
    int which = rt_set_list_of(kind);
    rt_init();
    kvthread_mutex_lock(&rt_crit);
    for (rt_fd_set_handler_t *elem = rt_fd_set_lists[which]; elem != NULL; elem = elem->next) {
        // Compares addresses, not contents: two sets with equal bits at different addresses can
        // both be registered.
        if (elem->fd_set_fds == set) {
            kvthread_mutex_unlock(&rt_crit);
            pfm_assert_fail("elem->fd_set_fds != fd_set_fds", RT_SOURCE, __LINE__);
        }
    }
    rt_fd_set_handler_t *handler = (rt_fd_set_handler_t *)stg_malloc(sizeof(rt_fd_set_handler_t));
    if (handler == NULL) {
        kvthread_mutex_unlock(&rt_crit);
        imsg_print(IMSG_ERROR, &_rt_ks_msg_table, RT_MSG_MALLOC_FAILED, RT_SOURCE, __LINE__);
        return FALSE;
    }
    handler->callback = callback;
    // Keeps just the pointer. Each wait reads the bits again, so the set must outlive its
    // registration, and a change to it takes effect when the next wait is built.
    handler->fd_set_fds = set;
    handler->argument = argument;
    handler->next = rt_fd_set_lists[which];
    rt_fd_set_lists[which] = handler;
    kvthread_mutex_unlock(&rt_crit);
    return TRUE;
}

int rt_unhandle_fd_set(int kind, rt_fd_set_t *set)
{
    int which = rt_set_list_of(kind);
    rt_init();
    kvthread_mutex_lock(&rt_crit);
    rt_fd_set_handler_t **link = &rt_fd_set_lists[which];
    while (*link != NULL && (*link)->fd_set_fds != set)
        link = &(*link)->next;
    rt_fd_set_handler_t *handler = *link;
    if (handler != NULL) {
        *link = handler->next;
        rt_fd_removed = 1;
    }
    kvthread_mutex_unlock(&rt_crit);
    stg_free(handler);
    return handler != NULL;
}
