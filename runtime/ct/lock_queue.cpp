// Request queues of the lock table: one list of entries per file (and one held list while a
// checkpoint runs), taken from and given back to a common free list.
#include "lock_mgr_int.h"

int get_q()
{
    int e = shm_hdr->free_head;
    if (e < 0)
        return -1;
    shm_hdr->free_head = req_queue[e].next;
    req_queue[e].next = -1;
    return e;
}

void free_q(int entry)
{
    req_queue[entry].type = 'f';
    req_queue[entry].user = -1;
    req_queue[entry].next = shm_hdr->free_head;
    shm_hdr->free_head = entry;
}

int room_q(int n)
{
    int have = 0;
    for (int e = shm_hdr->free_head; e >= 0 && have < n; e = req_queue[e].next)
        have++;
    return have >= n ? 1 : 0;
}

void ins_head(int32_t *queue, int entry)
{
    req_queue[entry].next = *queue;
    *queue = entry;
}

// Links the entry in after prev (-1: at the head).
static void link_after(int32_t *queue, int prev, int entry)
{
    if (prev < 0) {
        ins_head(queue, entry);
        return;
    }
    req_queue[entry].next = req_queue[prev].next;
    req_queue[prev].next = entry;
}

void ins_tail(int32_t *queue, int entry)
{
    int last = -1;          // the last entry
    int before_run = -1;    // the entry before the trailing run of intent requests
    for (int e = *queue; e >= 0; e = req_queue[e].next) {
        if (req_queue[e].type != 'i')
            before_run = e;
        last = e;
    }
    bool run_at_end = last >= 0 && req_queue[last].type == 'i';
    if (req_queue[entry].type == 'r' && run_at_end)
        link_after(queue, before_run, entry);
    else
        link_after(queue, last, entry);
}

void ins_Record(int32_t *queue, int entry)
{
    int prev = -1;
    for (int e = *queue; e >= 0 && req_queue[e].type == 'R'; e = req_queue[e].next)
        prev = e;
    link_after(queue, prev, entry);
}

void unlink_q(int32_t *queue, int prev, int entry)
{
    if (prev < 0)
        *queue = req_queue[entry].next;
    else
        req_queue[prev].next = req_queue[entry].next;
    free_q(entry);
}

void remove_q(int32_t *queue, int user)
{
    for (int prev = -1, e = *queue; e >= 0; prev = e, e = req_queue[e].next) {
        if (req_queue[e].user == user) {
            unlink_q(queue, prev, e);
            usertab[user].pending--;
            return;
        }
    }
}

void append_q(int32_t *queue, int32_t list)
{
    if (list < 0)
        return;
    if (*queue < 0) {
        *queue = list;
        return;
    }
    int e = *queue;
    while (req_queue[e].next >= 0)
        e = req_queue[e].next;
    req_queue[e].next = list;
}
