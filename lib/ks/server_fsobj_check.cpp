// Checking an object's protections against expected ones (owner, group, and the mode or the
// access ACL), with the report that shows expected and actual values and marks what differs.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"
#include "server_id_int.h"

namespace {

// The permission, set-id and sticky bits. Masking with it strips the file type from st_mode:
// 0100644 becomes 0644.
constexpr mode_t kModeBits = 07777;
constexpr uint64_t kDontCare = 0xFFFFFFFFu;  // an expected id that matches any

// What the report shows.
enum report_kind { kOwnership, kMode, kAcl };

// A user's and a group's display names (copied out of the per-thread buffers).
struct names {
    char user[SYSUTL_ID_TEXT_SIZE];
    char group[SYSUTL_ID_TEXT_SIZE];
};

// Called for the expected ids and then for the actual ones. Both sets of names are needed in one
// report, so without the copies the second lookup could overwrite the first.
void names_of(const credutl_sid_t *usid, const credutl_sid_t *gsid, names *out)
{
    strutl_cpy_buf(out->user, sysutl_usid_to_user(usid, 1, nullptr), sizeof out->user);
    strutl_cpy_buf(out->group, sysutl_gsid_to_group(gsid, 1, nullptr), sizeof out->group);
}

// Adds an ACL's text, or the reason it cannot be shown.
void add_acl(imsg_list_t *list, sysutl_acl_t *acl, int read_error)
{
    // With a read_error the ACL is not touched, so the caller may pass whatever a failed read left
    // behind. A conversion that succeeds but yields no text is shown as EINVAL.
    char *text = nullptr;
    int rc = read_error != 0 ? read_error : sysutl_acl_to_text(acl, nullptr, &text);
    if (rc == 0 && text != nullptr)
        imsg_list_add_msg(list, &_ks_ks_msg_table, SERVER_KS_MSG_LINE, text);
    else
        imsg_list_add_msg(list, &_server_id_ks_msg_table, SERVER_MSG_SHOW_ACL,
                          imsg_strerror(rc != 0 ? rc : EINVAL));
    sysutl_acl_free(&text);
}

}  // namespace

// With no expected ACL the check covers the ownership and, unless expected_mode is -1, the mode.
int server_check_fsobj_protections(const char *path, const credutl_sid_credentials_t *credentials,
                                   int32_t expected_mode, int *ok_out, char **report_out)
{
    return server_check_fsobj_protections_acl(path, credentials, expected_mode, nullptr, ok_out,
                                              report_out);
}

// The return value says whether the check could be made, *ok_out whether the object matches: a
// mismatch still returns 0. Look at the return value first, since *ok_out is already 1 when the
// stat fails. *report_out is filled just on a mismatch, with a string from stg_strdup that the
// caller owns.
int server_check_fsobj_protections_acl(const char *path,
                                       const credutl_sid_credentials_t *credentials,
                                       int32_t expected_mode, sysutl_acl_t *expected_acl,
                                       int *ok_out, char **report_out)
{
    if (path == nullptr || credentials == nullptr || ok_out == nullptr)
        return EINVAL;
    *ok_out = 1;
    // Cleared before the first step that can fail, so the caller can tell from null that there is
    // no report.
    if (report_out != nullptr)
        *report_out = nullptr;
    struct stat st;
    int err = server_stat_reported(path, &st);
    if (err != 0)
        return err;
    // These identifiers serve the names in the report; the comparison below works on the numeric
    // ids.
    credutl_sid_t file_usid, file_gsid;
    credutl_unix_uid_to_sid((uint32_t)st.st_uid, &file_usid);
    credutl_unix_gid_to_sid((uint32_t)st.st_gid, &file_gsid);
    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(credentials, &ids);
    // An expected id of kDontCare cannot be wrong, so a caller may check the group alone, or
    // neither id.
    bool owner_wrong = ids.uid != kDontCare && ids.uid != (credutl_uid_t)st.st_uid;
    bool group_wrong = ids.gid != kDontCare && ids.gid != (credutl_gid_t)st.st_gid;
    bool mode_wrong = false;
    if (owner_wrong || group_wrong)
        *ok_out = 0;

    int result = 0;
    // Picks both what is compared and how the report looks. An expected ACL overrides this first
    // choice below.
    report_kind kind = expected_mode != -1 ? kMode : kOwnership;
    sysutl_acl_t *actual_acl = nullptr;
    int read_error = 0;
    if (expected_acl != nullptr) {
        read_error = sysutl_acl_get_file(path, SYSUTL_ACL_TYPE_ACCESS, &actual_acl);
        // Where ACLs are not supported the mode is compared instead, so kind leaves the ACL path
        // altogether and the lack of support is not an error.
        if (server_no_acl_support(read_error)) {
            read_error = 0;
            kind = kMode;
            if (expected_mode == -1)
                expected_mode = (int32_t)kModeBits;
        } else if (read_error != 0) {
            // An ACL that cannot be read counts as a mismatch, not as a failure of the call:
            // result stays 0, and read_error is kept so that the report can give the reason in
            // place of the actual ACL.
            kind = kAcl;
            imsg_print(IMSG_WARNING, &_server_id_ks_msg_table, SERVER_MSG_GET_ACL, path,
                       imsg_strerror(read_error));
            *ok_out = 0;
        } else {
            kind = kAcl;
            int equal = 1;
            // Three outcomes: a difference clears *ok_out; a comparison that is not supported
            // changes nothing; any other error becomes the return value and leaves *ok_out as the
            // ownership check set it.
            int rc = sysutl_acl_eq(expected_acl, actual_acl, &equal);
            if (rc == 0 && !equal) {
                *ok_out = 0;
            } else if (rc != 0 && !server_no_acl_support(rc)) {
                imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPERATION,
                           "sysutl_acl_eq", path, imsg_strerror(rc));
                result = rc;
            }
        }
    }
    // Reached for a plain mode check and for the fallback from an ACL. With an expected ACL that
    // could be read, the mode is not compared at all.
    if (kind == kMode) {
        mode_wrong = (st.st_mode & kModeBits) != ((mode_t)expected_mode & kModeBits);
        if (mode_wrong)
            *ok_out = 0;
    }

    if (*ok_out == 0 && report_out != nullptr) {
        char wrong[64];
        // The marker text is fetched once and passed as an argument, so a matching value can pass
        // an empty string in the same place.
        imsg_snprintf(wrong, sizeof wrong, &_server_id_ks_msg_table, SERVER_MSG_WRONG);
        imsg_list_t list;
        imsg_list_create(&list);
        names expected, actual;
        names_of(&credentials->usid, &credentials->gsid, &expected);
        names_of(&file_usid, &file_gsid, &actual);
        if (kind == kAcl) {
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_EXPECTED);
            add_acl(&list, expected_acl, 0);
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_ACTUAL);
            add_acl(&list, actual_acl, read_error);
        } else if (kind == kMode) {
            // Expected and actual rows share one message whose arguments alternate value and
            // marker. The expected row fills its marker places with empty strings; leaving them
            // out would shift the arguments that follow.
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_EXPECTED);
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_PROTECTIONS,
                              expected.user, "", expected.group, "",
                              (unsigned)((mode_t)expected_mode & kModeBits), "");
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_ACTUAL);
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_PROTECTIONS,
                              actual.user, owner_wrong ? wrong : "", actual.group,
                              group_wrong ? wrong : "", (unsigned)(st.st_mode & kModeBits),
                              mode_wrong ? wrong : "");
        } else {
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_EXPECTED_OWNERSHIP);
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_OWNERSHIP,
                              expected.user, "", expected.group, "");
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_ACTUAL_OWNERSHIP);
            imsg_list_add_msg(&list, &_server_id_ks_msg_table, SERVER_MSG_OWNERSHIP,
                              actual.user, owner_wrong ? wrong : "", actual.group,
                              group_wrong ? wrong : "");
        }
        // The text is read through a pointer obtained from the list, so it is copied before the
        // list is destroyed. A list without text gives an empty report rather than a null one.
        const char *text = nullptr;
        imsg_list_get_buf(&list, &text);
        *report_out = stg_strdup(text != nullptr ? text : "");
        imsg_list_destroy(&list);
    }
    sysutl_acl_free(&actual_acl);
    return result;
}
