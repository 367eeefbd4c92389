// The readers of ACL files, SID ACL files and role-map files: lines read and counted, comments
// and empty lines skipped, each entry or binding parsed and set, the first failure reported
// with its line number and failing the read. A raise that unwinds through a read releases
// what it built.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "acl_int.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

// Indices of the common catalog's file messages.
const int kMsgCannotOpen = 18;
// Positions in the common catalog's own table, passed together with _tbs_cmsg_tbs_msg_table and
// not with the ACL one.
const int kMsgCannotRead = 20;

enum file_kind { kNameAcl, kSidAcl, kRoleMap };

// What a read holds, on the heap so that a raise landing in the reader's frame finds it.
struct read_state {
    file_kind kind;
    FILE *stream;
    // True only once create_and_read has opened path itself; a stream passed in stays open and
    // remains the caller's.
    bool close_stream;
    const char *path;
    char *line;  // getline's buffer
    size_t capacity;
    const strutl_flag_name_t *table;
    int n;
    const tbs_acl_generic_map_t *map;
    // Null until create_and_read has made it and null again once read_file has handed it out, so
    // release frees only a result that was not delivered. The same holds for rolemap.
    tbs_acl_h_t acl;  // the name or SID ACL being built
    tbs_rolemap_acl_h_t rolemap;
};

// Works at any stage of the read: read_file zeroes the state first, so a member that was never set
// is null or false here. The kind picks the free function that matches the creator.
void release(read_state *st)
{
    // getline allocates this buffer with malloc, so it goes back through free and not through
    // stg_free.
    free(st->line);
    if (st->close_stream && st->stream != nullptr)
        fclose(st->stream);
    if (st->kind == kNameAcl)
        tbs_acl_free(&st->acl);
    else if (st->kind == kSidAcl)
        tbs_sid_acl_free(&st->acl);
    else
        tbs_rolemap_acl_free(&st->rolemap);
    stg_free(st);
}

void remove_newline(char *line)
{
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
}

// Prints the line number and then the expected form. It returns TBS_ST_ERR in both cases, so a
// caller can return the call itself. Both ACL kinds share one pair of messages, which is why
// entry_line passes kNameAcl for SID ACLs too.
tbs_status_t syntax_error(file_kind kind, int number)
{
    if (kind == kRoleMap) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BINDING_LINE, number);
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ROLEMAP_FORM);
    } else {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_SYNTAX, number);
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ACL_FORM);
    }
    return TBS_ST_ERR;
}

// One "identity permissions" line, stripped and not empty, set into acl.
tbs_status_t entry_line(char *line, int number, bool sid_form, const strutl_flag_name_t *table,
                        int n, const tbs_acl_generic_map_t *map, tbs_acl_h_t acl)
{
    // The last blank splits the line, so an identity may itself contain blanks: "group:a b rw"
    // gives "group:a b" and "rw".
    char *blank = strutl_strrpbrk(line, " \t");
    if (blank == nullptr)
        return syntax_error(kNameAcl, number);
    const char *perms_text = blank + 1;
    *blank = '\0';
    // When several blanks stand before the permissions, the cut at the last one leaves the others
    // at the end of the identity.
    strutl_strip_whitespace(line, 1, 1);
    if (line[0] == '\0')
        return syntax_error(kNameAcl, number);

    // Both forms start zeroed because the two free calls at the end run for both, whichever one
    // was parsed.
    tbs_acl_id_t id = {};
    tbs_sid_acl_id_t sid_id = {};
    tbs_status_t status = sid_form ? tbs_sid_acl_utl_id_from_str(line, &sid_id)
                                   : tbs_acl_utl_id_from_str(line, &id);
    if (status != TBS_ST_OK) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_IDENTITY_LINE, line,
                   number);
        return status;
    }
    tbs_acl_permission_set_t perms = 0;
    status = tbs_acl_utl_perm_set_from_str(perms_text, table, n, map, &perms);
    if (status != TBS_ST_OK) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_PERMS_LINE, perms_text,
                   number, tbs_strerror(status));
    } else {
        status = sid_form ? tbs_sid_acl_set_entry(acl, &sid_id, perms)
                          : tbs_acl_set_entry(acl, &id, perms);
        if (status != TBS_ST_OK)
            imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_SET_ENTRY_LINE, number,
                       tbs_strerror(status));
    }
    tbs_acl_free_id(&id);
    tbs_sid_acl_free_id(&sid_id);
    return status;
}

// Each line binds one member to one role. The line is cut in place, so both texts point into the
// reader's buffer.
tbs_status_t rolemap_line(char *line, int number, tbs_rolemap_acl_h_t map)
{
    size_t arrow;
    if (!strutl_find_str(line, 0, "-->", &arrow))
        return syntax_error(kRoleMap, number);
    line[arrow] = '\0';
    char *role_text = line;
    // The 3 is the length of the arrow. In "Role:ops --> user:joe" the arrow is at 9, so the
    // member text starts at 12 with a blank, which is stripped below.
    char *member_text = line + arrow + 3;
    strutl_strip_whitespace(role_text, 1, 1);
    strutl_strip_whitespace(member_text, 1, 1);

    tbs_sid_acl_id_t role = {}, member = {};
    // Points at the text that did not parse, so that one message serves both sides. The member is
    // not tried once the role has failed.
    const char *failed = nullptr;
    tbs_status_t status = tbs_sid_acl_utl_id_from_str(role_text, &role);
    if (status != TBS_ST_OK) {
        failed = role_text;
    } else {
        status = tbs_sid_acl_utl_id_from_str(member_text, &member);
        if (status != TBS_ST_OK)
            failed = member_text;
    }
    if (failed != nullptr) {
        imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_IDENTITY_LINE, failed,
                   number);
    } else {
        status = tbs_rolemap_acl_add_role_binding(map, &role, &member);
        // Called for its messages only; the status of the failed binding is what the caller gets.
        if (status != TBS_ST_OK)
            syntax_error(kRoleMap, number);
    }
    tbs_sid_acl_free_id(&role);
    tbs_sid_acl_free_id(&member);
    return status;
}

// Reads every line; the first failure ends the read with its status.
tbs_status_t read_lines(read_state *st)
{
    // Counts comments and empty lines too, so that the number in a message matches the file.
    int number = 0;
    for (;;) {
        // Cleared before each getline so that the check after the loop does not report an error
        // left behind by an earlier call.
        errno = 0;
        // getline reuses and may move the one buffer, so line is taken from it again on every pass
        // and must not be kept beyond it.
        ssize_t got = getline(&st->line, &st->capacity, st->stream);
        if (got < 0)
            break;
        number++;
        char *line = st->line;
        size_t len = static_cast<size_t>(got);
        if (len > 0 && line[len - 1] == '\n')
            len--;
        // The newline does not count towards the limit. The test comes before the comment test, so
        // an overlong comment fails the read as well.
        if (len > TBS_ACL_MAX_LINE)
            return syntax_error(st->kind, number);
        // Comments start in column 1 of an ACL file, after blanks in the other files.
        if (st->kind != kNameAcl)
            strutl_strip_whitespace(line, 1, 1);
        // In a name ACL a line such as "  # note" is not yet stripped here, so it passes this test
        // and is parsed as an entry.
        if (line[0] == '#')
            continue;
        remove_newline(line);
        strutl_strip_whitespace(line, 1, 1);
        if (line[0] == '\0')
            continue;
        tbs_status_t status =
            st->kind == kRoleMap
                ? rolemap_line(line, number, st->rolemap)
                : entry_line(line, number, st->kind == kSidAcl, st->table, st->n, st->map,
                             st->acl);
        if (status != TBS_ST_OK)
            return status;
    }
    if (ferror(st->stream) || !feof(st->stream)) {  // a read error, or no memory for a line
        // EIO stands in when the failed read left errno at 0, so that a failure is not converted
        // from "no error".
        int err = errno != 0 ? errno : EIO;
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, kMsgCannotRead, st->path,
                   imsg_strerror(err));
        return tbs_errno2status(err);
    }
    return TBS_ST_OK;
}

// Creates the result, opens the file unless a stream is given, and reads it.
tbs_status_t create_and_read(read_state *st, FILE *stream)
{
    tbs_status_t status;
    const char *creator;
    switch (st->kind) {
    case kNameAcl:
        creator = "tbs_acl_create";
        status = tbs_acl_create(&st->acl);
        break;
    case kSidAcl:
        creator = "tbs_sid_acl_create";
        status = tbs_sid_acl_create(&st->acl);
        break;
    default:
        creator = "tbs_rolemap_acl_create";
        status = tbs_rolemap_acl_create(&st->rolemap);
        break;
    }
    // Whatever was created stays in st, so when a later step fails, the release in read_file frees
    // it.
    if (status != TBS_ST_OK)
        return tbs_acl_op_failed(creator, status);
    st->stream = stream;
    if (stream == nullptr) {
        st->stream = fopen(st->path, "r");
        if (st->stream == nullptr) {
            // Saved at once, because the printing below may change errno.
            int err = errno;
            imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, kMsgCannotOpen, st->path,
                       imsg_strerror(err));
            return tbs_errno2status(err);
        }
        st->close_stream = true;
    }
    return read_lines(st);
}

// The whole read runs under a cleanup record, armed before anything is built: a raise that
// lands in it releases what the read holds and is passed on. On success the result is handed
// out through *acl_out or *map_out.
tbs_status_t read_file(file_kind kind, FILE *stream, const char *path,
                       const strutl_flag_name_t *table, int n, const tbs_acl_generic_map_t *map,
                       tbs_acl_h_t *acl_out, tbs_rolemap_acl_h_t *map_out)
{
    read_state *volatile st = nullptr;  // set after the record is armed; a landing reads it
    pfm_cleanup_rec_t rec;
    if (PFM_CLEANUP_START(&rec, 0) != 0) {
        // st is still null when the raise came before the state was allocated, and then there is
        // nothing to free.
        if (st != nullptr)
            release(st);
        pfm_raise(rec.status);
        return TBS_ST_ERR;
    }
    st = static_cast<read_state *>(stg_malloc(sizeof(read_state)));
    tbs_status_t status;
    if (st == nullptr) {
        status = tbs_acl_no_memory();
    } else {
        memset(st, 0, sizeof *st);
        st->kind = kind;
        st->path = path;
        st->table = table;
        st->n = n;
        st->map = map;
        status = create_and_read(st, stream);
    }
    // Comes before the result is handed out and before release runs: from here on a raise no
    // longer lands above, so st cannot be released twice.
    pfm_cleanup_rls(&rec);
    if (st == nullptr)
        return status;
    if (status == TBS_ST_OK) {
        if (kind == kRoleMap) {
            *map_out = st->rolemap;
            st->rolemap = nullptr;
        } else {
            *acl_out = st->acl;
            st->acl = nullptr;
        }
    }
    // Runs on success too, for the line buffer, a stream opened here and the state itself; the
    // delivered result was detached just above.
    release(st);
    return status;
}

}  // namespace

// With a null stream the file at path is opened and closed by the read; otherwise path serves only
// in messages. *out stays null unless the whole read succeeds.
tbs_status_t tbs_acl_parse_stream(FILE *stream, const char *path,
                                  const strutl_flag_name_t *table, int n,
                                  const tbs_acl_generic_map_t *map, tbs_acl_h_t *out)
{
    *out = nullptr;
    return read_file(kNameAcl, stream, path, table, n, map, out, nullptr);
}

tbs_status_t tbs_sid_acl_parse_stream(FILE *stream, const char *path,
                                      const strutl_flag_name_t *table, int n,
                                      const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    return read_file(kSidAcl, stream, path, table, n, map, out, nullptr);
}

tbs_status_t tbs_rolemap_acl_parse_stream(FILE *stream, const char *path,
                                          tbs_rolemap_acl_h_t *out)
{
    *out = nullptr;
    // Role-map lines carry no permissions, so there is no name table, count or generic map to
    // pass.
    return read_file(kRoleMap, stream, path, nullptr, 0, nullptr, nullptr, out);
}

tbs_status_t tbs_acl_utl_parse(const char *path, const strutl_flag_name_t *table, int n,
                               const tbs_acl_generic_map_t *map, tbs_acl_h_t *out)
{
    // The null stream makes create_and_read open path itself.
    return tbs_acl_parse_stream(nullptr, path, table, n, map, out);
}

tbs_status_t tbs_sid_acl_utl_parse(const char *path, const strutl_flag_name_t *table, int n,
                                   const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *out)
{
    return tbs_sid_acl_parse_stream(nullptr, path, table, n, map, out);
}

tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *out)
{
    return tbs_rolemap_acl_parse_stream(nullptr, path, out);
}

// Sets one line into *acl, which must already exist, unlike in the file readers. Neither the
// length limit nor '#' is checked here. A null or blank line succeeds and leaves *acl alone.
tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                       const strutl_flag_name_t *table, int n,
                                       const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t *acl)
{
    // entry_line writes terminators into its line, so it gets a copy and the caller's text stays
    // intact.
    char *copy = stg_strdup(line != nullptr ? line : "");
    if (copy == nullptr)
        return tbs_acl_no_memory();
    remove_newline(copy);
    strutl_strip_whitespace(copy, 1, 1);
    tbs_status_t status = TBS_ST_OK;
    if (copy[0] != '\0')
        status = entry_line(copy, line_number, true, table, n, map, *acl);
    stg_free(copy);
    return status;
}
