// Repair of the lock table after a holder of its mutex died part way through an operation.
// What each user row says (its files, its locks, its activity file) is taken as the truth;
// everything derived from it is rebuilt: the file side of the bitmaps, the lock states
// without holders, the queues (cut where they break) with the free list and the pending
// counts, the lock holdings, the user lists of the activity files and the row counts. The
// dead holder's own rows are logged out afterwards like any dead user's.
#include "lock_mgr_int.h"

#include <initializer_list>

namespace {

bool valid_entry(int e, int type_ok_user_limit)
{
    if (e < 0 || e >= shm_hdr->queue_cap)
        return false;
    int u = req_queue[e].user, t = req_queue[e].type;
    bool type_ok = t == 'r' || t == 'w' || t == 'x' || t == 'i' || t == 'R' || t == 'W' ||
                   t == 'X' || t == 'I';
    return type_ok && u >= 0 && u < type_ok_user_limit && user_in_use(u);
}

// Keeps the sound part of one queue, marking its entries.
void cut_queue(int32_t *head, unsigned char *seen)
{
    int32_t *link = head;
    while (*link >= 0) {
        int e = *link;
        if (!valid_entry(e, shm_hdr->users) || seen[e]) {
            *link = -1;
            return;
        }
        seen[e] = 1;
        link = &req_queue[e].next;
    }
}

void trim_counts()
{
    int users = 0, files = 0;
    for (int u = 0; u < shm_hdr->users; u++)
        if (user_in_use(u))
            users = u + 1;
    for (int f = 0; f < shm_hdr->files; f++)
        if (file_in_use(f))
            files = f + 1;
    shm_hdr->users_in_use = users;
    shm_hdr->files_in_use = files;
}

}  // namespace

void shm_repair()
{
    trim_counts();
    // Bitmaps: a user's own maps hold; a held lock means an open file.
    for (int f = 0; f < shm_hdr->files; f++) {
        map_zero(filetab[f].open_map, lm_userbytes);
        map_zero(filetab[f].held_map, lm_userbytes);
    }
    for (int u = 0; u < shm_hdr->users; u++) {
        shm_user *r = &usertab[u];
        for (int f = 0; f < shm_hdr->files; f++) {
            bool ok = user_in_use(u) && file_in_use(f);
            if (!ok) {
                bit_clr(r->open_map, f);
                bit_clr(r->held_map, f);
                bit_clr(r->req_map, f);
                continue;
            }
            if (holds(u, f))
                bit_set(r->open_map, f);
            if (has_open(u, f))
                bit_set(filetab[f].open_map, u);
            if (holds(u, f))
                bit_set(filetab[f].held_map, u);
        }
    }
    // Lock states: nothing held, nothing locked; an intent without its holder is a read.
    for (int f = 0; f < shm_hdr->files; f++) {
        shm_file *r = &filetab[f];
        if (!file_in_use(f)) {
            r->state = 'f';
            r->queue = r->held_queue = -1;
            r->intent = -1;
            continue;
        }
        bool none = is_map_zero(r->held_map, lm_userbytes) != 0;
        if (none) {
            if (r->state != 'X')
                r->state = 'f';
            r->intent = -1;
        } else if ((r->state == 'R' || r->state == 'i') &&
                   (r->intent < 0 || r->intent >= shm_hdr->users ||
                    !is_bit_set(r->held_map, r->intent))) {
            r->state = 'r';
            r->intent = -1;
        } else if (r->state == 'f' || r->state == 'X') {
            r->state = 'r';
        }
    }
    // Queues, the free list and the pending counts.
    static unsigned char seen[SHM_MAX_CAP];
    for (int e = 0; e < shm_hdr->queue_cap; e++)
        seen[e] = 0;
    for (int u = 0; u < shm_hdr->users; u++)
        usertab[u].pending = 0;
    for (int f = 0; f < shm_hdr->files; f++) {
        if (!file_in_use(f))
            continue;
        cut_queue(&filetab[f].queue, seen);
        cut_queue(&filetab[f].held_queue, seen);
        for (int32_t head : {filetab[f].queue, filetab[f].held_queue})
            for (int e = head; e >= 0; e = req_queue[e].next)
                usertab[req_queue[e].user].pending++;
    }
    shm_hdr->free_head = -1;
    for (int e = shm_hdr->queue_cap - 1; e >= 0; e--)
        if (!seen[e])
            free_q(e);
    // Holdings and the user lists of the activity files.
    for (int t = 0; t < shm_hdr->taf_cap; t++) {
        taftab[t].first_user = -1;
        taftab[t].holdings = 0;
    }
    bool orphans = false;
    for (int u = shm_hdr->users - 1; u >= 0; u--) {
        shm_user *r = &usertab[u];
        if (!user_in_use(u)) {
            map_zero(r->open_map, lm_filebytes);
            map_zero(r->held_map, lm_filebytes);
            map_zero(r->req_map, lm_filebytes);
            continue;
        }
        if (r->taf < 0 || r->taf >= shm_hdr->tafs_in_use) {
            // No activity file to belong to: the row cannot be used any more.
            r->taf = -1;
            r->next = -1;
            orphans = true;
            continue;
        }
        r->next = taftab[r->taf].first_user;
        taftab[r->taf].first_user = u;
        taftab[r->taf].holdings += bit_count(r->held_map, lm_filebytes);
    }
    for (int u = 0; orphans && u < shm_hdr->users; u++)
        if (user_in_use(u) && usertab[u].taf < 0)
            close_user(u, true);
    trim_counts();
    clean_dead_users();
}
