// Descriptor wrappers, descriptor-set counts, random bytes, NFS revalidation (observed through
// inotify) and the edit-and-apply loop with real editor commands run by the shell.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ks/kvthread.h"
#include "ks/sysutl.h"
#include "child_run.h"
#include "test_env.h"

namespace {

TEST(SysutlFd, FlagsPipesAndBytesReady)
{
    int fds[2];
    for (int flag = 0; flag < 2; flag++) {
        ASSERT_EQ(sysutl_pipe(flag, fds), 0);
        EXPECT_EQ((fcntl(fds[0], F_GETFD) & FD_CLOEXEC) != 0, flag != 0);
        EXPECT_EQ((fcntl(fds[1], F_GETFD) & FD_CLOEXEC) != 0, flag == 0);
        EXPECT_EQ(sysutl_pipe_close(fds[0]), 0);
        EXPECT_EQ(sysutl_pipe_close(fds[1]), 0);
    }

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(fcntl(pair[0], F_SETFL, O_APPEND), 0);
    EXPECT_EQ(sysutl_set_socket_nonblocking(pair[0], 1), 0);
    EXPECT_EQ(fcntl(pair[0], F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    EXPECT_EQ(sysutl_set_socket_nonblocking(pair[0], 0), 0);
    EXPECT_EQ(fcntl(pair[0], F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    EXPECT_EQ(sysutl_set_cloexec_file(pair[0], 1), 0);
    EXPECT_NE(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sysutl_set_cloexec_file(pair[0], 0), 0);
    EXPECT_EQ(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);

    // Asynchronous notification: the process becomes the owner, and back.
    EXPECT_EQ(sysutl_set_socket_interrupting(pair[1]), 0);
    EXPECT_EQ(fcntl(pair[1], F_GETOWN), getpid());
    EXPECT_NE(fcntl(pair[1], F_GETFL) & O_ASYNC, 0);
    EXPECT_EQ(sysutl_clear_socket_interrupting(pair[1]), 0);
    EXPECT_EQ(fcntl(pair[1], F_GETOWN), 0);
    EXPECT_EQ(fcntl(pair[1], F_GETFL) & O_ASYNC, 0);

    int ready = -1;
    EXPECT_EQ(sysutl_socket_bytes_ready(pair[1], &ready), 0);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(write(pair[0], "hello", 5), 5);
    EXPECT_EQ(sysutl_socket_bytes_ready(pair[1], &ready), 0);
    EXPECT_EQ(ready, 5);
    close(pair[0]);
    close(pair[1]);
    EXPECT_NE(sysutl_socket_bytes_ready(pair[1], &ready), 0);
    EXPECT_NE(sysutl_set_cloexec_file(pair[1], 1), 0);
}

TEST(SysutlFd, SetCountMatchesAModel)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; round++) {
        fd_set set;
        FD_ZERO(&set);
        int nfds = (int)(random() % (FD_SETSIZE + 1));
        int members = (int)(random() % 64);
        std::vector<bool> model(FD_SETSIZE, false);
        for (int i = 0; i < members && nfds > 0; i++) {
            int fd = (int)(random() % FD_SETSIZE);  // also above nfds: not counted
            FD_SET(fd, &set);
            model[fd] = true;
        }
        int expected = 0;
        // Whole 64-bit words up to nfds are counted.
        int limit = ((nfds + 63) / 64) * 64;
        for (int fd = 0; fd < limit && fd < FD_SETSIZE; fd++)
            expected += model[fd];
        EXPECT_EQ(sysutl_fd_set_popcount(&set, nfds), expected) << "nfds " << nfds;
    }
    fd_set full;
    memset(&full, 0xFF, sizeof full);
    // A count past the set's size reads nothing beyond it.
    EXPECT_EQ(sysutl_fd_set_popcount(&full, 16384), FD_SETSIZE);
    EXPECT_EQ(sysutl_fd_set_popcount(&full, 0), 0);
}

TEST(SysutlRandom, BoundedAndFilled)
{
    unsigned char a[SYSUTL_RANDOM_MAX + 1];
    unsigned char b[SYSUTL_RANDOM_MAX];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    EXPECT_EQ(sysutl_get_random_bytes(a, SYSUTL_RANDOM_MAX + 1), 1);
    EXPECT_EQ(sysutl_get_random_bytes(a, -1), 1);
    EXPECT_EQ(sysutl_get_random_bytes(a, 0), 0);
    for (unsigned char c : a)
        EXPECT_EQ(c, 0);  // nothing written for a refused or empty request
    EXPECT_EQ(sysutl_get_random_bytes(a, SYSUTL_RANDOM_MAX), 0);
    EXPECT_EQ(sysutl_get_random_bytes(b, SYSUTL_RANDOM_MAX), 0);
    EXPECT_NE(memcmp(a, b, SYSUTL_RANDOM_MAX), 0);
    EXPECT_EQ(a[SYSUTL_RANDOM_MAX], 0);
}

// Names of files created in a directory since the watch began.
struct created_watch {
    int fd;
    explicit created_watch(const std::string &dir)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd, dir.c_str(), IN_CREATE);
    }
    ~created_watch() { close(fd); }
    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            for (char *p = buffer; p < buffer + n;) {
                struct inotify_event *event = (struct inotify_event *)p;
                if (event->len > 0)
                    found.push_back(event->name);
                p += sizeof *event + event->len;
            }
        return found;
    }
};

TEST(SysutlNfs, RevalidatesTheNearestExistingDirectory)
{
    tarn_test::TempDir dir("nfs");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    std::ofstream(dir.file("plain")) << "x";
    const std::string lock_name = std::string(".nfs_lock_file.") + sysutl_myhostname() + "." +
                                  std::to_string(getpid());
    struct row {
        std::string path;
        std::string watched;  // directory expected to get the lock file, empty: none
    };
    const row rows[] = {
        {dir.path(), dir.path()},
        {dir.file("sub"), dir.file("sub")},
        {dir.file("missing"), dir.path()},
        {dir.file("missing/deeper/still"), dir.path()},
        {dir.file("sub/missing"), dir.file("sub")},
        {dir.file("plain"), ""},
    };
    for (const row &r : rows) {
        created_watch top(dir.path());
        created_watch sub(dir.file("sub"));
        sysutl_nfs_flush(r.path.c_str());
        std::vector<std::string> in_top = top.names();
        std::vector<std::string> in_sub = sub.names();
        std::vector<std::string> none;
        std::vector<std::string> one = {lock_name};
        EXPECT_EQ(in_top, r.watched == dir.path() ? one : none) << r.path;
        EXPECT_EQ(in_sub, r.watched == dir.file("sub") ? one : none) << r.path;
        EXPECT_NE(access((r.watched + "/" + lock_name).c_str(), F_OK), 0) << "left behind";
    }
    // A relative path is taken from the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        created_watch sub(dir.file("sub"));
        sysutl_nfs_flush("sub/missing");
        EXPECT_EQ(sub.names(), std::vector<std::string>{lock_name});
    }
    ASSERT_EQ(chdir(cwd), 0);
}

// Sets one environment variable for the life of the object, the editor variables unset.
struct editor_env {
    explicit editor_env(const std::string &editor)
    {
        unsetenv("WINEDITOR");
        unsetenv("VISUAL");
        setenv("EDITOR", editor.c_str(), 1);
    }
    ~editor_env() { unsetenv("EDITOR"); }
};

struct applied {
    int calls = 0;
    int result = 0;
    std::string file;
    std::string content;
};

int apply(void *argument, const char *file)
{
    applied *a = (applied *)argument;
    a->calls++;
    a->file = file;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    a->content = text.str();
    return a->result;
}

// An editor command that appends "edited" to the file it is given.
const char appending_editor[] = "sh -c 'printf edited >> \"$1\"' editor";

class SysutlEdit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kvthread_init(); }
};

TEST_F(SysutlEdit, CommandQuotesTheFile)
{
    struct row {
        const char *editor;
        const char *file;
        const char *command;
    };
    const row rows[] = {
        {"vi", "/tmp/a", "cd /tmp; vi '/tmp/a'"},
        {"emacs -nw", "/tmp/a b", "cd /tmp; emacs -nw '/tmp/a b'"},
        {"vi", "/tmp/it's", "cd /tmp; vi '/tmp/it'\\''s'"},
        {"vi", "/tmp/$(x);`y`", "cd /tmp; vi '/tmp/$(x);`y`'"},
    };
    for (const row &r : rows) {
        char buffer[SYSUTL_EDIT_CMD_SIZE];
        EXPECT_STREQ(sysutl_format_edit_cmd(buffer, r.editor, r.file), r.command);
    }
    char buffer[SYSUTL_EDIT_CMD_SIZE];
    std::string huge(SYSUTL_EDIT_CMD_SIZE, 'f');
    EXPECT_STREQ(sysutl_format_edit_cmd(buffer, "vi", huge.c_str()), "");  // never cut
}

TEST_F(SysutlEdit, EditorRunsOnTheFileThenItIsApplied)
{
    tarn_test::TempDir dir("edit");
    // A name that would run commands if it reached the shell unquoted (in /tmp, where the
    // command runs).
    std::string leaf = "pwned-" + dir.path().substr(dir.path().rfind('/') + 1);
    std::string marker = "/tmp/" + leaf;
    std::string file = dir.file("it's $(touch " + leaf + ") x");
    std::ofstream(file) << "start ";
    editor_env env(appending_editor);
    applied a;
    EXPECT_EQ(sysutl_edit_and_apply_until_ok(file.c_str(), "test", nullptr, 4, nullptr, 4, &a,
                                             apply),
              0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.content, "start edited");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    // A failing apply without a retry prompt ends after one pass with its result.
    applied failing;
    failing.result = 5;
    EXPECT_EQ(sysutl_edit_and_apply_until_ok(file.c_str(), "test", nullptr, 4, nullptr, 4,
                                             &failing, apply),
              5);
    EXPECT_EQ(failing.calls, 1);

}

// Runs the edit loop in a child whose standard input holds the user's answers; the loop's
// result and the number of applies come back as the exit code (result * 16 + calls).
int edit_with_answers(const std::string &file, const std::string &answers, const char *confirm,
                      const char *retry, int apply_result)
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    bool written = write(in[1], answers.data(), answers.size()) == (ssize_t)answers.size();
    close(in[1]);
    tarn_test::ChildSetup setup;
    setup.before = [&] { dup2(in[0], 0); };
    tarn_test::ChildRun run = tarn_test::run_in_child(setup, [&] {
        applied a;
        a.result = apply_result;
        int result = sysutl_edit_and_apply_until_ok(file.c_str(), "test", confirm, 4, retry, 4,
                                                    &a, apply);
        return result * 16 + a.calls;
    });
    close(in[0]);
    return written ? run.exit_code() : -1;
}

TEST_F(SysutlEdit, PromptsAskTheUserBeforeApplyingAndAfterAFailure)
{
    tarn_test::TempDir dir("edit");
    std::string file = dir.file("f");
    std::ofstream(file) << "x";
    editor_env env(appending_editor);
    struct row {
        const char *answers;
        const char *confirm;
        const char *retry;
        int apply_result;
        int result;
        int calls;
    };
    const row rows[] = {
        {"no\n", "Apply?", nullptr, 0, 1, 0},       // not applied
        {"abort\n", "Apply?", nullptr, 0, 1, 0},
        {"y\n", "Apply?", nullptr, 0, 0, 1},
        {"\n", "Apply?", nullptr, 0, 0, 1},         // an empty answer takes the default (yes)
        {"", "Apply?", nullptr, 0, 0, 1},           // so does the end of the input
        {"yes\nno\n", nullptr, "Again?", 5, 5, 2},  // one retry, then the failure stands
        {"maybe\nno\n", nullptr, "Again?", 5, 5, 1},  // asked again until the answer is one
    };
    for (const row &r : rows)
        EXPECT_EQ(edit_with_answers(file, r.answers, r.confirm, r.retry, r.apply_result),
                  r.result * 16 + r.calls)
            << r.answers;
}

TEST_F(SysutlEdit, EditorFailures)
{
    tarn_test::TempDir dir("edit");
    std::string file = dir.file("f");
    std::ofstream(file) << "x";
    struct row {
        const char *editor;
        int result;
        int calls;
    };
    const row rows[] = {
        {"false", 0, 1},         // a non-zero status is a warning; the file is applied
        {"kill -9 $$;", 1, 0},   // an editor ended by a signal: the loop fails
        {"exit 255;", 1, 0},
    };
    for (const row &r : rows) {
        editor_env env(r.editor);
        applied a;
        EXPECT_EQ(sysutl_edit_and_apply_until_ok(file.c_str(), "test", nullptr, 4, nullptr, 4,
                                                 &a, apply),
                  r.result)
            << r.editor;
        EXPECT_EQ(a.calls, r.calls) << r.editor;
    }
}

TEST_F(SysutlEdit, MessageListIsEditedInATemporaryFile)
{
    editor_env env(appending_editor);
    imsg_list_t list;
    imsg_list_create(&list);
    imsg_list_add_str(&list, "hello\n");
    applied a;
    EXPECT_EQ(sysutl_edit_content_from_imsg_list_and_apply_until_ok(&list, "test", nullptr,
                                                                    nullptr, &a, apply),
              0);
    imsg_list_destroy(&list);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.content, "hello\nedited");
    EXPECT_NE(access(a.file.c_str(), F_OK), 0);  // removed afterwards
}

}  // namespace
