// A PAM module for the password-check tests. Arguments of its "auth" line:
//   password=<text>  prompt without echo and require that answer;
//   echo_user        also prompt with echo and require the user name as answer;
//   info             send an informational text first;
//   error_msg        send an error message first.
// Its "account" line accepts, unless given "deny".
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool has_arg(int argc, const char **argv, const char *arg)
{
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], arg) == 0)
            return true;
    return false;
}

const char *arg_value(int argc, const char **argv, const char *key)
{
    size_t n = strlen(key);
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], key, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return nullptr;
}

// One message through the application's conversation; the reply text (caller frees) or null.
int converse(pam_handle_t *pamh, int style, const char *text, char **reply)
{
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr)
        return PAM_CONV_ERR;
    const struct pam_conv *conv = (const struct pam_conv *)item;
    struct pam_message msg = {style, text};
    const struct pam_message *msgs[1] = {&msg};
    struct pam_response *resp = nullptr;
    int rc = conv->conv(1, msgs, &resp, conv->appdata_ptr);
    if (rc != PAM_SUCCESS)
        return rc;
    if (reply != nullptr)
        *reply = resp != nullptr ? resp[0].resp : nullptr;
    else if (resp != nullptr)
        free(resp[0].resp);
    free(resp);
    return PAM_SUCCESS;
}

}  // namespace

extern "C" int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    if (has_arg(argc, argv, "info") && converse(pamh, PAM_TEXT_INFO, "hello", nullptr) != 0)
        return PAM_AUTH_ERR;
    if (has_arg(argc, argv, "error_msg") &&
        converse(pamh, PAM_ERROR_MSG, "trouble", nullptr) != 0)
        return PAM_AUTH_ERR;
    const char *want = arg_value(argc, argv, "password");
    if (want != nullptr) {
        char *got = nullptr;
        if (converse(pamh, PAM_PROMPT_ECHO_OFF, "Password: ", &got) != PAM_SUCCESS)
            return PAM_AUTH_ERR;
        bool ok = got != nullptr && strcmp(got, want) == 0;
        free(got);
        if (!ok)
            return PAM_AUTH_ERR;
    }
    if (has_arg(argc, argv, "echo_user")) {
        const char *user = nullptr;
        char *got = nullptr;
        if (pam_get_item(pamh, PAM_USER, (const void **)&user) != PAM_SUCCESS ||
            converse(pamh, PAM_PROMPT_ECHO_ON, "Login: ", &got) != PAM_SUCCESS)
            return PAM_AUTH_ERR;
        bool ok = got != nullptr && user != nullptr && strcmp(got, user) == 0;
        free(got);
        if (!ok)
            return PAM_AUTH_ERR;
    }
    return PAM_SUCCESS;
}

extern "C" int pam_sm_setcred(pam_handle_t *, int, int, const char **)
{
    return PAM_SUCCESS;
}

extern "C" int pam_sm_acct_mgmt(pam_handle_t *, int, int argc, const char **argv)
{
    return has_arg(argc, argv, "deny") ? PAM_ACCT_EXPIRED : PAM_SUCCESS;
}
