// Prompts: each question asked by the prompt probe in a fresh process, on a pseudo-terminal
// (answers typed, end of file), on a pipe, as a daemon, and through a stand-in prompting tool
// that writes an answer, fails or hangs up; and the front end's procedures in this process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/stg.h"
#include "child_run.h"
#include "test_env.h"


namespace {

enum where { kTerminal, kPipe };

struct PromptRun {
    std::string out;   // the probe's results (and information messages)
    std::string term;  // what the user saw: the terminal, or standard error on a pipe
    // -1 does not decode as a normal exit, so ok() is false for a probe that was never started.
    int status = -1;
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Variables of the product that the probe must not inherit from the test run.
const std::vector<std::string> kCleared = {
    "QUARROW_FORCE_GUI", "QUARROW_VDX_DYNAMIC", "IMSG_IO_INTERLEAVE", "TRACE_VERBOSITY",
    "TRACE_SUBSYS",      "LANG",                "LC_ALL",             "STANDIN_MODE",
    "STANDIN_LOG"};

// The user's side of a pseudo-terminal while the probe runs: everything the terminal shows is
// collected, and the input is typed at once or once the terminal shows type_after.
class TerminalUser {
public:
    TerminalUser(int master, const std::string &input, const char *type_after)
        : master_(master), input_(input), type_after_(type_after != nullptr ? type_after : "")
    {
        // Typing at once happens before the thread starts, so typed_ is never touched by two
        // threads at a time.
        if (type_after == nullptr)
            type();
        reader_ = std::thread([this] { read_until_done(); });
    }
    // The whole output, once the probe has ended.
    std::string finish()
    {
        // The reader makes one more pass after it sees done_, and shown_ is read only after the
        // join, so the text needs no lock.
        done_ = true;
        reader_.join();
        return shown_;
    }

private:
    void type()
    {
        typed_ = true;
        if (write(master_, input_.data(), input_.size()) != (ssize_t)input_.size())
            ADD_FAILURE() << "typing failed";
    }
    void read_until_done()
    {
        for (;;) {
            // done_ is read before the drain, so output that arrived before the flag was set is
            // still collected in this pass. Testing done_ only after the drain could drop text
            // written in between.
            bool last = done_;
            struct pollfd p = {master_, POLLIN, 0};
            // The 20 ms limit lets the loop notice done_ while the terminal stays silent; the last
            // pass does not wait.
            poll(&p, 1, last ? 0 : 20);
            char buf[4096];
            ssize_t n;
            // The master was set not to block, so read returns -1 once nothing is left and the
            // loop ends.
            while ((n = read(master_, buf, sizeof buf)) > 0)
                shown_.append(buf, (size_t)n);
            if (!typed_ && shown_.find(type_after_) != std::string::npos)
                type();
            if (last)
                return;
        }
    }

    int master_;
    std::string input_, type_after_, shown_;
    bool typed_ = false;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// Runs the probe with the input typed (or piped) in advance, or on a terminal once it shows
// type_after. On a terminal the probe's standard input and error are a new pseudo-terminal
// (its controlling terminal, echo off); its results come as descriptors 1 and 3.
PromptRun run_prompt(const std::vector<std::string> &args, const std::string &input, where w,
                     const tarn_test::EnvList &env = {}, const char *type_after = nullptr)
{
    PromptRun run;
    int master = -1, slave = -1, in[2] = {-1, -1};
    std::string slave_name;
    if (w == kTerminal) {
        // O_NOCTTY keeps the test process from taking the terminal as its own; the probe is to get
        // it.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return run;
        slave_name = ptsname(master);
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);  // keeps the modes for the probe
        struct termios t;
        if (slave < 0 || tcgetattr(slave, &t) != 0 ||
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
            return run;
        // Without echo the typed answers stay out of the output, so term holds only what the probe
        // side wrote.
        t.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(slave, TCSANOW, &t);
    } else {
        if (pipe(in) != 0)
            return run;
        // Nobody reads yet, so the input must fit into the pipe's buffer. Closing the write end
        // afterwards gives the probe end of file behind the input.
        if (write(in[1], input.data(), input.size()) != (ssize_t)input.size())
            return run;
        close(in[1]);
    }
    tarn_test::ChildSetup setup;
    setup.env = env;
    setup.unset = kCleared;
    setup.before = [&] {
        if (w == kTerminal) {
            // A new session starts without a controlling terminal; only then can the following
            // open make the pseudo-terminal the controlling one.
            setsid();
            int tty = open(slave_name.c_str(), O_RDWR);  // the controlling terminal
            if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 2) < 0)
                _exit(126);
            close(tty);
            close(master);
            close(slave);
        } else if (dup2(in[0], 0) < 0) {
            _exit(126);
        }
        // Descriptor 3 becomes a second way to standard output, so results written to either end
        // up in child.out.
        if (dup2(1, 3) < 0)
            _exit(126);
        alarm(60);  // never hangs the test run
    };
    // The user must be at work before run_program, which returns only when the probe has ended; a
    // question that waits for type_after would otherwise never be answered.
    std::unique_ptr<TerminalUser> user;
    if (w == kTerminal)
        user = std::make_unique<TerminalUser>(master, input, type_after);
    tarn_test::ChildRun child = tarn_test::run_program(PROMPT_PROBE_PATH, args, setup);
    run.status = child.started ? child.wait_status : -1;
    run.out = child.out;
    if (w == kTerminal) {
        run.term = user->finish();
        // The terminal turns a newline into a carriage return and a newline; dropping the former
        // lets the tests compare plain text.
        run.term.erase(std::remove(run.term.begin(), run.term.end(), '\r'), run.term.end());
        // The slave stays open until the reader is done, so that the master does not report a
        // hang-up while output is being collected.
        close(slave);
        close(master);
    } else {
        run.term = child.err;
        close(in[0]);
    }
    return run;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

const char kEof[] = "\x04";  // the terminal's end-of-file character at the start of a line

TEST(PromptTerminal, YesNoAndProceed)
{
    struct row {
        const char *kind;
        // The choices are bits: 1 abort, 2 proceed, 4 yes, 8 no. A mask of 13 thus allows abort,
        // yes and no; a zero mask or default leaves the choice to the function.
        int mask, dflt;
        std::string input;
        int result;
        const char *question;  // what the question ends with
        int hints;             // how often the allowed words were listed
        const char *hint;      // the list, when hints > 0
    };
    // The beginning of an allowed word is enough, and capitals are accepted: ye gives 4 and ABORT
    // gives 1. With mask 12, a could only mean abort, which is not allowed, so the words are
    // listed once and the next answer, ye, is taken. yesx is refused because it runs on past the
    // word.
    const row rows[] = {
        {"yes_no", 0, 0, "\n", 4, "Apply? [yes] ", 0, ""},
        {"yes_no", 0, 0, "n\n", 8, "Apply? [yes] ", 0, ""},
        {"yes_no", 13, 8, "  \t\n", 8, "Apply? [no] ", 0, ""},   // blank: the default
        {"yes_no", 13, 4, "ABORT\n", 1, "Apply? [yes] ", 0, ""},
        {"yes_no", 12, 0, "a\nye\n", 4, "Apply? [yes] ", 1, "following: yes, no\n"},
        {"yes_no", 12, 0, "yesx\nno\n", 8, "Apply? [yes] ", 1, "following: yes, no\n"},
        {"yes_no", 1, 0, "y\nab\n", 1, "Apply? [abort] ", 1, "following: abort\n"},
        {"yes_no", 0, 8, kEof, 8, "Apply? [no] ", 0, ""},       // end of file: the default
        {"proceed", 2, 0, "abort\n\n", 2, "Apply? [proceed] ", 1, "following: proceed\n"},
        {"proceed", 0, 0, "pro\n", 2, "Apply? [abort] ", 0, ""},
        {"proceed", 0, 2, "x\nq\na\n", 1, "Apply? [proceed] ", 2,
         "following: abort, proceed\n"},
    };
    for (const row &r : rows) {
        PromptRun run = run_prompt({r.kind, "0", std::to_string(r.mask), std::to_string(r.dflt),
                                    "Apply?"},
                                   r.input, kTerminal);
        SCOPED_TRACE(std::string(r.kind) + " " + r.input + ": " + run.out + run.term);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.out, "result " + std::to_string(r.result) + "\n");
        // rfind from position 0 can only match at the start, so nothing may be shown before the
        // question.
        EXPECT_EQ(run.term.rfind("Apply?", 0), 0u);
        EXPECT_NE(run.term.find(r.question), std::string::npos);
        EXPECT_EQ(count_of(run.term, "Please answer with one of the following: "),
                  (size_t)r.hints);
        if (r.hints > 0) {
            EXPECT_NE(run.term.find(r.hint), std::string::npos);
        }
    }
}

// While the question waits for its answer, other threads' messages are not held up.
TEST(PromptTerminal, OtherThreadsPrintWhileTheQuestionWaits)
{
    // The answer is typed only once the other thread's message shows. If the waiting question held
    // messages back, nothing would be typed and the alarm in run_prompt would end the probe.
    PromptRun run = run_prompt({"thread", "yes_no", "0", "0", "0", "Go?"}, "no\n", kTerminal, {},
                               "message from another thread");
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out, "result 8\n");
    size_t asked = run.term.find("Go? [yes] ");
    size_t other = run.term.find("message from another thread");
    // npos is the largest size, so a missing text must be ruled out before the order is compared.
    ASSERT_NE(asked, std::string::npos) << run.term;
    ASSERT_NE(other, std::string::npos) << run.term;
    EXPECT_LT(asked, other);
}

TEST(PromptTerminal, NotATerminalAndDaemons)
{
    PromptRun run = run_prompt({"yes_no", "0", "0", "0", "Go?"}, "no\n", kPipe);
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out, "result 8\n");
    EXPECT_EQ(run.term, "Go? [yes] ");
    run = run_prompt({"yes_no", "0", "0", "8", "Go?"}, "", kPipe);  // nothing to read
    EXPECT_EQ(run.out, "result 8\n");

    // A daemon is never asked: abort, and nothing written anywhere.
    tarn_test::TempDir dir("prompt");
    std::string log = dir.file("daemon.log");
    // A yes is waiting on the terminal, yet both kinds must return 1, the abort bit.
    for (const char *kind : {"yes_no", "proceed"}) {
        run = run_prompt({"daemon", log, kind, "0", "0", "0", "Go?"}, "yes\n", kTerminal);
        EXPECT_TRUE(run.ok()) << kind;
        EXPECT_EQ(run.out, "result 1\n") << kind;
        EXPECT_EQ(run.term, "") << kind;
    }
    std::ifstream in(log);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().find("Go?"), std::string::npos);
}

TEST(PromptTerminal, TextAndFiles)
{
    struct row {
        // For text: the kind, 1 for several lines, the default with - for none, and the question.
        // For file: the default and the question.
        std::vector<std::string> args;
        std::string input;
        where w;
        const char *out;
        const char *question;
    };
    // An answer of several lines ends at a line holding only a dot, or at end of file, and the dot
    // is not part of it: the lines a, b and . give "a\nb\n". For a single line, an empty input
    // takes the default, or gives no answer when there is none. The probe prints a newline inside
    // an answer as \n, so the result stays on one line.
    const row rows[] = {
        {{"text", "0", "-", "Name: "}, "hello world\n", kTerminal,
         "result 2\nanswer [hello world]\n", "Name: "},
        {{"text", "0", "dflt", "Name:"}, "\n", kTerminal, "result 2\nanswer [dflt]\n",
         "Name: [dflt] "},
        {{"text", "0", "-", "Name:"}, "\n", kTerminal, "result 2\nanswer (none)\n", "Name:"},
        {{"text", "0", "dflt", "Name:"}, kEof, kTerminal, "result 2\nanswer [dflt]\n", "Name:"},
        {{"text", "0", "-", "Name:"}, "partial", kPipe, "result 2\nanswer [partial]\n", "Name:"},
        {{"text", "1", "-", "Notes:\n"}, "a\nb\n.\nnot read\n", kTerminal,
         "result 2\nanswer [a\\nb\\n]\n", "Notes:\n"},
        {{"text", "1", "-", "Notes:\n"}, "a\n.", kPipe, "result 2\nanswer [a\\n]\n", "Notes:"},
        {{"file", "-", "File?"}, "/x/y.c\n", kTerminal, "result 2\nanswer [/x/y.c]\n", "File? "},
        {{"file", "d.c", "File?"}, "\n", kTerminal, "result 2\nanswer [d.c]\n", "File? [d.c] "},
    };
    for (const row &r : rows) {
        PromptRun run = run_prompt(r.args, r.input, r.w);
        SCOPED_TRACE(r.args[0] + " " + r.input + ": " + run.out + run.term);
        EXPECT_TRUE(run.ok());
        EXPECT_EQ(run.out, r.out);
        EXPECT_NE(run.term.find(r.question), std::string::npos);
    }

    // Several lines with a default: the default is shown between the two notes (information
    // messages, on standard output), and a "." alone accepts it.
    PromptRun run = run_prompt({"text", "1", "old\ntext", "Notes:\n"}, ".\n", kTerminal);
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out, "Default:\n  (\".\" to accept default)\nresult 2\nanswer [old\\ntext]\n");
    EXPECT_EQ(run.term, "old\ntext\nNotes:");
}

TEST(PromptTerminal, Lists)
{
    struct row {
        const char *multiple;
        std::string input;
        const char *out;
        int asked;
    };
    // Selections are item numbers from 1, closed by 0. In the second row 4 is above the three
    // items and x is no number, so 2 is reached at the third question. With several choices
    // allowed, commas or blanks part the numbers, and one bad number discards the whole line: 1,5
    // leaves no 1 behind.
    const row rows[] = {
        {"0", "0\n", "result 1\nselection (none)\n", 1},   // 0 cancels
        {"0", "4\nx\n2\n", "result 2\nselection 2 0\n", 3},
        {"0", kEof, "result 1\nselection (none)\n", 1},
        {"1", "1,3\n", "result 2\nselection 1 3 0\n", 1},
        {"1", "1,5\n3\n", "result 2\nselection 3 0\n", 2},  // 5 is out of range: asked again
        {"1", "2 1\n", "result 2\nselection 2 1 0\n", 1},
    };
    for (const row &r : rows) {
        PromptRun run =
            run_prompt({"list", r.multiple, "Pick one", "red", "green", "blue"}, r.input, kTerminal);
        SCOPED_TRACE(r.input + ": " + run.out + run.term);
        EXPECT_TRUE(run.ok());
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.term.rfind("Pick one\n\n1)\tred\n2)\tgreen\n3)\tblue\n\n"
                                 "Enter a value from 1-3, 0 to Cancel: \n",
                                 0),
                  0u);
        EXPECT_EQ(count_of(run.term, "Enter a value"), (size_t)r.asked);
    }
    // The data-file list has no terminal form.
    PromptRun run = run_prompt({"txt_list", "0", "/nonexistent", "Pick"}, "1\n", kTerminal);
    EXPECT_EQ(run.out, "result 2\nselection (none)\n");
    EXPECT_EQ(run.term, "");
}

TEST(PromptTerminal, PasswordsAreReadFromTheTerminal)
{
    // The password read flushes what was typed ahead: the answer comes after the question.
    PromptRun run = run_prompt({"password", "Password: "}, "s3cret\n", kTerminal, {},
                               "Password: ");
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out, "result 2\nanswer [s3cret]\n");
    EXPECT_EQ(run.term.rfind("Password: ", 0), 0u);
    EXPECT_EQ(run.term.find("s3cret"), std::string::npos);
    run = run_prompt({"password", "Password: "}, kEof, kTerminal, {}, "Password: ");
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out.rfind("result ", 0), 0u);
}

// A product tree whose bin/kvprompt is the stand-in, and a temporary directory of its own.
class PromptTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(dir_.file("product").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("product/bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("tmp").c_str(), 0755), 0);
        ASSERT_EQ(symlink(KVPROMPT_STANDIN_PATH, dir_.file("product/bin/kvprompt").c_str()), 0);
    }

    PromptRun ask(const std::vector<std::string> &args, const std::string &mode)
    {
        // QUARROW_FORCE_GUI sends the question to the tool although there is no terminal, and
        // KELMANEHOME leads to the tree that holds it. Some of these names are also in kCleared,
        // so the values given here have to win over the clearing.
        return run_prompt(args, "", kPipe,
                          {{"KELMANEHOME", dir_.file("product")},
                           {"QUARROW_FORCE_GUI", "1"},
                           {"TMPDIR", dir_.file("tmp")},
                           {"STANDIN_MODE", mode},
                           {"STANDIN_LOG", dir_.file("args")}});
    }

    // The arguments the tool got, after its own path.
    std::vector<std::string> tool_args()
    {
        // The log holds the tool's path, then one argument per line and, for questions with an
        // answer file, a closing line that starts with "outfile ".
        std::vector<std::string> lines = tarn_test::lines_of(read(dir_.file("args")));
        if (!lines.empty()) {
            EXPECT_EQ(lines[0], dir_.file("product/bin/kvprompt"));
            lines.erase(lines.begin());
        }
        if (!lines.empty() && lines.back().rfind("outfile ", 0) == 0) {
            outfile_ = lines.back();
            lines.pop_back();
        }
        unlink(dir_.file("args").c_str());
        return lines;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Nothing is left in the temporary directory.
    bool tmp_is_empty() { return list_dir(dir_.file("tmp")).empty(); }

    static std::string list_dir(const std::string &path)
    {
        std::string text;
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    text += std::string(e->d_name) + "\n";
            closedir(d);
        }
        return text;
    }

    tarn_test::TempDir dir_{"kvprompt"};
    std::string outfile_;
};

TEST_F(PromptTool, YesNoAndProceedAreExitCodes)
{
    struct row {
        const char *kind;
        const char *mode;
        int result;
    };
    // The tool answers by exit code: for yes_no 0 is yes, 1 is no and 2 is abort; for proceed 0 is
    // proceed and 1 is abort. A tool that hangs up counts as abort for both.
    const row rows[] = {
        {"yes_no", "exit:0", 4}, {"yes_no", "exit:1", 8},  {"yes_no", "exit:2", 1},
        {"yes_no", "hangup", 1}, {"proceed", "exit:0", 2}, {"proceed", "exit:1", 1},
        {"proceed", "hangup", 1},
    };
    for (const row &r : rows) {
        PromptRun run = ask({r.kind, "6", "12", "0", "Really?"}, r.mode);
        EXPECT_TRUE(run.ok()) << r.kind << " " << r.mode;
        EXPECT_EQ(run.out, "result " + std::to_string(r.result) + "\n") << r.kind << " " << r.mode;
    }
    // Seven runs went before this one and the check expects the arguments of the last alone, so a
    // run must start the log afresh.
    ask({"yes_no", "6", "12", "0", "Really?"}, "exit:0");
    // Type 6 becomes error and mask 12 becomes yes,no; the zero default was resolved to yes before
    // the tool got it.
    EXPECT_EQ(tool_args(), (std::vector<std::string>{"yes_no", "-prompt", "Really?", "-type",
                                                     "error", "-default", "yes", "-mask",
                                                     "yes,no"}));
    // Here the zero mask arrives as abort,proceed and the zero default as abort.
    ask({"proceed", "4", "0", "0", "Go on?"}, "exit:0");
    EXPECT_EQ(tool_args(), (std::vector<std::string>{"proceed", "-prompt", "Go on?", "-type",
                                                     "warning", "-default", "abort", "-mask",
                                                     "abort,proceed"}));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PromptTool, TextAnswersComeInAPrivateFile)
{
    PromptRun run = ask({"text", "1", "old", "Notes:"}, "answer:two\\nlines\\n");
    EXPECT_EQ(run.out, "result 2\nanswer [two\\nlines\\n]\n");
    std::vector<std::string> args = tool_args();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "text");
    EXPECT_EQ(args[3], "-outfile");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"-multi_line", "-default", "old"}));
    // The answer file: made 0600 in a directory of its own (0700), both gone afterwards.
    std::istringstream fields(outfile_);
    std::string word, path, file_mode, dir_mode;
    fields >> word >> path >> file_mode >> dir_mode;
    EXPECT_EQ(path.rfind(dir_.file("tmp") + "/", 0), 0u) << outfile_;
    EXPECT_EQ(file_mode, "600");
    EXPECT_EQ(dir_mode, "700");
    EXPECT_TRUE(tmp_is_empty());

    struct row {
        std::vector<std::string> args;
        const char *mode;
        const char *out;
    };
    const row rows[] = {
        {{"text", "0", "-", "Name:"}, "exit:1", "result 1\nanswer (none)\n"},
        {{"text", "0", "-", "Name:"}, "hangup", "result 1\nanswer (none)\n"},
        {{"password", "Password:"}, "answer:pw", "result 2\nanswer [pw]\n"},
        {{"file", "d.c", "File?"}, "answer:/x.c", "result 2\nanswer [/x.c]\n"},
    };
    for (const row &r : rows) {
        run = ask(r.args, r.mode);
        EXPECT_EQ(run.out, r.out) << r.args[0] << " " << r.mode;
        EXPECT_TRUE(tmp_is_empty()) << r.args[0] << " " << r.mode;
    }
    std::vector<std::string> file_args = tool_args();
    ASSERT_EQ(file_args.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(file_args.begin() + 5, file_args.end()),
              (std::vector<std::string>{"-pattern", "*.c", "-default", "d.c", "-directory",
                                        "/tmp"}));
}

TEST_F(PromptTool, ListsAreNumbersInTheAnswerFile)
{
    PromptRun run = ask({"list", "1", "Pick", "red", "green", "blue"}, "answer:1 3\n");
    EXPECT_EQ(run.out, "result 2\nselection 1 3 0\n");
    std::vector<std::string> args = tool_args();
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"-items", "1,2,3", "-choices", "-prefer_gui"}));

    // A line of this answer counts by the number it starts with: "2: two" gives 2, and "17:x 4"
    // gives 17 while the 4 is ignored. The list question above differs, as both numbers of its
    // single line are taken.
    run = ask({"txt_list", "0", "/data/file", "Pick"}, "answer:2: two\n17:x 4\n");
    EXPECT_EQ(run.out, "result 2\nselection 2 17 0\n");
    args = tool_args();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"-dfile", "/data/file", "-prefer_gui"}));
    run = ask({"list", "0", "Pick", "red"}, "exit:3");
    EXPECT_EQ(run.out, "result 1\nselection (none)\n");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PromptTool, AMissingToolIsAnAbort)
{
    // Only the link goes; the environment still asks for the tool. Asked on the empty pipe, the
    // question would give its default yes, so a result of 1 shows that there was no such fallback.
    unlink(dir_.file("product/bin/kvprompt").c_str());
    PromptRun run = ask({"yes_no", "0", "0", "0", "Really?"}, "exit:0");
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.out, "result 1\n");
    run = ask({"text", "0", "-", "Name:"}, "answer:x");
    EXPECT_EQ(run.out, "result 1\nanswer (none)\n");
    EXPECT_TRUE(tmp_is_empty());
}

// A front end's procedures, installed in this process while its output procedures are.
struct front_end {
    std::vector<std::string> calls;
};

int fe_yes_no(int type, const char *prompt, int mask, int dflt, void *information)
{
    // The information pointer is the front_end handed to imsg_use_prompt_procs. Type, mask and
    // default are recorded as they arrive, which is what the test compares.
    static_cast<front_end *>(information)->calls.push_back(
        "yes_no " + std::to_string(type) + " " + prompt + " " + std::to_string(mask) + " " +
        std::to_string(dflt));
    return 8;
}

int fe_proceed(int type, const char *prompt, int mask, int dflt, void *information)
{
    static_cast<front_end *>(information)->calls.push_back(
        "proceed " + std::to_string(type) + " " + prompt + " " + std::to_string(mask) + " " +
        std::to_string(dflt));
    return 2;
}

int fe_text(const char *prompt, const char *dflt, int multi_line, char **answer,
            void *information)
{
    // The answer below is made with stg_strdup because the caller releases it with stg_free; a
    // null default is recorded as -.
    static_cast<front_end *>(information)->calls.push_back(
        std::string("text ") + prompt + " " + (dflt != nullptr ? dflt : "-") + " " +
        std::to_string(multi_line));
    *answer = stg_strdup("typed");
    return 2;
}

int fe_list(const char *prompt, const char *const *items, void *extra, int multiple,
            int **selection, void *information)
{
    (void)items;
    // extra is read as a string, so the caller must pass one. The selection is allocated with
    // stg_malloc for the caller to free and ends with 0, as on the terminal.
    static_cast<front_end *>(information)->calls.push_back(
        std::string("list ") + prompt + " " + (const char *)extra + " " +
        std::to_string(multiple));
    *selection = (int *)stg_malloc(2 * sizeof(int));
    (*selection)[0] = 1;
    (*selection)[1] = 0;
    return 2;
}

void swallow(void *information, const char *text)
{
    (void)information;
    (void)text;
}

TEST(PromptFrontEnd, ProceduresGetTheAdjustedQuestion)
{
    imsg_out_proc_t saved[IMSG_NUM_TYPES];
    void *saved_info = nullptr;
    imsg_get_redirect_procs(IMSG_NUM_TYPES, saved, &saved_info);
    imsg_out_proc_t window[IMSG_NUM_TYPES];
    for (imsg_out_proc_t &p : window)
        p = swallow;
    imsg_set_redirect_procs(window, IMSG_NUM_TYPES, nullptr);
    front_end fe;
    imsg_src_t procs = {};
    procs.yes_no = fe_yes_no;
    procs.proceed = fe_proceed;
    procs.text = fe_text;
    procs.list = fe_list;
    imsg_use_prompt_procs(&procs, &fe);

    // A zero mask and default become 13 and 4: abort, yes and no are allowed, with yes as the
    // default.
    EXPECT_EQ(imsg_prompt_yes_no(0, "q1", 0, 0), 8);
    // The mask allows only no, so the missing default becomes 8.
    EXPECT_EQ(imsg_prompt_yes_no(6, "q2", 8, 0), 8);
    // Default 1 is not in mask 2, so its bit is added and the mask arrives as 3.
    EXPECT_EQ(imsg_prompt_proceed(4, "q3", 2, 1), 2);
    // 7 is no single choice, so the default falls back to abort, and the empty mask becomes 3.
    EXPECT_EQ(imsg_prompt_proceed(0, "q4", 0, 7), 2);
    char *answer = nullptr;
    EXPECT_EQ(imsg_prompt_text("q5", "d", 1, &answer), 2);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "typed");
    stg_free(answer);
    const char *const items[] = {"a", "b", nullptr};
    int *selection = nullptr;
    char extra[] = "extra";
    EXPECT_EQ(imsg_prompt_list("q6", items, extra, 1, &selection), 2);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection[0], 1);
    stg_free(selection);

    // The masks and defaults as the procedures got them.
    EXPECT_EQ(fe.calls, (std::vector<std::string>{"yes_no 0 q1 13 4", "yes_no 6 q2 8 8",
                                                  "proceed 4 q3 3 1", "proceed 0 q4 3 1",
                                                  "text q5 d 1", "list q6 extra 1"}));
    // fe is local, so the procedures must be taken out before the test returns, or they would keep
    // a pointer to a dead object.
    imsg_use_prompt_procs(nullptr, nullptr);
    imsg_set_redirect_procs(saved, IMSG_NUM_TYPES, saved_info);
}

TEST(PromptInput, ChoiceStringsAndAnswerFiles)
{
    char buffer[IMSG_CHOICE_STR_SIZE];
    // The words follow the bits from the lowest up: 15 is 1 + 2 + 4 + 8.
    EXPECT_STREQ(imsg_set_choice_str(15, buffer), "abort,proceed,yes,no");
    EXPECT_STREQ(imsg_set_choice_str(12, buffer), "yes,no");
    EXPECT_STREQ(imsg_set_choice_str(0, buffer), "");

    tarn_test::TempDir dir("prompt");
    EXPECT_EQ(imsg_read_outfile(dir.file("missing").c_str()), nullptr);
    std::string big(1000, 'z');
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(dir.file("answer")) << big;
    char *text = imsg_read_outfile(dir.file("answer").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), big);
    stg_free(text);
}

}  // namespace
