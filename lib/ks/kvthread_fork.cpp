// kvthread fork: registered prepare, parent and child handlers, and the fork that runs them while
// holding the library's locks, so that the child's only thread finds them in a known state.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "kvthread_int.h"
#include "ks/kvthread.h"
#include "ks/llist.h"
#include "ks/pfm.h"

// kvthread_atfork files handlers in three lists, and kvthread_fork walks them around the system
// fork: the prepare list backwards before it, the parent or child list forwards after it. Locks
// are taken in the order kvthread_fork_mutex, the pfm locks, kvthread_lock, and released in
// reverse in both processes. The variables below carry thread ids across the fork, so that
// kvthread_fork_rewrite_owner can hand the forking thread's mutexes to the child's thread when the
// ids differ. Handlers run with kvthread_fork_mutex held, so they must not call kvthread_atfork or
// kvthread_fork.
int kvthread_mutex_update;
kvthread_t kvthread_fork_thread_id;
kvthread_t kvthread_post_fork_thread_id;

typedef struct fork_handler {
    void (*handler)(void);
    llist_d_node_t node;
} fork_handler_t;

// Handler lists in registration order, guarded by kvthread_fork_mutex (a plain system mutex).
static pthread_mutex_t kvthread_fork_mutex = PTHREAD_MUTEX_INITIALIZER;
static llist_d_node_t kvthread_fork_prepare_list;
static llist_d_node_t kvthread_fork_parent_list;
static llist_d_node_t kvthread_fork_child_list;

void kvthread_fork_rewrite_owner(std::atomic<kvthread_t> *owner)
{
    if (kvthread_mutex_update == 1 &&
        owner->load(std::memory_order_relaxed) == kvthread_fork_thread_id)
        owner->store(kvthread_post_fork_thread_id, std::memory_order_relaxed);
}

int kvthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    void (*handlers[3])(void) = {prepare, parent, child};
    llist_d_node_t *lists[3] = {&kvthread_fork_prepare_list, &kvthread_fork_parent_list,
                                &kvthread_fork_child_list};
    fork_handler_t *recs[3] = {NULL, NULL, NULL};

    // All records are allocated before the lists are touched, so running out of memory registers
    // none of the three handlers.
    for (int i = 0; i < 3; i++) {
        if (handlers[i] == NULL)
            continue;
        recs[i] = (fork_handler_t *)calloc(1, sizeof *recs[i]);
        if (recs[i] == NULL) {
            // Slots of absent handlers are still NULL here, which free accepts.
            for (int j = 0; j < i; j++)
                free(recs[j]);
            return ENOMEM;
        }
        recs[i]->handler = handlers[i];
    }
    pthread_mutex_lock(&kvthread_fork_mutex);
    for (int i = 0; i < 3; i++) {
        if (recs[i] != NULL)
            llist_d_insert(lists[i], recs[i], &recs[i]->node, NULL);
    }
    pthread_mutex_unlock(&kvthread_fork_mutex);
    return 0;
}

static void run_forward(llist_d_node_t *head)
{
    // A list without registrations still has the zeroed head of a static object; a used one is
    // circular and ends at its head.
    if (head->next == NULL)
        return;
    for (llist_d_node_t *n = head->next; n != head; n = n->next)
        ((fork_handler_t *)n->data)->handler();
}

static void run_backward(llist_d_node_t *head)
{
    if (head->prev == NULL)
        return;
    for (llist_d_node_t *n = head->prev; n != head; n = n->prev)
        ((fork_handler_t *)n->data)->handler();
}

pid_t kvthread_fork(int type)
{
    // Other values of type fork without running handlers or touching the recorded thread ids, but
    // still take the locks.
    int handlers = type >= 1 && type <= 3;
    kvthread_t forker = kvthread_self();

    pfm_init();
    pthread_mutex_lock(&kvthread_fork_mutex);
    if (handlers) {
        run_backward(&kvthread_fork_prepare_list);
        // Once the rewrite is on, the id recorded for it is kept, because
        // kvthread_fork_rewrite_owner still compares owners with it.
        if (kvthread_mutex_update != 1)
            kvthread_fork_thread_id = forker;
    }
    pfm_collect_all_locks();
    kvthread_mutex_lock(&kvthread_lock);

    pid_t pid = fork();
    if (pid > 0) {
        if (type == 1 || type == 3)
            run_forward(&kvthread_fork_parent_list);
    } else if (pid == 0) {
        if (handlers) {
            kvthread_t child = kvthread_self();
            if (kvthread_mutex_update == 0 && !kvthread_equal(child, kvthread_fork_thread_id))
                kvthread_mutex_update = 1;
            // Stored before the child handlers run, since a mutex they lock or unlock may have its
            // owner rewritten to this id.
            kvthread_post_fork_thread_id = child;
            if (kvthread_equal(kvthread_lib_attached_tid.load(), forker))
                kvthread_lib_attached_tid.store(child);
            run_forward(&kvthread_fork_child_list);
            if (type == 1)
                pfm_proc_asignals(1);
        }
    } else {
        KVT_TRACE("kvthread_fork() fails to create child process\n");
    }

    // Reached by the parent, the child and a failed fork alike, as each of them holds the locks
    // taken above.
    kvthread_mutex_unlock(&kvthread_lock);
    pfm_release_all_locks();
    pthread_mutex_unlock(&kvthread_fork_mutex);
    return pid;
}

void kvthread_dump_fork_handlers(void)
{
    static const char *const titles[3] = {"Prepare handler:\n", "Parent handler:\n",
                                          "Child handler:\n"};
    llist_d_node_t *lists[3] = {&kvthread_fork_prepare_list, &kvthread_fork_parent_list,
                                &kvthread_fork_child_list};

    pthread_mutex_lock(&kvthread_fork_mutex);
    for (int i = 0; i < 3; i++) {
        KVT_TRACE("%s", titles[i]);
        if (lists[i]->next == NULL)
            continue;
        for (llist_d_node_t *n = lists[i]->next; n != lists[i]; n = n->next)
            KVT_TRACE("  ->{handler: 0x%x}\n",
                      (unsigned)(uintptr_t)((fork_handler_t *)n->data)->handler);
    }
    pthread_mutex_unlock(&kvthread_fork_mutex);
}
