// Printing ACLs and role maps: through the message system (one whole ACL under fmt_interlock),
// into message lists, and onto streams in the forms the file readers accept.
#include <errno.h>
#include <stdio.h>

#include "acl_int.h"

// Held from the first to the last message of one ACL by tbs_acl_utl_print,
// tbs_sid_acl_utl_print_genl and to_list, so two threads using them can't mix their entries. It is
// defined outside the anonymous namespace and therefore has external linkage.
kvthread_mutex_t fmt_interlock = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {

// Where one entry's two texts go; returns false to end the walk.
typedef bool (*entry_sink_t)(void *ctx, const char *id, const char *perms);

// Walks the entries of a name ACL (sid_form false) or a SID ACL; an identity without a text
// ends the walk with its status.
tbs_status_t walk(tbs_acl_h_t acl, bool sid_form, const strutl_flag_name_t *table, int n,
                  const tbs_acl_generic_map_t *map, entry_sink_t sink, void *ctx)
{
    // One buffer serves every entry, so the id passed to a sink is overwritten on the next pass
    // and must be used before the sink returns.
    char id[TBS_ACL_ID_TEXT_SIZE];
    // The two forms keep their entries in different arrays. The SID count is 0 when the ACL has no
    // cooked list, so the loop never follows a null cooked pointer.
    uint64_t count = sid_form ? tbs_sid_acl_num_entries(acl) : tbs_acl_num_entries(acl);
    for (uint64_t i = 0; i < count; i++) {
        tbs_status_t status;
        tbs_acl_permission_set_t perms;
        if (sid_form) {
            const tbs_acl_cooked_ent_t *e = &acl->cooked->entries[i];
            status = tbs_sid_acl_utl_id_to_str(&e->id, sizeof id, id);
            perms = e->perms;
        } else {
            const tbs_acl_entry_t *e = &acl->entries[i];
            status = tbs_acl_utl_id_to_str(&e->id, sizeof id, id);
            perms = e->perms;
        }
        // Entries already handed to the sink stay printed or listed; the walk doesn't undo them.
        if (status != TBS_ST_OK)
            return status;
        // A sink reports failure through errno. EIO stands in when errno is 0, so that a failed
        // sink can't be turned into a status made from "no error".
        if (!sink(ctx, id, tbs_acl_utl_perm_set_to_str(perms, table, n, map)))
            return tbs_errno2status(errno != 0 ? errno : EIO);
    }
    return TBS_ST_OK;
}

bool print_entry(void *, const char *id, const char *perms)
{
    imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ENTRY, id, perms);
    return true;
}

// ctx points at the caller's indent. The entry takes two messages: the first carries the indent
// and the second is sent as a continuation of it, so nothing may be printed between them.
bool print_indented(void *ctx, const char *id, const char *perms)
{
    imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_INDENT, *static_cast<int *>(ctx),
               "");
    imsg_print(IMSG_INFO_CONT, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ENTRY_PLAIN, id, perms);
    return true;
}

bool list_entry(void *ctx, const char *id, const char *perms)
{
    imsg_list_add_msg(static_cast<imsg_list_t *>(ctx), &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ENTRY,
                      id, perms);
    return true;
}

bool stream_entry(void *ctx, const char *id, const char *perms)
{
    // Cleared first, because fprintf may fail without setting errno and walk would then report a
    // stale value from some earlier call.
    errno = 0;
    // Writes the id, one blank and the permissions on a line of their own. A negative result from
    // fprintf ends the walk.
    return fprintf(static_cast<FILE *>(ctx), "%s %s\n", id, perms) >= 0;
}

// Adds one message per entry to list. When the walk fails midway, the messages added before the
// failure remain in the list, and the status tells the caller that it is incomplete.
tbs_status_t to_list(tbs_acl_h_t acl, bool sid_form, const strutl_flag_name_t *table, int n,
                     const tbs_acl_generic_map_t *map, imsg_list_t *list)
{
    uint64_t count = sid_form ? tbs_sid_acl_num_entries(acl) : tbs_acl_num_entries(acl);
    // An empty ACL adds nothing, not even the "empty" message the printing functions use, and
    // needs no lock.
    if (count == 0)
        return TBS_ST_OK;
    kvthread_mutex_lock(&fmt_interlock);
    tbs_status_t status = walk(acl, sid_form, table, n, map, list_entry, list);
    kvthread_mutex_unlock(&fmt_interlock);
    return status;
}

// Calls fn for every member of every binding with the role's and the member's texts, or (with
// a null member text) once per binding before its members.
tbs_status_t walk_rolemap(tbs_rolemap_acl_h_t map, bool (*fn)(void *, const char *, const char *),
                          void *ctx)
{
    // Two buffers are needed because the role text is passed again with each member and must
    // survive the conversion of the member texts.
    char role[TBS_ACL_ID_TEXT_SIZE], member[TBS_ACL_ID_TEXT_SIZE];
    for (uint64_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++) {
        const tbs_acl_role_binding_t *binding = &map->bindings[b];
        tbs_status_t status = tbs_sid_acl_utl_id_to_str(&binding->role, sizeof role, role);
        if (status != TBS_ST_OK)
            return status;
        // The call that opens a binding. A binding with two members makes three calls: (role,
        // null), (role, first), (role, second).
        if (!fn(ctx, role, nullptr))
            return tbs_errno2status(errno != 0 ? errno : EIO);
        for (uint64_t m = 0; m < binding->member_count; m++) {
            status = tbs_sid_acl_utl_id_to_str(&binding->members[m], sizeof member, member);
            if (status != TBS_ST_OK)
                return status;
            if (!fn(ctx, role, member))
                return tbs_errno2status(errno != 0 ? errno : EIO);
        }
    }
    return TBS_ST_OK;
}

// Prints the role once, on the opening call, and then only the member texts under it.
bool print_binding(void *, const char *role, const char *member)
{
    if (member == nullptr)
        imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ROLE, role);
    else
        imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_MEMBER, member);
    return true;
}

bool stream_binding(void *ctx, const char *role, const char *member)
{
    errno = 0;
    // The opening call writes nothing and succeeds, because each line repeats the role. Role r
    // with members a and b gives "r --> a" and "r --> b"; a binding without members leaves no
    // line.
    return member == nullptr || fprintf(static_cast<FILE *>(ctx), "%s --> %s\n", role, member) >= 0;
}

}  // namespace

// Prints a name ACL under the lock, with a message of its own when there are no entries. The
// status of a failed walk is kept until the lock has been released.
tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const strutl_flag_name_t *table, int n,
                               const tbs_acl_generic_map_t *map)
{
    kvthread_mutex_lock(&fmt_interlock);
    tbs_status_t status = TBS_ST_OK;
    if (tbs_acl_num_entries(acl) == 0)
        imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_EMPTY_ACL);
    else
        status = walk(acl, false, table, n, map, print_entry, nullptr);
    kvthread_mutex_unlock(&fmt_interlock);
    return status;
}

// The address of the indent parameter serves as the sink's context, which works because the walk
// ends before this function returns.
tbs_status_t tbs_sid_acl_utl_print_genl(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                        int n, const tbs_acl_generic_map_t *map, int indent)
{
    kvthread_mutex_lock(&fmt_interlock);
    if (tbs_sid_acl_num_entries(acl) == 0)
        imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_EMPTY_ACL_INDENTED);
    else
        (void)walk(acl, true, table, n, map, print_indented, &indent);
    kvthread_mutex_unlock(&fmt_interlock);
    return TBS_ST_OK;
}

// Same as the indented form, with a fixed indent of 4.
tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table, int n,
                                   const tbs_acl_generic_map_t *map)
{
    return tbs_sid_acl_utl_print_genl(acl, table, n, map, 4);
}

tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                          int n, const tbs_acl_generic_map_t *map, int indent)
{
    return tbs_sid_acl_utl_print_genl(acl, table, n, map, indent);
}

tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const strutl_flag_name_t *table, int n,
                                  const tbs_acl_generic_map_t *map, imsg_list_t *list)
{
    return to_list(acl, false, table, n, map, list);
}

tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl, const strutl_flag_name_t *table,
                                      int n, const tbs_acl_generic_map_t *map,
                                      imsg_list_t *list)
{
    return to_list(acl, true, table, n, map, list);
}

// Writes one line per entry and leaves the stream open. Success means that stdio accepted the
// text; an error in data still buffered shows only when the caller flushes or closes the stream.
tbs_status_t tbs_sid_acl_utl_output(FILE *stream, tbs_sid_acl_h_t acl,
                                    const strutl_flag_name_t *table, int n,
                                    const tbs_acl_generic_map_t *map)
{
    return walk(acl, true, table, n, map, stream_entry, stream);
}

tbs_status_t tbs_rolemap_acl_utl_output(FILE *stream, tbs_rolemap_acl_h_t map)
{
    return walk_rolemap(map, stream_binding, stream);
}

tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map)
{
    // A null map counts as having no bindings, so it prints the same message as an empty one.
    if (tbs_rolemap_acl_num_role_bindings(map) == 0) {
        imsg_print(IMSG_INFO, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_EMPTY_ROLEMAP);
        return TBS_ST_OK;
    }
    return walk_rolemap(map, print_binding, nullptr);
}
