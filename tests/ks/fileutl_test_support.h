// Small helpers of the file, path-name and wildcard tests: building and reading trees of real
// files under a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fileutl_test {

// A failed ASSERT leaves only this helper, so the calling test goes on after the failure is
// recorded. An existing file is emptied and keeps its permissions, since mode counts only at
// creation and is reduced by the umask.
inline void write_file(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
}

inline std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    // The marker keeps a file that cannot be opened apart from an empty one, which gives "".
    if (fd < 0)
        return "<missing>";
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

// Builds entries below top: "d/" a directory, "l->target" a symbolic link, "f=text" a file.
inline void make_tree(const std::string &top, const std::vector<std::string> &entries)
{
    // Entries are made in the order given, so a directory must come before what it holds: "a/",
    // then "a/b/", then "a/b/f=1".
    for (const std::string &e : entries) {
        size_t arrow = e.find("->");
        size_t eq = e.find('=');
        // A trailing slash is tested first and an arrow before "=", so "l->x=y" is a link to
        // "x=y". An entry with none of these becomes an empty file.
        if (!e.empty() && e.back() == '/') {
            ASSERT_EQ(mkdir((top + "/" + e.substr(0, e.size() - 1)).c_str(), 0755), 0) << e;
        } else if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(e.substr(arrow + 2).c_str(), (top + "/" + e.substr(0, arrow)).c_str()),
                      0)
                << e;
        } else {
            write_file(top + "/" + e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
        }
    }
}

// The tree below top in the same notation, sorted ("d/", "l->target", "f=text").
inline void list_into(const std::string &top, const std::string &rel, std::vector<std::string> &out)
{
    DIR *d = opendir((top + (rel.empty() ? "" : "/" + rel)).c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        std::string full = top + "/" + r;
        struct stat st;
        // lstat looks at the link itself, so a link to a directory is listed as a link and never
        // descended into.
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(r + "/");
            list_into(top, r, out);
        } else if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(full.c_str(), buf, sizeof buf);
            // readlink adds no terminating zero, so the length must come from n.
            out.push_back(r + "->" + std::string(buf, n > 0 ? (size_t)n : 0));
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(r + "=" + read_file(full));
        } else {
            out.push_back(r + "?");
        }
    }
    closedir(d);
}

inline std::vector<std::string> list_tree(const std::string &top)
{
    std::vector<std::string> out;
    list_into(top, "", out);
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace fileutl_test
