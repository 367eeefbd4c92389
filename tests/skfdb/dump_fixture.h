// The dump tests' helpers: the programs of the build run as child processes (the dumper and the
// sample view generator), the sample view made in a temp tree, and a dump's files and lines.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_dump_format.h"
#include "test_env.h"
#include "view_fixture.h"

namespace skfdb_test {

inline std::string dumper_program()
{
    return tarn_test::product_dir() + "/etc/tarn_dumper_1";
}

inline std::string sample_program()
{
    return tarn_test::binary_dir() + "/bin/tarn_sample_view";
}

inline bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The name of file n of a dump in the view directory.
inline std::string dump_file(const std::string &view, unsigned n)
{
    std::string name = view + "/" SKF_DB_DUMP_FILE;
    return n == 0 ? name : name + "." + std::to_string(n);
}

// The files of the dump in the view directory, in their order.
inline std::vector<std::string> dump_files(const std::string &view)
{
    std::vector<std::string> files;
    for (unsigned n = 0; path_exists(dump_file(view, n)); n++)
        files.push_back(read_file(dump_file(view, n)));
    return files;
}

// The dump's text with the stamp of its header replaced by "STAMP".
inline std::string without_stamp(const std::string &dump)
{
    size_t end = dump.find('\n');
    size_t blank = dump.rfind(' ', end);
    if (end == std::string::npos || blank == std::string::npos)
        return dump;
    return dump.substr(0, blank + 1) + "STAMP" + dump.substr(end);
}

// The offsets at which lines of the dump text begin: a line begins after a newline with a
// keyword followed by a blank or a newline (a newline inside a string field is not followed by
// a keyword in the dumps of these tests).
inline std::vector<size_t> line_starts(const std::string &text)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        size_t word_end = text.find_first_of(" \n", at);
        if (word_end != std::string::npos &&
            skf_db_dump_kind_of(text.substr(at, word_end - at).c_str()) >= 0)
            starts.push_back(at);
        if (text.find('\n', at) == std::string::npos)
            break;
    }
    return starts;
}

}  // namespace skfdb_test
