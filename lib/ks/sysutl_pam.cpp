// Password authentication through PAM, loaded at run time for each check (service "kelmane"),
// with the conversation that answers PAM's prompts from the password and the user name.
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include "ks/imsg.h"
#include "sysutl_user_int.h"

namespace {

const char kDefaultLibrary[] = "libpam.so.0";
const char kService[] = "kelmane";

const char *g_library = NULL;  // test setting: the library to load instead of the default
const char *g_confdir = NULL;  // test setting: the configuration directory

// The conversation data: the password, then the user name.
struct conv_data {
    // Both pointers are borrowed from the arguments of sysutl_pam_ask and are copied only when a
    // prompt is answered.
    const char *password;
    const char *user;
};

// These types mirror the libpam functions that sysutl_pam_ask finds with dlsym; calls go through
// them, so the signatures must match the library's.
typedef int (*pam_start_fn)(const char *, const char *, const struct pam_conv *, pam_handle_t **);
typedef int (*pam_start_confdir_fn)(const char *, const char *, const struct pam_conv *,
                                    const char *, pam_handle_t **);
typedef int (*pam_flags_fn)(pam_handle_t *, int);
typedef int (*pam_end_fn)(pam_handle_t *, int);
typedef const char *(*pam_strerror_fn)(pam_handle_t *, int);

bool tracing(void)
{
    return sysutl_user_tracing("ks", 1, 2);
}

void trace(const char *text)
{
    if (tracing())
        imsg_print(IMSG_TRACE, text, -1);
}

void trace_response(const char *format, int code, pam_strerror_fn strerror_fn, pam_handle_t *h)
{
    if (tracing()) {
        const char *text = strerror_fn(h, code);
        imsg_print(IMSG_TRACE, format, -1, code, text != NULL ? text : "");
    }
}

// Releases the first n replies, clearing each answer first (they may hold the password).
void release_replies(struct pam_response *replies, int n)
{
    // Entries without an answer are skipped, so an array filled only in part can be passed with
    // the number of entries completed so far.
    for (int i = 0; i < n; i++) {
        if (replies[i].resp != NULL) {
            // Unlike a plain memset before free, explicit_bzero is not removed by the compiler as
            // a dead store.
            explicit_bzero(replies[i].resp, strlen(replies[i].resp));
            free(replies[i].resp);
        }
    }
    free(replies);
}

}  // namespace

void sysutl_pam_set_library(const char *path)
{
    // Only the pointer is kept, so the string must stay valid for as long as checks may use it;
    // NULL brings back the default library.
    g_library = path;
}

void sysutl_pam_set_confdir(const char *dir)
{
    g_confdir = dir;
}

// Called back by libpam during the calls made in sysutl_pam_ask. On success the array and its
// strings pass to the caller, which frees them; on failure everything allocated here is released
// and replies_out is left untouched.
int PAM_conv(int count, const struct pam_message **messages, struct pam_response **replies_out,
             void *data)
{
    const conv_data *conv = (const conv_data *)data;
    if (conv == NULL) {
        trace("Data pointer not initialized.\n");
        return PAM_SYSTEM_ERR;
    }
    if (count <= 0 || messages == NULL) {
        trace("No messages passed from application.\n");
        return PAM_CONV_ERR;
    }
    // Zeroed memory, so that each resp starts as NULL.
    struct pam_response *replies =
        (struct pam_response *)calloc((size_t)count, sizeof(struct pam_response));
    if (replies == NULL) {
        trace("Reply buffer not initialized.\n");
        return PAM_SYSTEM_ERR;
    }
    for (int i = 0; i < count; i++) {
        const struct pam_message *m = messages[i];
        if (sysutl_user_tracing("ks", 3, 4))
            imsg_print(IMSG_TRACE, "Message style is: %d.\n Message string is: %s.\n", -1,
                       m->msg_style, m->msg != NULL ? m->msg : "");
        const char *answer;
        // The prompt's text is not looked at, only its style: a hidden prompt gets the password
        // and a visible one the user name. A visible "login:" followed by a hidden "Password:" is
        // thus answered with the name, then the password.
        if (m->msg_style == PAM_PROMPT_ECHO_OFF) {
            answer = conv->password;
        } else if (m->msg_style == PAM_PROMPT_ECHO_ON) {
            answer = conv->user;
        } else {
            // Any other style ends the conversation. If message 0 was a prompt and message 1 is an
            // error text, i is 1 and just the one finished reply is cleared and freed.
            release_replies(replies, i);
            trace(m->msg_style == PAM_ERROR_MSG ? "Error returned by PAM.\n"
                                                : "Unable to process message style.\n");
            return PAM_CONV_ERR;
        }
        // A heap copy is needed because the receiver of the replies frees each string.
        replies[i].resp = strdup(answer != NULL ? answer : "");
        replies[i].resp_retcode = 0;
        if (replies[i].resp == NULL) {
            release_replies(replies, i);
            trace("Reply buffer not initialized.\n");
            return PAM_SYSTEM_ERR;
        }
    }
    *replies_out = replies;
    return PAM_SUCCESS;
}

int sysutl_pam_ask(const char *name, const char *password)
{
    // RTLD_GLOBAL makes the library's symbols available to the PAM modules it loads in turn.
    void *lib = dlopen(g_library != NULL ? g_library : kDefaultLibrary, RTLD_LAZY | RTLD_GLOBAL);
    if (lib == NULL) {
        trace("Unable to access libpam.\n");
        return SYSUTL_PAM_UNUSABLE;
    }
    pam_start_fn start_fn = (pam_start_fn)dlsym(lib, "pam_start");
    // Looked up only when a configuration directory is set, so a library that lacks this function
    // still serves the default case.
    pam_start_confdir_fn start_confdir_fn =
        g_confdir != NULL ? (pam_start_confdir_fn)dlsym(lib, "pam_start_confdir") : NULL;
    pam_flags_fn authenticate_fn = (pam_flags_fn)dlsym(lib, "pam_authenticate");
    pam_flags_fn acct_fn = (pam_flags_fn)dlsym(lib, "pam_acct_mgmt");
    pam_end_fn end_fn = (pam_end_fn)dlsym(lib, "pam_end");
    pam_strerror_fn strerror_fn = (pam_strerror_fn)dlsym(lib, "pam_strerror");
    const char *missing = NULL;
    // Every function is checked before the first PAM call, so a library lacking one is reported as
    // unusable and never leaves a transaction half done.
    if (start_fn == NULL || (g_confdir != NULL && start_confdir_fn == NULL))
        missing = "pam_strt access failed.\n";
    else if (authenticate_fn == NULL)
        missing = "pam_authent access failed.\n";
    else if (acct_fn == NULL)
        missing = "pam_acct_mgt access failed.\n";
    else if (end_fn == NULL)
        missing = "pam_end access failed.\n";
    else if (strerror_fn == NULL)
        missing = "pam_er access failed.\n";
    if (missing != NULL) {
        trace(missing);
        dlclose(lib);
        return SYSUTL_PAM_UNUSABLE;
    }

    // Lives on this stack frame, which is enough because the transaction is ended before the
    // function returns.
    conv_data data = {password, name};
    struct pam_conv conversation = {PAM_conv, &data};
    pam_handle_t *handle = NULL;
    int rc = g_confdir != NULL
                 ? start_confdir_fn(kService, name, &conversation, g_confdir, &handle)
                 : start_fn(kService, name, &conversation, &handle);
    int answer;
    if (rc != PAM_SUCCESS) {
        trace_response("pam_start, response is: (%d) %s.\n", rc, strerror_fn, handle);
        // PAM could not be started, which says nothing about the password; the refusals below give
        // SYSUTL_PAM_NO instead.
        answer = SYSUTL_PAM_UNUSABLE;
    } else if ((rc = authenticate_fn(handle, PAM_SILENT)) != PAM_SUCCESS) {
        trace_response("pam_authenticate, response is: (%d) %s.\n", rc, strerror_fn, handle);
        answer = SYSUTL_PAM_NO;
    } else if ((rc = acct_fn(handle, PAM_SILENT)) != PAM_SUCCESS) {
        // The password was accepted at this point, but the account is refused, for instance
        // because it has expired.
        trace_response("pam_acct_mgmt, response is: (%d) %s.\n", rc, strerror_fn, handle);
        answer = SYSUTL_PAM_NO;
    } else {
        answer = SYSUTL_PAM_YES;
    }
    // The handle can still be NULL when the start failed. A failure to end the transaction is only
    // traced and does not change the answer.
    if (handle != NULL) {
        rc = end_fn(handle, PAM_SUCCESS);
        if (rc != PAM_SUCCESS && tracing())
            imsg_print(IMSG_TRACE, "pam_end failed with code: %d.\n", -1, rc);
    }
    // Must follow the end call, since the function pointers and the handle belong to the loaded
    // library.
    dlclose(lib);
    if (sysutl_user_tracing("ks", 3, 4))
        imsg_print(IMSG_TRACE, "PAM authentication result is: %d.\n", -1,
                   answer == SYSUTL_PAM_YES);
    return answer;
}

int ks_pam_authenticate(const char *name, const char *password)
{
    // Empty names and passwords are refused without asking PAM, so a configuration that admits
    // empty passwords has no effect here.
    if (name == NULL || name[0] == '\0' || password == NULL || password[0] == '\0')
        return 0;
    // An unusable PAM and a refusal both become 0; callers that need to tell them apart use
    // sysutl_pam_ask.
    return sysutl_pam_ask(name, password) == SYSUTL_PAM_YES;
}
