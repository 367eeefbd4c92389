// libFuzzer target over the dictionary loader: every input is written as a dictionary and
// loaded after a valid one; it must load completely or be refused, never crash or leak.
// Built only with clang (tests/ct/tests.cmake); run: ct_dict_fuzz -max_total_time=60
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ct/dictwriter.h"
#include "ct/dt.h"
#include "dict_support.h"
#include "task_int.h"

namespace {

const std::string &work_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char templ[] = "/tmp/ct-dict-fuzz-XXXXXX";
        const char *made = mkdtemp(templ);
        if (made == nullptr) {
            abort();
        }
        dir = made;
        dt_schema schema = ct_test::sample_schema("base");
        if (!ct_test::write_dictionary(dir + "/base.dbd", schema).empty()) {
            abort();
        }
    }
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &dir = work_dir();
    std::string path = dir + "/fuzz.dbd";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        abort();
    }
    close(fd);
    ct_test::reset_engine();
    dt_set_dberr([](int, const char *) {}, nullptr);
    dt_dbwdir(dir.c_str(), nullptr);
    int status = ct_test::load("base;fuzz");
    if (status == 0) {
        if (db_global.db_count != 2) {
            abort();
        }
        ct_test::unload(1);
    } else if (status > 0 || db_global.db_count != 0) {
        abort();
    }
    ct_test::reset_engine();
    return 0;
}
