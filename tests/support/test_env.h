// Shared test environment: every test binary points KELMANEHOME at the build's product tree
// and KVNE_HOSTDATA_DIR at a fresh temporary directory before any test runs, so no test
// depends on a product installed on the machine.
#pragma once

#include <string>
#include <vector>

namespace tarn_test {

// The build's product tree (what KELMANEHOME points at).
const std::string &product_dir();

// The temporary host-data directory of this test process (what KVNE_HOSTDATA_DIR points at).
const std::string &hostdata_dir();

// The top of the build tree (helper programs are built below it).
const std::string &binary_dir();

// The top of the source tree.
const std::string &source_dir();

// The variables of the message system: output switches, tracing, language and catalogs. No
// test inherits them from whoever runs it (main removes them at start); a child that must start
// without what an earlier test set names them in ChildSetup::unset.
const std::vector<std::string> &message_variables();

// True in the test program's own process; false in a child it forked and in the fresh process
// of a death test.
bool in_test_process();

// A temporary directory removed with everything below it when the object goes.
class TempDir {
public:
    explicit TempDir(const char *tag = "t");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Removes a directory tree; quiet when it is not there.
void remove_tree(const std::string &path);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

// Replaces the content of a file with text; false when it cannot be written.
bool write_file(const std::string &path, const std::string &text);

// How often part occurs in text (occurrences may overlap).
int count_of(const std::string &text, const std::string &part);

// The lines of a text, without their newlines (a last line without one counts too).
std::vector<std::string> lines_of(const std::string &text);

}  // namespace tarn_test
