// Test support of the transaction, activity-file and open tests: the crash tests' item
// database in a temporary directory, opened in mode "o" by a task of its own.
#pragma once

#include <string>
#include <vector>

#include "crash_workload.h"
#include "ct/dt.h"
#include "test_env.h"

namespace transtest {

struct tx_db {
    tarn_test::TempDir dir{"trans"};
    dt_task task = nullptr;

    // Creates the database files (empty) and the task; does not open.
    std::string create();
    // Opens in the mode given (working directory = dir); returns the status.
    int open(const char *mode = "o");
    // Closes the database (if open) and the task.
    void finish();
    ~tx_db() { finish(); }

    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
};

// Whole contents of a file ("" when missing).
std::string slurp(const std::string &path);
void spit(const std::string &path, const std::string &bytes);

// An activity file image with the given names (empty = free), magic and time.
std::string taf_image(const std::vector<std::string> &names, uint16_t magic = 0x3EAF,
                      uint32_t time = 1234);

// A recovery log image: one entry per (page size, name) in files; file changed gets page 1
// replaced by page (its page size bytes) and, with pz, page zero's first 12 bytes by pz.
struct log_file_entry {
    int16_t page_size;
    std::string name;
};
std::string log_image(const std::vector<log_file_entry> &files, int changed,
                      const std::string &page, const std::string &pz = "",
                      int32_t area_shift = 0);

}  // namespace transtest
