// Role maps: creation and release, walking and lookup, the membership walk and the refusal of
// circles, adding, removing and replacing members, copies, comparison, binding lists and the
// replacement of User and Group identifiers by the owner's.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "tbs_int.h"

namespace {

// Linear search by identity. A null map finds nothing, and *index is written only on a hit, so a
// caller that passes index must look at the returned pointer first. The pointer goes into the
// map's array and may dangle once that array grows.
tbs_acl_role_binding_t *find_binding(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                                     uint64_t *index)
{
    for (uint64_t i = 0; map != nullptr && i < map->count; i++)
        if (tbs_sid_acl_id_eq(&map->bindings[i].role, role)) {
            if (index != nullptr)
                *index = i;
            return &map->bindings[i];
        }
    return nullptr;
}

// Looks at direct members only; held_by follows the chains. The signed result leaves room for -1
// as "not found".
int64_t find_member(const tbs_acl_role_binding_t *binding, const tbs_sid_acl_id_t *id)
{
    for (uint64_t i = 0; i < binding->member_count; i++)
        if (tbs_sid_acl_id_eq(&binding->members[i], id))
            return static_cast<int64_t>(i);
    return -1;
}

// 1 when start is target or is held by target through a chain of bindings, 0 when not, -1
// when memory runs out. Each binding is followed once, so the walk ends on any map.
int held_by(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *target,
            const tbs_sid_acl_id_t *start)
{
    // Tested before the map is looked at, so an identity is held by itself even with a null or
    // empty map. This is also what makes check_circle refuse a role as its own member.
    if (tbs_sid_acl_id_eq(start, target))
        return 1;
    uint64_t count = map != nullptr ? map->count : 0;
    if (count == 0)
        return 0;
    // The identities still to follow: start, then the roles of the bindings reached.
    const tbs_sid_acl_id_t **queue =
        static_cast<const tbs_sid_acl_id_t **>(stg_malloc((count + 1) * sizeof *queue));
    // One flag per binding. Together with the queue size this bounds the walk: a role is queued
    // only when its binding's flag is first set, so at most count roles join start. Two bindings
    // need at most three slots.
    uint8_t *seen = static_cast<uint8_t *>(stg_malloc(count));
    if (queue == nullptr || seen == nullptr) {
        // Either allocation may be the one that failed, so both pointers are released.
        stg_free(queue);
        stg_free(seen);
        return -1;
    }
    memset(seen, 0, count);
    uint64_t head = 0, tail = 0;
    queue[tail++] = start;
    int found = 0;
    // Breadth-first search upwards, from member to holding role. Say R1 holds R2 and R2 holds U,
    // with target R1 and start U: U is found in R2's binding, so R2 is queued; R2 is found in R1's
    // binding, whose role is the target, so found becomes 1.
    while (head < tail && !found) {
        const tbs_sid_acl_id_t *x = queue[head++];
        for (uint64_t b = 0; b < count && !found; b++) {
            const tbs_acl_role_binding_t *binding = &map->bindings[b];
            // The flag is tested first, which saves the member search for bindings already
            // followed.
            if (seen[b] || find_member(binding, x) < 0)
                continue;
            seen[b] = 1;
            if (tbs_sid_acl_id_eq(&binding->role, target))
                found = 1;
            else
                queue[tail++] = &binding->role;
        }
    }
    stg_free(queue);
    stg_free(seen);
    return found;
}

// 0 when member may join role, 1072 (printed) when it would close a circle, 1062 when memory
// runs out for the walk.
tbs_status_t check_circle(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                          const tbs_sid_acl_id_t *member)
{
    // Only a Role can own a binding, as check_role enforces for adding and replacing, so other
    // kinds of member can't close a circle and skip the walk.
    if (member->kind != TBS_ACL_ID_KIND_ROLE)
        return TBS_ST_OK;
    // The arguments look swapped but aren't: the question is whether the member already holds the
    // role. If R1 holds R2 and R1 is now to join R2, the walk starts at R2, finds it in R1's
    // binding and returns 1, so the request is refused.
    int circle = held_by(map, member, role);
    if (circle < 0)
        return tbs_acl_no_memory();
    if (circle == 0)
        return TBS_ST_OK;
    imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_CIRCULAR,
               role->name != nullptr ? role->name : "");
    return TBS_ST_EINVAL;
}

// Steps shared by adding and replacing: the role must be a Role with a valid name; *normal
// receives its normalised form.
tbs_status_t check_role(const tbs_sid_acl_id_t *role, tbs_sid_acl_id_t *normal)
{
    if (role->kind != TBS_ACL_ID_KIND_ROLE) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_NOT_ROLE,
                   role->name != nullptr ? role->name : "");
        return TBS_ST_EINVAL;
    }
    // The check works on local pointers and may point them at other text, so the caller's identity
    // stays unchanged.
    const char *domain = role->domain;
    const char *name = role->name;
    tbs_status_t status = tbs_acl_utl_sanity_check_id_info(role->kind, &domain, &name, 1);
    if (status != TBS_ST_OK)
        return status;
    *normal = *role;
    // The strings in *normal are borrowed, not copied. It must not be released, and
    // tbs_sid_acl_copy_id has to be used before it is stored in a map.
    normal->domain = const_cast<char *>(domain);
    normal->name = const_cast<char *>(name);
    return TBS_ST_OK;
}

// Releases what each member owns and then the array. A null array skips the loop, so a binding
// whose array was never allocated can be passed too.
void release_members(tbs_sid_acl_id_t *members, uint64_t count)
{
    for (uint64_t i = 0; members != nullptr && i < count; i++)
        tbs_acl_sid_id_release(&members[i]);
    tbs_dynarray_free(members);
}

// Fills the gap with the last binding, so removal moves one element at most but doesn't keep the
// order. With four bindings, removing index 1 drops count to 3, moves binding 3 into slot 1 and
// clears slot 3.
void remove_binding_at(tbs_rolemap_acl_h_t map, uint64_t i)
{
    tbs_rolemap_acl_role_binding_free(&map->bindings[i]);
    map->count--;
    if (i != map->count)
        map->bindings[i] = map->bindings[map->count];
    // After the struct assignment two slots hold the same pointers. Clearing the old one leaves a
    // single owner.
    memset(&map->bindings[map->count], 0, sizeof(tbs_acl_role_binding_t));
}

// Builds an empty map with room for capacity bindings. *out is null on every failure, so callers
// may pass it to tbs_rolemap_acl_free without testing it.
tbs_status_t new_map(uint64_t capacity, tbs_rolemap_acl_h_t *out)
{
    *out = nullptr;
    tbs_rolemap_acl_pvt_t *map =
        static_cast<tbs_rolemap_acl_pvt_t *>(stg_malloc(sizeof(tbs_rolemap_acl_pvt_t)));
    if (map == nullptr)
        return tbs_acl_no_memory();
    map->count = 0;
    map->bindings = static_cast<tbs_acl_role_binding_t *>(
        tbs_dynarray_new(capacity, sizeof(tbs_acl_role_binding_t)));
    if (map->bindings == nullptr) {
        stg_free(map);
        return tbs_acl_no_memory();
    }
    *out = map;
    return TBS_ST_OK;
}

}  // namespace

void tbs_acl_bindings_release(tbs_acl_role_binding_t *bindings, uint64_t count)
{
    for (uint64_t i = 0; bindings != nullptr && i < count; i++)
        tbs_rolemap_acl_role_binding_free(&bindings[i]);
    tbs_dynarray_free(bindings);
}

// Deep copy: the result shares no strings or member arrays with src. On failure everything copied
// so far is released and *out is left untouched.
tbs_status_t tbs_acl_bindings_copy(const tbs_acl_role_binding_t *src, uint64_t count,
                                   tbs_acl_role_binding_t **out)
{
    tbs_acl_role_binding_t *copy = static_cast<tbs_acl_role_binding_t *>(
        tbs_dynarray_new(count, sizeof(tbs_acl_role_binding_t)));
    if (copy == nullptr)
        return tbs_acl_no_memory();
    // The array is zero-filled, so a failure can release all count bindings.
    tbs_status_t status = TBS_ST_OK;
    for (uint64_t i = 0; i < count && status == TBS_ST_OK; i++) {
        const tbs_acl_role_binding_t *b = &src[i];
        tbs_acl_role_binding_t *d = &copy[i];
        status = tbs_sid_acl_copy_id(&b->role, &d->role);
        if (status != TBS_ST_OK)
            break;
        d->members = static_cast<tbs_sid_acl_id_t *>(
            tbs_dynarray_new(b->member_count, sizeof(tbs_sid_acl_id_t)));
        if (d->members == nullptr) {
            status = tbs_acl_no_memory();
            break;
        }
        for (uint64_t m = 0; m < b->member_count && status == TBS_ST_OK; m++) {
            status = tbs_sid_acl_copy_id(&b->members[m], &d->members[m]);
            // Counted only after the copy succeeded, so that a release covers exactly the finished
            // members. If the third of three fails, member_count is 2.
            if (status == TBS_ST_OK)
                d->member_count = m + 1;
        }
    }
    if (status != TBS_ST_OK) {
        // The full count is passed although later bindings may be untouched; their zeroed member
        // pointer and count make the release skip them.
        tbs_acl_bindings_release(copy, count);
        return status;
    }
    *out = copy;
    return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *out) { return new_map(1, out); }

// Releases the contents but not the structure itself, which is an element of an array owned by a
// map or a list. The members pointer and count are reset so that the slot no longer refers to
// freed memory.
void tbs_rolemap_acl_role_binding_free(tbs_acl_role_binding_t *binding)
{
    if (binding == nullptr)
        return;
    tbs_acl_sid_id_release(&binding->role);
    release_members(binding->members, binding->member_count);
    binding->members = nullptr;
    binding->member_count = 0;
}

// Frees the bindings before the record that points to them, then clears the caller's handle, so a
// second call does nothing.
void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map)
{
    if (map == nullptr || *map == nullptr)
        return;
    tbs_acl_bindings_release((*map)->bindings, (*map)->count);
    stg_free(*map);
    *map = nullptr;
}

void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t **list)
{
    if (list == nullptr || *list == nullptr)
        return;
    tbs_acl_bindings_release((*list)->bindings, (*list)->count);
    stg_free(*list);
    *list = nullptr;
}

uint64_t tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map)
{
    return map != nullptr ? map->count : 0;
}

// Start with *cursor at 0; each hit advances it, and the end returns null without moving it.
// Changing the map during a walk is risky: adding may move the array, and removing a binding
// already visited puts the last one into its slot, behind the cursor, where the walk doesn't see
// it.
tbs_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map, int *cursor)
{
    if (map == nullptr || *cursor < 0 || static_cast<uint64_t>(*cursor) >= map->count)
        return nullptr;
    return &map->bindings[(*cursor)++];
}

uint64_t tbs_rolemap_acl_num_role_binding_ids(const tbs_acl_role_binding_t *binding)
{
    return binding != nullptr ? binding->member_count : 0;
}

tbs_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(tbs_rolemap_acl_h_t map,
                                                          const tbs_sid_acl_id_t *role)
{
    return find_binding(map, role, nullptr);
}

// Returns a pointer to the member stored inside the binding, not a copy, so it is good only until
// the binding's members change.
tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(const tbs_acl_role_binding_t *binding,
                                                  const tbs_sid_acl_id_t *id)
{
    int64_t i = binding != nullptr ? find_member(binding, id) : -1;
    return i < 0 ? nullptr : &binding->members[i];
}

// Tests direct membership in any binding. It doesn't follow roles held by roles;
// tbs_acl_id_in_role does that for one given role.
int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id)
{
    for (uint64_t i = 0; map != nullptr && i < map->count; i++)
        if (find_member(&map->bindings[i], id) >= 0)
            return 1;
    return 0;
}

// Reduces the three results of held_by to yes or no, so running out of memory gives 0 just as a
// miss does.
int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *target,
                       const tbs_sid_acl_id_t *start)
{
    return held_by(map, target, start) == 1;
}

tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                              const tbs_sid_acl_id_t *role,
                                              const tbs_sid_acl_id_t *member)
{
    tbs_sid_acl_id_t normal;
    tbs_status_t status = check_role(role, &normal);
    if (status != TBS_ST_OK)
        return status;
    // The search uses the normalised role, the form in which a new binding is stored below.
    tbs_acl_role_binding_t *binding = find_binding(map, &normal, nullptr);
    // Adding a member that is already there succeeds without a change, which keeps each member
    // unique within its binding. tbs_rolemap_acl_cmp counts on that when it compares by number and
    // lookup.
    if (binding != nullptr && find_member(binding, member) >= 0)
        return TBS_ST_OK;
    // Done before anything is allocated or changed, so a refused member leaves the map as it was.
    status = check_circle(map, &normal, member);
    if (status != TBS_ST_OK)
        return status;
    if (binding != nullptr) {
        // Growing may move the array, so the slot's address is taken only after this call.
        if (!tbs_dynarray_reserve(reinterpret_cast<void **>(&binding->members),
                                  binding->member_count + 1))
            return tbs_acl_no_memory();
        status = tbs_sid_acl_copy_id(member, &binding->members[binding->member_count]);
        if (status == TBS_ST_OK)
            binding->member_count++;
        // The count rises only when the copy succeeded; otherwise the new slot stays outside the
        // binding.
        return status;
    }
    if (!tbs_dynarray_reserve(reinterpret_cast<void **>(&map->bindings), map->count + 1))
        return tbs_acl_no_memory();
    // The new binding is built in the spare slot after the last one. Until count is raised at the
    // end, no lookup or walk can see it, so a failure needs to clean up only this slot.
    tbs_acl_role_binding_t *b = &map->bindings[map->count];
    // The slot may hold leftovers. Zeroing it gives the cleanup below a member count of 0 and null
    // pointers in whatever hasn't been filled yet.
    memset(b, 0, sizeof *b);
    b->members = static_cast<tbs_sid_acl_id_t *>(tbs_dynarray_new(1, sizeof(tbs_sid_acl_id_t)));
    if (b->members == nullptr)
        return tbs_acl_no_memory();
    status = tbs_sid_acl_copy_id(&normal, &b->role);
    if (status == TBS_ST_OK)
        status = tbs_sid_acl_copy_id(member, &b->members[0]);
    if (status != TBS_ST_OK) {
        tbs_rolemap_acl_role_binding_free(b);
        return status;
    }
    b->member_count = 1;
    map->count++;
    return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                 const tbs_sid_acl_id_t *role,
                                                 const tbs_sid_acl_id_t *member)
{
    uint64_t index = 0;
    tbs_acl_role_binding_t *binding = find_binding(map, role, &index);
    int64_t m = binding != nullptr ? find_member(binding, member) : -1;
    if (m < 0)
        return TBS_ST_NOT_FOUND;
    tbs_acl_sid_id_release(&binding->members[m]);
    // Lowered first, so member_count is now the index of the last member, which moves into the gap
    // unless it was the one removed. Of three members, removing index 0 moves member 2 to slot 0.
    binding->member_count--;
    if (static_cast<uint64_t>(m) != binding->member_count)
        binding->members[m] = binding->members[binding->member_count];
    memset(&binding->members[binding->member_count], 0, sizeof(tbs_sid_acl_id_t));
    // Taking out the last member removes the whole binding, so the role no longer appears in the
    // map. The binding pointer must not be used after this.
    if (binding->member_count == 0)
        remove_binding_at(map, index);
    return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                  const tbs_sid_acl_id_t *role,
                                                  const tbs_sid_acl_id_t *old_member,
                                                  const tbs_sid_acl_id_t *new_member)
{
    tbs_sid_acl_id_t normal;
    tbs_status_t status = check_role(role, &normal);
    if (status != TBS_ST_OK)
        return status;
    // Replacing a member by itself succeeds at once, before the map is searched, so this result
    // doesn't show that the member is present.
    if (tbs_sid_acl_id_eq(old_member, new_member))
        return TBS_ST_OK;
    tbs_acl_role_binding_t *binding = find_binding(map, &normal, nullptr);
    int64_t old_index = binding != nullptr ? find_member(binding, old_member) : -1;
    if (old_index < 0)
        return TBS_ST_NOT_FOUND;
    // The new member is already in the binding, so overwriting the old one would store it twice.
    // The old one is dropped instead, and the binding can't become empty because the new member
    // remains.
    if (find_member(binding, new_member) >= 0) {
        tbs_acl_sid_id_release(&binding->members[old_index]);
        binding->member_count--;
        // Closes the gap and keeps the order, unlike removal. With members A, B, C and A replaced
        // by C, member_count becomes 2, two elements move down, and B, C remain. If the old member
        // was the last, nothing moves.
        memmove(&binding->members[old_index], &binding->members[old_index + 1],
                (binding->member_count - static_cast<uint64_t>(old_index)) *
                    sizeof(tbs_sid_acl_id_t));
        memset(&binding->members[binding->member_count], 0, sizeof(tbs_sid_acl_id_t));
        return TBS_ST_OK;
    }
    status = check_circle(map, &normal, new_member);
    if (status != TBS_ST_OK)
        return status;
    tbs_sid_acl_id_t copy;
    // Copied before the old member is released, so when memory runs out the binding still has its
    // old member intact.
    status = tbs_sid_acl_copy_id(new_member, &copy);
    if (status != TBS_ST_OK)
        return status;
    tbs_acl_sid_id_release(&binding->members[old_index]);
    binding->members[old_index] = copy;
    return TBS_ST_OK;
}

// Rebuilds the map by adding each member in turn, so names are normalised and circles checked
// again. A null map copies to null with success.
tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t map, tbs_rolemap_acl_h_t *out)
{
    *out = nullptr;
    if (map == nullptr)
        return TBS_ST_OK;
    tbs_rolemap_acl_h_t copy;
    tbs_status_t status = tbs_rolemap_acl_create(&copy);
    for (uint64_t b = 0; status == TBS_ST_OK && b < map->count; b++) {
        const tbs_acl_role_binding_t *binding = &map->bindings[b];
        for (uint64_t m = 0; status == TBS_ST_OK && m < binding->member_count; m++)
            status = tbs_rolemap_acl_add_role_binding(copy, &binding->role, &binding->members[m]);
    }
    if (status != TBS_ST_OK) {
        // Also reached when creation failed; copy is null then and the call does nothing.
        tbs_rolemap_acl_free(&copy);
        return status;
    }
    *out = copy;
    return TBS_ST_OK;
}

// Returns 1 for equal and 0 for different, not an ordering. The order of bindings and members
// doesn't matter. Two absent maps are equal, but an absent map differs from an empty one.
int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b)
{
    tbs_rolemap_acl_h_t x = a != nullptr ? *a : nullptr;
    tbs_rolemap_acl_h_t y = b != nullptr ? *b : nullptr;
    if (x == nullptr || y == nullptr)
        return x == y;
    if (x->count != y->count)
        return 0;
    for (uint64_t i = 0; i < x->count; i++) {
        const tbs_acl_role_binding_t *bx = &x->bindings[i];
        const tbs_acl_role_binding_t *by = find_binding(y, &bx->role, nullptr);
        // With equal counts and no duplicates, finding each member of one side in the other is
        // enough; no second pass in the other direction is needed.
        if (by == nullptr || by->member_count != bx->member_count)
            return 0;
        for (uint64_t m = 0; m < bx->member_count; m++)
            if (find_member(by, &bx->members[m]) < 0)
                return 0;
    }
    return 1;
}

// Gives the caller its own deep copy of the bindings, to be freed with
// tbs_rolemap_acl_bindings_free. A null map gives a null list and success.
tbs_status_t tbs_rolemap_acl_get_bindings(tbs_rolemap_acl_h_t map,
                                          tbs_rolemap_acl_bindings_t **out)
{
    *out = nullptr;
    if (map == nullptr)
        return TBS_ST_OK;
    tbs_rolemap_acl_bindings_t *list =
        static_cast<tbs_rolemap_acl_bindings_t *>(stg_malloc(sizeof(tbs_rolemap_acl_bindings_t)));
    if (list == nullptr)
        return tbs_acl_no_memory();
    tbs_status_t status = tbs_acl_bindings_copy(map->bindings, map->count, &list->bindings);
    if (status != TBS_ST_OK) {
        // Only the record is freed here, because tbs_acl_bindings_copy has already released its
        // partial array.
        stg_free(list);
        return status;
    }
    list->count = map->count;
    *out = list;
    return TBS_ST_OK;
}

// The reverse of tbs_rolemap_acl_get_bindings: builds a new map from copies of the list's
// bindings, in the same order, and leaves the list to the caller. A map already in *out isn't
// freed.
tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *out,
                                          const tbs_rolemap_acl_bindings_t *list)
{
    *out = nullptr;
    if (list == nullptr)
        return TBS_ST_OK;
    tbs_rolemap_acl_pvt_t *map =
        static_cast<tbs_rolemap_acl_pvt_t *>(stg_malloc(sizeof(tbs_rolemap_acl_pvt_t)));
    if (map == nullptr)
        return tbs_acl_no_memory();
    tbs_status_t status = tbs_acl_bindings_copy(list->bindings, list->count, &map->bindings);
    if (status != TBS_ST_OK) {
        stg_free(map);
        return status;
    }
    map->count = list->count;
    *out = map;
    return TBS_ST_OK;
}

// Builds a new map in which the User and Group members of a binding become the owner's user and
// primary group identifiers; other members are copied as they are. The input map isn't changed,
// and a null one yields an empty map.
tbs_status_t tbs_rolemap_acl_replace_sid_ids(tbs_rolemap_acl_h_t map,
                                             const credutl_sid_credentials_t *owner,
                                             tbs_rolemap_acl_h_t *out)
{
    *out = nullptr;
    tbs_rolemap_acl_h_t result;
    tbs_status_t status = tbs_rolemap_acl_create(&result);
    char empty[] = "";
    for (uint64_t b = 0; status == TBS_ST_OK && b < tbs_rolemap_acl_num_role_bindings(map); b++) {
        const tbs_acl_role_binding_t *binding = &map->bindings[b];
        // Reset for each binding. All Users of a binding turn into the same identity, so only the
        // first is added. Members U1, G1, U2 become the owner's user and the owner's group, and U2
        // is skipped.
        bool user_done = false, group_done = false;
        for (uint64_t m = 0; status == TBS_ST_OK && m < binding->member_count; m++) {
            const tbs_sid_acl_id_t *member = &binding->members[m];
            tbs_sid_acl_id_t replaced;
            if (member->kind == TBS_ACL_ID_KIND_USER || member->kind == TBS_ACL_ID_KIND_GROUP) {
                bool user = member->kind == TBS_ACL_ID_KIND_USER;
                bool &done = user ? user_done : group_done;
                if (done)
                    continue;
                done = true;
                // replaced is local to one pass of the loop; that is enough because adding stores
                // a copy of it.
                replaced = {member->kind, empty, empty, user ? owner->usid : owner->gsid};
                member = &replaced;
            }
            status = tbs_rolemap_acl_add_role_binding(result, &binding->role, member);
        }
    }
    if (status != TBS_ST_OK) {
        tbs_rolemap_acl_free(&result);
        return status;
    }
    *out = result;
    return TBS_ST_OK;
}
