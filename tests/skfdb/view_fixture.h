// View directories for the view database tests: a temp tree made as the agent makes a new view
// (its database created by start-up), or arranged piece by piece with "db" holding the view
// database's dictionary (or a small test dictionary) and the schema-version file, the storage
// directory ".s" and, on request, a state file; and scenarios run in a child process that works
// inside the view directory.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "child_check.h"
#include "child_run.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_startup.h"
#include "test_env.h"

namespace skfdb_test {

using tarn_test::read_file;
using tarn_test::write_file;

// The test dictionary: a system record and one record type 10001 with a 32-byte text field.
inline const dt_schema &view_schema()
{
    static const dt_schema_field item_fields[] = {
        {'c', {32, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, item_fields, 1, false, false, false},
    };
    static const dt_schema_file files[] = {{"tarn_db.dat", 'd', 0, 0}, {"tarn_db.key", 'k', 0, 0}};
    static const dt_schema schema = {1024, files, 2, records, 2, nullptr, 0};
    return schema;
}

// A record type for tests that store a plain record of their own: the view record (VNS_VIEW,
// 24 bytes, no key), which no operation of the open, transaction and state units stores.
enum { ITEM_RECORD = 10019 };

// Which dictionary a view directory's database gets: the small test dictionary above (which the
// open refuses: its records are not the view database's), or the view database's own
// dictionary as the build installs it in the product tree.
enum class Dict { Test, View };

// The view database's dictionary in the build's product tree.
inline std::string view_dictionary_path()
{
    return tarn_test::product_dir() + "/etc/tarn_db.dbd";
}

// Tag of the view directories made as the agent makes a new view (ViewDir).
struct ByStartUp {};
inline constexpr ByStartUp by_start_up{};

// A view directory in a temp tree, arranged piece by piece (for the tests of the pieces below
// start-up: the open, the state file, transactions) or made by start-up as a new view is.
class ViewDir {
public:
    // "db" with the dictionary and the schema-version file, ".s". state: the state file's
    // content, or null for none.
    explicit ViewDir(const char *state = nullptr, const char *schema_version = "1\n",
                     Dict dict = Dict::View)
        : dir_("skfdb")
    {
        mkdir(dir_.file("db").c_str(), 0777);
        mkdir(dir_.file(".s").c_str(), 0777);
        char err[256] = "";
        if (dict == Dict::View)
            write_file(dir_.file("db/tarn_db.dbd"), read_file(view_dictionary_path()));
        else
            dt_dict_write_schema(dir_.file("db/tarn_db.dbd").c_str(), &view_schema(), err, sizeof err);
        if (schema_version != nullptr)
            write_file(dir_.file("db/tarn_db_schema_version"), schema_version);
        if (state != nullptr)
            write_file(dir_.file("tarn_db.state"), state);
    }
    // As the agent makes a new view: ".s", an empty state file and the marker ".new_db", from
    // which start-up (in a child) creates the view database, closed afterwards (letter i). Then
    // state: the state file's content, or null for none.
    explicit ViewDir(ByStartUp, const char *state = "i\n") : dir_("skfdb")
    {
        mkdir(dir_.file(SKF_DB_STORAGE_DIR).c_str(), 0777);
        write_file(dir_.file(SKF_DB_STATE_FILE), "");
        write_file(dir_.file(SKF_DB_NEW_DB_MARKER), "");
        tarn_test::ChildRun made =
            tarn_test::run_in_child({.cwd = dir_.path(), .merge_output = true}, [] {
                int32_t created = 0;
                CHILD_CHECK_EQ(tarn_db_init_int(&created), 0);
                CHILD_CHECK_EQ(created, 1);
                CHILD_CHECK_EQ(skf_db_close_db(), 0);
                return 0;
            });
        EXPECT_TRUE(tarn_test::exited_with(made, 0));
        if (state == nullptr)
            unlink(dir_.file(SKF_DB_STATE_FILE).c_str());
        else
            write_file(dir_.file(SKF_DB_STATE_FILE), state);
    }
    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string state() const { return read_file(dir_.file("tarn_db.state")); }

private:
    tarn_test::TempDir dir_;
};

// Opens the view database of the working directory and empties it, which makes its files (a
// directory arranged piece by piece).
inline int open_fresh()
{
    int status = skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
    return status != 0 ? status : skf_db_init_db();
}

// Opens the view database that start-up made in the working directory.
inline int open_view()
{
    return skf_db_open_db(0, SKF_DB_DEFAULT_PAGES);
}

// The outcome of a scenario run in a child, its output merged.
struct ChildResult {
    bool exited = false;   // ended normally (else by a signal)
    int status = -1;       // exit status, or the signal number
    std::string output;    // standard output and error
};

// Runs body in a child that works in directory dir, with its output captured; the exit status is
// body's result (0 when all its checks passed).
inline ChildResult run_in_view(const std::string &dir, const std::function<int()> &body)
{
    tarn_test::ChildRun run = tarn_test::run_in_child({.cwd = dir, .merge_output = true}, body);
    return {run.exited(), run.exited() ? run.exit_code() : run.signal(), run.out};
}

// The outcome of a program of the build run as a child process.
struct ProgramRun {
    int status = -1;   // exit status; -1 when ended by a signal (or not waited for)
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs program with the arguments (after its name) from the directory cwd, its output and error
// captured apart, and waits for it. in_child, when given, runs in the child just before the
// program starts (to set or unset its environment).
inline ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                              const std::string &cwd = "/",
                              const std::function<void()> &in_child = {})
{
    tarn_test::ChildRun run = tarn_test::run_program(program, args, {.cwd = cwd, .before = in_child});
    return {run.exit_code(), run.out, run.err};
}

// Expects in the trace text, for each function, an "Entering" line and after it an "Exiting"
// line of the SKIFF_DB subsystem under the trace class.
inline void expect_entry_and_exit(const std::string &trace, const std::string &trace_class,
                                  std::initializer_list<const char *> functions)
{
    for (const char *function : functions) {
        std::string tag = "::TRACE::SKIFF_DB::" + trace_class + "::" + function + "::";
        size_t entering = trace.find(tag), exiting = std::string::npos;
        if (entering != std::string::npos)
            exiting = trace.find(tag, entering + 1);
        EXPECT_NE(entering, std::string::npos) << function << "\n" << trace;
        EXPECT_NE(exiting, std::string::npos) << function;
        auto line_at = [&](size_t at) { return trace.substr(at, trace.find('\n', at) - at); };
        if (entering != std::string::npos && exiting != std::string::npos) {
            std::string first = line_at(entering), last = line_at(exiting);
            EXPECT_EQ(first.substr(first.size() - 8), "Entering") << first;
            EXPECT_EQ(last.substr(last.size() - 7), "Exiting") << last;
        }
    }
}

}  // namespace skfdb_test
