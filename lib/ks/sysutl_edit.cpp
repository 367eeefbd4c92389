// The edit-and-apply loop: the user's editor run on a file through the shell, then the file
// applied, asking (when the caller gives prompts) before applying and again after a failure.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "ks/evutl.h"
#include "ks/fileutl.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "sysutl_int.h"

namespace {
// Builds a shell command that opens a file in the user's editor, runs it, and hands the edited
// file to the caller's apply function until that returns 0 or the user gives up. The list variant
// writes its messages to a temporary file first and then goes through the same loop. The command
// line is built once, before the loop, so a retry reopens the same file with the earlier edits
// still in it.
#define EDITOR_SIZE 1024
#define MASK_ABORT_YES_NO 13
#define MASK_YES_NO 12

// Appends text to the command as one single-quoted shell word; false when it does not fit.
bool append_quoted(char *buffer, size_t size, size_t *length, const char *text)
{
    // Work goes on in a local offset, and *length moves only on success. A failed call may already
    // have overwritten the terminator at the old end, so the caller has to reset the buffer.
    size_t at = *length;
    auto put = [&](const char *piece) {
        size_t n = strlen(piece);
        // The >= keeps one byte free for the terminator written after the closing quote.
        if (at + n >= size)
            return false;
        memcpy(buffer + at, piece, n);
        at += n;
        return true;
    };
    if (!put("'"))
        return false;
    for (const char *c = text; *c != '\0'; c++) {
        char one[2] = {*c, '\0'};
        // No escape exists inside single quotes, so a quote in the text closes the word, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (!put(*c == '\'' ? "'\\''" : one))
            return false;
    }
    if (!put("'"))
        return false;
    buffer[at] = '\0';
    *length = at;
    return true;
}

// The edit command; false (and an empty buffer) when it does not fit.
bool format_edit_cmd(char *buffer, const char *editor, const char *file)
{
    size_t length = 0;
    // The editor goes in unquoted, so a value with options, such as "vi -R", splits into words;
    // only the file name is quoted. Because the shell changes to /tmp first, a relative file name
    // would mean one file to the editor and another to apply.
    if (strutl_concat(buffer, SYSUTL_EDIT_CMD_SIZE, 3, "cd /tmp; ", editor, " ") != 0) {
        buffer[0] = '\0';
        return false;
    }
    length = strlen(buffer);
    if (!append_quoted(buffer, SYSUTL_EDIT_CMD_SIZE, &length, file)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The first of WINEDITOR, VISUAL and EDITOR with a value, else "vi".
void choose_editor(char *editor)
{
    static const char *const names[] = {"WINEDITOR", "VISUAL", "EDITOR"};
    for (const char *name : names)
        if (getenv_safe(name, editor, EDITOR_SIZE, nullptr) != nullptr && editor[0] != '\0')
            return;
    strutl_cpy_buf(editor, "vi", EDITOR_SIZE);
}
}  // namespace

// The inner result is dropped here, so an empty buffer is the caller's only sign that the command
// did not fit. The buffer must hold SYSUTL_EDIT_CMD_SIZE bytes.
char *sysutl_format_edit_cmd(char *buffer, const char *editor, const char *file)
{
    format_edit_cmd(buffer, editor, file);
    return buffer;
}

// Returns 0 once apply succeeds, 1 when the command cannot be built or run or the user does not
// confirm, and otherwise the last nonzero result of apply.
int sysutl_edit_and_apply_until_ok(const char *file, const char *component,
                                   const char *confirm_prompt, int confirm_default,
                                   const char *retry_prompt, int retry_default,
                                   void *apply_argument, sysutl_apply_fn apply)
{
    char editor[EDITOR_SIZE];
    char command[SYSUTL_EDIT_CMD_SIZE];
    choose_editor(editor);
    if (!format_edit_cmd(command, editor, file)) {
        imsg_print_shared(IMSG_ERROR, component, &_sysutl_ks_msg_table, SYSUTL_MSG_CANT_EXEC,
                          editor, imsg_strerror(ENAMETOOLONG));
        return 1;
    }
    for (;;) {
        int error = 0;
        int status = sysutl_system_redirect(command, &error);
        // Set when the child could not be created or waited for, was killed by a signal, or exited
        // with 255.
        if (error != 0) {
            imsg_print_shared(IMSG_ERROR, component, &_sysutl_ks_msg_table,
                              SYSUTL_MSG_CANT_EXEC, command, imsg_strerror(error));
            return 1;
        }
        // Other exit statuses only warn, and the file is still offered for applying. A shell that
        // cannot find the editor exits with 127, which leaves error at 0 and so lands here.
        if (status != 0)
            imsg_print_shared(IMSG_WARNING, component, &_sysutl_ks_msg_table,
                              SYSUTL_MSG_EDITOR_STATUS, editor, status);
        if (confirm_prompt != nullptr &&
            imsg_prompt_yes_no(IMSG_INFO, confirm_prompt, MASK_ABORT_YES_NO, confirm_default) !=
                SYSUTL_ANSWER_YES)
            return 1;
        int applied = apply(apply_argument, file);
        if (applied == 0)
            return 0;
        // Without a retry prompt the loop runs a single pass.
        if (retry_prompt == nullptr ||
            imsg_prompt_yes_no(IMSG_INFO, retry_prompt, MASK_YES_NO, retry_default) !=
                SYSUTL_ANSWER_YES)
            return applied;
    }
}

int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list,
                                                         const char *component,
                                                         const char *confirm_prompt,
                                                         const char *retry_prompt,
                                                         void *apply_argument,
                                                         sysutl_apply_fn apply)
{
    pfm_cleanup_rec_t record;
    if (PFM_CLEANUP_START(&record, 0) != 0) {
        // A raise landed inside: the call ends, the temporary file stays for the user.
        pfm_cleanup_reset(&record);
        return 0;
    }
    char name[SYSUTL_EDIT_CMD_SIZE];
    FILE *stream = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, name, sizeof name);
    if (stream == nullptr) {
        int error = errno;
        pfm_cleanup_rls(&record);
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_NO_TMPFILE,
                   imsg_strerror(error));
        return 1;
    }
    imsg_list_fprint(list, stream);
    // Closing flushes the text to disk, which must happen before the editor opens the file by
    // name.
    fclose(stream);
    int result = sysutl_edit_and_apply_until_ok(name, component, confirm_prompt,
                                                SYSUTL_ANSWER_YES, retry_prompt,
                                                SYSUTL_ANSWER_YES, apply_argument, apply);
    pfm_cleanup_rls(&record);
    // The file is removed whatever the result, so edits that were declined or failed to apply are
    // not kept.
    unlink(name);
    return result;
}
