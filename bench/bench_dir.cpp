// Scratch directories of the benchmarks and their sizes.
#include "bench_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace bench {

// Keeps benchmark stores in throwaway directories and measures what they leave on disk. The
// constructor takes its base from TARN_BENCH_DIR, then TMPDIR, then /tmp, counting an empty
// variable as unset, and the destructor hands the path to remove_tree.
ScratchDir::ScratchDir(const char *tag)
{
    const char *base = getenv("TARN_BENCH_DIR");
    if (base == nullptr || base[0] == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0')
        base = "/tmp";
    std::string templ = std::string(base) + "/tarn-bench-" + tag + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated buffer.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory under " + std::string(base));
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    remove_tree(path_);
}

void remove_tree(const std::string &path)
{
    struct stat st;
    // lstat sees a symbolic link as itself, so the link is unlinked and the removal does not
    // wander into its target.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    remove_tree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

int64_t dir_bytes(const std::string &dir)
{
    int64_t total = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            struct stat st;
            std::string p = dir + "/" + e->d_name;
            // The regular-file test also drops "." and "..".
            if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total += st.st_size;
        }
        closedir(d);
    }
    return total;
}

}  // namespace bench
