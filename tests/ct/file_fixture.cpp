// Test fixture for the file and cache layers (see file_fixture.h).
#include "file_fixture.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dict_int.h"
#include "dio_int.h"
#include "task_int.h"

namespace file_test {

// The list is created on first use and returned by reference, so the error callback and the tests
// work on the same one.
std::vector<Reported> &reported()
{
    static std::vector<Reported> list;
    return list;
}

void clear_reported()
{
    reported().clear();
}

bool was_reported(int code)
{
    for (const Reported &r : reported())
        if (r.code == code)
            return true;
    return false;
}

// A null text is stored as an empty string, since a std::string must not be built from a null
// pointer.
static void record_error(int code, const char *text)
{
    reported().push_back({code, text != nullptr ? text : ""});
}

static const dt_schema_field item_fields[] = {
    {'c', {16, 0, 0}, 'u', 2, false, false, nullptr, 0},  // name, unique key
    {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},   // count
};

// Writes a dictionary, loads it into the task, sets up the cache and then creates the files. A
// failing step returns early with load_status_ non-zero, so a test must check load_status() before
// using the database.
Db::Db(const tarn_test::TempDir &dir, int data_files, bool keep_files, int16_t page_size)
    : dir_(dir), data_files_(data_files)
{
    std::vector<dt_schema_file> files;
    std::vector<std::string> names;
    for (int i = 0; i < data_files; i++)
        names.push_back("d" + std::to_string(i) + ".dat");
    names.push_back("k.key");
    // Runs only once names is complete: a later push_back could move the strings and leave the
    // c_str() pointers dangling.
    for (int i = 0; i < data_files; i++)
        files.push_back({names[i].c_str(), 'd', 0, 0});
    files.push_back({names.back().c_str(), 'k', 0, 0});
    std::vector<dt_schema_field> fields(item_fields, item_fields + 2);
    // The key file comes after the data files, so its index equals their count: 2 in the standard
    // database, which is KEYS. Every record type shares this field array.
    fields[0].key_file = static_cast<int16_t>(data_files);
    std::vector<dt_schema_record> records;
    for (int i = 0; i < data_files; i++)
        records.push_back({static_cast<int16_t>(i), fields.data(), 2, false, false, false});
    dt_schema schema = {page_size, files.data(), static_cast<int>(files.size()), records.data(),
                        static_cast<int>(records.size()), nullptr, 0};
    char err[256] = "";
    std::string dbd = dir.file("fdb.dbd");
    if (dt_dict_write_schema(dbd.c_str(), &schema, err, sizeof err) != 0) {
        ADD_FAILURE() << "dictionary: " << err;
        load_status_ = -1;
        return;
    }
    db_enter(DT_DB_TASK, nullptr);
    dt_set_dberr(record_error, nullptr);
    std::string wdir = dir.path() + "/";
    if ((load_status_ = dt_dbwdir(wdir.c_str(), nullptr)) != 0)
        return;
    // inittab runs only if initdbt succeeded, and load_status_ keeps the code of the step that
    // failed.
    if ((load_status_ = initdbt("fdb")) != 0 || (load_status_ = inittab()) != 0)
        return;
    db_global.open_mode = DT_MODE_EXCLUSIVE;
    db_global.mode_letter = 'x';
    if ((load_status_ = dio_init()) != 0)
        return;
    if (!keep_files) {
        // The second argument is the next free slot: 1 means a data file with none handed out, 2 a
        // key file whose page 1 is already the root.
        for (int i = 0; i < data_files; i++)
            init_file(i, 1);
        init_file(data_files, 2);
    }
}

// teardown works on the process-wide db_global, so one Db must be gone before the next is built.
Db::~Db()
{
    teardown();
}

std::string Db::path(int file) const
{
    return db_global.files[file].name;
}

int Db::slots(int file) const
{
    return db_global.files[file].slots;
}

int Db::slot_len(int file) const
{
    return db_global.files[file].slot_len;
}

void Db::init_file(int file, int32_t next)
{
    const dt_file_row *row = &db_global.files[file];
    bool key = row->type == 'k';
    std::vector<char> page(static_cast<size_t>(row->page_size), 0);
    // Page zero starts with five 32-bit words, 20 bytes in all, so the version string follows at
    // offset 20.
    int32_t words[5] = {key ? -1 : 0, next, key ? 0 : 1, static_cast<int32_t>(std::time(nullptr)),
                        0};
    std::memcpy(page.data(), words, sizeof words);
    std::memcpy(page.data() + 20, dio_pz_version, std::strlen(dio_pz_version) + 1);
    int fd = ::open(row->name, O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << row->name;
    ASSERT_EQ(::write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
    if (key) {
        std::vector<char> root(page.size(), 0);
        int32_t child = -1;
        // Copied bytewise because offset 6 is not aligned for a 32-bit value. The rest of the root
        // stays zero.
        std::memcpy(root.data() + 6, &child, 4);
        ASSERT_EQ(::write(fd, root.data(), root.size()), static_cast<ssize_t>(root.size()));
    }
    ::close(fd);
    // Clears the copy in memory, which would otherwise still describe the file just overwritten.
    if (file < db_global.pgzero_count)
        db_global.pgzero[file] = {0, 0, 0, 0};
}

off_t Db::file_size(int file) const
{
    struct stat st;
    if (::stat(db_global.files[file].name, &st) != 0)
        return -1;
    return st.st_size;
}

void teardown()
{
    // files is still null when the dictionary never loaded, and then there is nothing to close.
    for (int f = 0; f <= db_global.file_count && db_global.files != nullptr; f++)
        dio_close(f);
    dio_clear();
    dio_ixclear();
    termfree(-1);
    dio_iclose(-1);
    dio_free();
    // Must come before taskinit, which reinitialises the structure holding this pointer.
    std::free(db_global.ofiles);
    taskinit(&db_global);
    d_zerocachestats();
    d_cachecallback(nullptr, nullptr);
    // Comes last so that errors reported during the closing do not show up in the next test.
    clear_reported();
}

// Reads the file itself, not the cache. A file that cannot be opened or is shorter than 12 bytes
// gives all zeros; one fresh from the constructor has next at 1 or 2.
DiskPz read_disk_pz(const std::string &path)
{
    DiskPz pz = {0, 0, 0};
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        int32_t w[3];
        if (::pread(fd, w, sizeof w, 0) == static_cast<ssize_t>(sizeof w))
            pz = {w[0], w[1], w[2]};
        ::close(fd);
    }
    return pz;
}

}  // namespace file_test
