// Test helper: the temporary-file directory a fresh process chooses from its environment
// (TMPDIR, then the default), and the outcome of names made in it for buffers of 1,024, 1,008
// and 1,005 bytes, as one line on standard output: "<directory> <size>:<name length past the
// directory>|long|fail ...".
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ks/fileutl.h"

int main()
{
    char buf[1024];
    size_t len = 0;
    std::string report = fileutl_get_tmpdir(nullptr, buf, sizeof buf, &len) == 0 ? buf : "<fail>";
    for (size_t size : {1024, 1008, 1005}) {
        char name[1024];
        FILE *f = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, name, size);
        report += " " + std::to_string(size) + ":";
        if (f != nullptr) {
            report += std::to_string(strlen(name) - strlen(buf));
            fclose(f);
            unlink(name);
        } else {
            report += errno == ENAMETOOLONG ? "long" : "fail";
        }
    }
    printf("%s\n", report.c_str());
    return 0;
}
