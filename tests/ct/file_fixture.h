// Test fixture for the file and cache layers: a database of data and key files in a temp
// directory, loaded into the built-in task from a dictionary and with the page cache made,
// as an exclusive open leaves it. Files are initialised by writing their page zero (and a
// key file's empty root) directly, so the tests read the on-disk format they expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "test_env.h"

namespace file_test {

// Files of the standard test database: two data files and a key file, 256-byte pages unless
// the database is made with others.
enum { DATA_A = 0, DATA_B = 1, KEYS = 2 };

struct Reported {
    int code;
    std::string text;
};

// Codes reported through the error callback since the last clear (nothing is printed).
std::vector<Reported> &reported();
void clear_reported();
bool was_reported(int code);

class Db {
public:
    // Creates the database files (unless keep_files) and loads the dictionary; every file has
    // pages of page_size bytes.
    explicit Db(const tarn_test::TempDir &dir, int data_files = 2, bool keep_files = false,
                int16_t page_size = 256);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    int load_status() const { return load_status_; }
    std::string path(int file) const;
    // Writes a fresh page zero (and root node for a key file) for a file.
    void init_file(int file, int32_t next);
    off_t file_size(int file) const;
    // Slots per page and slot length of a file.
    int slots(int file) const;
    int slot_len(int file) const;

private:
    const tarn_test::TempDir &dir_;
    int data_files_;
    int load_status_ = 0;
};

// Closes everything the fixture opened and frees the cache (between tests).
void teardown();

// Raw page-zero words of a file on disk.
struct DiskPz {
    int32_t dchain, next, stamp;
};
DiskPz read_disk_pz(const std::string &path);

// Address of a slot in file part f of the current database.
inline uint32_t dba(int f, int32_t slot)
{
    return (static_cast<uint32_t>(f) << 24) | static_cast<uint32_t>(slot);
}

}  // namespace file_test
