// Test support of the transaction, activity-file and open tests.
#include "trans_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "ct/open.h"

namespace transtest {

// Sets up a database with a task of its own and builds byte images of activity files and recovery
// logs for tests to plant. create() makes the files, then the task, then sets the working
// directory, which needs the task; it returns an empty string or the reason for the failure.
// open() comes after it, and finish() also runs from the destructor. Both image builders place
// their fields through put, in host byte order.
std::string tx_db::create()
{
    std::string why = crashtest::create_database(dir.path());
    if (!why.empty())
        return why;
    if (dt_opentask(&task) != 0)
        return "task";
    std::string wdir = dir.path() + "/";
    if (dt_dbwdir(wdir.c_str(), &task) != 0)
        return "working directory";
    return "";
}

int tx_db::open(const char *mode)
{
    return dt_open(crashtest::kDbName, mode, &task);
}

void tx_db::finish()
{
    // A successful dt_closetask sets the handle to null, so the destructor can repeat a call made
    // by a test. The database is closed first, because a task with one open is refused.
    if (task != nullptr) {
        dt_close(&task);
        dt_closetask(&task);
    }
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

static void put(std::string *s, size_t at, const void *p, size_t n)
{
    if (s->size() < at + n)
        s->resize(at + n, '\0');
    std::memcpy(&(*s)[at], p, n);
}

std::string taf_image(const std::vector<std::string> &names, uint16_t magic, uint32_t time)
{
    std::string s(5146, '\0');
    put(&s, 0, &magic, 2);
    put(&s, 2, &time, 4);
    for (size_t i = 0; i < 5; i++) {
        std::string name = i < names.size() ? names[i] : "";
        // The checksum starts at 0xBEEF and adds each name byte: a.log adds 465 and gives 0xC0C0.
        uint16_t sum = 0xBEEF;
        for (unsigned char c : name)
            sum = static_cast<uint16_t>(sum + c);
        size_t at = 6 + 1028 * i;
        put(&s, at, &sum, 2);
        put(&s, at + 2, name.data(), name.size());
    }
    return s;
}

std::string log_image(const std::vector<log_file_entry> &files, int changed,
                      const std::string &page, const std::string &pz, int32_t area_shift)
{
    std::string s;
    int16_t n = static_cast<int16_t>(files.size());
    int32_t tid = 0;
    put(&s, 0, &n, 2);
    put(&s, 2, &tid, 4);
    for (size_t i = 0; i < files.size(); i++) {
        size_t at = 6 + 1027 * i;
        put(&s, at, &files[i].page_size, 2);
        std::string name = files[i].name;
        name.resize(1025, '\0');
        put(&s, at + 2, name.data(), name.size());
    }
    size_t records = 6 + 1027 * files.size();
    // With two files the records start at 2060, the area at 2108 and the page copy at 3148.
    int32_t area = static_cast<int32_t>(records + 24 * files.size());
    // One page in the file: one index block, a one-word bitmap.
    int32_t pages = 1, flag = pz.empty() ? 0 : 1;
    int32_t copy = area + 4 + 1024 + 12;
    for (size_t i = 0; i < files.size(); i++) {
        int32_t zero = 0, a = area + area_shift;
        size_t at = records + 24 * i;
        bool is = static_cast<int>(i) == changed;
        put(&s, at, is ? &pages : &zero, 4);
        put(&s, at + 4, is ? &a : &zero, 4);
        put(&s, at + 8, is ? &flag : &zero, 4);
        put(&s, at + 12, "............", 12);
    }
    uint32_t bitmap = 0x80000000u;
    put(&s, static_cast<size_t>(area), &bitmap, 4);
    std::string block(1024, '\0');
    // The first index entry holds the page copy's offset in the log; the other 255 stay zero.
    std::memcpy(&block[0], &copy, 4);
    put(&s, static_cast<size_t>(area) + 4, block.data(), block.size());
    std::string pzbytes = pz;
    pzbytes.resize(12, '\0');
    put(&s, static_cast<size_t>(area) + 4 + 1024, pzbytes.data(), 12);
    put(&s, static_cast<size_t>(copy), page.data(), page.size());
    return s;
}

}  // namespace transtest
