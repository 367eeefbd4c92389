// Invariants of the lock table, checked in debug and sanitizer builds each time this process
// lets the mutex go: queues and the free list hold every entry once, pending counts match the
// queued entries, the bitmaps of users and files agree, lock states agree with their holders,
// holdings match the held locks, and every user is on its activity file's list once.
#include "lock_mgr_int.h"

#include <initializer_list>

#include <cstdio>

#include "invariant_int.h"

namespace {

// Walks the lock table without changing it and returns a text for the first inconsistency met, or
// an empty one. The free list and the file queues come first, which marks the entries and counts
// them per user; the user rows are then compared with those counts and with the files' bitmaps,
// and the activity rows with their lists of users last. shm_check_tables runs the walk and hands a
// fault to ct_invariant_failed.
char fault[160];

// The text lives in one static buffer, so a later failure overwrites it.
const char *fail(const char *what, int a, int b)
{
    std::snprintf(fault, sizeof fault, "lock table: %s (%d, %d)", what, a, b);
    return fault;
}

bool valid_state(int s)
{
    return s == 'f' || s == 'r' || s == 'w' || s == 'x' || s == 'i' || s == 'R' || s == 'X';
}

bool valid_entry_type(int t)
{
    return t == 'r' || t == 'w' || t == 'x' || t == 'i' || t == 'R' || t == 'W' || t == 'X' ||
           t == 'I';
}

// Counts the holders of a file.
int holders(int f)
{
    return bit_count(filetab[f].held_map, lm_userbytes);
}

}  // namespace

const char *shm_table_fault()
{
    const shm_header *h = shm_hdr;
    // Static and so carried over between calls, which is why both arrays are cleared up to the
    // table's sizes first; seen is indexed by queue entry, queued by user.
    static unsigned char seen[SHM_MAX_CAP];
    static int queued[SHM_MAX_CAP];
    for (int e = 0; e < h->queue_cap; e++)
        seen[e] = 0;
    for (int u = 0; u < h->users; u++)
        queued[u] = 0;
    int free_count = 0;
    for (int e = h->free_head; e >= 0; e = req_queue[e].next) {
        // An entry met twice ends the walk, so a looped list is reported instead of followed
        // forever. The cap is tested first to keep the index into seen in range.
        if (e >= h->queue_cap || seen[e])
            return fail("free list broken at entry", e, free_count);
        seen[e] = 1;
        free_count++;
        if (req_queue[e].user != -1)
            return fail("free entry with a user", e, req_queue[e].user);
    }
    int used = 0;
    for (int f = 0; f < h->files; f++) {
        const shm_file *r = &filetab[f];
        // Rows past files_in_use count as free too, whatever file_in_use would say of them.
        if (f >= h->files_in_use || !file_in_use(f)) {
            if (r->queue != -1 || r->held_queue != -1 || !is_map_zero(r->open_map, lm_userbytes) ||
                !is_map_zero(r->held_map, lm_userbytes))
                return fail("free file row in use", f, r->queue);
            continue;
        }
        // Both queues link through the same next field and share seen with the free list, so an
        // entry on two of these lists is caught as well.
        for (int32_t head : {r->queue, r->held_queue}) {
            for (int e = head; e >= 0; e = req_queue[e].next) {
                if (e >= h->queue_cap || seen[e])
                    return fail("queue of file broken", f, e);
                seen[e] = 1;
                used++;
                int u = req_queue[e].user;
                // The user number is checked before it serves as an index into queued.
                if (u < 0 || u >= h->users_in_use || !user_in_use(u) ||
                    !valid_entry_type(req_queue[e].type))
                    return fail("bad queue entry of file", f, e);
                queued[u]++;
            }
        }
        if (!valid_state(r->state))
            return fail("bad lock state of file", f, r->state);
        int n = holders(f);
        // 'X' is the one state besides 'f' that may stand without a holder.
        if (n == 0 && r->state != 'f' && r->state != 'X')
            return fail("locked file without holder", f, r->state);
        if ((r->state == 'w' || r->state == 'x') && n != 1)
            return fail("write or exclusive lock with holders", f, n);
        // intent is a user's row number and must be in range before its bit is looked up in the
        // file's map.
        if ((r->state == 'R' || r->state == 'i') &&
            (r->intent < 0 || r->intent >= h->users || !is_bit_set(r->held_map, r->intent)))
            return fail("intent lock without its holder", f, r->intent);
    }
    // No entry can have been counted twice by now, so a smaller sum means entries on no list: of
    // 100 entries with 90 free and 8 queued, two are lost.
    if (free_count + used != h->queue_cap)
        return fail("queue entries lost", free_count, used);
    for (int u = 0; u < h->users; u++) {
        const shm_user *r = &usertab[u];
        bool in_use = u < h->users_in_use && user_in_use(u);
        if (!in_use) {
            if (!is_map_zero(r->open_map, lm_filebytes) || !is_map_zero(r->held_map, lm_filebytes))
                return fail("free user row with bits", u, 0);
            continue;
        }
        for (int f = 0; f < h->files_in_use; f++) {
            // Each open and each hold is stored twice, as bit f in the user's map and as bit u in
            // the file's map, and the two must change together.
            bool open = has_open(u, f), held = holds(u, f);
            if (open != (is_bit_set(filetab[f].open_map, u) != 0) ||
                held != (is_bit_set(filetab[f].held_map, u) != 0))
                return fail("user and file bitmaps differ", u, f);
            if ((open || held) && !file_in_use(f))
                return fail("bit for a free file row", u, f);
        }
        for (int f = h->files_in_use; f < h->files; f++)
            if (has_open(u, f) || holds(u, f))
                return fail("bit for a file row not in use", u, f);
        if (r->pending != queued[u])
            return fail("pending count of user", u, r->pending);
    }
    // users_in_use is one past the last occupied row, so the row before it must be occupied; free
    // rows further down are allowed.
    if (h->users_in_use > 0 && !user_in_use(h->users_in_use - 1))
        return fail("user rows in use end in a free row", h->users_in_use, 0);
    if (h->files_in_use > 0 && !file_in_use(h->files_in_use - 1))
        return fail("file rows in use end in a free row", h->files_in_use, 0);
    for (int t = 0; t < h->tafs_in_use; t++) {
        int holdings = 0, listed = 0;
        // Counting the steps bounds the walk, which would not end if the list looped among valid
        // users.
        for (int u = taftab[t].first_user; u >= 0; u = usertab[u].next) {
            if (u >= h->users_in_use || !user_in_use(u) || usertab[u].taf != t ||
                ++listed > h->users)
                return fail("user list of TAF row", t, u);
        }
        int members = 0;
        for (int u = 0; u < h->users_in_use; u++) {
            if (!user_in_use(u) || usertab[u].taf != t)
                continue;
            members++;
            holdings += bit_count(usertab[u].held_map, lm_filebytes);
        }
        // Each listed user was found to belong to row t, so equal counts show that no member is
        // off the list.
        if (members != listed)
            return fail("users of TAF row not on its list", t, members);
        if (holdings != taftab[t].holdings)
            return fail("lock holdings of TAF row", t, taftab[t].holdings);
    }
    return "";
}

void shm_check_tables()
{
    if (!CT_INVARIANTS_ON)
        return;
    const char *what = shm_table_fault();
    if (what[0] != '\0')
        ct_invariant_failed(what, __FILE__, __LINE__);
}
