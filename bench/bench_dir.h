// Scratch directories of the benchmarks: made under TARN_BENCH_DIR (or the system's temporary
// directory), removed with everything below them, and the byte count of the files they hold.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class ScratchDir {
public:
    explicit ScratchDir(const char *tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Removes a directory tree; quiet when it is not there.
void remove_tree(const std::string &path);

// Sum of the sizes of the regular files directly in dir.
int64_t dir_bytes(const std::string &dir);

}  // namespace bench
