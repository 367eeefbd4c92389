// The password check: a real PAM stack with service files in a directory of the test and a test
// module; the conversation; the rule that PAM's refusal stands; the local fallback when PAM
// cannot be used (library or functions missing, the stack cannot start); and the rule that an empty password never
// authenticates.
#include <gtest/gtest.h>

#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "../../lib/ks/sysutl_user_int.h"
#include "ks/sysutl_user.h"
#include "test_env.h"
#include "user_test_db.h"

namespace {

// Writes the service file "kelmane" with the given auth and account module lines.
void write_service(const tarn_test::TempDir &dir, const std::string &auth,
                   const std::string &account)
{
    std::ofstream(dir.file("kelmane")) << "auth required " << auth << "\n"
                                       << "account required " << account << "\n";
}

const std::string kModule = PAM_TEST_MODULE_PATH;

TEST(PamCheck, AnswersOfARealStack)
{
    struct Case {
        std::string auth, account;
        const char *user, *password;
        int expected;
    } cases[] = {
        {kModule + " password=pam-pw", kModule, "alice", "pam-pw", 1},
        // PAM says no: the local hash (right-pw) is never consulted.
        {kModule + " password=pam-pw", kModule, "alice", "right-pw", 0},
        {kModule + " password=pam-pw", kModule, "alice", "", 0},
        {kModule + " password=pam-pw echo_user", kModule, "alice", "pam-pw", 1},
        {kModule + " password=pam-pw echo_user", kModule, "nosuchuser", "pam-pw", 1},
        {kModule + " info password=pam-pw", kModule, "alice", "pam-pw", 0},
        {kModule + " error_msg password=pam-pw", kModule, "alice", "pam-pw", 0},
        {kModule + " password=pam-pw", kModule + " deny", "alice", "pam-pw", 0},
        {"pam_permit.so", "pam_permit.so", "alice", "anything", 1},
        {"pam_permit.so", "pam_permit.so", "alice", "", 0},  // empty never authenticates
        {"pam_permit.so", "pam_permit.so", "", "anything", 0},
        {"pam_deny.so", "pam_permit.so", "alice", "right-pw", 0},
    };
    USER_SANDBOX_RUN(user_test_db::files(), [&] {
        for (const Case &k : cases) {
            tarn_test::TempDir dir("pam");
            write_service(dir, k.auth, k.account);
            sysutl_pam_set_confdir(dir.path().c_str());
            EXPECT_EQ(ks_pam_authenticate(k.user, k.password), k.expected)
                << k.auth << " / " << k.account << " / " << k.user << " / " << k.password;
            EXPECT_EQ(sysutl_check_password(k.user, k.password), k.expected)
                << k.auth << " / " << k.account << " / " << k.user << " / " << k.password;
            sysutl_pam_set_confdir(nullptr);
        }
        EXPECT_EQ(sysutl_check_password("alice", nullptr), 0);
        EXPECT_EQ(sysutl_check_password(nullptr, "x"), 0);
    });
}

TEST(PamCheck, LocalFilesOnlyWhenPamCannotBeUsed)
{
    struct Case {
        const char *user, *password;
        int expected;
    } cases[] = {
        {"alice", "right-pw", 1},    {"alice", "wrong-pw", 0},    {"alice", "", 0},
        {"old", "old-pw", 0},        // last change plus maximum age lies before today
        {"ageless", "ageless-pw", 1},  // no maximum age: never expires
        {"empty", "", 0},            // an empty password never authenticates
        {"empty", "x", 0},           {"inline", "inline-pw", 1},  // hash in the passwd file
        {"inline", "inline-qw", 0},  {"modern", "anything", 0},   // not a traditional hash
        {"noshadow", "x", 0},        {"nosuchuser", "pw", 0},     {"root", "", 0},
    };
    // A library that cannot be loaded, one without the PAM functions, and a stack that cannot
    // start (no configuration at all).
    struct Setup {
        const char *library, *confdir;
    } setups[] = {
        {"/nonexistent/libpam.so.0", nullptr},
        {"libm.so.6", nullptr},
        {nullptr, "/nonexistent/pam.d"},
    };
    USER_SANDBOX_RUN(user_test_db::files(), [&] {
        for (const Setup &setup : setups) {
            sysutl_pam_set_library(setup.library);
            sysutl_pam_set_confdir(setup.confdir);
            const char *label = setup.library != nullptr ? setup.library : setup.confdir;
            for (const Case &k : cases) {
                EXPECT_EQ(sysutl_check_password(k.user, k.password), k.expected)
                    << label << " / " << k.user << " / " << k.password;
                EXPECT_EQ(ks_pam_authenticate(k.user, k.password), 0) << label;
            }
            sysutl_pam_set_library(nullptr);
            sysutl_pam_set_confdir(nullptr);
        }
    });
}

struct Messages {
    std::vector<pam_message> msgs;
    std::vector<const pam_message *> ptrs;
    explicit Messages(std::vector<std::pair<int, const char *>> list)
    {
        for (auto &m : list)
            msgs.push_back(pam_message{m.first, m.second});
        for (auto &m : msgs)
            ptrs.push_back(&m);
    }
};

TEST(PamCheck, Conversation)
{
    const char *data[2] = {"the-password", "the-user"};
    struct Case {
        std::vector<std::pair<int, const char *>> messages;
        bool with_data;
        int expected;
        std::vector<std::string> replies;
    } cases[] = {
        {{{PAM_PROMPT_ECHO_OFF, "Password: "}, {PAM_PROMPT_ECHO_ON, "Login: "}},
         true, PAM_SUCCESS, {"the-password", "the-user"}},
        {{{PAM_PROMPT_ECHO_OFF, "Password: "}, {PAM_TEXT_INFO, "note"}}, true, PAM_CONV_ERR, {}},
        {{{PAM_ERROR_MSG, "bad"}}, true, PAM_CONV_ERR, {}},
        {{{42, "odd"}}, true, PAM_CONV_ERR, {}},
        {{}, true, PAM_CONV_ERR, {}},
        {{{PAM_PROMPT_ECHO_OFF, "Password: "}}, false, PAM_SYSTEM_ERR, {}},
    };
    for (const Case &k : cases) {
        Messages m(k.messages);
        struct pam_response *replies = nullptr;
        int rc = PAM_conv((int)m.ptrs.size(), m.ptrs.data(), &replies,
                          k.with_data ? (void *)data : nullptr);
        EXPECT_EQ(rc, k.expected);
        if (rc != PAM_SUCCESS) {
            EXPECT_EQ(replies, nullptr);
            continue;
        }
        ASSERT_NE(replies, nullptr);
        for (size_t i = 0; i < k.replies.size(); i++) {
            EXPECT_STREQ(replies[i].resp, k.replies[i].c_str());
            EXPECT_EQ(replies[i].resp_retcode, 0);
            free(replies[i].resp);
        }
        free(replies);
    }
}

}  // namespace
