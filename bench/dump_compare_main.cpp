// tarn_dump_compare <view directory> <view directory>: compares the dumps in two view
// directories line by line, but for the fields that a load rebuilds (the loader tests' list,
// tests/skfdb/dump_rebuilt.h): bench/run's check of the round trip (dump, load, dump). The dump
// files are mapped and read one line at a time, so that dumps of any size compare in little
// memory. Exit status 0 when the dumps agree ("<n> lines agree"), 1 when they differ (the first
// differences are printed), 2 when a dump does not read.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dump_rebuilt.h"
#include "skfdb/skfdb_dump_format.h"

namespace {

using skfdb_test::DumpLine;
using skfdb_test::DumpStream;

// The files of a view's dump, mapped for reading.
class MappedDump {
public:
    ~MappedDump()
    {
        for (const DumpStream::Text &t : texts_)
            if (t.size > 0)
                munmap(const_cast<char *>(t.data), t.size);
    }
    std::string map(const std::string &view)
    {
        for (uint32_t n = 0;; n++) {
            std::string path = view + "/" + skf_db_dump_file_name(n);
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return n == 0 ? view + " holds no dump" : "";
            struct stat st;
            void *at = nullptr;
            if (fstat(fd, &st) == 0 && st.st_size > 0) {
                at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
                if (at != MAP_FAILED)
                    madvise(at, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
            }
            close(fd);
            if (at == MAP_FAILED)
                return "cannot map " + path + ": " + strerror(errno);
            texts_.push_back({static_cast<const char *>(at), at != nullptr ? static_cast<size_t>(st.st_size) : 0});
        }
    }
    const std::vector<DumpStream::Text> &texts() const { return texts_; }

private:
    std::vector<DumpStream::Text> texts_;
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <view directory> <view directory>\n", argv[0]);
        return 2;
    }
    MappedDump first, second;
    std::string why = first.map(argv[1]);
    if (why.empty())
        why = second.map(argv[2]);
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 2;
    }
    DumpStream a(first.texts()), b(second.texts());
    const uint64_t kShown = 10;
    uint64_t lines = 0, differences = 0;
    for (;;) {
        DumpLine la, lb;
        std::string error_a, error_b;
        bool got_a = a.next(&la, &error_a), got_b = b.next(&lb, &error_b);
        if (!got_a || !got_b) {
            if (!got_a && !a.complete()) {
                fprintf(stderr, "%s: the dump in %s: %s\n", argv[0], argv[1], error_a.c_str());
                return 2;
            }
            if (!got_b && !b.complete()) {
                fprintf(stderr, "%s: the dump in %s: %s\n", argv[0], argv[2], error_b.c_str());
                return 2;
            }
            if (got_a || got_b) {
                const DumpLine &more = got_a ? la : lb;
                printf("line %llu only in the %s: %s\n", static_cast<unsigned long long>(lines + 1),
                       got_a ? "first" : "second", skfdb_test::describe(more).c_str());
                differences++;
            }
            break;
        }
        lines++;
        if (!skfdb_test::lines_agree(la, lb) && ++differences <= kShown)
            printf("line %llu:\n  %s\n  %s\n", static_cast<unsigned long long>(lines),
                   skfdb_test::describe(la).c_str(), skfdb_test::describe(lb).c_str());
    }
    if (differences > 0) {
        printf("%llu of %llu lines differ\n", static_cast<unsigned long long>(differences),
               static_cast<unsigned long long>(lines));
        return 1;
    }
    printf("%llu lines agree\n", static_cast<unsigned long long>(lines));
    return 0;
}
