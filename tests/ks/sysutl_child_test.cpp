// Child processes: every outcome told apart (exit statuses, signal death, exec failure),
// descriptors not inherited, output relayed line by line in GUI mode (also with more than 1024
// descriptors open), the listener's events, and the signal mask kept.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ks/kvthread.h"
#include "ks/sysutl.h"
#include "child_run.h"
#include "test_env.h"

namespace {

// The tests run the probe program or a shell command through the sysutl calls and compare both the
// returned result and the separate error value with exact expectations. Where relayed output
// matters, a gui_mode object installs callbacks that append each message to the shared captured
// lists, which are read once the child call has returned. Listener tests collect their events in a
// heard object instead. The fixture calls kvthread_init once, before its first test.
const char probe[] = SYSUTL_PROBE_PATH;

// Messages captured while the message system's output is taken over (GUI mode).
struct capture {
    // Held by the callbacks while they append; the tests read the lists without it, after the
    // child call is over.
    std::mutex lock;
    std::vector<std::string> out;
    std::vector<std::string> err;
};
// One object for the whole file. Only the gui_mode constructor empties it, so messages remain
// readable until the next takeover.
capture captured;

void out_proc(void *, const char *text)
{
    std::lock_guard<std::mutex> hold(captured.lock);
    captured.out.push_back(text);
}

void err_proc(void *, const char *text)
{
    std::lock_guard<std::mutex> hold(captured.lock);
    captured.err.push_back(text);
}

// Takes the message output over for the life of the object.
struct gui_mode {
    // The lists are emptied before the callbacks go in, so no message of this takeover is lost and
    // none of an earlier one remains.
    gui_mode()
    {
        captured.out.clear();
        captured.err.clear();
        imsg_redirect_output(out_proc, nullptr, err_proc, nullptr);
    }
    // Being a destructor, this also runs when an ASSERT leaves the test early, so later tests get
    // the default output procedures back.
    ~gui_mode()
    {
        imsg_redirect_output(imsg_append_proc_default, nullptr, imsg_append_proc_default,
                             nullptr);
    }
};

std::string joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const auto &t : texts)
        all += t;
    return all;
}

// The words are taken by value because the argument pointers need writable strings that live until
// the call returns. The first word is both the program path and argv[0], so at least one is
// expected.
int run_argv(std::vector<std::string> words, int *error)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // An exec-style vector ends with a null pointer: probe, "exit", "3" becomes four entries.
    argv.push_back(nullptr);
    return sysutl_invokev_redirect(argv[0], argv.data(), error);
}

class SysutlChild : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kvthread_init(); }
};

TEST_F(SysutlChild, EveryOutcomeHasAResultOfItsOwn)
{
    tarn_test::TempDir dir("child");
    std::string plain = dir.file("not-executable");
    // Mode 0644 has no execute bit, so exec fails with EACCES even for root, whereas a missing
    // path gives ENOENT.
    int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);

    struct row {
        const char *what;
        int argv_mode;
        std::vector<std::string> words;  // argv mode: the vector; shell mode: the command
        int result;
        int error;
    };
    // The error value adds to the result: statuses 3 and 7 leave it at 0, status 255 and a signal
    // death set it to -1, and a failed exec stores its errno.
    const row rows[] = {
        {"exit 0", 1, {probe, "exit", "0"}, 0, 0},
        {"exit 3", 1, {probe, "exit", "3"}, 3, 0},
        {"exit 255", 1, {probe, "exit", "255"}, 255, -1},
        {"shell exit 7", 0, {"exit 7"}, 7, 0},
        {"shell killed by 9", 0, {"kill -9 $$"}, SYSUTL_CHILD_SIGNALED(9), -1},
        {"shell killed by 15", 0, {"kill -15 $$"}, SYSUTL_CHILD_SIGNALED(15), -1},
        {"no such program", 1, {dir.file("missing")}, SYSUTL_CHILD_NOT_EXECUTED, ENOENT},
        {"not executable", 1, {plain}, SYSUTL_CHILD_NOT_EXECUTED, EACCES},
    };
    for (const row &r : rows) {
        // No row expects 12345, so a path that forgot to store the error, even a 0 for success,
        // would show up.
        int error = 12345;
        int result;
        if (r.argv_mode)
            result = run_argv(r.words, &error);
        else
            result = sysutl_system_redirect(r.words[0].c_str(), &error);
        EXPECT_EQ(result, r.result) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }
    // The encoding must give back signal 9, and 255, the highest exit status, must not look like a
    // signal.
    EXPECT_TRUE(SYSUTL_CHILD_IS_SIGNALED(SYSUTL_CHILD_SIGNALED(9)));
    EXPECT_EQ(SYSUTL_CHILD_SIGNAL(SYSUTL_CHILD_SIGNALED(9)), 9);
    EXPECT_FALSE(SYSUTL_CHILD_IS_SIGNALED(255));
}

TEST_F(SysutlChild, ExecFailureAndSignalAreReportedAsMessages)
{
    gui_mode gui;
    int error = 0;
    tarn_test::TempDir dir("child");
    std::string missing = dir.file("missing");
    run_argv({missing}, &error);
    // The shell replaces $$ with its own process id, so it dies from the signal and never reaches
    // an exit status.
    sysutl_system_redirect("kill -9 $$", &error);
    std::string errors = joined(captured.err);
    EXPECT_NE(errors.find("Can't exec \"" + missing + "\": "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Child process aborted with signal 9"), std::string::npos) << errors;
}

TEST_F(SysutlChild, DescriptorsAreNotInherited)
{
    tarn_test::TempDir dir("fds");
    std::vector<int> opened;
    // Plain descriptors (no close-on-exec), like database files and sockets of a caller.
    for (int i = 0; i < 5; i++) {
        int fd = open(dir.path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        opened.push_back(fd);
    }
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    int error = -7;
    // The parent still holds seven plain descriptors here, five from the loop and the socket pair.
    EXPECT_EQ(run_argv({probe, "fds"}, &error), 0);
    EXPECT_EQ(error, 0);
    {
        gui_mode gui;  // the relay's pipes must not reach the program either
        EXPECT_EQ(run_argv({probe, "fds"}, &error), 0) << joined(captured.out);
    }
    for (int fd : opened)
        close(fd);
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(SysutlChild, OutputIsRelayedLineByLine)
{
    gui_mode gui;
    int error = -7;
    EXPECT_EQ(run_argv({probe, "lines"}, &error), 0);
    EXPECT_EQ(error, 0);
    std::vector<std::string> expected_out = {"one\n"};
    std::string longline(6000, 'x');
    // The long line comes in pieces of the relay's buffer, the split line whole.
    std::string out = joined(captured.out);
    // Joining hides where the long line was cut, so this checks content and order only.
    EXPECT_EQ(out, "one\n" + longline + "\npartial\n");
    ASSERT_GE(captured.out.size(), 3u);
    EXPECT_EQ(captured.out[0], "one\n");
    EXPECT_EQ(captured.out.back(), "partial\n");
    // With this bound the 6001 characters of the long line, newline included, need at least two
    // messages.
    for (const auto &text : captured.out)
        EXPECT_LT(text.size(), 4096u);
    // Compared as a list, because the final text has no newline and must still be delivered,
    // unchanged, when the stream ends.
    EXPECT_EQ(captured.err, (std::vector<std::string>{"two\n", "last without newline"}));
}

TEST_F(SysutlChild, RelayWorksWithDescriptorsPastFdSetSize)
{
    // Comes before getrlimit, so the limit tested below is the one in force after this call.
    sysutl_get_max_fds();
    struct rlimit limits;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
    // The loop below goes up to descriptor 1100; the distance to 1200 leaves numbers for the
    // descriptors the child call itself needs.
    if (limits.rlim_cur < 1200)
        GTEST_SKIP() << "open-file limit " << limits.rlim_cur << " below 1200";
    std::vector<int> opened;
    // open returns the lowest free number, so this fills all gaps until 1100 is reached.
    // Descriptors made afterwards lie above FD_SETSIZE (1024 on Linux), where an fd_set cannot
    // hold them.
    while (opened.empty() || opened.back() < 1100) {
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        opened.push_back(fd);
    }
    {
        gui_mode gui;
        int error = -7;
        EXPECT_EQ(run_argv({probe, "lines"}, &error), 0);
        EXPECT_EQ(captured.out.front(), "one\n");
        EXPECT_EQ(captured.err.front(), "two\n");
        // None of the 1,100 descriptors reaches the program.
        EXPECT_EQ(run_argv({probe, "fds"}, &error), 0);
    }
    for (int fd : opened)
        close(fd);
}

TEST_F(SysutlChild, WorksWithStandardDescriptorsClosed)
{
    // A separate process is used because closing descriptors 0 to 2 here would cut off the test
    // program's own streams.
    tarn_test::ChildRun run = tarn_test::run_in_child([&] {
        // The pipes of the run now get the lowest numbers, 0 to 2, unless the unit keeps them
        // apart from the child's standard descriptors.
        close(0);
        close(1);
        close(2);
        // Failures leave the child as bits of its exit code: 1 for the result or error, 2 for
        // standard output, 4 for standard error, 8 for the exec failure. Exit code 6 would mean
        // that both first lines were wrong.
        int code = 0;
        {
            gui_mode gui;
            int error = -7;
            if (run_argv({probe, "lines"}, &error) != 0 || error != 0)
                code |= 1;
            if (captured.out.empty() || captured.out.front() != "one\n")
                code |= 2;
            if (captured.err.empty() || captured.err.front() != "two\n")
                code |= 4;
            if (run_argv({"/nonexistent/program"}, &error) != SYSUTL_CHILD_NOT_EXECUTED ||
                error != ENOENT)
                code |= 8;
        }
        return code;
    });
    EXPECT_TRUE(tarn_test::exited_with(run, 0));
}

struct heard {
    std::vector<std::pair<int, int32_t>> events;
    // The same path goes to the probe as an argument, which lets the listener release the child.
    std::string gate;
    int ticks = 0;
};

void listen(int event, void *user_data, int32_t value)
{
    heard *h = (heard *)user_data;
    h->events.push_back({event, value});
    // The count rises on tick events only, and the test for equality makes the file once, however
    // many ticks follow.
    if (event == SYSUTL_EVENT_TICK && ++h->ticks == 3) {
        int fd = open(h->gate.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            close(fd);
    }
}

TEST_F(SysutlChild, ListenerHearsStartTicksAndEnd)
{
    tarn_test::TempDir dir("listen");
    for (int gui_on = 0; gui_on < 2; gui_on++) {
        heard h;
        // Each round needs its own name: the first gate file still exists in the directory and
        // would let the second child finish before its third tick.
        h.gate = dir.file("gate" + std::to_string(gui_on));
        sysutl_listener_t listener = {listen, &h, 10};
        std::string words[] = {probe, "gate", h.gate};
        char *argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
        int error = -7;
        int result;
        if (gui_on) {
            gui_mode gui;
            result = sysutl_invoke_general_redirect_with_listener(1, probe, argv, &listener,
                                                                  &error);
        } else {
            result = sysutl_invoke_general_redirect_with_listener(1, probe, argv, &listener,
                                                                  &error);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, 0);
        // The child waits for the third tick, so there are at least three.
        ASSERT_GE(h.events.size(), 5u);
        EXPECT_EQ(h.events.front(), std::make_pair(SYSUTL_EVENT_START, 0));
        EXPECT_EQ(h.events.back(), std::make_pair(SYSUTL_EVENT_END, 0));
        // The bounds leave out the first and last events; with five events, indexes 1 to 3 are
        // checked.
        for (size_t i = 1; i + 1 < h.events.size(); i++)
            EXPECT_EQ(h.events[i].first, SYSUTL_EVENT_TICK);
    }
}

TEST_F(SysutlChild, EndEventCarriesTheErrorAndTheMaskIsKept)
{
    heard h;
    sysutl_listener_t listener = {listen, &h, 0};
    sigset_t before;
    sigset_t after;
    // With a null set the call changes nothing and only stores the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    int error = 0;
    EXPECT_EQ(sysutl_system_redirect_with_listener("exit 255", &listener, &error), 255);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ASSERT_EQ(h.events.size(), 2u);
    // The event carries the error value -1, not the exit status 255 that the call returns.
    EXPECT_EQ(h.events[1], std::make_pair(SYSUTL_EVENT_END, -1));
    EXPECT_EQ(sigismember(&before, SIGCHLD), sigismember(&after, SIGCHLD));
}

}  // namespace
