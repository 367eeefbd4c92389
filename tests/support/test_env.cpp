// The test binaries' main and their shared environment (see test_env.h).
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tarn_test {

namespace {

// The three tree paths are fixed when the test binary is compiled, through macros. They are the
// values behind product_dir, binary_dir and source_dir.
std::string g_product = TARN_TEST_PRODUCT_DIR;
std::string g_binary = TARN_TEST_BINARY_DIR;
std::string g_source = TARN_TEST_SOURCE_DIR;
// Empty until main creates the directory. TearDown takes an empty path as nothing to remove.
std::string g_hostdata;
// The process id of the test program, stored by main; 0 means main has not reached that step. A
// forked child inherits the value but gets another getpid(), which tells the two apart.
pid_t g_owner_pid = 0;

std::string make_temp(const char *tag)
{
    const char *base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset, so the directory goes below /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarn-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X characters in its argument. The separate copy keeps
    // the template intact for the error message.
    std::string buf = templ;
    if (mkdtemp(buf.data()) == nullptr) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", templ.c_str(), std::strerror(errno));
        std::abort();
    }
    return buf;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    // Zero tells nftw to go on, so one entry that cannot be removed does not stop the rest of the
    // walk.
    return 0;
}

class SharedEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Only the process that made the directory removes it (tests fork).
        if (getpid() == g_owner_pid && !g_hostdata.empty())
            remove_tree(g_hostdata);
    }
};

}  // namespace

const std::string &product_dir() { return g_product; }
const std::string &hostdata_dir() { return g_hostdata; }
const std::string &binary_dir() { return g_binary; }
const std::string &source_dir() { return g_source; }

const std::vector<std::string> &message_variables()
{
    static const std::vector<std::string> names = {
        "PRINT_SUBSYS", "PRINT_SUBSYS_OK", "IMSG_IO_INTERLEAVE", "KELMANE_ENABLE_ATE_MESSAGES",
        "KELMANE_IMSG_CAPTURE_LOG", "TRACE_VERBOSITY", "TRACE_SUBSYS", "IMSG_DUP_OUTPUT",
        "NLSPATH", "LANG", "LC_ALL", "LC_MESSAGES"};
    return names;
}

bool in_test_process()
{
    // The process id alone is not enough: a death test that starts the binary afresh runs main
    // again and stores its own id. The gtest flag is non-empty there.
    return g_owner_pid != 0 && getpid() == g_owner_pid &&
           GTEST_FLAG_GET(internal_run_death_test).empty();
}

void remove_tree(const std::string &path)
{
    // FTW_DEPTH visits a directory after its content, since a directory can only be removed when
    // empty. FTW_PHYS does not follow symbolic links, so a link goes and its target stays.
    nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then still shows in fail() below.
    out.close();
    return !out.fail();
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    if (part.empty())
        return 0;
    // Stepping by one character finds overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TempDir::TempDir(const char *tag) : path_(make_temp(tag)) {}

TempDir::~TempDir() { remove_tree(path_); }

}  // namespace tarn_test

int main(int argc, char **argv)
{
    using namespace tarn_test;
    // Stored before any test can fork, because in_test_process and TearDown compare against it.
    g_owner_pid = getpid();
    g_hostdata = make_temp("hostdata");
    for (const std::string &name : message_variables())
        unsetenv(name.c_str());
    setenv("KELMANEHOME", g_product.c_str(), 1);
    setenv("KVNE_HOSTDATA_DIR", g_hostdata.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SharedEnvironment);
    return RUN_ALL_TESTS();
}
